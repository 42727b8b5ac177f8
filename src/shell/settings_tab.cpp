// ApplySettingsFromUI, btnSetupApply, ShowNetworkSettings and tcpLineState.
#include "shell/settings_tab.h"

#include "shell/centre_services.h"
#include "storage/system_params.h"

namespace shell {

namespace {

std::string trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

} // namespace

ApplyResult ApplySettingsFromUI(const SettingsForm &form, IniSettings &settings, IDataModule &data)
{
    // Each conversion that fails stops here; what was applied before it stays.
    const auto number = [](const std::string &text, int32_t &value) { return parseIntegerText(text, value); };
    int32_t value = 0;

    settings.UseTcpPort = form.ckbUseTCP;
    if (!number("0" + form.cbbTcpNum, value))
        return {false, "cbbTcpNum"};
    settings.UseTcpPortNum = static_cast<int16_t>(value);
    for (size_t i = 0; i < TCP_LINE_COUNT; ++i) {
        settings.UseTcpPortLine[i] = form.cbbUseTCP[i];
        settings.TcpAddr[i] = trimmed(form.edTCPaddr[i]);
    }
    for (size_t i = 0; i < TCP_LINE_COUNT; ++i) {
        if (!number("0" + form.cbbTCPAddrFr[i], value))
            return {false, "cbbTCPAddrFr" + std::to_string(i + 1)};
        settings.TcpFromAddr[i] = static_cast<int16_t>(value);
        if (!number("0" + form.cbbTCPLines[i], value))
            return {false, "cbbTCPLines" + std::to_string(i + 1)};
        settings.TcpLineNum[i] = static_cast<int16_t>(value);
    }

    const std::pair<const std::string *, int32_t *> ports[] = {
        {&form.edSocketCtrlPort, &settings.SocketTcpPort},
        {&form.edSocketGprsPort, &settings.SocketGprsPort},
        {&form.edSocketSellPort, &settings.SocketSellPort},
        {&form.edtTicketSocketPort, &settings.SocketTicketPort},
    };
    const char *portFields[] = {"edSocketCtrlPort", "edSocketGprsPort", "edSocketSellPort", "edtTicketSocketPort"};
    for (size_t i = 0; i < 4; ++i) {
        if (!number(*ports[i].first, value))
            return {false, portFields[i]};
        *ports[i].second = value;
    }

    storage::SystemParamGlobals &params = data.SysParams();
    params.PlayAreaMultiInOut = form.chkMulitInOut ? 1 : 0;
    params.PlayAreaSingleEntry = form.chkSingleIn ? 1 : 0;
    params.UseCloudMqtt = form.chkMqttCloud ? 1 : 0;
    data.setUseCacheServer(form.cbbUseCashSvr ? 1 : 0);

    for (size_t i = 0; i < 5; ++i)
        params.BalDisplayName[i + 1] = form.edBalName[i];
    params.WifiSignGlyphs = form.edtWifiSign;
    if (!number(form.edtFace_Ver, value))
        return {false, "edtFace_Ver"};
    settings.FaceVer = value;
    params.FaceRecognitionRate = form.UpDown1;

    for (int i = 1; i <= 5; ++i)
        data.SetShopParamStr(0, "DisplayNameBal" + std::to_string(i), params.BalDisplayName[static_cast<size_t>(i)]);
    data.SetShopParamStr(0, "DisplayNameWifiSign", params.WifiSignGlyphs);
    data.SetShopParamInt(0, "DevCtrlUseBtn2Multi", params.Btn2Multiple);
    data.SetShopParamInt(0, "DevCtrlPayoutType", params.PayoutType);
    data.SetShopParamInt(0, "DevCtrlUseCacheSvr", params.UseCacheServer);
    data.SetShopParamInt(0, "DevCtrlUseVersion1", params.UseProtocolV1);
    data.SetShopParamInt(0, "DisplayTimeTapCard", params.TapCardSeconds);
    data.SetShopParamInt(0, "face_recognition_rate", params.FaceRecognitionRate);
    data.SetShopParamInt(0, "PlayAreaMulitInOut", params.PlayAreaMultiInOut);
    data.SetShopParamInt(0, "PlayAreaSingleIn", params.PlayAreaSingleEntry);
    data.SetShopParamInt(0, "UseMqttCloud", params.UseCloudMqtt);

    settings.EnableCloud = !form.cbbNoUseCloud;
    return {};
}

ApplyResult btnSetupApply(const SettingsForm &form, IniSettings &settings, IDataModule &data,
                          const std::filesystem::path &iniFileName)
{
    storage::ZrqtSettingsRec &zrqt = data.SysParams().ZrqtSettings;
    if (zrqt.BrokerPort.empty())
        zrqt.BrokerPort = "1883";
    const ApplyResult result = ApplySettingsFromUI(form, settings, data);
    if (result.ok)
        SaveIniSettings(iniFileName, settings);
    return result;
}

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
