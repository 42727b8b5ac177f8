// LoginController: the operator login and shop binding of the dialog TFrmLogin without its
// widgets: FormCreate, SetLanguageTexts, LoadLoginIni, SaveLoginIni, GetDeviceInfo,
// SpeedButton1Click, cbbShopExit, btnOKClick, DoLogin, CloudLogin, PrepareShopData,
// Timer1RunTimer, spbtnUnlockClick, edtPasswordExit, ckbSaveUserClick, btnCancelClick, and
// the device-control requests "DevCtrlAPI" dev_info and dev_login.
// Window thread: the cloud requests and statements block it while they run. Shop slots are
// read and written under the shared tables' data lock.
//
// The dialog copies what the operator typed into form() before it calls an operation and
// shows form() afterwards; outcome() tells it when to close.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/startup_params.h"
#include "shell/login_password.h"

namespace core {
class ICloudHttp;
struct SharedTables;
} // namespace core

namespace shell {

class ILoginDatabase;

namespace loginkey {
// The key of k while a shop slot has no SignKey yet (before its login reply): the empty
// key of a fresh slot unless the installation's cloud gives the login another one.
inline constexpr core::InstallKey LOGIN_SIGN_KEY{"Cloud", "LoginSignKey", ""}; // secret
} // namespace loginkey

constexpr const char *LOGIN_COMMAND = "DevCtrlAPI";
constexpr int LOGIN_COUNTDOWN_START = 10;
constexpr int LOGIN_COUNTDOWN_MS = 300;
constexpr int LOGIN_FAILURE_LIMIT = 10; // the failure after this many ends the program
constexpr const char *SHOP_LINE_SEPARATOR = " | ";

// The dialog's fields and the tags of its controls.
struct LoginForm
{
    std::string caption;
    std::string hostIdText;                // edHostID
    std::string shopText;                  // cbbShop
    bool shopEditable = false;             // spbtnUnlock's tag: 1 editable, 0 read-only
    std::string shopLine;                  // labShopInfo
    std::string userName;                  // edtUserName
    std::string password;                  // edtPassword
    bool saveUser = false;                 // ckbSaveUser
    bool countdownOn = false;              // Timer1Run
    int countdown = LOGIN_COUNTDOWN_START; // Timer1Run's tag
    int failureCount = 0;                  // btnOK's tag
    bool ShopInfoLoaded = false;           // the cloud answered slot 0's device information
};

// Captions by LangText (SetLanguageTexts).
struct LoginCaptions
{
    std::string caption;
    std::string labUserName;
    std::string labPassword;
    std::string labShopInfo;
    std::string btnOK;
    std::string btnCancel;
    std::string ckbSaveUser;
    std::string labShopNO;
};
LoginCaptions loginCaptions();

enum class LoginOutcome
{
    Open,      // the dialog stays
    Accepted,  // OK: the centre starts
    Cancelled, // cancel: the program ends
    Terminated // too many failures: the program ends
};

struct LoginContext
{
    core::SharedTables &tables;
    core::ICloudHttp &http;
    std::string cloudApiHost;
    std::string loginSignKey;           // loginkey::LOGIN_SIGN_KEY
    std::string hostId;                 // LocalHostId
    std::filesystem::path iniFileName;  // HznCtrl.ini
    LoginPasswordStore passwords;       // LoginFrom/Password
    ILoginDatabase *database = nullptr; // none: no shop lookup, no first-run preparation
};

class LoginController
{
public:
    using MessageFunction = std::function<void(const std::string &text)>;

    // The run log line of the first-run preparation's one step that this build leaves out.
    static constexpr const char *WEB_ORDER_EXPORT_LEFT_OUT =
        "First-run preparation: the customer export of the web-order database (SQL Server) "
        "is left out on this platform";

    explicit LoginController(LoginContext context);

    // How a message box reaches the operator; unset: logged only.
    void setMessageFunction(MessageFunction message) { m_message = std::move(message); }

    LoginForm &form() { return m_form; }
    const LoginForm &form() const { return m_form; }
    LoginOutcome outcome() const { return m_outcome; }

    // Clears the slots, computes the host IDs and loads the last login.
    void FormCreate();
    void SetLanguageTexts();
    void LoadLoginIni();
    void SaveLoginIni();

    // Every 300 ms while countdownOn.
    void Timer1RunTimer();
    void ckbSaveUserClick();

    // The device information of one slot; SpeedButton1Click refreshes the used slots.
    void GetDeviceInfo(int32_t slot);
    void SpeedButton1Click();
    // Binds the shop by the number in shopText (focus leaves cbbShop).
    void cbbShopExit();
    void spbtnUnlockClick();
    void setShopEditable(bool editable);

    void btnOKClick();
    void edtPasswordExit();
    void btnCancelClick();
    void DoLogin(bool quiet);
    // The login request for every used slot; true when slot 0 succeeded. Then an extra slot
    // whose login failed is cleared (no longer used) and logged.
    bool CloudLogin(const std::string &userName, const std::string &passwordHash, std::string &message,
                    int32_t &userId);
    bool PrepareShopData(int32_t slot, const std::string &shopCode);

    // TfrmCtrlMain.DevCtrlRequest for a slot: the reply text, or the cloud client's
    // failure text.
    std::string DevCtrlRequest(int32_t slot, const std::string &command, const std::string &innerJson);
    // The inner JSON texts of the two requests (members in sorted order).
    std::string deviceInfoJson(int32_t slot) const;
    std::string loginJson(int32_t slot, const std::string &userName, const std::string &passwordHash) const;

private:
    void showMessage(const std::string &text);
    std::string shopLineOfSlot0() const;
    bool slotUsed(int32_t slot) const;

    LoginContext m_ctx;
    LoginForm m_form;
    LoginOutcome m_outcome = LoginOutcome::Open;
    MessageFunction m_message;
    bool m_webOrderExportNoted = false;
};

} // namespace shell
