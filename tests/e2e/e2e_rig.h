// The rig of the end-to-end suites: V2 frames built by the wire rules (zlib's CRC-32), and
// CentreTest, a fixture that starts the real HznCtrl from a private folder against the test
// MariaDB and an in-process cloud stand-in, logged in by itself and with free loopback ports.
// Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "centre_process.h"
#include "cloudsim/cloud_sim.h"
#include "storage/db_connection.h"
#include "support/db_env.h"
#include "support/test_support.h"

namespace e2etest {

using namespace std::chrono_literals;

// The demo shop of db/seed.sql and tools/cloudsim/fixture.json, and its first reader
// (R001, reader_sn 1A2B3C01, ctrl_type T).
constexpr int SHOP_ORG_ID = 1001;
constexpr uint32_t DEVICE_SN = 0x1A2B3C01;
// The cloud's member card of the fixture (coin 100, bonus 5, ticket 200).
constexpr const char *MEMBER_CARD = "1000000001";
constexpr const char *HOST_ID = "e2e0c0de00000000000000000000a001";
// Where the centre waits: the auto-login counts down 3 s, then step 50 comes 2.1 s later.
constexpr auto START_TIMEOUT = 60s;
constexpr auto REPLY_TIMEOUT = 10s;

std::filesystem::path dbEnvFile();
void writeFile(const std::filesystem::path &path, const std::string &text);
std::string readFile(const std::filesystem::path &path);
// Asks done every 100 ms until it holds (true) or the time-out has passed (false).
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

// ---- frames ----------------------------------------------------------------------------------

using Frame = std::vector<uint8_t>;

// CRC-32 of bytes 0..59 into 60..63, big-endian.
void stampCrc(Frame &frame);
void putBe32(Frame &frame, size_t at, uint32_t value);
void putLe(Frame &frame, size_t at, size_t bytes, int64_t value);
// A device's request to the centre (id 00000001): reply flag set in byte 17, sync EC EC,
// bytes 29..59 filled with A0, A1, ...; no CRC yet.
Frame deviceRequest(uint8_t seq, uint8_t command, uint8_t sub, uint32_t deviceSn = DEVICE_SN);
// The reply head of a request: the two ids exchanged, bit 0 of byte 17 cleared.
Frame replyHead(const Frame &request);
std::string wire(const Frame &frame);
std::string hexOf(const std::string &bytes);

// ---- the centre under test -------------------------------------------------------------------

class CentreTest : public ::testing::Test
{
protected:
    ~CentreTest() override;
    void SetUp() override;
    void TearDown() override;

    // Hooks for suites: change the stand-in's fixture before it starts, and add lines to
    // HznCtrl.ini (whole sections) after the rig's own.
    virtual void adjustFixture(cloudsim::Fixture &) {}
    virtual std::string extraSettings() { return {}; }
    // Rows a suite needs before the centre loads its devices (m_admin is open).
    virtual void prepareDatabase() {}
    // The remembered login's user (UTF-8; the settings file holds it in code page 936).
    virtual std::string loginUserName() { return "admin"; }
    // The remembered password as the settings file holds it; not protected, it reads as the
    // hex of its own bytes (code page 936): "123456".
    virtual std::string loginPasswordHex() { return "313233343536"; }
    // Lines added to HznCtrl.install.ini (whole sections), and whether the cloud link runs.
    virtual std::string extraInstallation() { return {}; }
    virtual bool enableCloud() { return false; }

    static std::string testName();
    void openAdmin(const testsupport::DbEnv &env);
    void dropLease();
    std::string leaseHolder();
    void writeInstallation();
    void writeSettings();
    std::filesystem::path outputFile() const { return m_dir.path() / "centre.out"; }
    std::filesystem::path controlSocket() const { return m_dir.path() / "run" / "HznCtrl.ctl"; }

    // Connects to the GPRS port once it accepts; false when the centre ended or time ran out.
    bool connectGprs(TcpClient &client);
    // The stand-in's requests of one command and v_trans_sort.
    std::vector<cloudsim::RecordedRequest> requestsOf(const std::string &command, const std::string &transSort);

    testsupport::TempDir m_dir;
    // The facts of this case's own shop database (a copy of the seeded one), and its name.
    std::filesystem::path m_dbEnvFile;
    std::string m_dbCopy;
    std::unique_ptr<storage::DbConnection> m_admin;
    std::unique_ptr<cloudsim::CloudSim> m_cloud;
    std::string m_loginSignKey;
    int m_devId = 0;
    std::string m_leaseName;
    // Ports of the centre's servers: controller, GPRS, seller, ticket, MQTT broker.
    uint16_t m_tcpPort = 0;
    uint16_t m_gprsPort = 0;
    uint16_t m_mqttPort = 0;
    uint16_t m_sellPort = 0;
    uint16_t m_ticketPort = 0;
    CentreProcess m_centre;
};

} // namespace e2etest
