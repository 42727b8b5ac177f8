// Helpers of the storage integration tests: a centre (SharedTables + TdmMySQLQY) wired
// to the test MariaDB of the "mariadb" fixture, an admin connection for setting up and
// reading rows, and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/shared_tables.h"
#include "storage/db_connection.h"
#include "storage/db_query.h"
#include "storage/dm_mysql_qy.h"
#include "support/db_env.h"
#include "support/test_support.h"

namespace storagetest {

// The key with which the tests encipher the main password (StartupParams).
constexpr const char *INSTALL_KEY_HEX = "0123456789ABCDEFFEDCBA9876543210";

// Collects the text of every log line while alive.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> texts() const;
    // Lines that begin with prefix.
    std::vector<std::string> startingWith(const std::string &prefix) const;
    bool contains(const std::string &fragment) const;

private:
    int m_handle = 0;
    std::shared_ptr<std::vector<std::string>> m_lines;
};

struct Centre
{
    testsupport::FakeClock clock; // records the pauses; outlives dm
    std::unique_ptr<core::SharedTables> tables;
    std::unique_ptr<storage::TdmMySQLQY> dm;
    std::vector<std::chrono::milliseconds> pauses;
};

class StorageDbTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A centre for shop slot 0 = (orgId, devId) on host hostId, not yet connected; its
    // pauses are recorded, not slept. extraIni is appended to the installation settings.
    std::unique_ptr<Centre> makeCentre(int orgId, int devId, const std::string &hostId = "PC-A",
                                       const std::string &extraIni = std::string());
    // OpenConnections and a check that the main connection opened.
    std::unique_ptr<Centre> openCentre(int orgId, int devId, const std::string &hostId = "PC-A",
                                       const std::string &extraIni = std::string());

    // Statements on the admin connection (vkctrl on the shop database).
    storage::DbResult query(const std::string &sql, const std::vector<storage::DbValue> &params = {});
    uint64_t exec(const std::string &sql, const std::vector<storage::DbValue> &params = {});
    // The system_params row of (name, orgId); fails the test when missing.
    storage::DbRow paramRow(const std::string &name, int orgId);
    bool hasParamRow(const std::string &name, int orgId);

    // An org id of this test's own, so that tests running in parallel (ctest -j) never
    // share rows: 1,000,000 + 1000 * (hash of the test's name mod 2,000,000). The test may
    // use the 1000 ids from there on.
    static int testOrgId();

    // Removes every system_params row of these org ids now and at the end of the test.
    void useOrgIds(std::initializer_list<int> orgIds);

    testsupport::DbEnv m_env;
    std::unique_ptr<storage::DbConnection> m_admin;
    std::vector<int> m_orgIds;
};

} // namespace storagetest
