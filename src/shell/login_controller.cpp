// LoginController: the dialog's life cycle, the settings file's login sections, the shop
// binding and the first-run preparation.
#include "shell/login_controller.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/cloud_http_client.h"
#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/request_sign.h"
#include "core/shared_tables.h"
#include "lang/lang_text.h"
#include "shell/host_id.h"
#include "shell/ini_settings.h"
#include "shell/login_data.h"

namespace shell {

namespace {

// Runs the operator's login as plain data: the dialog's fields go in, and updated fields plus an
// outcome come out. Creation empties the shop slots, fills in host IDs and restores the last login
// from the settings file. Device information is fetched before a login because it supplies the
// organisation and device numbers that the login request carries. When slot 0 logs in, its tokens
// and keys are stored, the settings are saved and the local shop tables are prepared. The slots
// are shared state, so methods copy what they need under the data lock and release it before a
// cloud request runs.
constexpr const char *LOGIN_SECTION = "LoginFrom";
constexpr const char *MORE_SHOP_SECTION = "LoadMoreShop";
constexpr const char *CRLF = "\r\n";
constexpr size_t SHOP_NAME_MAX_CHARS = 100;
// Counts the characters after the two-character prefix, so a candidate number built in cbbShopExit
// has at most 22 characters.
constexpr size_t SHOP_NUMBER_REST_CHARS = 20;

// Shared by loginCaptions and the countdown, which appends the remaining ticks to the same text.
const char *const CAPTION_ZH = "请先登录";
const char *const CAPTION_EN = "Please input your accout and password!";

std::string trimmed(const std::string &text)
{
    // The early return keeps npos out of the length arithmetic below. For "  ab " the first kept
    // index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lowerAscii(std::string text)
{
    // tolower is undefined for negative values other than EOF, and a plain char holding a UTF-8
    // byte may be negative, hence the cast to unsigned char first.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Characters (not bytes) from..from+count of a UTF-8 text.
std::string utf8Chars(const std::string &text, size_t from, size_t count)
{
    // Both ends start at the end of the text, so a text shorter than from gives an empty result
    // and one shorter than from + count gives all that is left. For "QK12345" with from 2 and
    // count 20, begin becomes 2, end stays 7, and "12345" is returned.
    size_t index = 0;
    size_t begin = text.size();
    size_t end = text.size();
    for (size_t pos = 0; pos < text.size(); ++pos) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. Cuts therefore fall
        // only on lead bytes and cannot split a character of valid UTF-8.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
            continue;
        if (index == from)
            begin = pos;
        if (index == from + count) {
            end = pos;
            break;
        }
        ++index;
    }
    return begin >= end ? std::string() : text.substr(begin, end - begin);
}

// A member absent from the reply leaves the field as it was, so a partial reply does not wipe
// values a slot already holds.
template <typename Field, typename Read>
void storeMember(const core::Json &object, const char *name, Field &field, Read read)
{
    if (const core::Json *value = core::jsonGet(object, name))
        field = read(*value);
}

std::string asText(const core::Json &value)
{
    return core::jsonValueText(value);
}

int32_t asInt32(const core::Json &value)
{
    return static_cast<int32_t>(core::jsonAsInteger(value));
}

// Undoes the join made by shopLineOfSlot0. At most two separators are consumed, so a shop name may
// contain one itself: "12 | 00123 | North | East" gives "12", "00123" and "North | East". A line
// without a separator, even an empty one, comes back as a single part, which SaveLoginIni
// recognises by the count.
std::vector<std::string> splitShopLine(const std::string &line)
{
    std::vector<std::string> parts;
    size_t start = 0;
    const std::string separator = SHOP_LINE_SEPARATOR;
    while (parts.size() < 2) {
        const size_t at = line.find(separator, start);
        if (at == std::string::npos)
            break;
        parts.push_back(line.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(line.substr(start));
    return parts;
}

} // namespace

// The texts are built anew on each call, so a caller gets the language in force at that moment.
LoginCaptions loginCaptions()
{
    LoginCaptions c;
    c.caption = lang::LangText(CAPTION_ZH, CAPTION_EN);
    c.labUserName = lang::LangText("用户名", "User Name");
    c.labPassword = lang::LangText("密码", "Password");
    c.labShopInfo = lang::LangText("店铺信息", "Your shop detail");
    c.btnOK = lang::LangText("确定", "OK");
    c.btnCancel = lang::LangText("取消", "Cancel");
    c.ckbSaveUser = lang::LangText("保存密码, 下次自动登录", "Save account, auto login in next time");
    c.labShopNO = lang::LangText("店铺", "Shop");
    return c;
}

LoginController::LoginController(LoginContext context) : m_ctx(std::move(context)) {}

// The text is logged before the callback runs, so it is in the run log even while a message box is
// still waiting for the operator.
void LoginController::showMessage(const std::string &text)
{
    core::WriteLog(core::LogKind::Main, "Login: " + text, true, false, "mmRunLog");
    if (m_message)
        m_message(text);
}

// A slot counts as used while it has a HostId. Emptying that field is how CloudLogin drops a shop.
// The slot number is not range-checked here, so callers must stay within the table.
bool LoginController::slotUsed(int32_t slot) const
{
    std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
    return !m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)].HostId.empty();
}

// Gives the organisation number, shop code and name in the order SaveLoginIni expects, for example
// "12 | 00123 | North". It takes the data lock itself.
std::string LoginController::shopLineOfSlot0() const
{
    std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
    const core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[0];
    return std::to_string(shop.OrgId) + SHOP_LINE_SEPARATOR + shop.ShopCode + SHOP_LINE_SEPARATOR + shop.ShopName;
}

// ---- creation and the settings file --------------------------------------------------------

void LoginController::FormCreate()
{
    {
        // The slots must be emptied before LoadLoginIni runs, because that method only fills slots
        // for the host IDs it keeps and would leave old ones in the rest. It also filters the
        // HostIdTable computed here.
        std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
        for (int slot = 0; slot < core::SHOP_SLOTS_USED; ++slot) {
            core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)];
            shop.HostId.clear();
            shop.OrgId = 0;
            shop.ShopCode.clear();
            shop.ShopInput.clear();
            shop.ShopName.clear();
            shop.DevId = 0;
        }
        m_ctx.tables.HostIdTable = slotHostIds(m_ctx.hostId);
    }
    m_form.ShopInfoLoaded = false;
    SetLanguageTexts();
    m_form.countdown = LOGIN_COUNTDOWN_START;
    m_form.hostIdText = m_ctx.hostId;
    LoadLoginIni();
}

// The texts follow LangID; the dialog gives its font the code page's character set.
void LoginController::SetLanguageTexts()
{
    m_form.caption = loginCaptions().caption;
}

// Restores the saved login and decides which shop slots take part in this run. It relies on the
// HostIdTable that FormCreate has just filled. The values are read into locals first, so the data
// lock is not held during file access.
void LoginController::LoadLoginIni()
{
    SettingsFile file(m_ctx.iniFileName);
    file.load();
    const core::IniFile &ini = file.ini();
    const auto get = [&ini](const char *key, const char *fallback = "") {
        return ini.value(LOGIN_SECTION, key).value_or(fallback);
    };
    const std::string userName = get("UserName");
    const std::string storedPassword = get("Password");
    const std::string shopId = get("Shop_id");
    const std::string shopNo = get("Shop_no");
    const std::string shopName = get("Shop_name");
    const std::string shopPrefix = get("Shop_prefix");
    const std::string autoLogin = get("AutoLogin", "0");
    std::vector<std::string> moreShops;
    for (int i = 1; i <= 9; ++i) {
        const std::string value = ini.value(MORE_SHOP_SECTION, "host_id_" + std::to_string(i)).value_or("");
        if (!value.empty())
            moreShops.push_back(lowerAscii(value));
    }

    {
        std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
        core::THostIdTable &ids = m_ctx.tables.HostIdTable;
        // Index 0 is this machine's main entry and is kept without a check. The other nine survive
        // only if the settings file lists them under host_id_1 to host_id_9. The position in that
        // list does not matter, and both sides are lowered so that letter case does not either.
        for (size_t i = 1; i <= 9; ++i)
            if (std::find(moreShops.begin(), moreShops.end(), lowerAscii(ids[i])) == moreShops.end())
                ids[i].clear();
        // The remaining IDs are packed without gaps: if only indexes 0 and 3 are filled, they land
        // in slots 0 and 1. A slot number is therefore not an index into HostIdTable.
        size_t next = 0;
        for (size_t i = 0; i < static_cast<size_t>(core::SHOP_SLOTS_USED); ++i)
            if (!ids[i].empty())
                m_ctx.tables.ShopConfigTable[next++].HostId = ids[i];

        core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[0];
        if (!shopPrefix.empty())
            shop.ShopInput = shopPrefix;
        if (!shopNo.empty())
            shop.ShopCode = shopNo;
        int32_t orgId = 0;
        // A missing or non-numeric Shop_id leaves OrgId at the value it had, which is 0 after
        // FormCreate.
        if (parseIntegerText(shopId, orgId))
            shop.OrgId = orgId;
        m_form.shopText = shop.ShopCode;
    }
    m_form.userName = userName;
    m_form.password = m_ctx.passwords.unprotect(storedPassword);
    // Shows the saved shop until GetDeviceInfo or cbbShopExit replaces the line with a fresh one.
    if (!shopId.empty())
        m_form.shopLine = shopId + SHOP_LINE_SEPARATOR + shopNo + SHOP_LINE_SEPARATOR + shopName;
    // Only an exact "1" switches the automatic login on, and the same flag starts the countdown.
    m_form.saveUser = autoLogin == "1";
    m_form.countdownOn = m_form.saveUser;
}

// Stores the login for the next start and then copies the shop back into slot 0. DoLogin calls it
// before it reads the slots' shop codes, so PrepareShopData sees the values written at the end.
void LoginController::SaveLoginIni()
{
    std::string shopId;
    std::string shopNo;
    std::string shopName;
    const std::vector<std::string> parts = splitShopLine(m_form.shopLine);
    if (parts.size() == 3) {
        shopId = parts[0];
        shopNo = parts[1];
        shopName = utf8Chars(parts[2], 0, SHOP_NAME_MAX_CHARS);
    } else {
        // The line holds the cloud's message, or nothing: the shop of slot 0 is saved.
        std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
        const core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[0];
        shopId = shop.OrgId > 0 ? std::to_string(shop.OrgId) : std::string();
        shopNo = shop.ShopCode;
        shopName = utf8Chars(shop.ShopName, 0, SHOP_NAME_MAX_CHARS);
    }
    const bool autoLogin = m_form.saveUser;
    // Without the save option an empty password is written, which also overwrites one stored by an
    // earlier login.
    const std::string password = autoLogin ? m_ctx.passwords.protect(m_form.password) : std::string();
    std::string shopPrefix;
    {
        std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
        shopPrefix = m_ctx.tables.ShopConfigTable[0].ShopInput;
    }

    SettingsFile file(m_ctx.iniFileName);
    // Loading the existing file first keeps the keys and sections that are not set below, such as
    // LoadMoreShop, when the file is written back.
    file.load();
    core::IniFile &ini = file.ini();
    ini.setValue(LOGIN_SECTION, "AutoLogin", autoLogin ? "1" : "0");
    ini.setValue(LOGIN_SECTION, "UserName", trimmed(m_form.userName));
    ini.setValue(LOGIN_SECTION, "Password", password);
    ini.setValue(LOGIN_SECTION, "Shop_id", shopId);
    ini.setValue(LOGIN_SECTION, "Shop_no", shopNo);
    ini.setValue(LOGIN_SECTION, "Shop_name", shopName);
    ini.setValue(LOGIN_SECTION, "Shop_prefix", shopPrefix);
    if (!file.save())
        core::WriteLog(core::LogKind::Main, "The login could not be saved to " + m_ctx.iniFileName.string(), true,
                       true);

    std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
    core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[0];
    int32_t orgId = 0;
    // This runs even if the file could not be saved. An empty or non-numeric id leaves OrgId
    // alone, whereas code and name are replaced in any case.
    if (parseIntegerText(trimmed(shopId), orgId))
        shop.OrgId = orgId;
    shop.ShopCode = trimmed(shopNo);
    shop.ShopName = trimmed(shopName);
}

// ---- countdown -------------------------------------------------------------------------------

void LoginController::Timer1RunTimer()
{
    --m_form.countdown;
    // Starting from 10, the third tick reaches 7, about 0.9 seconds in at 300 ms a tick. Asking
    // for the shop here leaves the operator time to see it before the login starts.
    if (m_form.countdown == 7 && !m_form.ShopInfoLoaded)
        GetDeviceInfo(0);
    m_form.caption = lang::LangText(CAPTION_ZH, CAPTION_EN) + " - " + std::to_string(m_form.countdown);
    // The tenth tick reaches 0 and acts as a click on OK. btnOKClick clears countdownOn, which is
    // what ends the ticking, since this method does not test that flag itself.
    if (m_form.countdown <= 0)
        btnOKClick();
}

void LoginController::ckbSaveUserClick()
{
    // Any click on the box stops the automatic login, whether it ticks or unticks it. The new
    // state of saveUser comes from the dialog's form data.
    m_form.countdownOn = false;
}

// ---- cloud requests --------------------------------------------------------------------------

std::string LoginController::DevCtrlRequest(int32_t slot, const std::string &command, const std::string &innerJson)
{
    // The request works on a copy of the slot, so other threads can use the tables while the cloud
    // call blocks.
    core::TShopConfig shop;
    {
        std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
        shop = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)];
    }
    // The fallback key goes only into the copy. The slot's own SignKey stays empty until
    // CloudLogin stores the one from the login reply.
    if (shop.SignKey.empty())
        shop.SignKey = m_ctx.loginSignKey;
    try {
        return core::DevCtrlRequest(m_ctx.http, m_ctx.cloudApiHost, shop, command, innerJson);
    } catch (const core::DevCtrlError &e) {
        // Failures come back as text in place of a reply, so callers need no exception handling
        // for this error type and can log or show the result directly.
        return std::string(core::ICloudHttp::FAILURE_PREFIX) + e.what();
    }
}

std::string LoginController::deviceInfoJson(int32_t slot) const
{
    std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
    const core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)];
    core::Json inner = core::Json::object();
    core::jsonSet(inner, "v_datime", core::UnixNow());
    core::jsonSet(inner, "v_dev_only_code", shop.HostId);
    core::jsonSet(inner, "v_record_sort", "");
    core::jsonSet(inner, "v_trans_sort", "dev_info");
    return core::writeCompactJson(inner);
}

// DevId, ShopCode and OrgId come from the slot, so GetDeviceInfo has to have filled them for the
// cloud to receive current values.
std::string LoginController::loginJson(int32_t slot, const std::string &userName, const std::string &passwordHash) const
{
    std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
    const core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)];
    core::Json inner = core::Json::object();
    core::jsonSet(inner, "user_code", userName);
    core::jsonSet(inner, "user_pwd", passwordHash);
    core::jsonSet(inner, "v_datime", core::UnixNow());
    core::jsonSet(inner, "v_dev_id", shop.DevId);
    core::jsonSet(inner, "v_dev_only_code", shop.HostId);
    core::jsonSet(inner, "v_org_code", shop.ShopCode);
    core::jsonSet(inner, "v_org_id", shop.OrgId);
    core::jsonSet(inner, "v_record_sort", "dev_ctrl_run");
    core::jsonSet(inner, "v_trans_sort", "dev_login");
    return core::writeCompactJson(inner);
}

void LoginController::GetDeviceInfo(int32_t slot)
{
    if (slot < 0 || slot >= core::SHOP_SLOTS_USED)
        return;
    const std::string reply = DevCtrlRequest(slot, LOGIN_COMMAND, deviceInfoJson(slot));
    const auto parsed = core::ParseDevCtrlReply(reply);
    // On an unreadable reply ShopInfoLoaded keeps its value. If it is still false, the next
    // btnOKClick asks for slot 0 again.
    if (!parsed) {
        core::WriteLog(core::LogKind::Cloud, "dev_info: " + reply, true, true);
        return;
    }
    const core::Json *status = core::jsonGet(*parsed, "s");
    // A reply without the "s" member is treated as a success here, whereas CloudLogin counts it as
    // a failure. A refusal for slot 0 is shown in the shop line, and extra slots are left
    // unchanged without a message.
    if (status != nullptr && core::jsonAsInteger(*status) != 0) {
        if (slot == 0)
            m_form.shopLine = core::replyMessage(*parsed);
        return;
    }
    const core::Json data = core::replyData(*parsed).value_or(core::Json::object());
    std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
    core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)];
    storeMember(data, "org_id", shop.OrgId, asInt32);
    storeMember(data, "org_code", shop.ShopCode, asText);
    storeMember(data, "org_cname", shop.ShopName, asText);
    storeMember(data, "org_uuid", shop.ShopUuid, asText);
    storeMember(data, "org_from2", shop.OrgFrom2, asInt32);
    storeMember(data, "org_from", shop.OrgFrom, asInt32);
    storeMember(data, "dev_id", shop.DevId, asInt32);
    storeMember(data, "dev_cname", shop.DevName, asText);
    if (slot == 0) {
        m_form.shopText = shop.ShopCode;
        // shopLineOfSlot0 takes dataLock again while this method still holds it, so the lock must
        // allow the same thread to enter twice.
        m_form.shopLine = shopLineOfSlot0();
        m_form.ShopInfoLoaded = true;
    }
}

void LoginController::SpeedButton1Click()
{
    GetDeviceInfo(1);
    GetDeviceInfo(0);
    for (int32_t slot = 1; slot < core::SHOP_SLOTS_USED; ++slot)
        if (slotUsed(slot))
            GetDeviceInfo(slot);
}

// Sends one request per used slot and judges the whole login by slot 0, whose text alone becomes
// the message. With slot 0 unused the result is false and the message is not touched.
bool LoginController::CloudLogin(const std::string &userName, const std::string &passwordHash, std::string &message,
                                 int32_t &userId)
{
    bool slot0Succeeded = false;
    std::vector<std::pair<int32_t, std::string>> refusedExtras;
    for (int32_t slot = 0; slot < core::SHOP_SLOTS_USED; ++slot) {
        if (!slotUsed(slot))
            continue;
        const std::string reply = DevCtrlRequest(slot, LOGIN_COMMAND, loginJson(slot, userName, passwordHash));
        const auto parsed = core::ParseDevCtrlReply(reply);
        // The start value of -1 makes an unreadable reply, or one without "s", count as refused.
        // Only a parsed reply can set 0, so dereferencing parsed further down is valid.
        int64_t code = -1;
        std::string text = reply;
        if (parsed) {
            if (const core::Json *status = core::jsonGet(*parsed, "s"))
                code = core::jsonAsInteger(*status);
            if (core::replyHasMessage(*parsed))
                text = core::replyMessage(*parsed);
        }
        if (slot == 0) {
            message = text;
            slot0Succeeded = code == 0;
        }
        if (code != 0) {
            if (slot != 0)
                refusedExtras.emplace_back(slot, text);
            continue;
        }
        const core::Json data = core::replyData(*parsed).value_or(core::Json::object());
        // Each accepted slot that returns a user_id overwrites the previous one, so the caller
        // gets the id from the last of them.
        storeMember(data, "user_id", userId, asInt32);
        std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
        core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)];
        storeMember(data, "org_uuid", shop.ShopUuid, asText);
        storeMember(data, "access_token", shop.AccessToken, asText);
        storeMember(data, "mq_server", shop.MqHost, asText);
        storeMember(data, "mq_port", shop.MqPort, asText);
        storeMember(data, "mq_login", shop.MqLogin, asText);
        storeMember(data, "mq_password", shop.MqPassword, asText);
        storeMember(data, "sign_key", shop.SignKey, asText);
    }
    // An extra shop whose login failed has no token or key of its own: it is left out of
    // the run (the original kept it, and the centre loaded and booked for it unsigned).
    if (slot0Succeeded) {
        for (const auto &[slot, text] : refusedExtras) {
            std::string hostId;
            {
                std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
                core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)];
                hostId = shop.HostId;
                shop = core::TShopConfig{};
            }
            core::WriteLog(core::LogKind::Cloud, "dev_login " + hostId + " refused, shop left out: " + text, true,
                           true);
        }
    }
    return slot0Succeeded;
}

// ---- shop binding ----------------------------------------------------------------------------

void LoginController::spbtnUnlockClick()
{
    setShopEditable(!m_form.shopEditable);
}

void LoginController::setShopEditable(bool editable)
{
    m_form.shopEditable = editable;
}

// Looks up the typed number and writes the result to slot 0 and the shop line. It does nothing
// while the field is read-only, so merely passing through it cannot change the binding.
void LoginController::cbbShopExit()
{
    if (!m_form.shopEditable)
        return;
    const std::string typed = m_form.shopText;
    // The first two characters are replaced by each known prefix, so a number typed with the wrong
    // one is still found. "QK123" leaves "123" and gives the candidates "QK123", "00123", "10123"
    // and "QK123".
    const std::string rest = utf8Chars(typed, 2, SHOP_NUMBER_REST_CHARS);
    const std::array<std::string, 4> numbers{typed, "00" + rest, "10" + rest, "QK" + rest};
    std::optional<SellerShop> found;
    if (m_ctx.database != nullptr) {
        try {
            found = m_ctx.database->findSellerShop(numbers);
        } catch (const std::exception &e) {
            // A failed lookup is not a missing shop: the slot and the field stay as they are.
            showMessage(typed + CRLF + CRLF + e.what());
            return;
        }
    }
    // Without a database no lookup takes place, and the shop is handled as not found. The slot is
    // then unbound so that an earlier shop does not stay in force behind the message.
    if (!found) {
        {
            std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
            core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[0];
            shop.OrgId = 0;
            shop.ShopCode.clear();
            shop.ShopName.clear();
            shop.ShopInput.clear();
        }
        m_form.shopLine.clear();
        showMessage(lang::LangText("店铺不存在!", "The shop is not exists!"));
        return;
    }
    {
        std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
        core::TShopConfig &shop = m_ctx.tables.ShopConfigTable[0];
        shop.OrgId = found->masterId;
        shop.ShopCode = trimmed(found->masterNo);
        shop.ShopName = trimmed(found->masterName);
        // The text as typed is kept beside the number found. SaveLoginIni stores it as
        // Shop_prefix, and LoadLoginIni restores it.
        shop.ShopInput = typed;
    }
    m_form.shopLine = shopLineOfSlot0();
    setShopEditable(false);
}

// ---- login -----------------------------------------------------------------------------------

void LoginController::btnOKClick()
{
    // The countdown stops first because the requests and messages below can take a while, and a
    // further tick would start a second login.
    m_form.countdownOn = false;
    if (!m_form.ShopInfoLoaded)
        GetDeviceInfo(0);
    if (m_form.shopText.empty())
        setShopEditable(true);
    // GetDeviceInfo may just have filled shopText, which is why it is tested after that call. The
    // extra slots are refreshed before the login so their requests carry current numbers.
    if (!m_form.shopText.empty()) {
        for (int32_t slot = 1; slot < core::SHOP_SLOTS_USED; ++slot)
            if (slotUsed(slot))
                GetDeviceInfo(slot);
        DoLogin(false);
    } else {
        showMessage(lang::LangText("请先选择店铺号", "Please setup your shop first!"));
        setShopEditable(true);
        // With no shop chosen the login is only tried out: a success records the user, but the
        // dialog stays open.
        DoLogin(true);
    }
}

void LoginController::edtPasswordExit()
{
    // Checks the account early while no shop is known. The outcome test keeps a closing dialog
    // from sending another request when the focus leaves the field.
    if (m_form.shopText.empty() && m_outcome == LoginOutcome::Open)
        DoLogin(true);
}

void LoginController::btnCancelClick()
{
    m_form.countdownOn = false;
    m_outcome = LoginOutcome::Cancelled;
}

// In quiet mode a success stores the user id and returns without saving or closing. A failure is
// handled the same way in both modes: it is shown and counted.
void LoginController::DoLogin(bool quiet)
{
    if (m_outcome != LoginOutcome::Open)
        return;
    const std::string userName = trimmed(m_form.userName);
    // The user name is trimmed but the password is hashed exactly as typed, so spaces around it
    // are significant.
    const std::string passwordHash = core::MD5Hex(m_form.password);
    std::string message;
    int32_t userId = 0;
    if (CloudLogin(userName, passwordHash, message, userId)) {
        {
            std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
            m_ctx.tables.CurrentUserId = userId;
        }
        if (quiet)
            return;
        SaveLoginIni();
        for (int32_t slot = 0; slot < core::SHOP_SLOTS_USED; ++slot) {
            std::string shopCode;
            {
                std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
                shopCode = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)].ShopCode;
            }
            if (!shopCode.empty())
                PrepareShopData(slot, shopCode);
        }
        core::WriteLog(core::LogKind::Main, "Login user_id=" + std::to_string(userId), true, false, "mmRunLog");
        m_outcome = LoginOutcome::Accepted;
        return;
    }
    showMessage(lang::LangText("用户没有权限执行本程序.", "You have no premited to run the program!") + CRLF + message);
    ++m_form.failureCount;
    // The counter is raised before the test, so with a limit of 10 the tenth failure still leaves
    // the dialog open and the eleventh ends it.
    if (m_form.failureCount > LOGIN_FAILURE_LIMIT) {
        m_form.countdownOn = false;
        m_outcome = LoginOutcome::Terminated;
    }
}

// ---- first run -------------------------------------------------------------------------------

bool LoginController::PrepareShopData(int32_t slot, const std::string &shopCode)
{
    if (m_ctx.database == nullptr || slot < 0 || slot >= core::SHOP_SLOTS_USED)
        return false;
    int32_t orgId = 0;
    int32_t orgFrom = 0;
    {
        std::lock_guard<core::DataLock> lock(m_ctx.tables.dataLock);
        orgId = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)].OrgId;
        orgFrom = m_ctx.tables.ShopConfigTable[static_cast<size_t>(slot)].OrgFrom;
    }
    bool hasShopKey = false;
    bool hasSeller = false;
    // If a check throws, its flag stays false, so after the message the preparation goes on as for
    // a new shop.
    try {
        hasShopKey = m_ctx.database->hasCustomerShopKey(orgId);
        hasSeller = m_ctx.database->hasSellerInfo(orgId);
    } catch (const std::exception &e) {
        showMessage(shopCode + CRLF + CRLF + e.what());
    }
    if (hasShopKey && hasSeller)
        return false;
    // The download must precede the insert, because the seller row is selected from a_org_mstr.
    // The slot's OrgFrom is passed on as the top organisation.
    m_ctx.database->DownloadCloudTables(slot, {"a_org_mstr", "a_org_profile", "a_org_setup"});
    m_ctx.database->insertSellerInfo(orgId, orgFrom);
    // The web-order database is SQL Server, which this build does not reach: its customer
    // export is left out, said once per run.
    if (!m_webOrderExportNoted) {
        m_webOrderExportNoted = true;
        core::WriteLog(core::LogKind::Main, WEB_ORDER_EXPORT_LEFT_OUT, true, false, "mmRunLog");
    }
    return true;
}

} // namespace shell
