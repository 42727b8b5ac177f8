// The operator login against the cloud stand-in: the exact inner JSON of dev_info and
// dev_login, the shop slot filled from the replies, later requests signed with the shop's
// key, extra shop slots, failures and the eleventh one, cancel, the countdown, the shop
// binding by number, the settings file's login sections and the first-run preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/dev_ctrl_request.h"
#include "core/log.h"
#include "login_test_rig.h"
#include "shell_fakes.h"
#include "shell/ini_settings.h"

namespace {

using logintest::HOST_ID;
using logintest::HOST_ID_SLOT1;
using logintest::LoginRig;

// Replaces the whole settings file. The unnamed stream is destroyed at the end of the statement,
// which flushes and closes it, so a controller created on the next line reads the complete text.
// The tests therefore write the file before rig.create().
void writeIni(const LoginRig &rig, const std::string &text)
{
    std::ofstream(rig.ini()) << text;
}

// Loads the file anew on each call, so the tests compare what was written to disk and not what the
// controller still holds in memory. "<missing>" separates an absent key from an empty one: an
// expected "" means that the key is there without a value.
std::string iniValue(const LoginRig &rig, const char *section, const char *key)
{
    shell::SettingsFile file(rig.ini());
    file.load();
    return file.ini().value(section, key).value_or("<missing>");
}

// The raw text of a file, for checks that a lookup by section and key cannot make, such as a
// password that must appear nowhere in it.
std::string fileText(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Start of the message for a refused login; the reply's message, or the client's error text,
// follows directly. The tests compare it character by character, so its spelling is part of what
// they pin.
const char *const DENIED = "You have no premited to run the program!\r\n";

// One click on OK runs the whole chain: device information, login, shop slot, settings file and
// first-run preparation. The checks follow that order.
TEST(LoginController, DeviceInfoAndLoginFillTheShopSlot)
{
    LoginRig rig;
    writeIni(rig, "[LoginFrom]\nUserName=admin\n");
    shell::LoginController &login = rig.create();
    EXPECT_EQ(login.form().hostIdText, HOST_ID);
    EXPECT_EQ(rig.sim->requestCount(), 0u) << "the dialog's creation asks nothing";
    // The blanks around the name are there to be trimmed: both the login request and the settings
    // file must end up with plain "admin".
    login.form().userName = "  admin ";
    login.form().password = "123456";
    login.btnOKClick();

    ASSERT_EQ(login.outcome(), shell::LoginOutcome::Accepted) << (rig.messages.empty() ? "" : rig.messages[0]);
    const auto requests = rig.sim->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, "DevCtrlAPI");
    // The inner JSON is compared as text, not parsed, so the alphabetical key order and the
    // difference between numbers and strings are fixed too. The time can be a constant because it
    // does not come from the real clock.
    EXPECT_EQ(requests[0].innerText, std::string(R"({"v_datime":1700000000,"v_dev_only_code":")") + HOST_ID +
                                         R"(","v_record_sort":"","v_trans_sort":"dev_info"})");
    EXPECT_EQ(requests[1].command, "DevCtrlAPI");
    // Device id 501, shop code HZ010001 and org id 1001 were unknown before the first reply, so
    // this text also proves that dev_info is evaluated before dev_login is built. The password
    // travels as its lower-case MD5 hex, never as typed.
    EXPECT_EQ(
        requests[1].innerText,
        std::string(R"({"user_code":"admin","user_pwd":"e10adc3949ba59abbe56e057f20f883e","v_datime":1700000000,)"
                    R"("v_dev_id":501,"v_dev_only_code":")") +
            HOST_ID +
            R"(","v_org_code":"HZ010001","v_org_id":1001,"v_record_sort":"dev_ctrl_run","v_trans_sort":"dev_login"})");
    // Neither request can use the shop's own key, because the slot is still without one when they
    // are signed; both must be accepted with the login key.
    for (const auto &request : requests) {
        EXPECT_TRUE(request.signatureOk);
        EXPECT_EQ(request.signedOver, "base64");
        EXPECT_EQ(request.replyS, 0);
    }
    EXPECT_FALSE(requests[0].envelope.contains("oc")) << "no org id before the device information";
    EXPECT_EQ(requests[1].envelope["oc"], 1001);
    EXPECT_EQ(requests[1].envelope["radar_id"], 501);

    // The slot is the sum of both replies. Org id, shop code and device id were already needed for
    // the second request, whereas the access token is still empty after device information alone,
    // as the test of malformed replies shows.
    const core::TShopConfig &shop = rig.slot(0);
    EXPECT_EQ(shop.HostId, HOST_ID);
    EXPECT_EQ(shop.OrgId, 1001);
    EXPECT_EQ(shop.ShopCode, "HZ010001");
    EXPECT_EQ(shop.ShopName, "演示门店");
    EXPECT_EQ(shop.ShopUuid, "a3f1c0de-0000-4000-8000-000000001001");
    EXPECT_EQ(shop.OrgFrom, 1000);
    EXPECT_EQ(shop.DevId, 501);
    EXPECT_EQ(shop.DevName, "Control centre");
    EXPECT_EQ(shop.AccessToken, "tok-1001-a1b2c3");
    EXPECT_EQ(shop.MqHost, "127.0.0.1");
    EXPECT_EQ(shop.MqPort, "61613");
    EXPECT_EQ(shop.MqLogin, "shop1001");
    EXPECT_EQ(shop.MqPassword, "mq-1001-pass");
    EXPECT_EQ(shop.SignKey, "SK1001-7c9e6679f1");
    EXPECT_EQ(rig.tables->CurrentUserId, 7);
    EXPECT_EQ(login.form().shopLine, "1001 | HZ010001 | 演示门店");

    // A successful login writes the shop to the settings file, from which a later dialog can show
    // it before any request. AutoLogin is 0 here because saveUser was left off.
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_id"), "1001");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_no"), "HZ010001");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_name"), "演示门店");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "UserName"), "admin");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "AutoLogin"), "0");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Password"), "") << "no password without AutoLogin";
    // Comparing the whole list fixes the order and rules out further calls: first the two lookups
    // for shop 1001, then the table download, and last the seller row with org id 1001 and the
    // slot's OrgFrom 1000.
    EXPECT_EQ(rig.database.calls,
              (std::vector<std::string>{"hasCustomerShopKey 1001", "hasSellerInfo 1001",
                                        "DownloadCloudTables 0 a_org_mstr a_org_profile a_org_setup",
                                        "insertSellerInfo 1001 1000"}));
}

// Sends the same status request twice and changes only the slot's SignKey in between, so the
// different answers can come from nothing but the signature.
TEST(LoginController, LaterRequestsMustBeSignedWithTheShopKey)
{
    LoginRig rig;
    shell::LoginController &login = rig.create();
    login.form().userName = "admin";
    login.form().password = "123456";
    login.btnOKClick();
    ASSERT_EQ(login.outcome(), shell::LoginOutcome::Accepted);

    const std::string status = R"({"reader_list":"","v_datime":1700000000,"v_dev_id":501,"v_org_id":1001,)"
                               R"("v_record_sort":"","v_trans_sort":"dev_status"})";
    // The parsed reply is optional, hence the ASSERT before it is dereferenced.
    const auto reply = core::ParseDevCtrlReply(login.DevCtrlRequest(0, "DevCtrlAPI", status));
    ASSERT_TRUE(reply);
    EXPECT_EQ(core::replyStatus(*reply), 0);
    EXPECT_TRUE(rig.sim->lastRequest()->signatureOk);

    rig.slot(0).SignKey.clear(); // falls back to the login key, which only the login may use
    const auto refused = core::ParseDevCtrlReply(login.DevCtrlRequest(0, "DevCtrlAPI", status));
    // A refusal is still a well-formed reply: parsing succeeds and only the status tells the two
    // cases apart. A caller that checks just for a parsed reply would take this one for success.
    ASSERT_TRUE(refused);
    EXPECT_EQ(core::replyStatus(*refused), cloudsim::CloudSim::S_BAD_SIGNATURE);
}

// A host ID listed under LoadMoreShop gives a second shop, which goes through the same two
// requests as slot 0 and gets its own token and signing key.
TEST(LoginController, ExtraShopSlotsGetTheirOwnLogin)
{
    LoginRig rig({{HOST_ID, 1001}, {HOST_ID_SLOT1, 1002}});
    writeIni(rig, "[LoadMoreShop]\nhost_id_1=04373BCD90003FAAA0880577512B0002\n");
    shell::LoginController &login = rig.create();
    EXPECT_EQ(rig.slot(1).HostId, HOST_ID_SLOT1);
    login.form().userName = "admin";
    login.form().password = "123456";
    login.btnOKClick();
    ASSERT_EQ(login.outcome(), shell::LoginOutcome::Accepted);
    // Device information is fetched for every used slot before the first login is sent; the fixed
    // count also shows that the slots without a host ID cause no traffic.
    EXPECT_EQ(rig.sim->requestCount(), 4u) << "dev_info 0, dev_info 1, dev_login 0, dev_login 1";
    EXPECT_EQ(rig.slot(1).OrgId, 1002);
    EXPECT_EQ(rig.slot(1).DevId, 502);
    EXPECT_EQ(rig.slot(1).AccessToken, "tok-1002-d4e5f6");
    EXPECT_EQ(rig.slot(1).SignKey, "SK1002-2b7e1516");
    EXPECT_EQ(rig.tables->CurrentUserId, 8) << "the user id of the last slot that carried one";
    EXPECT_EQ(rig.slot(2).HostId, "");
}

// Slot 0 alone decides whether the operator gets in. An extra shop that refuses the login is
// emptied again, and the program runs on without it.
TEST(LoginController, ExtraShopWhoseLoginFailedIsLeftOut)
{
    LoginRig rig({{HOST_ID, 1001}, {HOST_ID_SLOT1, 1002}});
    // The operator has no user in the second shop.
    rig.sim->withFixture([](cloudsim::Fixture &f) {
        auto &users = f.raw["login_users"];
        // remove_if only moves the users to be kept to the front and returns the new end; erase
        // then cuts off the rest. The array is taken by reference, so the change reaches the
        // fixture itself.
        users.erase(std::remove_if(users.begin(), users.end(), [](const auto &u) { return u["org_id"] == 1002; }),
                    users.end());
    });
    writeIni(rig, "[LoadMoreShop]\nhost_id_1=04373BCD90003FAAA0880577512B0002\n");
    // The logger is shared by the tests of this process. Lines left by an earlier test would
    // otherwise be counted in the tally below.
    core::logger().clear();
    shell::LoginController &login = rig.create();
    login.form().userName = "admin";
    login.form().password = "123456";
    login.btnOKClick();
    ASSERT_EQ(login.outcome(), shell::LoginOutcome::Accepted);
    // An ASSERT, because the next line reads the fourth request by index.
    ASSERT_EQ(rig.sim->requestCount(), 4u) << "dev_info 0, dev_info 1, dev_login 0, dev_login 1";
    EXPECT_NE(rig.sim->requests()[3].replyS, 0);

    // Slot 1 had its org id from the device information; now it is not used at all.
    const core::TShopConfig &extra = rig.slot(1);
    EXPECT_EQ(extra.HostId, "");
    EXPECT_EQ(extra.OrgId, 0);
    EXPECT_EQ(extra.ShopCode, "");
    EXPECT_EQ(extra.DevId, 0);
    EXPECT_EQ(extra.AccessToken, "");
    EXPECT_EQ(extra.SignKey, "");
    EXPECT_EQ(rig.slot(0).AccessToken, "tok-1001-a1b2c3");
    // Stays at the id from slot 0's reply. With both logins accepted it would be 8, the id that
    // slot 1 delivers.
    EXPECT_EQ(rig.tables->CurrentUserId, 7);
    // No first-run preparation for it, and one log line says why.
    for (const std::string &call : rig.database.calls)
        EXPECT_EQ(call.find("1002"), std::string::npos) << call;
    size_t lines = 0;
    // rfind with position 0 tests for a prefix. The reason after the colon comes with the refusal
    // and is deliberately left open.
    for (const core::LogLine &line : core::logger().lines())
        if (line.text.rfind(std::string("dev_login ") + HOST_ID_SLOT1 + " refused, shop left out: ", 0) == 0)
            ++lines;
    EXPECT_EQ(lines, 1u);

    // A failed login of slot 0 drops nothing: the next attempt asks for both shops again.
    LoginRig wrong({{HOST_ID, 1001}, {HOST_ID_SLOT1, 1002}});
    writeIni(wrong, "[LoadMoreShop]\nhost_id_1=04373BCD90003FAAA0880577512B0002\n");
    shell::LoginController &again = wrong.create();
    again.form().userName = "admin";
    again.form().password = "wrong";
    again.btnOKClick();
    EXPECT_EQ(again.outcome(), shell::LoginOutcome::Open);
    // Slot 1 still has its host ID after slot 0 was refused, in contrast to the first half of this
    // test, where slot 1's own refusal cleared it.
    EXPECT_EQ(wrong.slot(1).HostId, HOST_ID_SLOT1);
}

// Two tables are filled from the list: HostIdTable keeps each ID at its derived place, whereas the
// shop slots are packed without gaps.
TEST(LoginController, LoadMoreShopKeepsOnlyListedIdsInSlotOrder)
{
    LoginRig rig;
    // The ID is in upper case and stands under host_id_3, yet it is found in lower case at index
    // 4, the place slotHostIds gives to the ending 0005. So the value decides, not the number in
    // the key. The empty host_id_7 is ignored.
    writeIni(rig, "[LoadMoreShop]\nhost_id_3=04373BCD90003FAAA0880577512B0005\nhost_id_7=\n");
    rig.create();
    EXPECT_EQ(rig.slot(0).HostId, HOST_ID);
    EXPECT_EQ(rig.slot(1).HostId, "04373bcd90003faaa0880577512b0005") << "the extra shop takes slot 1, not slot 4";
    for (size_t slot = 2; slot < 10; ++slot)
        EXPECT_EQ(rig.slot(slot).HostId, "") << slot;
    // The ID for index 1 exists but is not listed, so its place stays empty instead of being
    // filled by the next one.
    EXPECT_EQ(rig.tables->HostIdTable[1], "");
    EXPECT_EQ(rig.tables->HostIdTable[4], "04373bcd90003faaa0880577512b0005");
}

// Wrong passwords are tolerated ten times. The limit is checked from both sides: the tenth failure
// must leave the dialog open and the eleventh must end it.
TEST(LoginController, TenFailuresKeepTheDialogTheEleventhEndsTheProgram)
{
    LoginRig rig;
    shell::LoginController &login = rig.create();
    login.form().userName = "admin";
    login.form().password = "wrong";
    for (int attempt = 1; attempt <= 10; ++attempt) {
        login.btnOKClick();
        // ASSERT stops at the first deviating attempt and prints its number; going on would only
        // repeat the failure.
        ASSERT_EQ(login.outcome(), shell::LoginOutcome::Open) << attempt;
    }
    EXPECT_EQ(login.form().failureCount, 10);
    ASSERT_EQ(rig.messages.size(), 10u);
    EXPECT_EQ(rig.messages.back(), std::string(DENIED) + "用户名或密码错误");
    // user_pwd of "wrong" (md5sum)
    EXPECT_NE(rig.innerTexts().back().find(R"("user_pwd":"2bda2998d9b0ee197da142a0447f6725")"), std::string::npos);
    // The counter stands at 10, so this failure goes beyond the limit. The message is still shown,
    // which makes eleven, and only the outcome differs from the attempts before.
    login.btnOKClick();
    EXPECT_EQ(login.outcome(), shell::LoginOutcome::Terminated);
    EXPECT_EQ(rig.messages.size(), 11u);
    EXPECT_EQ(rig.tables->CurrentUserId, 0);
    // The count is taken after the end so that a further click can be compared with it: once the
    // outcome is final, OK must not reach the cloud again.
    const size_t sent = rig.sim->requestCount();
    login.btnOKClick();
    EXPECT_EQ(rig.sim->requestCount(), sent) << "nothing after the end";
}

// Cancel is pressed right after creation, so the zero covers both steps: neither opening nor
// cancelling needs the cloud.
TEST(LoginController, CancelEndsTheDialogWithoutARequest)
{
    LoginRig rig;
    shell::LoginController &login = rig.create();
    login.btnCancelClick();
    EXPECT_EQ(login.outcome(), shell::LoginOutcome::Cancelled);
    EXPECT_EQ(rig.sim->requestCount(), 0u);
}

// Replies that arrive with HTTP status 200 but do not report a login. None may be taken for
// success, and the operator must still see something useful.
TEST(LoginController, RepliesThatAreNoLoginCountAsFailures)
{
    struct Case
    {
        const char *name;
        std::string body;
        std::string message;
    };
    // A missing "s" does not count as status 0, even with a user id in the data. Without "m", or
    // when the body is no JSON, the message falls back to the whole body: {"s":3} is shown as it
    // stands.
    const Case cases[] = {
        {"no s", R"({"m":"ok","d":{"user_id":9}})", "ok"},
        {"no m", R"({"s":3})", R"({"s":3})"},
        {"not JSON", "<html>502</html>", "<html>502</html>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginRig rig;
        shell::LoginController &login = rig.create();
        // The device information is fetched beforehand because btnOKClick would otherwise send
        // that request first, and it would use up the scripted reply meant for the login.
        login.GetDeviceInfo(0);
        ASSERT_TRUE(login.form().ShopInfoLoaded);
        rig.sim->scriptReply({200, c.body});
        login.form().password = "123456";
        login.form().userName = "admin";
        login.btnOKClick();
        EXPECT_EQ(login.outcome(), shell::LoginOutcome::Open);
        ASSERT_EQ(rig.messages.size(), 1u);
        EXPECT_EQ(rig.messages[0], DENIED + c.message);
        EXPECT_EQ(rig.slot(0).AccessToken, "");
    }
}

// No bindings and an address at which no server is expected: the request fails in the HTTP client,
// before there is any reply to evaluate.
TEST(LoginController, UnreachableCloudGivesTheClientsErrorText)
{
    LoginRig rig(logintest::Bindings{}, "127.0.0.1:1");
    shell::LoginController &login = rig.create();
    // With a shop number in the field only the refusal is shown. The unbound-host test leaves it
    // empty and gets the request to set up a shop as an extra message.
    login.form().shopText = "HZ010001";
    login.btnOKClick();
    EXPECT_EQ(login.outcome(), shell::LoginOutcome::Open);
    ASSERT_EQ(rig.messages.size(), 1u);
    // Only the start is compared, since what follows "Error=" depends on the system and on the
    // HTTP library.
    EXPECT_EQ(rig.messages[0].rfind(std::string(DENIED) + "--SendMassageHttp Error=", 0), 0u) << rig.messages[0];
    EXPECT_EQ(rig.slot(0).OrgId, 0) << "the device information changed nothing";
}

// Goes from a host the cloud does not know to an accepted login: the first attempt fails and opens
// the shop field, then the operator's number is looked up in the database and the second attempt
// succeeds.
TEST(LoginController, UnboundHostAsksForAShopAndTriesAQuietLogin)
{
    LoginRig rig(logintest::Bindings{});
    shell::LoginController &login = rig.create();
    login.form().userName = "admin";
    login.form().password = "123456";
    login.btnOKClick();
    EXPECT_EQ(login.outcome(), shell::LoginOutcome::Open);
    EXPECT_TRUE(login.form().shopEditable);
    EXPECT_EQ(login.form().shopLine, "设备未绑定店铺") << "the device information's message";
    // Two messages from one click: the missing shop does not stop the attempt, and the login is
    // sent anyway and refused.
    ASSERT_EQ(rig.messages.size(), 2u);
    EXPECT_EQ(rig.messages[0], "Please setup your shop first!");
    EXPECT_EQ(rig.messages[1], std::string(DENIED) + "店铺不存在");
    // With nothing learned from the device information, the shop and device fields are sent with
    // their empty values, 0 and "", rather than left out.
    EXPECT_EQ(rig.innerTexts().back(),
              R"({"user_code":"admin","user_pwd":"e10adc3949ba59abbe56e057f20f883e","v_datime":1700000000,)"
              R"("v_dev_id":0,"v_dev_only_code":"04373bcd90003faaa0880577512b6251","v_org_code":"","v_org_id":0,)"
              R"("v_record_sort":"dev_ctrl_run","v_trans_sort":"dev_login"})");

    // The operator binds the shop by its number; the next login binds the host in the cloud.
    rig.database.seller = shell::SellerShop{1001, " HZ010001 ", "演示门店 "};
    login.form().shopText = "HZ010001";
    // Leaving the field triggers the lookup, so the text has to be set first. A hit fills slot 0
    // and locks the field again.
    login.cbbShopExit();
    EXPECT_FALSE(login.form().shopEditable);
    EXPECT_EQ(login.form().shopLine, "1001 | HZ010001 | 演示门店");
    login.btnOKClick();
    EXPECT_EQ(login.outcome(), shell::LoginOutcome::Accepted);
    EXPECT_EQ(rig.slot(0).SignKey, "SK1001-7c9e6679f1");
    // Shop_prefix keeps the number as the operator typed it, apart from Shop_no, which holds the
    // shop's code.
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_prefix"), "HZ010001");
}

// A typed shop number is looked up in four spellings. A number that is not found must also clear
// the shop that the slot held before.
TEST(LoginController, ShopNumberLookupVariants)
{
    struct Case
    {
        const char *typed;
        std::array<std::string, 4> numbers;
    };
    // The first spelling is the text as typed. The others put 00, 10 or QK in front of what
    // follows its first two characters, at most 20 of them: 00123456 leaves 123456 and gives
    // QK123456, AB leaves nothing, and the 25 digits after the long QK are cut to 20.
    const Case cases[] = {
        {"00123456", {"00123456", "00123456", "10123456", "QK123456"}},
        {"AB", {"AB", "00", "10", "QK"}},
        {"QK1234567890123456789012345",
         {"QK1234567890123456789012345", "0012345678901234567890", "1012345678901234567890", "QK12345678901234567890"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        LoginRig rig;
        shell::LoginController &login = rig.create();
        login.form().shopText = c.typed;
        login.cbbShopExit();
        EXPECT_TRUE(rig.database.calls.empty()) << "a read-only field is not looked up";
        login.setShopEditable(true);
        // Old values are planted so that the checks below can tell a cleared slot from one that
        // was never filled.
        rig.slot(0).OrgId = 55;
        rig.slot(0).ShopCode = "OLD";
        login.cbbShopExit();
        EXPECT_EQ(rig.database.lastNumbers, c.numbers);
        // The comparison covers the whole list, so it also shows that the first exit, on the
        // read-only field, gave no message.
        EXPECT_EQ(rig.messages, std::vector<std::string>{"The shop is not exists!"});
        EXPECT_EQ(rig.slot(0).OrgId, 0);
        EXPECT_EQ(rig.slot(0).ShopCode, "");
        EXPECT_TRUE(login.form().shopEditable);
    }
}

// Saves a login, opens a second controller on the same file and compares. A final save with
// saveUser off must remove the password again.
TEST(LoginController, SavedLoginReadsBackWithTheRememberedPassword)
{
    LoginRig rig;
    writeIni(rig, "[Regional]\nLangID=437\n[LoadMoreShop]\nhost_id_1=x\n");
    shell::LoginController &login = rig.create();
    login.form().userName = "admin";
    login.form().password = "secret-pw";
    login.form().saveUser = true;
    // SaveLoginIni splits this line at its separators and puts the parts into slot 0: 3 becomes
    // the org id, while 0001 stays text and keeps its zeros.
    login.form().shopLine = "3 | 0001 | Main";
    rig.slot(0).ShopInput = "0001";
    login.SaveLoginIni();
    EXPECT_EQ(rig.slot(0).OrgId, 3);
    EXPECT_EQ(rig.slot(0).ShopCode, "0001");
    EXPECT_EQ(rig.slot(0).ShopName, "Main");

    const std::string text = fileText(rig.ini());
    // Searches the whole file, not just the Password key, so the clear text cannot hide under
    // another name.
    EXPECT_EQ(text.find("secret-pw"), std::string::npos);
    EXPECT_EQ(text.find("7365637265742D7077"), std::string::npos) << "no hex of the clear text";
    EXPECT_NE(text.find("[Regional]"), std::string::npos) << "other sections kept";
    EXPECT_EQ(iniValue(rig, "LoginFrom", "AutoLogin"), "1");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_id"), "3");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_no"), "0001");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_name"), "Main");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_prefix"), "0001");

    // A new controller takes everything from the file: if a value were merely kept in the first
    // one, the form checks below would fail.
    shell::LoginController &again = rig.create();
    EXPECT_EQ(again.form().password, "secret-pw");
    EXPECT_TRUE(again.form().saveUser);
    EXPECT_TRUE(again.form().countdownOn);
    EXPECT_EQ(again.form().shopLine, "3 | 0001 | Main");
    EXPECT_EQ(again.form().shopText, "0001");
    EXPECT_EQ(rig.slot(0).OrgId, 3);
    EXPECT_EQ(rig.slot(0).ShopInput, "0001");

    // A shop line without the two separators (the cloud's message): slot 0's shop is saved.
    again.form().shopLine = "设备未绑定店铺";
    // Turning the option off empties the stored password, while the shop entries survive.
    again.form().saveUser = false;
    again.SaveLoginIni();
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_id"), "3");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Shop_no"), "0001");
    EXPECT_EQ(iniValue(rig, "LoginFrom", "Password"), "");
}

// Calls the timer's handler directly, so the ten ticks need no waiting and each can be checked by
// itself.
TEST(LoginController, CountdownLogsInThreeSecondsAfterOpening)
{
    LoginRig rig;
    {
        // The stored form must come from this rig's own protector, because the controller of the
        // same rig has to turn it back into the password.
        const std::string stored = rig.passwords().protect("123456");
        writeIni(rig, "[LoginFrom]\nUserName=admin\nAutoLogin=1\nPassword=" + stored + "\n");
    }
    shell::LoginController &login = rig.create();
    ASSERT_TRUE(login.form().countdownOn);
    // The first tick shows 9 and the ninth shows 1. The device information is requested at 7, the
    // third tick, so the count is 0 for 9 and 8 and stays 1 from there on.
    for (int expected = 9; expected >= 1; --expected) {
        login.Timer1RunTimer();
        EXPECT_EQ(login.form().caption, "Please input your accout and password! - " + std::to_string(expected));
        EXPECT_EQ(rig.sim->requestCount(), expected <= 7 ? 1u : 0u) << "device information at 7";
        EXPECT_EQ(login.outcome(), shell::LoginOutcome::Open);
    }
    // The tenth tick logs in. The device information is already loaded, so it adds only the login
    // request, making two in all.
    login.Timer1RunTimer();
    EXPECT_EQ(login.outcome(), shell::LoginOutcome::Accepted);
    EXPECT_FALSE(login.form().countdownOn);
    EXPECT_EQ(rig.sim->requestCount(), 2u) << "no second device information";
    EXPECT_NE(iniValue(rig, "LoginFrom", "Password"), "");

    LoginRig touched;
    writeIni(touched, "[LoginFrom]\nAutoLogin=1\n");
    shell::LoginController &stopped = touched.create();
    // Touching the check box means that the operator is present, and that stops the automatic
    // login.
    stopped.ckbSaveUserClick();
    EXPECT_FALSE(stopped.form().countdownOn);
}

// Calls PrepareShopData directly, without a login. It returns whether preparation was carried out,
// and the recorded download must agree with that.
TEST(LoginController, FirstRunPreparationOnlyForAnUnpreparedShop)
{
    struct Case
    {
        const char *name;
        bool hasKey;
        bool hasSeller;
        bool fail;
        bool prepared;
        size_t messages;
    };
    // A single missing row is enough to prepare the shop. The last case has both rows, but its
    // queries fail: the error is shown once and the shop is treated as unprepared.
    const Case cases[] = {
        {"both rows", true, true, false, false, 0},
        {"no seller row", true, false, false, true, 0},
        {"no shop key", false, true, false, true, 0},
        {"query error goes on", true, true, true, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginRig rig;
        shell::LoginController &login = rig.create();
        // No login fills the slot here, so the ids the preparation works with are set by hand.
        rig.slot(0).OrgId = 1001;
        rig.slot(0).OrgFrom = 1000;
        rig.database.hasKey = c.hasKey;
        rig.database.hasSeller = c.hasSeller;
        rig.database.failQueries = c.fail;
        EXPECT_EQ(login.PrepareShopData(0, "HZ010001"), c.prepared);
        const bool downloaded =
            std::find(rig.database.calls.begin(), rig.database.calls.end(),
                      "DownloadCloudTables 0 a_org_mstr a_org_profile a_org_setup") != rig.database.calls.end();
        EXPECT_EQ(downloaded, c.prepared);
        // An ASSERT, because the message is then read by index. Its text starts with the second
        // argument of PrepareShopData, followed by the database error.
        ASSERT_EQ(rig.messages.size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(rig.messages[0], "HZ010001\r\n\r\nLost connection to server");
        }
    }
}

// The web-order step that this build leaves out says so in the run log, once per run.
TEST(LoginController, FirstRunPreparationSaysOnceThatTheWebOrderExportIsLeftOut)
{
    LoginRig rig;
    shell::LoginController &login = rig.create();
    rig.slot(0).OrgId = 1001;
    // Without the key the shop counts as unprepared in both calls, so the second one really runs
    // the preparation again and could log the line twice.
    rig.database.hasKey = false;
    // The capture has to exist before the calls whose log lines it is to collect.
    shelltest::LogCapture logs;
    EXPECT_TRUE(login.PrepareShopData(0, "HZ010001"));
    EXPECT_TRUE(login.PrepareShopData(0, "HZ010001"));
    const auto runLog = logs.texts("mmRunLog");
    EXPECT_EQ(std::count(runLog.begin(), runLog.end(), shell::LoginController::WEB_ORDER_EXPORT_LEFT_OUT), 1);
}

} // namespace
