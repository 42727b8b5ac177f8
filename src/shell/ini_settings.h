// The settings file "HznCtrl.ini" beside the executable: SettingsFile (the file in code
// page 936 on disk, UTF-8 in memory), IniSettings (sections Regional, GameNetwork,
// NetworkTCP, KRNSocket, SystemParam) with LoadIniSettings and SaveIniSettings, and the
// language box items of UiCodePage and ReaderCodePage.
// Window thread. Other sections of the file (LoginFrom, LoadMoreShop, SERVER, CLIENT)
// belong to their readers; saving keeps them as they are on disk.
//
// Design note: the file is text in the system's ANSI code page of the Chinese systems the
// centre was made for, 936 (GBK). It is read as GBK bytes and converted to UTF-8, and
// written back as GBK, so that a file taken over from an installation reads the same.
// A file that begins with a UTF-8 byte order mark is read as UTF-8 (edited on Linux);
// it is written back as GBK. Comment lines are not kept when the file is written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/startup_params.h"

namespace shell {

constexpr const char *INI_FILE_NAME = "HznCtrl.ini";

// IniFileName: the settings file in the folder of the executable.
std::filesystem::path defaultIniFileName();

class SettingsFile
{
public:
    explicit SettingsFile(std::filesystem::path path);

    // Reads the file; false (and an empty file) when it does not exist or cannot be read.
    bool load();
    // Writes the file in code page 936, through a temporary file renamed over it.
    bool save() const;

    core::IniFile &ini() { return m_ini; }
    const core::IniFile &ini() const { return m_ini; }
    const std::filesystem::path &path() const { return m_path; }

    // The bytes of a file ↔ its text: GBK (or UTF-8 after a byte order mark) to UTF-8, and
    // UTF-8 to GBK.
    static std::string decodeFileBytes(const std::string &bytes);
    static std::string encodeFileText(const std::string &text);

private:
    std::filesystem::path m_path;
    core::IniFile m_ini;
};

constexpr int TCP_LINE_COUNT = 4;

// The settings of the file that the main window keeps, with the file's defaults.
struct IniSettings
{
    int32_t LangID = 936;       // UiCodePage
    int32_t ReaderLangID = 936; // ReaderCodePage
    bool UseTcpPort = true;
    int16_t UseTcpPortNum = 1;
    std::array<bool, TCP_LINE_COUNT> UseTcpPortLine{true, false, false, false};
    std::array<std::string, TCP_LINE_COUNT> TcpAddr;
    std::array<int16_t, TCP_LINE_COUNT> TcpFromAddr{0, 300, 600, 900};
    std::array<int16_t, TCP_LINE_COUNT> TcpLineNum{3, 3, 3, 3};
    int32_t SocketTcpPort = 48001;
    int32_t SocketGprsPort = 48002;
    int32_t SocketSellPort = 48003;
    int32_t SocketTicketPort = 23462;
    // Not in the original: a GPRS connection that sends no frame for GprsIdleSeconds is
    // closed (the devices send at least one a minute), and one peer address may hold at
    // most MaxLinksPerAddress connections of a device port; 0 switches either off.
    // Read only, never written back (the file keeps the keys it was given).
    int32_t GprsIdleSeconds = 300;
    int32_t MaxLinksPerAddress = 256;
    // Not in the original, read only like the two above: the peers allowed on the terminal
    // port (SocketTicketPort) and the coin-seller desk port (SocketSellPort), addresses and
    // subnets separated by commas ("192.168.1.0/24, 10.0.0.7"), empty for every peer; the
    // host of the cabinets' firmware links (reply 921; empty: no links are given); and the
    // coin-seller desks, section [SellerDesks], keys Desk01, Desk02, ... up to the first
    // missing one, each "name,remark,address,id" (address and id: the desk's IP address and
    // its 8 upper-case hex digits; either may be empty).
    std::string TerminalDeskAllowList;
    std::string CabinetDownloadHost;
    std::vector<std::string> SellerDesks;
    std::string KRNSocketAddr = "0.0.0.0"; // read only, never written back
    int32_t KRNSockePort = 8400;           // read only, never written back
    int16_t ControlByte = 0;
    bool EnableCloud = true;
    bool Tray = false;
    int32_t FaceVer = 1;
};

// The file's keys into settings; missing or malformed values give the defaults. Flags are
// set only by the value 1, Tray by any non-zero value.
IniSettings readIniSettings(const core::IniFile &ini);
// Writes every key of the settings except the two of KRNSocket, in the file's order.
void writeIniSettings(const IniSettings &settings, core::IniFile &ini);

// TfrmCtrlMain.LoadIniSettings: reads the file at path (defaults when it is missing), sets
// lang::UiCodePage and lang::ReaderCodePage, and logs when the cloud is disabled.
IniSettings LoadIniSettings(const std::filesystem::path &path);
// TfrmCtrlMain.SaveIniSettings: the file at path re-read, the keys written, saved.
bool SaveIniSettings(const std::filesystem::path &path, const IniSettings &settings);

// Items of the language boxes cbbLangID and cbbLangIDReader.
constexpr std::array<const char *, 4> LANG_BOX_ITEMS{"0 Auto detect", "1 English", "2 Simplified Chinese",
                                                     "3 Traditional Chinese"};
// Code page → item (0, 437, 936, 950 → 0..3); -1 for any other value (the box keeps its item).
int langItemOfCodePage(int32_t codePage);
// Item → code page; -1 for an item outside 0..3 (the code page stays).
int32_t codePageOfLangItem(int item);

// Integer texts as the file class and the tab read them: optional leading blanks, a sign,
// decimal digits, or "$" / "0x" followed by hex digits (the 32 bits); false for anything
// else, including a value out of range.
bool parseIntegerText(const std::string &text, int32_t &value);
// The file's reading: a text that parseIntegerText refuses gives the default.
int32_t iniInteger(const std::string &text, int32_t defaultValue);

} // namespace shell
