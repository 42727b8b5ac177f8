// The table download and the login's first-run preparation against the test MariaDB and the
// cloud stand-in: tables of the reply stored through bound parameters (quotes, backslashes,
// empty values as NULL), names the schema does not know refused, the group download, and a
// first login that downloads the shop's tables and writes its seller row.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "../storage/storage_it_fixture.h"
#include "cloudsim/cloud_sim.h"
#include "core/cloud_http_client.h"
#include "shell/login_controller.h"
#include "shell/login_data.h"
#include "storage/table_download.h"
#include "support/test_support.h"

namespace {

using storagetest::LogCapture;

// Checks the table download from request to stored row, with a real database on one side and a
// simulated cloud server on the other. SetUp writes the same org id, token and uuid into slot 0 of
// the shared tables and into the simulator's data, so a request built from the slot is answered
// with rows of this shop. The tests then compare the recorded requests, the stored rows, the
// captured log and the recorded pauses. The database outlives a test, so rows are kept apart by
// the test's org id and deleted before and after.
constexpr const char *TOKEN = "tok-download-7";
constexpr const char *UUID = "uuid-download-7";
constexpr const char *HOST_ID = "04373bcd90003faaa0880577512b6251";

class TableDownloadTest : public storagetest::StorageDbTest
{
protected:
    // The other identifiers derive from this one: org 5000 gives device 5001 and code QK5000. Keep
    // the two-letter prefix, because the first-login test cuts two characters off the code to
    // build the typed number.
    const int m_org = testOrgId();
    const int m_dev = testOrgId() + 1;
    const std::string m_code = "QK" + std::to_string(testOrgId());

    void SetUp() override
    {
        StorageDbTest::SetUp();
        useOrgIds({m_org});
        clean();
        m_centre = openCentre(m_org, m_dev);
        ASSERT_TRUE(m_centre);
        core::TShopConfig &shop = m_centre->tables->ShopConfigTable[0];
        shop.AccessToken = TOKEN;
        shop.ShopUuid = UUID;

        nlohmann::json doc = nlohmann::json::parse(std::ifstream(CLOUDSIM_FIXTURE));
        doc["shops"].push_back({{"org_id", m_org},
                                {"dev_id", m_dev},
                                {"sign_key", "SK-download"},
                                {"access_token", TOKEN},
                                {"shop_code", m_code},
                                {"name", "下载店"}});
        // The value 77 differs from the org_topid in the a_org_mstr row below (the org id itself),
        // so the first-login test can tell which of the two reaches seller_info.
        doc["login_shops"].push_back({{"org_id", m_org}, {"org_uuid", UUID}, {"org_from", 77}});
        doc["login_hosts"].push_back({{"host_id", HOST_ID}, {"org_id", m_org}});
        // The hash is the MD5 of "123456", the password that the first-login test types; change
        // both together.
        doc["login_users"].push_back({{"user_code", "admin"},
                                      {"user_pwd_md5", "e10adc3949ba59abbe56e057f20f883e"},
                                      {"user_id", 5},
                                      {"org_id", m_org}});
        const std::string org = std::to_string(m_org);
        // Tables come in several shapes: numbered rows in an object, a text that itself holds a
        // JSON array (a_org_setup) and an empty object. The last four are there to be refused: an
        // unknown table, a known table with an unknown column, a view, and a name with a
        // backquote. Numbers are sent as text, so "2" in org_level has to arrive as the integer 2.
        doc["cloud_tables"][org] = {
            {"a_org_mstr",
             {{"1",
               {{"org_id", org},
                {"org_pid", "0"},
                {"org_topid", org},
                {"org_level", "2"},
                {"org_code", m_code},
                {"org_cname", "O'Brien \\ 乐园"},
                {"org_ename", ""},
                {"org_uuid", UUID}}}}},
            {"a_org_setup", "[{\"org_id\":\"" + org + "\",\"setup_key\":\"currency\",\"setup_value\":\"CNY\"}," +
                                "{\"org_id\":\"" + org + "\",\"setup_key\":\"tax\",\"setup_value\":\"\"}]"},
            {"a_org_profile", nlohmann::json::object()},
            {"no_such_table", {{"1", {{"x", "1"}}}}},
            {"seller_info", {{"1", {{"org_id", org}, {"evil` column", "x"}}}}},
            {"vw_x_device_list", {{"1", {{"org_id", org}}}}},
            {"a_org_mstr`; drop", {{"1", {{"org_id", org}}}}},
        };
        m_sim = std::make_unique<cloudsim::CloudSim>(cloudsim::Fixture::fromJson(doc));
        ASSERT_GT(m_sim->start(), 0);
        m_download =
            std::make_unique<storage::TableDownload>(*m_centre->tables, m_centre->dm->ConnMain, m_http,
                                                     m_sim->baseUrl(), storage::tablekey::TABLE_API_KEY.defaultValue);
        m_clock.onPause = [this](std::chrono::milliseconds wait) { m_pauses.push_back(wait); };
        m_download->setClock(m_clock);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, so the
        // connection may be absent or closed here. The rows must go before the base class tears
        // down.
        if (m_admin && m_admin->isOpen())
            clean();
        StorageDbTest::TearDown();
    }

    // Covers the four tables that the download tests and the first login touch for the shop. The
    // device goods test uses further tables and clears those itself.
    void clean()
    {
        for (const char *sql : {"DELETE FROM a_org_mstr WHERE org_id = ?", "DELETE FROM a_org_profile WHERE org_id = ?",
                                "DELETE FROM a_org_setup WHERE org_id = ?", "DELETE FROM seller_info WHERE org_id = ?"})
            exec(sql, {m_org});
    }

    // Members are destroyed in reverse order: the download goes while the clock, HTTP client,
    // simulator and centre it works with still exist. Keep m_download below them.
    std::unique_ptr<storagetest::Centre> m_centre;
    std::unique_ptr<cloudsim::CloudSim> m_sim;
    core::CloudHttpClient m_http;
    testsupport::FakeClock m_clock;
    std::unique_ptr<storage::TableDownload> m_download;
    std::vector<std::chrono::milliseconds> m_pauses;
};

TEST_F(TableDownloadTest, StoresTheTablesOfTheReplyWithBoundValues)
{
    LogCapture log;
    // The empty name in the list is dropped: four names go in, and the expected target below
    // carries three tables[] parameters.
    ASSERT_TRUE(m_download->DownloadCloudTables(0, {"a_org_mstr", "", "a_org_setup", "a_org_profile"}, true));
    ASSERT_EQ(m_sim->requestCount(), 1u);
    // The whole target is compared, so the order of the parameters and of the tables is fixed too.
    // radar_id is the slot's device id, m_dev.
    EXPECT_EQ(m_sim->lastRequest()->target,
              "/admin/get-table?key=7b3e9f01c6d2a8540f9e3b7c16a2d05e&radar_id=" + std::to_string(m_dev) +
                  "&access_token=tok-download-7&uuid=uuid-download-7&tables[]=a_org_mstr&tables[]=a_org_setup"
                  "&tables[]=a_org_profile");
    EXPECT_EQ(m_sim->lastRequest()->body, "");

    const auto shop =
        query("SELECT org_code, org_cname, org_ename, org_uuid, org_level FROM a_org_mstr WHERE org_id = ?", {m_org});
    ASSERT_EQ(shop.size(), 1u);
    EXPECT_EQ(shop[0]["org_code"].toText(), m_code);
    // The quote would end an SQL literal and the backslash would start an escape in MySQL; the
    // name comes back unchanged because it travels as a bound parameter.
    EXPECT_EQ(shop[0]["org_cname"].toText(), "O'Brien \\ 乐园");
    EXPECT_TRUE(shop[0]["org_ename"].isNull()) << "an empty value is stored as NULL";
    EXPECT_EQ(shop[0]["org_uuid"].toText(), UUID);
    EXPECT_EQ(shop[0]["org_level"].toInt(), 2);

    const auto setup =
        query("SELECT setup_key, setup_value FROM a_org_setup WHERE org_id = ? ORDER BY setup_key", {m_org});
    ASSERT_EQ(setup.size(), 2u);
    EXPECT_EQ(setup[0]["setup_key"].toText(), "currency");
    EXPECT_EQ(setup[0]["setup_value"].toText(), "CNY");
    EXPECT_TRUE(setup[1]["setup_value"].isNull());

    EXPECT_TRUE(log.contains("    record=1"));
    EXPECT_TRUE(log.contains("    record=2"));
    EXPECT_TRUE(log.contains("--Record=0 ")) << "the empty a_org_profile";
    EXPECT_FALSE(log.contains(TOKEN)) << "the access token is not logged";
    EXPECT_FALSE(log.contains("7b3e9f01")) << "the key is not logged";

    // The same rows again replace, not duplicate.
    ASSERT_TRUE(m_download->DownloadCloudTables(0, {"a_org_mstr"}, true));
    EXPECT_EQ(query("SELECT COUNT(*) FROM a_org_mstr WHERE org_id = ?", {m_org})[0][0].toInt(), 1);
}

TEST_F(TableDownloadTest, RefusesNamesTheSchemaDoesNotKnow)
{
    LogCapture log;
    // Refusal is decided per table and only logged: the call still returns true with all four
    // refused.
    ASSERT_TRUE(m_download->DownloadCloudTables(
        0, {"no_such_table", "seller_info", "vw_x_device_list", "a_org_mstr`; drop"}, true));
    EXPECT_TRUE(log.contains("Download no_such_table refused: no such table"));
    // The row also has the known column org_id, yet one unknown column refuses the whole table
    // rather than storing the rest; the count of 0 below confirms it.
    EXPECT_TRUE(log.contains("Download seller_info refused: no column evil` column"));
    EXPECT_TRUE(log.contains("Download vw_x_device_list refused: no such table"))
        << "a view is no table to replace into";
    EXPECT_TRUE(log.contains("Download a_org_mstr`; drop refused: not a table name"));
    EXPECT_EQ(query("SELECT COUNT(*) FROM seller_info WHERE org_id = ?", {m_org})[0][0].toInt(), 0);
    EXPECT_EQ(query("SELECT COUNT(*) FROM a_org_mstr WHERE org_id = ?", {m_org})[0][0].toInt(), 0);
}

TEST_F(TableDownloadTest, BadRepliesStoreNothing)
{
    struct Case
    {
        const char *name;
        cloudsim::ScriptedReply reply;
        const char *logged;
    };
    const Case cases[] = {
        {"HTTP failure", {500, "oops"}, "Download Web\r\n--SendMassageHttp Error="},
        {"not JSON", {200, "<html>"}, "Download Web\r\nthe reply is not a JSON object"},
        {"no d", {200, R"({"s":0})"}, "Download Web\r\nthe reply has no member d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The scripted reply takes the place of the fixture's for the next request, so it must be
        // set before the download call.
        m_sim->scriptReply(c.reply);
        EXPECT_FALSE(m_download->DownloadCloudTables(0, {"a_org_mstr"}, true));
        EXPECT_TRUE(log.contains(c.logged));
    }
    // The fixture does hold an a_org_mstr row for this shop, so a count of 0 means that none of
    // the three replies led to a write.
    EXPECT_EQ(query("SELECT COUNT(*) FROM a_org_mstr WHERE org_id = ?", {m_org})[0][0].toInt(), 0);
}

TEST_F(TableDownloadTest, ShopDownloadRequestsTheGroupsInOrder)
{
    m_download->DownloadShopTables(false, 0);
    ASSERT_EQ(m_sim->requestCount(), 1u);
    EXPECT_NE(
        m_sim->lastRequest()->target.find(
            "&tables[]=c_org_dev&tables[]=c_org_dev_reader&tables[]=c_org_dev_goods&tables[]=c_org_dev_ticket_cat"),
        std::string::npos);
    EXPECT_EQ(m_pauses.size(), 1u);

    m_sim->clearRequests();
    m_pauses.clear();
    m_download->DownloadShopTables(true, 0);
    const auto requests = m_sim->requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_NE(requests[0].target.find("tables[]=com_dev_type&"), std::string::npos);
    // The closing & keeps c_org_dev from matching longer names such as c_org_dev_reader, and shows
    // that more tables follow in the request.
    EXPECT_NE(requests[1].target.find("tables[]=c_org_dev&"), std::string::npos);
    EXPECT_NE(requests[2].target.find("tables[]=com1_member_type&tables[]=com1_ticket_cat"), std::string::npos);
    EXPECT_NE(requests[4].target.find("tables[]=com1_goods_timeout_holiday"), std::string::npos);
    EXPECT_EQ(m_pauses, std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(100)));
    EXPECT_EQ(m_sim->lastRequest()->target.find("date_fr="), std::string::npos) << "whole tables";
}

TEST_F(TableDownloadTest, FirstLoginPreparesTheShopOnce)
{
    testsupport::TempDir dir;
    storage::TdmMySQLQY &dm = *m_centre->dm;
    shell::StorageLoginDatabase database(dm, *m_download);
    core::SharedTables &tables = *m_centre->tables;
    shell::LoginController login(
        shell::LoginContext{tables, m_http, m_sim->baseUrl(), "0f1e2d3c4b5a69788796a5b4c3d2e1f0", HOST_ID,
                            dir.path() / "HznCtrl.ini", shell::LoginPasswordStore(dir.path() / "config"), &database});
    std::vector<std::string> messages;
    login.setMessageFunction([&messages](const std::string &text) { messages.push_back(text); });
    login.FormCreate();
    login.form().userName = "admin";
    login.form().password = "123456";
    login.btnOKClick();
    ASSERT_EQ(login.outcome(), shell::LoginOutcome::Accepted) << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(tables.ShopConfigTable[0].OrgId, m_org);
    EXPECT_EQ(tables.ShopConfigTable[0].AccessToken, TOKEN);

    const auto seller = query("SELECT org_pid, org_topid, org_level, prefix, seller_num, name, seller_key "
                              "FROM seller_info WHERE org_id = ?",
                              {m_org});
    ASSERT_EQ(seller.size(), 1u);
    EXPECT_EQ(seller[0]["org_topid"].toInt(), 77) << "the slot's OrgFrom";
    EXPECT_EQ(seller[0]["org_level"].toInt(), 2);
    // Prefix, number, name and key all match the a_org_mstr row that the login has just
    // downloaded: org_code twice, then org_cname and org_uuid.
    EXPECT_EQ(seller[0]["prefix"].toText(), m_code);
    EXPECT_EQ(seller[0]["seller_num"].toText(), m_code);
    EXPECT_EQ(seller[0]["name"].toText(), "O'Brien \\ 乐园");
    EXPECT_EQ(seller[0]["seller_key"].toText(), UUID);

    // Bound again by a typed number: "00" + the code without its first two characters.
    login.setShopEditable(true);
    // With org 5000 the code QK5000 is typed as 005000. Leaving the box resolves it, shows the id,
    // code and name as one line and ends the editing.
    login.form().shopText = "00" + m_code.substr(2);
    login.cbbShopExit();
    EXPECT_EQ(login.form().shopLine, std::to_string(m_org) + " | " + m_code + " | O'Brien \\ 乐园");
    EXPECT_FALSE(login.form().shopEditable);

    // With its shop key and seller row the shop is prepared: no table request.
    exec("INSERT INTO system_params (param_name, param_type, value_string2, org_id) VALUES ('CustomerShopKey', 'C', "
         "'0007', ?)",
         {m_org});
    m_sim->clearRequests();
    EXPECT_FALSE(login.PrepareShopData(0, m_code));
    EXPECT_EQ(m_sim->requestCount(), 0u);
}

} // namespace

// The device goods of the shop are replaced only by the rows of a reply that holds them, in
// one transaction with the new rows; a failed group 2 leaves them as they were. The other
// groups land in their own tables.
TEST_F(TableDownloadTest, DeviceGoodsSurviveAFailedDownloadAndOtherGroupsAreStored)
{
    // Gives a device id from 900000 to 999999: org 5000 gives 905000 and org 123456 gives 923456.
    const int dev = 900000 + m_org % 100000;
    exec("DELETE FROM c_org_dev_goods WHERE dev_id = ?", {dev});
    exec("DELETE FROM c_org_dev WHERE dev_id = ?", {dev});
    exec("DELETE FROM com1_goods WHERE org_id = ?", {m_org});
    exec("INSERT INTO c_org_dev (dev_id, org_id) VALUES (?, ?)", {dev, m_org});
    exec("INSERT INTO c_org_dev_goods (dev_id, goods_id) VALUES (?, 7)", {dev});
    const auto goodsOf = [&] {
        std::vector<int> ids;
        for (const auto &row : storage::DbQuery(*m_admin).open(
                 "SELECT goods_id FROM c_org_dev_goods WHERE dev_id = ? ORDER BY goods_id", {dev}))
            ids.push_back(static_cast<int>(row[0].toInt()));
        return ids;
    };

    cloudsim::ScriptedReply failure;
    failure.status = 500;
    failure.body = "down";
    m_sim->scriptReply(failure);
    m_download->DownloadShopTables(false, 0);
    EXPECT_EQ(goodsOf(), std::vector<int>{7}) << "a failed request keeps the goods";

    m_download->DownloadShopTables(false, 0); // a reply without c_org_dev_goods
    EXPECT_EQ(goodsOf(), std::vector<int>{7});

    const std::string org = std::to_string(m_org);
    // The simulator is already running, so its data is changed through withFixture; from here on
    // the reply holds goods 8 and 9, distinct from the old 7.
    m_sim->withFixture([&](cloudsim::Fixture &f) {
        f.raw["cloud_tables"][org]["c_org_dev_goods"] = {{"1", {{"dev_id", std::to_string(dev)}, {"goods_id", "8"}}},
                                                         {"2", {{"dev_id", std::to_string(dev)}, {"goods_id", "9"}}}};
        // The goods id ends in the last two digits of the org id: org 5000 gives 770000. An org id
        // of one digit would make substr throw.
        f.raw["cloud_tables"][org]["com1_goods"] = {
            {"1", {{"goods_id", "7700" + org.substr(org.size() - 2)}, {"org_id", org}, {"goods_name", "套票"}}}};
    });
    m_download->DownloadShopTables(true, 0);
    // 7 is gone: the reply replaces the device's goods instead of adding to them. The extra
    // parentheses keep the commas of the list from splitting the macro's arguments.
    EXPECT_EQ(goodsOf(), (std::vector<int>{8, 9}));
    EXPECT_EQ(storage::DbQuery(*m_admin).open("SELECT goods_name FROM com1_goods WHERE org_id = ?", {m_org}).size(),
              1u);
    exec("DELETE FROM c_org_dev_goods WHERE dev_id = ?", {dev});
    exec("DELETE FROM c_org_dev WHERE dev_id = ?", {dev});
    exec("DELETE FROM com1_goods WHERE org_id = ?", {m_org});
}
