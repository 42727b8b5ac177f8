// Helpers of the storage integration tests.
#include "storage_it_fixture.h"

#include <algorithm>

#include "core/startup_params.h"

namespace storagetest {

// The lines sit behind a shared_ptr because the logger's callback needs the vector as well as this
// object.
LogCapture::LogCapture() : m_lines(std::make_shared<std::vector<std::string>>())
{
    // The callback captures its own copy of the pointer and not this, so the vector lives as long
    // as the logger keeps the callback.
    auto lines = m_lines;
    m_handle = core::logger().subscribe([lines](const core::LogLine &line) { lines->push_back(line.text); });
}

LogCapture::~LogCapture()
{
    core::logger().unsubscribe(m_handle);
}

std::vector<std::string> LogCapture::texts() const
{
    return *m_lines;
}

std::vector<std::string> LogCapture::startingWith(const std::string &prefix) const
{
    std::vector<std::string> found;
    for (const std::string &text : *m_lines) {
        // rfind with start 0 tries position 0 only, which makes it a prefix test; an empty prefix
        // matches every line.
        if (text.rfind(prefix, 0) == 0)
            found.push_back(text);
    }
    return found;
}

bool LogCapture::contains(const std::string &fragment) const
{
    // Gives false when nothing was logged, even for an empty fragment.
    return std::any_of(m_lines->begin(), m_lines->end(),
                       [&](const std::string &text) { return text.find(fragment) != std::string::npos; });
}

void StorageDbTest::SetUp()
{
    const auto env = testsupport::loadDbEnv(HZN_BINARY_DIR "/test-servers/mariadb/server.env");
    // A failure returns from SetUp with m_admin still null. GoogleTest then skips the test body
    // but still calls TearDown, which is why that checks the pointer.
    ASSERT_TRUE(env.has_value()) << "no test server facts; run the suite through ctest (fixture mariadb)";
    m_env = *env;
    m_admin = std::make_unique<storage::DbConnection>("admin");
    storage::DbConnectParams params;
    params.host = m_env.host;
    params.port = m_env.port;
    params.user = m_env.user;
    params.password = m_env.password;
    params.database = m_env.name;
    m_admin->setParams(params);
    m_admin->open();
}

void StorageDbTest::TearDown()
{
    if (m_admin && m_admin->isOpen()) {
        // Only system_params is cleaned here, and only for ids passed to useOrgIds. A derived
        // fixture must remove its rows in other tables before it calls this TearDown.
        for (const int orgId : m_orgIds)
            exec("DELETE FROM system_params WHERE org_id = ?", {orgId});
    }
}

// The id depends on the suite and test name alone, so a rerun gets the same id and useOrgIds can
// clear what an aborted run left. It needs a running test, since current_test_info() is null
// outside one.
int StorageDbTest::testOrgId()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : name) {
        // Without the cast, a signed char above 0x7F would be sign-extended and change the upper
        // bits of the hash as well.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    // The remainder is taken before the cast, so the largest id is 1000000 + 1999999 * 1000 =
    // 2000999000, and its 999 followers still fit in a 32-bit int.
    return 1000000 + static_cast<int>(hash % 2000000u) * 1000;
}

void StorageDbTest::useOrgIds(std::initializer_list<int> orgIds)
{
    for (const int orgId : orgIds) {
        // Registered before the first delete, so that TearDown knows the id even if that statement
        // fails.
        m_orgIds.push_back(orgId);
        exec("DELETE FROM system_params WHERE org_id = ?", {orgId});
    }
}

std::unique_ptr<Centre> StorageDbTest::makeCentre(int orgId, int devId, const std::string &hostId,
                                                  const std::string &extraIni)
{
    auto centre = std::make_unique<Centre>();
    centre->tables = std::make_unique<core::SharedTables>();
    core::SharedTables &tables = *centre->tables;
    tables.ShopConfigTable[0].OrgId = orgId;
    tables.ShopConfigTable[0].DevId = devId;
    tables.ShopConfigTable[0].ShopCode = "SC" + std::to_string(orgId);
    tables.ShopConfigTable[0].ShopName = "店" + std::to_string(orgId);
    tables.CtrlHostId = hostId;

    core::StartupParamTexts &startup = tables.StartupParams;
    startup[core::StartupParam::Server] = m_env.host;
    startup[core::StartupParam::Port] = std::to_string(m_env.port);
    startup[core::StartupParam::Database] = m_env.name;
    startup[core::StartupParam::UserName] = m_env.user;
    // The key text and the enciphered password must come from the same key, or the password could
    // not be recovered from them.
    startup[core::StartupParam::KeyText] = core::makeInstallKeyText(INSTALL_KEY_HEX);
    startup[core::StartupParam::EncipheredPassword] = core::encipherInstallPassword(m_env.password, INSTALL_KEY_HEX);

    core::IniFile ini;
    // extraIni starts on a line of its own but still inside [CloudPrintDatabase], so settings for
    // another section must bring their own section header.
    ini.parse("[CloudPrintDatabase]\nServer=" + m_env.host + "\nPort=" + std::to_string(m_env.port) +
              "\nPassword=" + m_env.printPassword + "\n" + extraIni);
    centre->dm = std::make_unique<storage::TdmMySQLQY>(tables, core::InstallSettings(ini));
    // The plain pointer stays valid after the return, because only the unique_ptr moves and the
    // Centre stays where it is on the heap.
    Centre *raw = centre.get();
    centre->clock.onPause = [raw](std::chrono::milliseconds d) { raw->pauses.push_back(d); };
    centre->dm->setClock(centre->clock);
    return centre;
}

std::unique_ptr<Centre> StorageDbTest::openCentre(int orgId, int devId, const std::string &hostId,
                                                  const std::string &extraIni)
{
    auto centre = makeCentre(orgId, devId, hostId, extraIni);
    centre->dm->OpenConnections();
    // A non-fatal check: the caller gets its centre even when the connection did not open.
    EXPECT_TRUE(centre->dm->ConnMain.isOpen());
    return centre;
}

storage::DbResult StorageDbTest::query(const std::string &sql, const std::vector<storage::DbValue> &params)
{
    storage::DbQuery q(*m_admin);
    return q.open(sql, params);
}

uint64_t StorageDbTest::exec(const std::string &sql, const std::vector<storage::DbValue> &params)
{
    storage::DbQuery q(*m_admin);
    return q.exec(sql, params);
}

storage::DbRow StorageDbTest::paramRow(const std::string &name, int orgId)
{
    // Both extra columns are in seconds by the server's clock: expires_in is positive for a
    // value_date still to come, updated_ago for an update in the past.
    const storage::DbResult rows = query("SELECT *, TIMESTAMPDIFF(SECOND, NOW(), value_date) AS expires_in, "
                                         "TIMESTAMPDIFF(SECOND, updated_at, NOW()) AS updated_ago "
                                         "FROM system_params WHERE param_name = ? AND org_id = ?",
                                         {name, orgId});
    if (rows.empty()) {
        // ASSERT macros need a void function, so the failure is recorded here and the caller goes
        // on with a row that has no columns.
        ADD_FAILURE() << "no system_params row " << name << "/" << orgId;
        return storage::DbRow(std::make_shared<const storage::DbColumns>(std::vector<std::string>()), {});
    }
    return rows[0];
}

bool StorageDbTest::hasParamRow(const std::string &name, int orgId)
{
    return !query("SELECT 1 FROM system_params WHERE param_name = ? AND org_id = ?", {name, orgId}).empty();
}

} // namespace storagetest
