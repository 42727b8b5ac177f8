// LoadSystemParams and SetProtocolVersion against the test MariaDB: defaults and
// write-backs of a new shop, the bounded keys, the business-date rule, the closed
// database, and the head bytes and payload keys of both protocol versions.
#include <gtest/gtest.h>

#include <functional>

#include "lang/lang_text.h"
#include "support/test_support.h"
#include "storage_it_fixture.h"

namespace {

using storagetest::LogCapture;

// 2026-03-15 10:00:00 on the wall clock; day 46096 since 1899-12-30.
constexpr int64_t NOW_UNIX = 1773568800;
// Midnight at the start of the NOW_UNIX day: 1773568800 / 86400 gives 20527 whole days since
// 1970-01-01, which is itself day 25569, and the sum is 46096. Fractions are the time of day, so
// TODAY - 0.25 is 18:00 on the day before.
constexpr double TODAY = 46096.0;

// Stores parameter rows over the admin connection, lets a centre load them, and compares its
// memory and the rows afterwards. Rows have to be put before LoadSystemParams, and useOrgIds has
// to come before put because it deletes.
class SystemParamsTest : public storagetest::StorageDbTest
{
protected:
    // Can be set while the fixture is constructed, as GoogleTest has selected the current test by
    // then. Each test adds its own offsets to this base and has to stay below + 1000, where the
    // range of another test may begin.
    const int m_org = testOrgId();

    void SetUp() override
    {
        StorageDbTest::SetUp();
        lang::ReaderCodePage = 936; // balance names in simplified Chinese
    }
    void TearDown() override
    {
        // The code page is a global, so a value left behind would reach later tests of the same
        // process.
        lang::ReaderCodePage = 0;
        StorageDbTest::TearDown();
    }

    // column: value_string, value_int, value_float, value_date or value_string2.
    void put(int orgId, const std::string &name, const std::string &column, const storage::DbValue &value)
    {
        // Creates the row if it is missing and otherwise changes nothing, since org_id = org_id is
        // a no-op. Two puts with one name therefore fill two columns of the same row, as the
        // ZRQT_LOGIN case needs.
        exec("INSERT INTO system_params (param_name, org_id) VALUES (?, ?) ON DUPLICATE KEY UPDATE org_id = org_id",
             {name, orgId});
        // column is one of the five names above, never outside input.
        exec("UPDATE system_params SET " + column + " = ? WHERE param_name = ? AND org_id = ?", {value, name, orgId});
    }
};

// With every row of the org id deleted first, all the values below come from the defaults or from
// the shop slot, and the load has to create the rows it writes back.
TEST_F(SystemParamsTest, NewShopGetsDefaultsAndWriteBacks)
{
    useOrgIds({m_org});
    // Set before the load, which takes the business date from this clock.
    testsupport::FixedClock clock(NOW_UNIX);
    auto centre = openCentre(m_org, 1);
    // Replaces the code and name that makeCentre derived from the org id. This has to happen
    // before the load, which copies both into the Master_no and Master_name rows.
    centre->tables->ShopConfigTable[0].ShopCode = "HZ019301";
    centre->tables->ShopConfigTable[0].ShopName = "一号店";
    storage::TdmMySQLQY &dm = *centre->dm;
    dm.LoadSystemParams();
    EXPECT_TRUE(dm.SystemParamsLoaded());

    // Written back.
    EXPECT_EQ(paramRow("Master_no", m_org)["value_string"].toText(), "HZ019301");
    EXPECT_EQ(paramRow("Master_name", m_org)["value_string"].toText(), "一号店");
    // Without a stored company name the shop's name is used, while the telephone default goes into
    // the second text column of the same row.
    EXPECT_EQ(paramRow("Company_name", m_org)["value_string"].toText(), "一号店");
    EXPECT_EQ(paramRow("Company_name", m_org)["value_string2"].toText(), "电话400-800-0000");
    // The clock stands at 10:00, but the date is written as midnight of that day.
    EXPECT_EQ(paramRow("Busydate", m_org)["value_date"].toText(), "2026-03-15 00:00:00");
    EXPECT_EQ(paramRow("cur_valid", m_org)["value_date"].toText(), "2026-03-15 00:00:00");
    EXPECT_EQ(paramRow("master_web_device", m_org)["value_string2"].toText(), "http://127.0.0.1:18080/#/?name=%ID%");

    // Shop-related parameters end up in the shared tables, the others in SysParams, so both places
    // are checked.
    const core::TShopConfig &shop = centre->tables->ShopConfigTable[0];
    EXPECT_EQ(shop.CompanyName, "一号店");
    EXPECT_EQ(shop.CompanyTel, "电话400-800-0000");
    EXPECT_EQ(shop.CustomerKey, "00000000");
    EXPECT_EQ(shop.CustomerNo, "00000000");
    EXPECT_EQ(shop.ShopNo, "0000");
    EXPECT_EQ(shop.CustomerId, std::string(32, '0'));
    EXPECT_EQ(shop.AppKey, "DevCtrl");
    EXPECT_EQ(shop.AppKey2, std::string(32, '0'));
    EXPECT_DOUBLE_EQ(shop.CoinPrice, 1.0);

    const storage::SystemParamGlobals &g = dm.SysParams;
    EXPECT_DOUBLE_EQ(g.BusinessDate, TODAY);
    EXPECT_EQ(g.WebPay1, 1);
    EXPECT_EQ(g.WebPay2, 0);
    EXPECT_EQ(g.Btn2Multiple, 1);
    EXPECT_EQ(g.TapCardSeconds, 3);
    EXPECT_EQ(g.FaceRecognitionRate, 90);
    EXPECT_EQ(g.QrDownloadCount, 12);
    EXPECT_EQ(g.QrDownloadEnabled, 0);
    EXPECT_EQ(g.UseCloudMqtt, 1);
    EXPECT_EQ(g.PlayAreaMultiInOut, 0);
    EXPECT_EQ(g.PlayAreaSingleEntry, 1);
    EXPECT_EQ(g.UseProtocolV1, 0);
    EXPECT_EQ(g.UseCacheServer, 0);
    // All eight SellCtrlProperty bits are set, 1 + 2 + ... + 128 = 255, so a property without a
    // row counts as on.
    EXPECT_EQ(g.SellCtrlMask, 255);
    EXPECT_EQ(g.QueryPeriod, 60);
    EXPECT_EQ(g.InitLeagerPwd, "0000");
    EXPECT_EQ(g.WifiSignGlyphs, "FFEEDDCCBBAA");
    // The texts depend on the code page chosen in SetUp. Balance names are checked from index 1 to
    // 5.
    EXPECT_EQ(g.BalDisplayName[1], "代币");
    EXPECT_EQ(g.BalDisplayName[2], "奖票");
    EXPECT_EQ(g.BalDisplayName[3], "门票");
    EXPECT_EQ(g.BalDisplayName[4], "积分");
    EXPECT_EQ(g.BalDisplayName[5], "余额");
    EXPECT_EQ(g.ZrqtSettings.WifiName, "CDFCJNPM");
    EXPECT_EQ(g.ZrqtSettings.WifiPassword, "7391kbTR");
    EXPECT_EQ(g.ZrqtSettings.BrokerHost, "192.168.1.10");
    EXPECT_EQ(g.ZrqtSettings.BrokerPort, "1883");
    EXPECT_EQ(g.ZrqtSettings.BrokerLogin, "heclekro");
    EXPECT_EQ(g.ZrqtSettings.BrokerPassword, "brundlek");
    // The same text as in the master_web_device row above, with %ID% still in place: the load does
    // not fill it in.
    EXPECT_EQ(g.DeviceWebUrl, "http://127.0.0.1:18080/#/?name=%ID%");
}

// The placeholders reach the shop slot in memory but not the Company_name row, which keeps the two
// blanks.
TEST_F(SystemParamsTest, EmptyShopNamesBecomePlaceholdersWithoutWriteBack)
{
    useOrgIds({m_org + 1});
    auto centre = openCentre(m_org + 1, 1);
    // Two blanks rather than an empty text, to show that a name of blanks alone counts as missing.
    centre->tables->ShopConfigTable[0].ShopName = "  ";
    centre->dm->LoadSystemParams();
    EXPECT_EQ(centre->tables->ShopConfigTable[0].ShopName, "分店名称");
    EXPECT_EQ(centre->tables->ShopConfigTable[0].CompanyName, "公司名称");
    // The blank shop name itself was written to Company_name.
    EXPECT_EQ(paramRow("Company_name", m_org + 1)["value_string"].toText(), "  ");
}

// Each case stores a few columns, loads them through a new centre and compares one value read
// back. A key may carry two settings: BarcodeDownload has its count in value_float and its on/off
// flag in value_int.
TEST_F(SystemParamsTest, BoundedKeysAndFlags)
{
    struct Setting
    {
        const char *name;
        const char *column;
        storage::DbValue value;
    };
    struct Row
    {
        const char *rule;
        // Put in this order; entries with the same name end up in one row.
        std::vector<Setting> settings;
        // Picks the value under test out of the loaded module. The lambdas below capture i by
        // reference, so i has to stay in scope as long as the table is used.
        std::function<std::string(const storage::TdmMySQLQY &)> read;
        // Everything is compared as text so that numbers, names and prices fit one table. Prices
        // go through std::to_string, which prints six decimals: 2.5 becomes "2.500000".
        std::string expected;
    };
    auto i = [](auto v) { return std::to_string(v); };
    // The count is truncated before its range is judged: 999.9 gives 999, while 0.5 becomes 0 and
    // falls back to 12 just as -5 and 1000 do. A face rate below 50 is raised to 50 and not reset
    // to the default of 90. The SellCtrlProperty case stores the seven other bits as 0 because
    // missing ones count as set; bit 3 alone is then 8. The play area case joins two texts, "1"
    // and "0", and is not a sum.
    const Row rows[] = {
        {"BarcodeDownload 999.9 truncates",
         {{"BarcodeDownload", "value_float", 999.9}},
         [&](auto &dm) { return i(dm.SysParams.QrDownloadCount); },
         "999"},
        {"BarcodeDownload 1000 gives 12",
         {{"BarcodeDownload", "value_float", 1000.0}},
         [&](auto &dm) { return i(dm.SysParams.QrDownloadCount); },
         "12"},
        {"BarcodeDownload -5 gives 12",
         {{"BarcodeDownload", "value_float", -5.0}},
         [&](auto &dm) { return i(dm.SysParams.QrDownloadCount); },
         "12"},
        {"BarcodeDownload 0.5 gives 12",
         {{"BarcodeDownload", "value_float", 0.5}},
         [&](auto &dm) { return i(dm.SysParams.QrDownloadCount); },
         "12"},
        {"BarcodeDownload int 1 enables",
         {{"BarcodeDownload", "value_int", 1}},
         [&](auto &dm) { return i(dm.SysParams.QrDownloadEnabled); },
         "1"},
        {"BarcodeDownload int 2 is no flag",
         {{"BarcodeDownload", "value_int", 2}},
         [&](auto &dm) { return i(dm.SysParams.QrDownloadEnabled); },
         "0"},
        {"face rate 49 gives 50",
         {{"face_recognition_rate", "value_int", 49}},
         [&](auto &dm) { return i(dm.SysParams.FaceRecognitionRate); },
         "50"},
        {"face rate 0 gives 50",
         {{"face_recognition_rate", "value_int", 0}},
         [&](auto &dm) { return i(dm.SysParams.FaceRecognitionRate); },
         "50"},
        {"face rate 100 stays",
         {{"face_recognition_rate", "value_int", 100}},
         [&](auto &dm) { return i(dm.SysParams.FaceRecognitionRate); },
         "100"},
        {"tap 0 gives 3",
         {{"DisplayTimeTapCard", "value_int", 0}},
         [&](auto &dm) { return i(dm.SysParams.TapCardSeconds); },
         "3"},
        {"tap 7 stays",
         {{"DisplayTimeTapCard", "value_int", 7}},
         [&](auto &dm) { return i(dm.SysParams.TapCardSeconds); },
         "7"},
        {"query period 60 stays 60",
         {{"QueryPeriod", "value_int", 60}},
         [&](auto &dm) { return i(dm.SysParams.QueryPeriod); },
         "60"},
        {"query period 61 stays",
         {{"QueryPeriod", "value_int", 61}},
         [&](auto &dm) { return i(dm.SysParams.QueryPeriod); },
         "61"},
        {"cache server stored 1 is still off",
         {{"DevCtrlUseCacheSvr", "value_int", 1}},
         [&](auto &dm) { return i(dm.SysParams.UseCacheServer); },
         "0"},
        {"ZRQT_SERVER port 0 gives 1883",
         {{"ZRQT_SERVER", "value_int", 0}},
         [&](auto &dm) { return dm.SysParams.ZrqtSettings.BrokerPort; },
         "1883"},
        {"ZRQT_SERVER port 1884",
         {{"ZRQT_SERVER", "value_int", 1884}},
         [&](auto &dm) { return dm.SysParams.ZrqtSettings.BrokerPort; },
         "1884"},
        {"ZRQT_WIFI blank name gives the default",
         {{"ZRQT_WIFI", "value_string", "   "}},
         [&](auto &dm) { return dm.SysParams.ZrqtSettings.WifiName; },
         "CDFCJNPM"},
        {"ZRQT_LOGIN stored",
         {{"ZRQT_LOGIN", "value_string", "dev"}, {"ZRQT_LOGIN", "value_string2", "devpw"}},
         [&](auto &dm) {
             // Joined into one text so that a single comparison covers both columns, the login
             // from value_string and the password from value_string2.
             return dm.SysParams.ZrqtSettings.BrokerLogin + "/" + dm.SysParams.ZrqtSettings.BrokerPassword;
         },
         "dev/devpw"},
        {"InitLeagerpwd y with 7",
         {{"InitLeagerpwd", "value_string", "y"}, {"InitLeagerpwd", "value_int", 7}},
         [&](auto &dm) { return dm.SysParams.InitLeagerPwd; },
         "0007"},
        {"InitLeagerpwd N",
         {{"InitLeagerpwd", "value_string", "N"}, {"InitLeagerpwd", "value_int", 7}},
         [&](auto &dm) { return dm.SysParams.InitLeagerPwd; },
         "0000"},
        {"InitLeagerpwd Y with 12345",
         {{"InitLeagerpwd", "value_string", "Y"}, {"InitLeagerpwd", "value_int", 12345}},
         [&](auto &dm) { return dm.SysParams.InitLeagerPwd; },
         "12345"},
        {"SellCtrlProperty3 alone gives 8",
         {{"SellCtrlProperty0", "value_int", 0},
          {"SellCtrlProperty1", "value_int", 0},
          {"SellCtrlProperty2", "value_int", 0},
          {"SellCtrlProperty3", "value_int", 1},
          {"SellCtrlProperty4", "value_int", 0},
          {"SellCtrlProperty5", "value_int", 0},
          {"SellCtrlProperty6", "value_int", 0},
          {"SellCtrlProperty7", "value_int", 0}},
         [&](auto &dm) { return i(dm.SysParams.SellCtrlMask); },
         "8"},
        {"play area flags",
         {{"PlayAreaMulitInOut", "value_int", 1}, {"PlayAreaSingleIn", "value_int", 0}},
         [&](auto &dm) { return i(dm.SysParams.PlayAreaMultiInOut) + i(dm.SysParams.PlayAreaSingleEntry); },
         "10"},
        {"UseMqttCloud 0",
         {{"UseMqttCloud", "value_int", 0}},
         [&](auto &dm) { return i(dm.SysParams.UseCloudMqtt); },
         "0"},
        {"Coin_Price 2.5",
         {{"Coin_Price", "value_float", 2.5}},
         [&](auto &dm) { return std::to_string(dm.tables().ShopConfigTable[0].CoinPrice); },
         "2.500000"},
        {"Coin_Price -1 gives 1",
         {{"Coin_Price", "value_float", -1.0}},
         [&](auto &dm) { return std::to_string(dm.tables().ShopConfigTable[0].CoinPrice); },
         "1.000000"},
        {"web pay texts",
         {{"master_web_Pay3", "value_string", " 微信 "}, {"master_web_Pay3", "value_int", 3}},
         [&](auto &dm) { return dm.SysParams.WebPay3Text + i(dm.SysParams.WebPay3); },
         "微信3"},
        {"balance name stored",
         {{"DisplayNameBal2", "value_string", "彩票"}},
         [&](auto &dm) { return dm.SysParams.BalDisplayName[2]; },
         "彩票"},
        {"master_web_barcard",
         {{"master_web_barcard", "value_string2", "http://card.example/"}},
         [&](auto &dm) { return dm.SysParams.WebBarcardUrl; },
         "http://card.example/"},
    };
    // Incremented before use, so the 29 cases take m_org + 11 to m_org + 39. A separate id for
    // each keeps the rows and write-backs of one case away from the next.
    int orgId = m_org + 10;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        ++orgId;
        // Has to come before the puts, as it deletes the rows of this id.
        useOrgIds({orgId});
        for (const Setting &s : row.settings)
            put(orgId, s.name, s.column, s.value);
        auto centre = openCentre(orgId, 1);
        centre->dm->LoadSystemParams();
        // Non-fatal, so the remaining cases still run after a mismatch; the trace names the case
        // that failed.
        EXPECT_EQ(row.read(*centre->dm), row.expected);
    }
}

// A stored date is replaced by today when it is yesterday's midnight or NULL, and kept when it is
// yesterday at 18:00, today or later. The cases do not settle where between 0:00 and 18:00 of
// yesterday the limit lies.
TEST_F(SystemParamsTest, BusinessDateRule)
{
    struct Row
    {
        const char *rule;
        // nullptr makes a row whose date is NULL, unlike the first test, where there is no row at
        // all.
        storage::DbValue stored;
        double expected;
        // Tells whether the row must hold TODAY after the load or still its old date.
        bool writtenBack;
    };
    const Row rows[] = {
        {"yesterday at midnight is replaced", storage::DbDateTime{TODAY - 1.0}, TODAY, true},
        {"yesterday evening stays", storage::DbDateTime{TODAY - 0.25}, TODAY - 0.25, false},
        {"today with its time stays", storage::DbDateTime{TODAY + 0.3}, TODAY + 0.3, false},
        {"a future date stays", storage::DbDateTime{TODAY + 5.0}, TODAY + 5.0, false},
        {"a row without a date is replaced", nullptr, TODAY, true},
    };
    testsupport::FixedClock clock(NOW_UNIX);
    // The five cases use m_org + 61 to m_org + 65.
    int orgId = m_org + 60;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        ++orgId;
        useOrgIds({orgId});
        put(orgId, "Busydate", "value_date", row.stored);
        auto centre = openCentre(orgId, 1);
        centre->dm->LoadSystemParams();
        // 1e-8 of a day is about 0.9 ms, which absorbs rounding of the fraction but not an error
        // of one second. The stored fractions are whole seconds, 0.3 of a day being 07:12:00, so a
        // DATETIME column can hold them exactly.
        EXPECT_NEAR(centre->dm->SysParams.BusinessDate, row.expected, 1e-8);
        const double stored = paramRow("Busydate", orgId)["value_date"].toDateTime();
        // toDateTime is called only for rows that stay as they were, so it never meets the NULL of
        // the last case.
        EXPECT_NEAR(stored, row.writtenBack ? TODAY : row.stored.toDateTime(), 1e-8);
    }
}

// Loading without a connection must give usable defaults, write nothing and not count as loaded,
// so that a second load after connecting reads the real rows.
TEST_F(SystemParamsTest, ClosedDatabaseLoadsDefaultsAndLoadsAgainLater)
{
    useOrgIds({m_org + 2});
    // Differs from the default of 3, so the checks can tell whether the row was read. The admin
    // connection can store it although the centre is not connected.
    put(m_org + 2, "DisplayTimeTapCard", "value_int", 9);
    testsupport::FixedClock clock(NOW_UNIX);
    // makeCentre and not openCentre: the centre has to be unconnected for the first load.
    auto centre = makeCentre(m_org + 2, 1);
    LogCapture log;
    centre->dm->LoadSystemParams();
    EXPECT_FALSE(centre->dm->SystemParamsLoaded());
    EXPECT_EQ(log.startingWith("LoadSystemParams: database not connected").size(), 1u);
    // The reference is used again after the second load, so it also relies on SysParams being
    // refilled in place.
    const storage::SystemParamGlobals &g = centre->dm->SysParams;
    EXPECT_EQ(g.TapCardSeconds, 3);
    EXPECT_EQ(g.WebPay1, 1);
    EXPECT_EQ(g.FaceRecognitionRate, 90);
    EXPECT_EQ(g.UseCloudMqtt, 1);
    // The business date needs no database: it comes from the fixed clock.
    EXPECT_DOUBLE_EQ(g.BusinessDate, TODAY);
    EXPECT_EQ(centre->tables->ShopConfigTable[0].AppKey, "DevCtrl");
    // Asked over the admin connection, which is open throughout, so a missing row means that
    // nothing was written back.
    EXPECT_FALSE(hasParamRow("Master_no", m_org + 2));

    // The same centre is connected now, without being rebuilt, and the next load picks up the
    // stored 9 and writes the missing rows.
    centre->dm->OpenConnections();
    centre->dm->LoadSystemParams();
    EXPECT_TRUE(centre->dm->SystemParamsLoaded());
    EXPECT_EQ(g.TapCardSeconds, 9);
    EXPECT_TRUE(hasParamRow("Master_no", m_org + 2));
}

// Both versions are checked on one centre. Each head byte of version 1 is the one of version 2
// plus 0x10, for instance 0xEC and 0xFC, and both payload keys change along with them.
TEST_F(SystemParamsTest, ProtocolVersionSetsHeadBytesAndPayloadKeys)
{
    useOrgIds({m_org + 3});
    auto centre = openCentre(m_org + 3, 1);
    storage::TdmMySQLQY &dm = *centre->dm;
    // A reference, so the checks after the reconnect see the current values.
    const storage::ProtocolGlobals &p = dm.Protocol;
    // V2 before any load.
    EXPECT_EQ(p.V2SyncByte, 0xEC);
    EXPECT_EQ(p.UxaSyncByte, 0xEE);
    EXPECT_EQ(p.SellerHeadByte, 0xEA);
    EXPECT_EQ(p.MqttHeadByte, 0xEB);
    // The text form is the MQTT head byte four times over.
    EXPECT_EQ(p.MqttHeadText, "\xEB\xEB\xEB\xEB");
    EXPECT_EQ(p.DevPayloadKeyText, "DAAB10552B53434A");
    EXPECT_EQ(p.UxaPayloadKeyText, "DAAB10552B53434A");

    // The loaded version takes effect at the next opening of ConnMain.
    put(m_org + 3, "DevCtrlUseVersion1", "value_int", 1);
    dm.LoadSystemParams();
    // Still the version 2 byte: the load has read the flag but does not switch the protocol in
    // use.
    EXPECT_EQ(p.V2SyncByte, 0xEC);
    // Opening ConnMain again applies the loaded version. Without this call the checks below would
    // still see version 2.
    dm.ConnectDatabase(dm.ConnMain, "");
    EXPECT_EQ(p.V2SyncByte, 0xFC);
    EXPECT_EQ(p.UxaSyncByte, 0xFE);
    EXPECT_EQ(p.SellerHeadByte, 0xFA);
    EXPECT_EQ(p.MqttHeadByte, 0xFB);
    EXPECT_EQ(p.MqttHeadText, "\xFB\xFB\xFB\xFB");
    EXPECT_EQ(p.DevPayloadKeyText, "010927208619063B");
    EXPECT_EQ(p.UxaPayloadKeyText, "010927208619063B");
}

// The key is taken from the settings while the module is constructed, so no connection is opened
// and no rows are stored for this org id.
TEST_F(SystemParamsTest, PayloadKeysComeFromTheInstallationSettings)
{
    struct Row
    {
        const char *name;
        const char *ini;
        const char *expected;
        // Whether a log line beginning with SetProtocolVersion is expected.
        bool logged;
    };
    // A key given in lower case is kept in upper case. The second key has 8 hex digits where 16
    // are needed, so the built-in version 2 key is used and the log says so.
    const Row rows[] = {
        {"own key, lower case", "[DevicePayload]\nKeyV2=0011aabbccddeeff\n", "0011AABBCCDDEEFF", false},
        {"malformed key", "[DevicePayload]\nKeyV2=0011AABB\n", "DAAB10552B53434A", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Must exist before makeCentre, since the line is logged during construction. A new
        // capture for each case keeps the lines of one out of the next.
        LogCapture log;
        auto centre = makeCentre(m_org + 4, 1, "PC-A", row.ini);
        EXPECT_EQ(centre->dm->Protocol.DevPayloadKeyText, row.expected);
        // Checks both directions: a malformed key must be logged, and a good one must leave no
        // such line.
        EXPECT_EQ(!log.startingWith("SetProtocolVersion").empty(), row.logged);
    }
}

} // namespace
