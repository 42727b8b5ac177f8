// SettingsFile, readIniSettings / writeIniSettings, LoadIniSettings, SaveIniSettings.
#include "shell/ini_settings.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <QCoreApplication>

#include "core/log.h"
#include "core/utils.h"
#include "lang/codepage.h"
#include "lang/lang_text.h"

namespace shell {

namespace {

// Moves the settings between the disk and IniSettings in three layers: SettingsFile converts the
// bytes and replaces the file, readIniSettings and writeIniSettings map keys to fields, and
// LoadIniSettings and SaveIniSettings join the two. Missing or malformed values fall back to the
// defaults of IniSettings, so loading has no failure result. Saving reads the file again first and
// changes only its own keys. A load also sets the two global code pages in lang.
constexpr const char *UTF8_BOM = "\xEF\xBB\xBF";

int32_t readInt(const core::IniFile &ini, const char *section, const std::string &key, int32_t defaultValue)
{
    const auto value = ini.value(section, key);
    return value ? iniInteger(*value, defaultValue) : defaultValue;
}

// A flag of the file: true only for the value 1.
bool readFlag(const core::IniFile &ini, const char *section, const std::string &key, bool defaultValue)
{
    // The default travels as 1 or 0, so a missing or malformed value keeps it, while a readable 2
    // or -1 gives false.
    return readInt(ini, section, key, defaultValue ? 1 : 0) == 1;
}

void writeInt(core::IniFile &ini, const char *section, const std::string &key, int32_t value)
{
    ini.setValue(section, key, std::to_string(value));
}

// Builds the numbered keys of the TCP lines: "Tcp", 2 and "Addr" give "Tcp2Addr", and an empty
// suffix gives "UseTcpPort2".
std::string lineKey(const char *prefix, int line, const char *suffix)
{
    return prefix + std::to_string(line) + suffix;
}

} // namespace

std::filesystem::path defaultIniFileName()
{
    // Qt knows the application's folder only once an application object exists; before that
    // core::executableDir is asked instead.
    if (QCoreApplication::instance() != nullptr)
        return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / INI_FILE_NAME;
    return core::executableDir() / INI_FILE_NAME;
}

// ---- SettingsFile --------------------------------------------------------------------------

SettingsFile::SettingsFile(std::filesystem::path path) : m_path(std::move(path)) {}

std::string SettingsFile::decodeFileBytes(const std::string &bytes)
{
    // Fewer than three bytes compare as unequal, so an empty or very short file takes the GBK way.
    if (bytes.compare(0, 3, UTF8_BOM) == 0)
        return bytes.substr(3);
    return lang::gbkToUtf8(bytes);
}

std::string SettingsFile::encodeFileText(const std::string &text)
{
    return lang::utf8ToGbk(text);
}

bool SettingsFile::load()
{
    // Cleared before the file is opened, so that a failed load leaves no values of an earlier one.
    m_ini = core::IniFile();
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    m_ini.parse(decodeFileBytes(bytes.str()));
    return true;
}

// The old file stays whole until the new one is completely written. The temporary file lies in the
// same folder, so the rename stays within one file system and replaces the target in one step.
bool SettingsFile::save() const
{
    std::filesystem::path temporary = m_path;
    temporary += ".tmp";
    {
        // The inner block closes the stream before the rename. A failed open or write leaves the
        // stream in a failed state, so the one test of flush catches these too, and m_path is then
        // untouched.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << encodeFileText(m_ini.text());
        if (!out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, m_path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

// ---- settings ------------------------------------------------------------------------------

bool parseIntegerText(const std::string &text, int32_t &result)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    int base = 10;
    if (at < text.size() && text[at] == '$') {
        base = 16;
        ++at;
    } else if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    // A sign or prefix with no digit after it is refused, as are "" and "0x".
    if (at >= text.size())
        return false;
    int64_t value = 0;
    // Any character that is not a digit of the base ends in refusal, trailing blanks included: "12
    // " is not a number. The limit is checked after each digit, so value stays below 2^32 before
    // the next multiplication and the 64 bits cannot overflow, however long the text is.
    for (; at < text.size(); ++at) {
        const char c = text[at];
        const int digit = base == 16 ? core::hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0)
            return false;
        value = value * base + digit;
        if (value > 0xFFFFFFFFLL)
            return false;
    }
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (base == 10 && value > (negative ? 2147483648LL : 2147483647LL))
        return false;
    // Hex texts name the 32 bits ("$FFFFFFFF" is -1).
    const uint32_t bits = static_cast<uint32_t>(value);
    // Negation is done on unsigned bits, where wrapping is defined: "-$10" gives 0u - 16, which is
    // -16. The result is written only on success, so a refused text leaves the caller's variable
    // as it was.
    result = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
}

int32_t iniInteger(const std::string &text, int32_t defaultValue)
{
    int32_t value = 0;
    return parseIntegerText(text, value) ? value : defaultValue;
}

IniSettings readIniSettings(const core::IniFile &ini)
{
    IniSettings s;
    // An untouched copy that supplies the default for each key read below.
    const IniSettings d;
    s.LangID = readInt(ini, "Regional", "LangID", d.LangID);
    s.ReaderLangID = readInt(ini, "Regional", "ReaderLangID", d.ReaderLangID);
    s.UseTcpPort = readFlag(ini, "GameNetwork", "UseTcpPort", d.UseTcpPort);
    s.UseTcpPortNum = static_cast<int16_t>(readInt(ini, "GameNetwork", "UseTcpPortNum", d.UseTcpPortNum));
    for (int n = 1; n <= TCP_LINE_COUNT; ++n) {
        // The keys count lines from 1, the arrays from 0: "Tcp1Addr" fills TcpAddr[0]. The writer
        // uses the same shift.
        const auto i = static_cast<size_t>(n - 1);
        s.UseTcpPortLine[i] = readFlag(ini, "NetworkTCP", lineKey("UseTcpPort", n, ""), d.UseTcpPortLine[i]);
        s.TcpAddr[i] = ini.value("NetworkTCP", lineKey("Tcp", n, "Addr")).value_or(d.TcpAddr[i]);
        s.TcpFromAddr[i] =
            static_cast<int16_t>(readInt(ini, "NetworkTCP", lineKey("Tcp", n, "FromAddr"), d.TcpFromAddr[i]));
        s.TcpLineNum[i] =
            static_cast<int16_t>(readInt(ini, "NetworkTCP", lineKey("Tcp", n, "LineNum"), d.TcpLineNum[i]));
    }
    s.SocketTcpPort = readInt(ini, "NetworkTCP", "SocketTcpPort", d.SocketTcpPort);
    s.SocketGprsPort = readInt(ini, "NetworkTCP", "SocketGprsPort", d.SocketGprsPort);
    s.SocketSellPort = readInt(ini, "NetworkTCP", "SocketSellPort", d.SocketSellPort);
    s.SocketTicketPort = readInt(ini, "NetworkTCP", "SocketTicketPort", d.SocketTicketPort);
    s.GprsIdleSeconds = readInt(ini, "NetworkTCP", "GprsIdleSeconds", d.GprsIdleSeconds);
    s.MaxLinksPerAddress = readInt(ini, "NetworkTCP", "MaxLinksPerAddress", d.MaxLinksPerAddress);
    s.KRNSocketAddr = ini.value("KRNSocket", "KRNSocketAddr").value_or(d.KRNSocketAddr);
    s.KRNSockePort = readInt(ini, "KRNSocket", "KRNSockePort", d.KRNSockePort);
    s.ControlByte = static_cast<int16_t>(readInt(ini, "SystemParam", "ControlByte", d.ControlByte));
    s.EnableCloud = readFlag(ini, "SystemParam", "EnableCloud", d.EnableCloud);
    // Unlike readFlag, this takes 2 or -1 as set as well.
    s.Tray = readInt(ini, "SystemParam", "Tray", d.Tray ? 1 : 0) != 0;
    s.FaceVer = readInt(ini, "SystemParam", "Face_Ver", d.FaceVer);
    return s;
}

// Flags are written as 1 or 0, which both ways of reading them understand. GprsIdleSeconds,
// MaxLinksPerAddress and the KRNSocket keys are not set here, so a change made to them in memory
// does not reach the file.
void writeIniSettings(const IniSettings &s, core::IniFile &ini)
{
    writeInt(ini, "Regional", "LangID", s.LangID);
    writeInt(ini, "Regional", "ReaderLangID", s.ReaderLangID);
    writeInt(ini, "GameNetwork", "UseTcpPort", s.UseTcpPort ? 1 : 0);
    writeInt(ini, "GameNetwork", "UseTcpPortNum", s.UseTcpPortNum);
    for (int n = 1; n <= TCP_LINE_COUNT; ++n) {
        const auto i = static_cast<size_t>(n - 1);
        writeInt(ini, "NetworkTCP", lineKey("UseTcpPort", n, ""), s.UseTcpPortLine[i] ? 1 : 0);
        ini.setValue("NetworkTCP", lineKey("Tcp", n, "Addr"), s.TcpAddr[i]);
        writeInt(ini, "NetworkTCP", lineKey("Tcp", n, "FromAddr"), s.TcpFromAddr[i]);
        writeInt(ini, "NetworkTCP", lineKey("Tcp", n, "LineNum"), s.TcpLineNum[i]);
    }
    writeInt(ini, "NetworkTCP", "SocketTcpPort", s.SocketTcpPort);
    writeInt(ini, "NetworkTCP", "SocketGprsPort", s.SocketGprsPort);
    writeInt(ini, "NetworkTCP", "SocketSellPort", s.SocketSellPort);
    writeInt(ini, "NetworkTCP", "SocketTicketPort", s.SocketTicketPort);
    writeInt(ini, "SystemParam", "ControlByte", s.ControlByte);
    writeInt(ini, "SystemParam", "EnableCloud", s.EnableCloud ? 1 : 0);
    writeInt(ini, "SystemParam", "Tray", s.Tray ? 1 : 0);
    writeInt(ini, "SystemParam", "Face_Ver", s.FaceVer);
}

IniSettings LoadIniSettings(const std::filesystem::path &path)
{
    SettingsFile file(path);
    // The result is not needed: after a failed load the file object is empty, and reading it gives
    // the defaults.
    file.load();
    const IniSettings settings = readIniSettings(file.ini());
    lang::UiCodePage = settings.LangID;
    lang::ReaderCodePage = settings.ReaderLangID;
    if (!settings.EnableCloud)
        core::WriteLog(core::LogKind::Data, lang::SelectLangText("云服务已经禁用!", "Cloud Service disable!"));
    return settings;
}

bool SaveIniSettings(const std::filesystem::path &path, const IniSettings &settings)
{
    SettingsFile file(path);
    // Reading again right before writing picks up what other code has put into the file since the
    // settings were loaded. When the file does not exist, the keys go into an empty one and the
    // save creates it.
    file.load();
    writeIniSettings(settings, file.ini());
    const bool saved = file.save();
    if (!saved)
        core::WriteLog(core::LogKind::Main, "SaveIniSettings: cannot write " + path.string(), true, true);
    return saved;
}

// The reverse of codePageOfLangItem: 936 gives item 2, and item 2 gives 936. A new language must
// be added to both at the same position as in LANG_BOX_ITEMS.
int langItemOfCodePage(int32_t codePage)
{
    switch (codePage) {
    case 0:
        return 0;
    case 437:
        return 1;
    case 936:
        return 2;
    case 950:
        return 3;
    default:
        return -1;
    }
}

int32_t codePageOfLangItem(int item)
{
    static constexpr int32_t CODE_PAGES[4] = {0, 437, 936, 950};
    return item >= 0 && item < 4 ? CODE_PAGES[item] : -1;
}

} // namespace shell
