// ApplySettingsFromUI, btnSetupApply, ShowNetworkSettings and tcpLineState.
#include "shell/settings_tab.h"

#include "shell/centre_services.h"
#include "storage/system_params.h"

namespace shell {

namespace {

// Strips blanks, tabs and line ends from both ends. For "  ab " the first kept index is 2 and the
// last is 3, so the length is 3 - 2 + 1 = 2. Text of blanks alone gives an empty string before the
// subtraction could use npos.
std::string trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

} // namespace

ApplyResult CheckSettingsForm(const SettingsForm &form)
{
    int32_t value = 0;
    // The "0" in front lets an empty box count as 0. ApplySettingsFromUI must use the same prefix
    // on the same fields, or it would parse texts that were not checked here.
    if (!parseIntegerText("0" + form.cbbTcpNum, value))
        return {false, "cbbTcpNum"};
    for (size_t i = 0; i < TCP_LINE_COUNT; ++i) {
        // Control names count from 1: a bad text at index 0 is reported as "cbbTCPAddrFr1".
        if (!parseIntegerText("0" + form.cbbTCPAddrFr[i], value))
            return {false, "cbbTCPAddrFr" + std::to_string(i + 1)};
        if (!parseIntegerText("0" + form.cbbTCPLines[i], value))
            return {false, "cbbTCPLines" + std::to_string(i + 1)};
    }
    // The ports go to the parser as typed, without the "0" prefix, so an empty port box is not
    // turned into 0. They are checked in this order, which decides the name reported when several
    // are bad.
    const std::pair<const std::string *, const char *> ports[] = {
        {&form.edSocketCtrlPort, "edSocketCtrlPort"},
        {&form.edSocketGprsPort, "edSocketGprsPort"},
        {&form.edSocketSellPort, "edSocketSellPort"},
        {&form.edtTicketSocketPort, "edtTicketSocketPort"},
    };
    for (const auto &[text, field] : ports) {
        if (!parseIntegerText(*text, value))
            return {false, field};
    }
    if (!parseIntegerText(form.edtFace_Ver, value))
        return {false, "edtFace_Ver"};
    return {};
}

ApplyResult ApplySettingsFromUI(const SettingsForm &form, IniSettings &settings, IDataModule &data)
{
    // Every field is checked before anything is applied: all of the form or none of it.
    const ApplyResult check = CheckSettingsForm(form);
    if (!check.ok)
        return check;
    // The parse result can be dropped here because CheckSettingsForm has already accepted these
    // same texts. A numeric field added to the form needs its check there first, otherwise a bad
    // text would silently be stored as 0.
    const auto number = [](const std::string &text) {
        int32_t value = 0;
        parseIntegerText(text, value);
        return value;
    };

    settings.UseTcpPort = form.ckbUseTCP;
    settings.UseTcpPortNum = static_cast<int16_t>(number("0" + form.cbbTcpNum));
    for (size_t i = 0; i < TCP_LINE_COUNT; ++i) {
        settings.UseTcpPortLine[i] = form.cbbUseTCP[i];
        // The address is only trimmed; CheckSettingsForm does not look at it.
        settings.TcpAddr[i] = trimmed(form.edTCPaddr[i]);
        settings.TcpFromAddr[i] = static_cast<int16_t>(number("0" + form.cbbTCPAddrFr[i]));
        settings.TcpLineNum[i] = static_cast<int16_t>(number("0" + form.cbbTCPLines[i]));
    }
    settings.SocketTcpPort = number(form.edSocketCtrlPort);
    settings.SocketGprsPort = number(form.edSocketGprsPort);
    settings.SocketSellPort = number(form.edSocketSellPort);
    settings.SocketTicketPort = number(form.edtTicketSocketPort);

    // A reference to the data module's own globals, so the assignments take effect at once and the
    // store calls further down read the new values.
    storage::SystemParamGlobals &params = data.SysParams();
    params.PlayAreaMultiInOut = form.chkMulitInOut ? 1 : 0;
    params.PlayAreaSingleEntry = form.chkSingleIn ? 1 : 0;
    params.UseCloudMqtt = form.chkMqttCloud ? 1 : 0;
    data.setUseCacheServer(form.cbbUseCashSvr ? 1 : 0);

    // The form counts from 0 and the globals from 1: edBalName[0] goes to BalDisplayName[1], which
    // is stored as "DisplayNameBal1".
    for (size_t i = 0; i < 5; ++i)
        params.BalDisplayName[i + 1] = form.edBalName[i];
    params.WifiSignGlyphs = form.edtWifiSign;
    settings.FaceVer = number(form.edtFace_Ver);
    params.FaceRecognitionRate = form.UpDown1;

    // The parameters are written from the globals, so this block has to follow the assignments
    // above.
    for (int i = 1; i <= 5; ++i)
        data.SetShopParamStr(0, "DisplayNameBal" + std::to_string(i), params.BalDisplayName[static_cast<size_t>(i)]);
    data.SetShopParamStr(0, "DisplayNameWifiSign", params.WifiSignGlyphs);
    // The button multiple, payout type, protocol version and tap-card time are not fields of the
    // form; their present values are stored along with the rest.
    data.SetShopParamInt(0, "DevCtrlUseBtn2Multi", params.Btn2Multiple);
    data.SetShopParamInt(0, "DevCtrlPayoutType", params.PayoutType);
    data.SetShopParamInt(0, "DevCtrlUseCacheSvr", params.UseCacheServer);
    data.SetShopParamInt(0, "DevCtrlUseVersion1", params.UseProtocolV1);
    data.SetShopParamInt(0, "DisplayTimeTapCard", params.TapCardSeconds);
    data.SetShopParamInt(0, "face_recognition_rate", params.FaceRecognitionRate);
    data.SetShopParamInt(0, "PlayAreaMulitInOut", params.PlayAreaMultiInOut);
    data.SetShopParamInt(0, "PlayAreaSingleIn", params.PlayAreaSingleEntry);
    data.SetShopParamInt(0, "UseMqttCloud", params.UseCloudMqtt);

    // The box says "no cloud", so its state is inverted.
    settings.EnableCloud = !form.cbbNoUseCloud;
    return {};
}

ApplyResult btnSetupApply(const SettingsForm &form, IniSettings &settings, IDataModule &data,
                          const std::filesystem::path &iniFileName)
{
    // A reference into the system parameters, changed before the form is checked; the default port
    // therefore stays even when the form is refused.
    storage::ZrqtSettingsRec &zrqt = data.SysParams().ZrqtSettings;
    if (zrqt.BrokerPort.empty())
        zrqt.BrokerPort = "1883";
    const ApplyResult result = ApplySettingsFromUI(form, settings, data);
    // A refused form leaves the settings file untouched; the caller gets the name of the bad
    // field.
    if (result.ok)
        SaveIniSettings(iniFileName, settings);
    return result;
}

// The reverse of ApplySettingsFromUI for the network fields alone; the rest of the form keeps what
// it held. The local address is for display, and applying the form does not read it back.
void ShowNetworkSettings(const IniSettings &settings, const std::string &localIp, SettingsForm &form)
{
    form.ckbUseTCP = settings.UseTcpPort;
    form.cbbTcpNum = std::to_string(settings.UseTcpPortNum);
    for (size_t i = 0; i < TCP_LINE_COUNT; ++i) {
        form.cbbUseTCP[i] = settings.UseTcpPortLine[i];
        form.edTCPaddr[i] = settings.TcpAddr[i];
        form.cbbTCPAddrFr[i] = std::to_string(settings.TcpFromAddr[i]);
        form.cbbTCPLines[i] = std::to_string(settings.TcpLineNum[i]);
    }
    form.edSocketCtrlPort = std::to_string(settings.SocketTcpPort);
    form.edSocketGprsPort = std::to_string(settings.SocketGprsPort);
    form.edSocketSellPort = std::to_string(settings.SocketSellPort);
    form.edtTicketSocketPort = std::to_string(settings.SocketTicketPort);
    form.edSocketAddr = localIp;
}

TcpLineState tcpLineState(const IniSettings &settings, int line)
{
    if (line <= 1)
        return {settings.UseTcpPort, true};
    const bool on = settings.UseTcpPort && settings.UseTcpPortNum >= line;
    return {on, on};
}

} // namespace shell
