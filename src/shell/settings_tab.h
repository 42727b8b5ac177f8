// The settings tab tsSetup without widgets: SettingsForm (what its controls hold),
// ApplySettingsFromUI (controls → settings, globals and parameter store), the form side of
// ShowNetworkSettings and UpdateTcpLineControls, and the apply steps of btnSetupApplyClick.
// Window thread. The main window fills a SettingsForm from its controls and back; the
// rules live here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "shell/ini_settings.h"

namespace storage {
struct SystemParamGlobals;
}

namespace shell {

class IDataModule;

// The values of the tab's controls: texts as typed, check boxes, positions. The tap-card
// time, payout type and button-2 multiple take effect on their click (into SysParams), the
// language boxes likewise (into lang::UiCodePage / ReaderCodePage).
struct SettingsForm
{
    bool ckbUseTCP = false;
    std::string cbbTcpNum;
    std::array<bool, TCP_LINE_COUNT> cbbUseTCP{};
    std::array<std::string, TCP_LINE_COUNT> edTCPaddr;
    std::array<std::string, TCP_LINE_COUNT> cbbTCPAddrFr;
    std::array<std::string, TCP_LINE_COUNT> cbbTCPLines;
    std::string edSocketCtrlPort;
    std::string edSocketGprsPort;
    std::string edSocketSellPort;
    std::string edtTicketSocketPort;
    std::string edSocketAddr; // read-only: LocalIp
    bool chkMulitInOut = false;
    bool chkSingleIn = false;
    bool chkMqttCloud = false;
    bool cbbUseCashSvr = false;
    std::array<std::string, 5> edBalName; // edBal1Name .. edBal5Name
    std::string edtWifiSign;
    std::string edtFace_Ver;
    int UpDown1 = 90; // face recognition rate, 50..100
    bool cbbNoUseCloud = false;
};

// Outcome of applying the tab: ok, or the first control whose text is not a number (then
// nothing of the form is applied).
struct ApplyResult
{
    bool ok = true;
    std::string badField;
};

// Every numeric field of the form checked; the first bad one is named.
ApplyResult CheckSettingsForm(const SettingsForm &form);

// TfrmCtrlMain.ApplySettingsFromUI: the whole form, checked first, into the settings and the system parameters,
// then the parameters of shop slot 0 written through the data module.
ApplyResult ApplySettingsFromUI(const SettingsForm &form, IniSettings &settings, IDataModule &data);

// TfrmCtrlMain.btnSetupApplyClick without the language: an empty device broker port
// becomes "1883", the form is applied and, when that succeeded, the file written.
ApplyResult btnSetupApply(const SettingsForm &form, IniSettings &settings, IDataModule &data,
                          const std::filesystem::path &iniFileName);

// TfrmCtrlMain.ShowNetworkSettings: the TCP lines and ports into the form (box texts as
// decimal, which the window selects by text).
void ShowNetworkSettings(const IniSettings &settings, const std::string &localIp, SettingsForm &form);

// Enabled and visible state of TCP line 1..4 (UpdateTcpLineControls).
struct TcpLineState
{
    bool enabled = false;
    bool visible = true;
};
TcpLineState tcpLineState(const IniSettings &settings, int line);

} // namespace shell
