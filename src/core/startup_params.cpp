// IniFile, InstallSettings, SetStartupParams and the 3DES hex texts (Decry3DesHex stand-in).
#include "core/startup_params.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/log.h"
#include "core/utils.h"

namespace core {

namespace {

// Reads the installation's INI text into memory, picks the database start-up texts out of it and
// converts hex texts to and from 3DES. A setting is looked up from InstallSettings::get through
// IniFile::value, with the key's default when the entry is absent. On the cipher side the text
// functions convert to or from hex and call the hex functions, which both end in runDes3. A
// missing settings file leads to defaults, while cipher problems throw CipherError.
std::string_view trimmed(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // Still a view into the caller's text, which must outlive it.
    return text;
}

bool sameName(std::string_view a, std::string_view b)
{
    // Folds only A to Z, independent of the locale; other bytes, such as those of UTF-8 letters,
    // must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Wipes a buffer that held key or password material.
struct Cleansed
{
    // Only a reference: declare the guard after the string it wipes, so that it is destroyed
    // first, while the string still exists.
    std::string &text;
    ~Cleansed()
    {
        if (!text.empty())
            OPENSSL_cleanse(text.data(), text.size());
    }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key length chooses the cipher: 32 digits are 16 bytes for two-key 3DES, 48 digits are 24
// bytes for three-key. OpenSSL is not told the key's length and reads as many bytes as the cipher
// needs, so no other length may pass.
std::string des3Key(std::string_view keyHex, const EVP_CIPHER *&cipher)
{
    if (keyHex.size() == 32)
        cipher = EVP_des_ede_ecb();
    else if (keyHex.size() == 48)
        cipher = EVP_des_ede3_ecb();
    else
        throw CipherError("3DES key must be 32 or 48 hex digits");
    auto key = hexToBytes(keyHex);
    if (!key)
        throw CipherError("3DES key is not hexadecimal");
    return std::move(*key);
}

// ECB mode without an initialisation vector, with OpenSSL's default padding: encryption adds 1 to
// 8 bytes, so 8 bytes become 16, and decryption checks and removes them. The caller wipes the
// result where it is plain text.
std::string runDes3(std::string_view input, std::string_view keyHex, bool encrypt)
{
    const EVP_CIPHER *cipher = nullptr;
    std::string key = des3Key(keyHex, cipher);
    Cleansed keyGuard{key};

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw CipherError("3DES context not available");
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char *>(key.data()), nullptr,
                          encrypt ? 1 : 0) != 1)
        throw CipherError("3DES set-up failed");

    // The extra 16 bytes more than cover the one block of padding.
    std::string out(input.size() + 16, '\0');
    int written = 0;
    int final = 0;
    // The order matters: the final call writes behind the bytes counted in written, which the
    // update sets first.
    const bool ok =
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                         reinterpret_cast<const unsigned char *>(input.data()), static_cast<int>(input.size())) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &final) == 1;
    if (!ok) {
        // A wrong key often shows only in the final padding check, when the buffer already holds
        // decrypted bytes.
        OPENSSL_cleanse(out.data(), out.size());
        throw CipherError(encrypt ? "3DES encryption failed" : "3DES decryption failed");
    }
    out.resize(static_cast<size_t>(written + final));
    return out;
}

} // namespace

// ---- IniFile ---------------------------------------------------------------------------

bool IniFile::load(const std::filesystem::path &path)
{
    // Cleared before the file is opened, so a failed load leaves no old entries behind.
    m_sections.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    parse(text.str());
    return true;
}

void IniFile::parse(std::string_view text)
{
    m_sections.clear();
    // Left in place, a UTF-8 byte order mark would hide the '[' of a section header on the first
    // line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // Entries before the first header go into a section with an empty name.
    std::string section;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        // The line is removed before any continue below, so each round makes progress; a last line
        // without a line break is read too.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // For "[Main]" close is 5, and the 4 characters from position 1 are the name. A header
            // without ']' leaves the previous section in force.
            if (close != std::string_view::npos)
                section = std::string(trimmed(line.substr(1, close - 1)));
            continue;
        }
        // The first '=' divides the line, so "a=b=c" gives the key "a" and the value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, eq));
        std::string_view value = trimmed(line.substr(eq + 1));
        // Quotes keep blanks at the ends of a value. The length test stops a single quote
        // character from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Through setValue a repeated key overwrites the earlier value, so the last one in the
        // text wins.
        if (!key.empty())
            setValue(section, key, value);
    }
}

IniFile::Section *IniFile::findSection(std::string_view name)
{
    for (Section &section : m_sections) {
        if (sameName(section.name, name))
            return &section;
    }
    return nullptr;
}

const IniFile::Section *IniFile::findSection(std::string_view name) const
{
    // The cast only shares the search loop; the other overload changes nothing.
    return const_cast<IniFile *>(this)->findSection(name);
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    const Section *found = findSection(section);
    if (!found)
        return std::nullopt;
    for (const Entry &entry : found->entries) {
        if (sameName(entry.key, key))
            return entry.value;
    }
    return std::nullopt;
}

void IniFile::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    Section *target = findSection(section);
    if (!target) {
        m_sections.push_back(Section{std::string(section), {}});
        // Taken after push_back, which may move the sections and make earlier pointers to them
        // invalid.
        target = &m_sections.back();
    }
    for (Entry &entry : target->entries) {
        if (sameName(entry.key, key)) {
            // The entry keeps its place and the spelling of its key.
            entry.value = std::string(value);
            return;
        }
    }
    target->entries.push_back(Entry{std::string(key), std::string(value)});
}

// Comments and blank lines are not kept by parse, so they are absent here. A section with an empty
// name is written as "[]", which parse reads back as the same empty name.
std::string IniFile::text() const
{
    std::string out;
    for (const Section &section : m_sections) {
        if (!out.empty())
            out += '\n';
        out += '[' + section.name + "]\n";
        for (const Entry &entry : section.entries)
            out += entry.key + '=' + entry.value + '\n';
    }
    return out;
}

bool IniFile::save(const std::filesystem::path &path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text();
    // The flush brings write errors out before the result is taken; a file that could not be
    // opened gives false as well.
    return static_cast<bool>(out.flush());
}

// ---- InstallSettings -------------------------------------------------------------------

InstallSettings::InstallSettings(IniFile file) : m_file(std::move(file)), m_found(true) {}

InstallSettings InstallSettings::loadFrom(const std::filesystem::path &path)
{
    IniFile file;
    // Without a file the object has no entries, so get answers with the defaults and found() tells
    // the two cases apart.
    if (!file.load(path))
        return InstallSettings();
    return InstallSettings(std::move(file));
}

InstallSettings InstallSettings::loadBesideExecutable()
{
    return loadFrom(installSettingsPath());
}

std::string InstallSettings::get(const InstallKey &key) const
{
    // The default stands in only for an absent entry; "key=" with nothing behind it gives an empty
    // text.
    return m_file.value(key.section, key.key).value_or(key.defaultValue);
}

std::filesystem::path executableDir()
{
    std::error_code error;
    // The link leads to the running program whatever the working directory is; that directory is
    // only the fallback when the link cannot be read.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty())
        return std::filesystem::current_path(error);
    return exe.parent_path();
}

std::filesystem::path installSettingsPath()
{
    return executableDir() / INSTALL_SETTINGS_FILE_NAME;
}

// ---- StartupParams ---------------------------------------------------------------------

int SetStartupParams(const InstallSettings &settings, StartupParamTexts &StartupParams)
{
    StartupParams = StartupParamTexts();
    StartupParams[StartupParam::DataSource] = settings.get(installkey::MAIN_DB_DATA_SOURCE);
    StartupParams[StartupParam::UserName] = settings.get(installkey::MAIN_DB_USER);
    // Copied as stored; nothing is deciphered here.
    StartupParams[StartupParam::EncipheredPassword] = settings.get(installkey::MAIN_DB_PASSWORD);
    StartupParams[StartupParam::Server] = settings.get(installkey::MAIN_DB_SERVER);
    StartupParams[StartupParam::Database] = settings.get(installkey::MAIN_DB_NAME);
    StartupParams[StartupParam::KeyText] = settings.get(installkey::MAIN_DB_KEY_TEXT);
    StartupParams[StartupParam::Port] = settings.get(installkey::MAIN_DB_PORT);
    // The result is 0 even when settings are absent, since those arrive as defaults.
    return 0;
}

int SetStartupParams(StartupParamTexts &StartupParams)
{
    const auto path = installSettingsPath();
    const InstallSettings settings = InstallSettings::loadFrom(path);
    if (!settings.found())
        WriteLog(LogKind::Main, "Installation settings " + path.string() + " not found, defaults used");
    return SetStartupParams(settings, StartupParams);
}

// ---- 3DES hex texts ----------------------------------------------------------------------

std::string Decry3DesHex(std::string_view cipherHex, std::string_view keyHex)
{
    if (cipherHex.size() > DES3_MAX_INPUT_CHARS || keyHex.size() > DES3_MAX_INPUT_CHARS)
        throw CipherError("3DES input longer than 255 characters");
    // 16 hex digits are one 8-byte block. Together with the length limit, the longest accepted
    // text has 240 digits.
    if (cipherHex.empty() || cipherHex.size() % 16 != 0)
        throw CipherError("3DES cipher text must be a non-empty multiple of 16 hex digits");
    const auto cipherBytes = hexToBytes(cipherHex);
    if (!cipherBytes)
        throw CipherError("3DES cipher text is not hexadecimal");
    std::string plain = runDes3(*cipherBytes, keyHex, false);
    Cleansed plainGuard{plain};
    // The hex text is built before the guard wipes plain; wiping the returned text is left to the
    // caller.
    return StrToHexStr(plain);
}

std::string Encry3DesHex(std::string_view plainHex, std::string_view keyHex)
{
    auto plain = hexToBytes(plainHex);
    if (!plain)
        throw CipherError("3DES plain text is not hexadecimal");
    Cleansed plainGuard{*plain};
    std::string cipherHex = StrToHexStr(runDes3(*plain, keyHex, true));
    // Refuses what Decry3DesHex would not take back: 119 plain bytes give 240 digits, 120 bytes
    // are padded to 128 and give 256.
    if (cipherHex.size() > DES3_MAX_INPUT_CHARS)
        throw CipherError("3DES cipher text longer than 255 characters");
    return cipherHex;
}

std::string Decrypt3DesHexText(const std::string &cipherHex, const std::string &keyHex, std::string *cipherCopy)
{
    // Filled before the decryption, so the caller has the copy even when that throws.
    if (cipherCopy)
        *cipherCopy = cipherHex;
    std::string plainHex = Decry3DesHex(cipherHex, keyHex);
    Cleansed plainGuard{plainHex};
    // The interface's output buffer holds at most 256 characters.
    if (plainHex.size() > DES3_MAX_OUTPUT_CHARS)
        plainHex.resize(DES3_MAX_OUTPUT_CHARS);
    return HexStrToStr(plainHex);
}

std::string Encrypt3DesHexText(std::string_view plain, std::string_view keyHex)
{
    std::string plainHex = StrToHexStr(plain);
    Cleansed plainGuard{plainHex};
    return Encry3DesHex(plainHex, keyHex);
}

std::string randomInstallKeyHex()
{
    // 16 random bytes give 32 hex digits, the two-key length that des3Key accepts.
    std::string key(16, '\0');
    Cleansed keyGuard{key};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), static_cast<int>(key.size())) != 1)
        throw CipherError("no random bytes for a 3DES key");
    return StrToHexStr(key);
}

std::string makeInstallKeyText(std::string_view keyHex)
{
    std::string salt(4, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), static_cast<int>(salt.size())) != 1)
        throw CipherError("no random bytes for a key text");
    // Key digits, then 8 random digits, then all reversed: with the salt "01020304" the text
    // begins "40302010" and the key follows backwards. A reader must reverse it and drop the last
    // 8 characters.
    std::string text = std::string(keyHex) + StrToHexStr(salt);
    std::reverse(text.begin(), text.end());
    return text;
}

std::string encipherInstallPassword(std::string_view password, std::string_view keyHex)
{
    std::string stored = Encrypt3DesHexText(password, keyHex);
    // Turns single characters round, not byte pairs: "12AB" becomes "BA21". The result is still
    // valid hex, so it must be reversed again before Decrypt3DesHexText, whose digit check would
    // not notice the wrong order.
    std::reverse(stored.begin(), stored.end());
    return stored;
}

} // namespace core
