// The settings files as bytes on disk: "HznCtrl.ini" (code page 936 or UTF-8) read into its
// settings, and the same text as the installation settings with the database password
// deciphered. Settings written back read the same (from a code page 936 file: a UTF-8 one
// may hold characters that code page 936 lacks, which are written as "?").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/startup_params.h"
#include "shell/ini_settings.h"
#include "storage/db_password.h"

namespace {

bool sameSettings(const shell::IniSettings &a, const shell::IniSettings &b)
{
    return a.LangID == b.LangID && a.ReaderLangID == b.ReaderLangID && a.UseTcpPort == b.UseTcpPort &&
           a.UseTcpPortNum == b.UseTcpPortNum && a.UseTcpPortLine == b.UseTcpPortLine && a.TcpAddr == b.TcpAddr &&
           a.TcpFromAddr == b.TcpFromAddr && a.TcpLineNum == b.TcpLineNum && a.SocketTcpPort == b.SocketTcpPort &&
           a.SocketGprsPort == b.SocketGprsPort && a.SocketSellPort == b.SocketSellPort &&
           a.SocketTicketPort == b.SocketTicketPort && a.ControlByte == b.ControlByte &&
           a.EnableCloud == b.EnableCloud && a.Tray == b.Tray && a.FaceVer == b.FaceVer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);

    core::IniFile ini;
    ini.parse(shell::SettingsFile::decodeFileBytes(bytes));
    const shell::IniSettings settings = shell::readIniSettings(ini);
    shell::writeIniSettings(settings, ini);
    core::IniFile reread;
    reread.parse(shell::SettingsFile::decodeFileBytes(shell::SettingsFile::encodeFileText(ini.text())));
    const bool utf8File = bytes.starts_with("\xEF\xBB\xBF");
    if (!utf8File && !sameSettings(shell::readIniSettings(reread), settings))
        std::abort();

    core::IniFile installFile;
    installFile.parse(bytes);
    const core::InstallSettings install(installFile);
    core::StartupParamTexts params;
    core::SetStartupParams(install, params);
    (void)storage::decodeDbPassword(params[core::StartupParam::EncipheredPassword],
                                    params[core::StartupParam::KeyText]);
    return 0;
}
