// The settings tab's rules: applying the controls to the settings and the parameter store,
// a conversion error stopping the apply, the broker port default of "应用", the TCP line
// states and the network controls.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/settings_tab.h"
#include "shell_fakes.h"
#include "support/test_support.h"

namespace {

using shell::IniSettings;
using shell::SettingsForm;
using shelltest::CallLog;
using shelltest::FakeDataModule;

// A form in which each number field converts, so a test can spoil one field and know that it is
// the only cause of a failure. It also carries edge values on purpose: an address with blanks
// around it, "000" as a number and an empty line box.
SettingsForm validForm()
{
    SettingsForm form;
    form.ckbUseTCP = true;
    form.cbbTcpNum = "2";
    form.cbbUseTCP = {true, true, false, false};
    form.edTCPaddr = {" 10.0.0.1 ", "10.0.0.2", "", ""};
    form.cbbTCPAddrFr = {"000", "300", "600", "900"};
    form.cbbTCPLines = {"1", "2", "3", ""};
    form.edSocketCtrlPort = "48011";
    form.edSocketGprsPort = "48012";
    form.edSocketSellPort = "48013";
    form.edtTicketSocketPort = "23463";
    form.chkMulitInOut = true;
    form.chkSingleIn = false;
    form.chkMqttCloud = true;
    form.cbbUseCashSvr = false;
    form.edBalName = {"代币", "奖票", "门票", "积分", "余额"};
    form.edtWifiSign = "FFEEDDCCBBAA";
    form.edtFace_Ver = "150";
    form.UpDown1 = 85;
    // The control has the opposite sense of the setting: ticked here, it must give EnableCloud
    // false.
    form.cbbNoUseCloud = true;
    return form;
}

// Binary mode leaves the line ends as they are in the file, so the searches for "...\n" check the
// bytes really written. A file that cannot be opened gives an empty string.
std::string readText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ApplySettingsFromUI, AppliesTheFormAndWritesShopZeroParametersInOrder)
{
    CallLog log;
    FakeDataModule data(log);
    data.connected = true;
    // These four values have no counterpart in validForm(). They are written back from the
    // parameters already held, which is why DevCtrlUseBtn2Multi=2 and DisplayTimeTapCard=4 are
    // expected below.
    data.params.Btn2Multiple = 2;
    data.params.PayoutType = 1;
    data.params.UseProtocolV1 = 0;
    data.params.TapCardSeconds = 4;
    IniSettings settings;
    const shell::ApplyResult result = shell::ApplySettingsFromUI(validForm(), settings, data);
    // Has to be fatal: after a refused apply the settings are still the defaults, and the checks
    // below would only repeat that one failure.
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(settings.UseTcpPort);
    EXPECT_EQ(settings.UseTcpPortNum, 2);
    EXPECT_EQ(settings.TcpAddr[0], "10.0.0.1");
    EXPECT_EQ(settings.TcpFromAddr, (std::array<int16_t, 4>{0, 300, 600, 900}));
    EXPECT_EQ(settings.TcpLineNum, (std::array<int16_t, 4>{1, 2, 3, 0})) << "an empty box gives 0";
    EXPECT_EQ(settings.SocketTcpPort, 48011);
    EXPECT_EQ(settings.SocketTicketPort, 23463);
    EXPECT_EQ(settings.FaceVer, 150);
    EXPECT_FALSE(settings.EnableCloud);
    // Compared as a whole vector, so the order of the writes and the absence of further ones are
    // checked along with the values. Switches are stored as 1 or 0, for example PlayAreaSingleIn=0
    // for the unticked box.
    const std::vector<std::string> expected = {
        "DisplayNameBal1=代币",  "DisplayNameBal2=奖票", "DisplayNameBal3=门票",
        "DisplayNameBal4=积分",  "DisplayNameBal5=余额", "DisplayNameWifiSign=FFEEDDCCBBAA",
        "DevCtrlUseBtn2Multi=2", "DevCtrlPayoutType=1",  "DevCtrlUseCacheSvr=0",
        "DevCtrlUseVersion1=0",  "DisplayTimeTapCard=4", "face_recognition_rate=85",
        "PlayAreaMulitInOut=1",  "PlayAreaSingleIn=0",   "UseMqttCloud=1",
    };
    EXPECT_EQ(data.writes, expected);
    for (const std::string &call : log) {
        if (call.rfind("Set ", 0) == 0) {
            EXPECT_EQ(call.substr(0, 6), "Set 0 ") << "every parameter is shop slot 0's";
        }
    }
}

TEST(ApplySettingsFromUI, AFieldThatIsNoNumberLeavesEverySettingAsItWas)
{
    struct Case
    {
        const char *field;
        void (*spoil)(SettingsForm &);
        int32_t ctrlPort; // SocketTcpPort after the apply
        bool paramsWritten;
    };
    // The spoiled fields lie at different places in the form. Even when a later one such as
    // edtFace_Ver fails, the control port must still be 48001 and not the form's 48011, so all
    // conversions have to succeed before the first setting changes. An empty port is an error
    // here, unlike an empty line box, which gives 0.
    const Case cases[] = {
        {"edSocketGprsPort", [](SettingsForm &f) { f.edSocketGprsPort = "48x02"; }, 48001, false},
        {"edSocketCtrlPort", [](SettingsForm &f) { f.edSocketCtrlPort = ""; }, 48001, false},
        {"edtFace_Ver", [](SettingsForm &f) { f.edtFace_Ver = "v1"; }, 48001, false},
        {"cbbTCPLines2", [](SettingsForm &f) { f.cbbTCPLines[1] = "two"; }, 48001, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        CallLog log;
        FakeDataModule data(log);
        data.connected = true;
        SettingsForm form = validForm();
        c.spoil(form);
        IniSettings settings;
        const shell::ApplyResult result = shell::ApplySettingsFromUI(form, settings, data);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.badField, c.field);
        EXPECT_EQ(settings.SocketTcpPort, c.ctrlPort);
        EXPECT_EQ(!data.writes.empty(), c.paramsWritten);
        EXPECT_TRUE(settings.EnableCloud) << "nothing of the form is applied";
        // Compared with a freshly built IniSettings, so the check holds whatever the default is.
        EXPECT_EQ(settings.FaceVer, IniSettings().FaceVer);
        EXPECT_EQ(data.params.BalDisplayName[1], storage::SystemParamGlobals().BalDisplayName[1]);
    }
}

TEST(btnSetupApply, EmptyBrokerPortBecomes1883AndTheFileIsWritten)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "HznCtrl.ini";
    CallLog log;
    FakeDataModule data(log);
    // The port is emptied on the parameters and not on the form, because the default is filled in
    // there.
    data.params.ZrqtSettings.BrokerPort = "";
    IniSettings settings;
    ASSERT_TRUE(shell::btnSetupApply(validForm(), settings, data, path).ok);
    EXPECT_EQ(data.params.ZrqtSettings.BrokerPort, "1883");
    const std::string text = readText(path);
    EXPECT_NE(text.find("SocketTcpPort=48011\n"), std::string::npos);
    EXPECT_NE(text.find("EnableCloud=0\n"), std::string::npos);
    EXPECT_EQ(text.find("KRNSocket"), std::string::npos) << "the cashier keys are never written";

    // A conversion error: the file is not written.
    std::filesystem::remove(path);
    SettingsForm bad = validForm();
    bad.edSocketSellPort = "port";
    EXPECT_FALSE(shell::btnSetupApply(bad, settings, data, path).ok);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(UpdateTcpLineControls, LinesFollowTheSwitchAndTheLineCount)
{
    struct Case
    {
        bool useTcp;
        int16_t lines;
        std::array<bool, 4> enabled;
        std::array<bool, 4> visible;
    };
    const Case cases[] = {
        {true, 1, {true, false, false, false}, {true, false, false, false}},
        {true, 3, {true, true, true, false}, {true, true, true, false}},
        {true, 4, {true, true, true, true}, {true, true, true, true}},
        {false, 4, {false, false, false, false}, {true, false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.useTcp) + "/" + std::to_string(c.lines));
        IniSettings settings;
        settings.UseTcpPort = c.useTcp;
        settings.UseTcpPortNum = c.lines;
        // Lines are numbered from 1 and the expected arrays from 0, hence line - 1.
        for (int line = 1; line <= 4; ++line) {
            const shell::TcpLineState state = shell::tcpLineState(settings, line);
            EXPECT_EQ(state.enabled, c.enabled[static_cast<size_t>(line - 1)]) << "line " << line;
            EXPECT_EQ(state.visible, c.visible[static_cast<size_t>(line - 1)]) << "line " << line;
        }
    }
}

TEST(ShowNetworkSettings, FillsTheNetworkControls)
{
    // Only three values are set; the 0 and 900 expected in cbbTCPAddrFr come from the defaults of
    // IniSettings. The local address is no setting and is passed in separately.
    IniSettings settings;
    settings.UseTcpPortNum = 3;
    settings.TcpAddr[1] = "10.0.0.2";
    settings.SocketGprsPort = 49002;
    SettingsForm form;
    shell::ShowNetworkSettings(settings, "192.168.1.20", form);
    EXPECT_EQ(form.cbbTcpNum, "3");
    EXPECT_EQ(form.edTCPaddr[1], "10.0.0.2");
    EXPECT_EQ(form.cbbTCPAddrFr[0], "0") << "the window selects item \"000\" for it";
    EXPECT_EQ(form.cbbTCPAddrFr[3], "900");
    EXPECT_EQ(form.edSocketGprsPort, "49002");
    EXPECT_EQ(form.edSocketAddr, "192.168.1.20");
}

} // namespace
