// TdmMySQLQY's connections against the test MariaDB: OpenConnections, CloseConnections,
// DbConnected, TryConnect's attempts and pauses, the "cloud" mode, the lease names and
// the fatal-error report.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "storage_it_fixture.h"

namespace {

using namespace std::chrono_literals;
using storagetest::Centre;
using storagetest::LogCapture;

// Opens, breaks, closes and reopens the connections of TdmMySQLQY against a live server.
// makeCentre prepares the shared tables and dm without connecting, so a test can still change the
// startup parameters before it calls OpenConnections or ConnectDatabase. openCentre starts with
// the connections open. Results are read from the connection state, the recorded pauses and the
// captured log.
class DbConnectionsTest : public storagetest::StorageDbTest
{
protected:
    // Asks the server which database the session is in, so the answer does not rest on the
    // parameters the connection was given.
    static std::string currentDatabase(storage::DbConnection &connection)
    {
        storage::DbQuery q(connection);
        return q.open("SELECT DATABASE() AS db")[0]["db"].toText();
    }
};

TEST_F(DbConnectionsTest, OpenConnectionsOpensAllFiveWithTwoPausesEach)
{
    auto centre = makeCentre(9001, 77);
    // Gives one further slot a device number, to show that names are built from the slot's own
    // DevId and not from that of slot 0.
    centre->tables->ShopConfigTable[3].DevId = 12;
    storage::TdmMySQLQY &dm = *centre->dm;
    dm.OpenConnections();

    for (storage::DbConnection *c : {&dm.ConnMain, &dm.ConnCtrl, &dm.ConnTimer, &dm.conConnHttp, &dm.UniConnCloud})
        EXPECT_TRUE(c->isOpen()) << c->name();
    EXPECT_TRUE(dm.DbConnected());
    // Five connections with two pauses each make ten entries of 500 ms, even though every
    // connection opened.
    EXPECT_EQ(centre->pauses, std::vector<std::chrono::milliseconds>(10, 500ms));
    EXPECT_EQ(currentDatabase(dm.ConnMain), m_env.name);
    EXPECT_EQ(currentDatabase(dm.UniConnCloud), m_env.printName);
    // The HTTP server copies conConnHttp's parameters for its own connections.
    EXPECT_EQ(dm.conConnHttp.params().password, m_env.password);
    EXPECT_EQ(dm.conConnHttp.params().port, m_env.port);

    // Lease names of every slot, from the slot's DevId.
    EXPECT_EQ(centre->tables->ShopConfigTable[0].LeaseName, "DevCtrlRunning77");
    EXPECT_EQ(centre->tables->ShopConfigTable[3].LeaseName, "DevCtrlRunning12");
    // Slot 9 has no device number and gets the bare prefix. Slot 10 is left out of the naming and
    // stays empty.
    EXPECT_EQ(centre->tables->ShopConfigTable[9].LeaseName, "DevCtrlRunning");
    EXPECT_EQ(centre->tables->ShopConfigTable[10].LeaseName, "");
}

// Each side is broken by its own wrong password, so one connection can fail while the other opens.
// DbConnected must agree with ConnMain in all three rows.
TEST_F(DbConnectionsTest, DbConnectedFollowsTheMainConnection)
{
    // Decided: the flag follows ConnMain, not the last connection opened (UniConnCloud).
    struct Row
    {
        const char *name;
        bool mainOk;
        bool cloudOk;
    };
    const Row rows[] = {
        {"main open, cloud refused", true, false},
        {"main refused, cloud open", false, true},
        {"both open", true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto centre = makeCentre(9002, 1, "PC-A", row.cloudOk ? "" : "Password=wrong-print-password\n");
        // The replacement is enciphered with the installation key, so it deciphers properly and it
        // is the server that refuses it.
        if (!row.mainOk)
            centre->tables->StartupParams[core::StartupParam::EncipheredPassword] =
                core::encipherInstallPassword("wrong-password", storagetest::INSTALL_KEY_HEX);
        centre->dm->OpenConnections();
        EXPECT_EQ(centre->dm->ConnMain.isOpen(), row.mainOk);
        EXPECT_EQ(centre->dm->UniConnCloud.isOpen(), row.cloudOk);
        EXPECT_EQ(centre->dm->DbConnected(), row.mainOk);
    }
}

// Three attempts leave three log lines but two pauses. The log must show the server's refusal
// without the password.
TEST_F(DbConnectionsTest, WrongPasswordMakesThreeAttemptsAndLogsEach)
{
    auto centre = makeCentre(9003, 1);
    centre->tables->StartupParams[core::StartupParam::EncipheredPassword] =
        core::encipherInstallPassword("Secret-Wrong-1", storagetest::INSTALL_KEY_HEX);
    LogCapture connectLog;
    centre->dm->ConnectDatabase(centre->dm->ConnMain, "");
    EXPECT_FALSE(centre->dm->ConnMain.isOpen());
    EXPECT_FALSE(centre->dm->DbConnected());
    EXPECT_EQ(centre->pauses.size(), 2u);
    const auto lines = connectLog.startingWith("ConnMain  ");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Access denied"), std::string::npos) << lines[0];
    EXPECT_FALSE(connectLog.contains("Secret-Wrong-1"));
    // Lease names are set only when ConnMain opens.
    EXPECT_EQ(centre->tables->ShopConfigTable[0].LeaseName, "");
}

// The pauses are not tied to failure: a connection that opens at once still records two of 500 ms,
// and no error line is logged for it.
TEST_F(DbConnectionsTest, FirstAttemptThatSucceedsStillTakesBothPauses)
{
    auto centre = makeCentre(9004, 1);
    LogCapture log;
    centre->dm->ConnectDatabase(centre->dm->ConnCtrl, "");
    EXPECT_TRUE(centre->dm->ConnCtrl.isOpen());
    EXPECT_EQ(centre->pauses, (std::vector<std::chrono::milliseconds>{500ms, 500ms}));
    EXPECT_TRUE(log.startingWith("ConnCtrl  ").empty());
    // Only ConnMain counts for DbConnected.
    EXPECT_FALSE(centre->dm->DbConnected());
}

// The mode is compared with its case: cloud leads to the print database, while Cloud, CLOUD and
// the empty mode lead to the main one.
TEST_F(DbConnectionsTest, OnlyTheExactModeCloudReachesThePrintDatabase)
{
    auto centre = makeCentre(9005, 1);
    storage::TdmMySQLQY &dm = *centre->dm;
    struct Row
    {
        const char *mode;
        std::string database;
    };
    const Row rows[] = {{"cloud", m_env.printName}, {"Cloud", m_env.name}, {"CLOUD", m_env.name}, {"", m_env.name}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        // The same connection is used for all rows, so from the second row on this call also has
        // to move an open connection to another database.
        dm.ConnectDatabase(dm.ConnTimer, row.mode);
        ASSERT_TRUE(dm.ConnTimer.isOpen());
        EXPECT_EQ(currentDatabase(dm.ConnTimer), row.database);
    }
}

// UniConnCloud has to be closed separately, as CloseConnections leaves it alone. DbConnected still
// turns false, because it follows ConnMain.
TEST_F(DbConnectionsTest, CloseConnectionsLeavesTheCloudConnectionOpen)
{
    auto centre = openCentre(9006, 1);
    storage::TdmMySQLQY &dm = *centre->dm;
    dm.CloseConnections();
    for (storage::DbConnection *c : {&dm.ConnMain, &dm.ConnCtrl, &dm.ConnTimer, &dm.conConnHttp})
        EXPECT_FALSE(c->isOpen()) << c->name();
    EXPECT_TRUE(dm.UniConnCloud.isOpen());
    EXPECT_FALSE(dm.DbConnected());

    // Before any opening: nothing to close, no error.
    auto fresh = makeCentre(9006, 1);
    fresh->dm->CloseConnections();
    EXPECT_FALSE(fresh->dm->DbConnected());
}

// The server gives each session its own connection id, so a changed id proves that a new session
// was opened and the old one not kept.
TEST_F(DbConnectionsTest, ConnectDatabaseReopensAnOpenConnection)
{
    auto centre = openCentre(9007, 1);
    storage::TdmMySQLQY &dm = *centre->dm;
    storage::DbQuery q(dm.ConnMain);
    const int64_t before = q.open("SELECT CONNECTION_ID() AS id")[0]["id"].toInt64();
    dm.ConnectDatabase(dm.ConnMain, "");
    ASSERT_TRUE(dm.ConnMain.isOpen());
    storage::DbQuery again(dm.ConnMain);
    EXPECT_NE(again.open("SELECT CONNECTION_ID() AS id")[0]["id"].toInt64(), before);
}

// The port is kept as text and checked as a whole: 33x6 is reported as invalid instead of being
// read as 33. Both rows end with a logged line and a closed connection.
TEST_F(DbConnectionsTest, UnreachableServerOrBadPortLeavesItClosed)
{
    struct Row
    {
        const char *name;
        std::string port;
        const char *logged;
    };
    // Port 1 on loopback: nothing listens there.
    const Row rows[] = {{"nothing listens", "1", "ConnMain  "}, {"not a port", "33x6", "ConnMain  invalid port"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto centre = makeCentre(9008, 1);
        centre->tables->StartupParams[core::StartupParam::Port] = row.port;
        LogCapture log;
        centre->dm->ConnectDatabase(centre->dm->ConnMain, "");
        EXPECT_FALSE(centre->dm->DbConnected());
        EXPECT_FALSE(log.startingWith(row.logged).empty());
    }
}

TEST_F(DbConnectionsTest, PasswordWithConnectStringCharactersIsPassedAsItIs)
{
    // A password that would have rewritten the original's connect string.
    const std::string password = "p;Database=mysql;Port=1 x";
    storage::DbConnection root("root");
    // Host and port are taken from the admin connection; just the user and the password change.
    storage::DbConnectParams rootParams = m_admin->params();
    rootParams.user = "root";
    rootParams.password = m_env.rootPassword;
    root.setParams(rootParams);
    root.open();
    storage::DbQuery rq(root);
    // OR REPLACE lets the test run again when an earlier run stopped before the user was dropped.
    rq.exec("CREATE OR REPLACE USER 'hzn_semicolon'@'%' IDENTIFIED BY 'p;Database=mysql;Port=1 x'");
    // The new user needs a right on the main database, or the server would refuse to open the
    // session there.
    rq.exec("GRANT SELECT ON " + m_env.name + ".* TO 'hzn_semicolon'@'%'");

    auto centre = makeCentre(9009, 1);
    centre->tables->StartupParams[core::StartupParam::UserName] = "hzn_semicolon";
    centre->tables->StartupParams[core::StartupParam::EncipheredPassword] =
        core::encipherInstallPassword(password, storagetest::INSTALL_KEY_HEX);
    centre->dm->ConnectDatabase(centre->dm->ConnCtrl, "");
    ASSERT_TRUE(centre->dm->ConnCtrl.isOpen());
    // Had the password been split at its semicolons, the session would have ended in another
    // database or failed on port 1.
    EXPECT_EQ(currentDatabase(centre->dm->ConnCtrl), m_env.name);
    rq.exec("DROP USER 'hzn_semicolon'@'%'");
}

TEST_F(DbConnectionsTest, InstallationSettingsEncipheredByOpensslOpenEverything)
{
    // scripts/mariadb-install-ini enciphers the password with openssl, outside our code.
    const std::string command = std::string(HZN_SOURCE_DIR "/scripts/mariadb-install-ini ") + HZN_BINARY_DIR +
                                "/test-servers/mariadb/server.env";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[512];
    // fread returns 0 at the end of the output, which ends the loop. The text is gathered in
    // pieces of up to 512 bytes.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    // pclose waits for the script and gives its exit status. On failure the collected output is
    // shown with the assertion.
    ASSERT_EQ(pclose(pipe), 0) << text;
    core::IniFile ini;
    ini.parse(text);
    const core::InstallSettings settings(ini);
    // The stored text must differ from the plain password. Deciphering returns its input when it
    // fails, so an unenciphered password would pass the rest of the test without proving anything.
    ASSERT_NE(settings.get(core::installkey::MAIN_DB_PASSWORD), m_env.password);

    auto tables = std::make_unique<core::SharedTables>(); // megabytes: not on the stack
    core::SetStartupParams(settings, tables->StartupParams);
    // The fake clock stands in for the pauses between attempts, and it is declared before dm so
    // that it outlives it.
    testsupport::FakeClock noPause;
    storage::TdmMySQLQY dm(*tables, settings);
    dm.setClock(noPause);
    dm.OpenConnections();
    for (storage::DbConnection *c : {&dm.ConnMain, &dm.ConnCtrl, &dm.ConnTimer, &dm.conConnHttp, &dm.UniConnCloud})
        EXPECT_TRUE(c->isOpen()) << c->name();
    EXPECT_EQ(dm.DecodeDBPassword(settings.get(core::installkey::MAIN_DB_PASSWORD)), m_env.password);
}

// Keeps the reports in the order they arrive, with caption and text under the same index.
class RecordingReporter : public storage::IFatalErrorReporter
{
public:
    void reportFatalError(const std::string &caption, const std::string &text) override
    {
        captions.push_back(caption);
        texts.push_back(text);
    }
    std::vector<std::string> captions;
    std::vector<std::string> texts;
};

// A refused connection is logged and tried again, but an exception from the pause is not part of
// an attempt. It leaves the retry loop and reaches the reporter once, with the exception's text at
// the end of the message.
TEST_F(DbConnectionsTest, FailureEscapingTheAttemptsIsReportedAsFatal)
{
    testsupport::FakeClock broken;
    broken.onPause = [](std::chrono::milliseconds) { throw std::runtime_error("clock broke"); };
    auto centre = makeCentre(9010, 1);
    RecordingReporter reporter;
    centre->dm->setFatalErrorReporter(&reporter);
    centre->dm->setClock(broken);
    centre->dm->ConnectDatabase(centre->dm->UniConnCloud, "cloud");
    ASSERT_EQ(reporter.texts.size(), 1u);
    EXPECT_EQ(reporter.captions[0], "Question");
    // Names the main database also in the cloud mode.
    EXPECT_EQ(reporter.texts[0], "Can not connect to database. Please check your ODBC Setting of " + m_env.host + "." +
                                     m_env.name +
                                     "\r\nIf you using a network database, please check network connection "
                                     "ready or not.\r\nError message:\r\nclock broke");
    EXPECT_FALSE(centre->dm->UniConnCloud.isOpen());
}

} // namespace
