// The end-to-end rig: frames by the wire rules and the CentreTest fixture.
#include "e2e_rig.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "lang/codepage.h"
#include "storage/db_query.h"

namespace e2etest {

std::filesystem::path dbEnvFile()
{
    if (const char *file = std::getenv("HZN_DB_ENV_FILE"); file != nullptr && *file != '\0')
        return file;
    // This suite's own database on the fixture's server (see testsupport::loadDbEnv).
    const std::filesystem::path dir = HZN_BINARY_DIR "/test-servers/mariadb";
    const std::filesystem::path own = dir / (std::string(program_invocation_short_name) + ".env");
    return std::filesystem::exists(own) ? own : dir / "server.env";
}

void writeFile(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// ---- frames, by the wire rules and zlib's CRC-32 ------------------------------------------

using Frame = std::vector<uint8_t>;

void stampCrc(Frame &frame)
{
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), frame.data(), 60);
    for (int i = 0; i < 4; ++i)
        frame[60 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

void putBe32(Frame &frame, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        frame[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void putLe(Frame &frame, size_t at, size_t bytes, int64_t value)
{
    for (size_t i = 0; i < bytes; ++i)
        frame[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// A device's request to the centre (id 00000001): reply flag set in byte 17, sync EC EC.
Frame deviceRequest(uint8_t seq, uint8_t command, uint8_t sub, uint32_t deviceSn)
{
    Frame frame(64, 0);
    frame[0] = frame[1] = 0xEC;
    frame[2] = 0x40;
    frame[3] = seq;
    putBe32(frame, 4, 0x00000001);
    putBe32(frame, 8, deviceSn);
    frame[17] = 0x03;
    frame[21] = 0x01; // device type
    putLe(frame, 23, 3, 0x000102 + seq);
    frame[26] = command;
    frame[27] = sub;
    for (size_t i = 29; i < 60; ++i)
        frame[i] = static_cast<uint8_t>(0xA0 + i - 29);
    return frame;
}

// The reply head of a request: the two ids exchanged, bit 0 of byte 17 cleared.
Frame replyHead(const Frame &request)
{
    Frame reply = request;
    for (size_t i = 0; i < 4; ++i)
        std::swap(reply[4 + i], reply[8 + i]);
    reply[17] &= 0xFE;
    return reply;
}

std::string wire(const Frame &frame)
{
    return std::string(frame.begin(), frame.end());
}

std::string hexOf(const std::string &bytes)
{
    return testsupport::toSpacedHex(bytes);
}

// ---- the centre under test -------------------------------------------------------------------

void CentreTest::SetUp()
{
    // A shop database of this case's own, so that the cases of a suite run side by side.
    m_dbCopy = "e2e_" + std::to_string(std::hash<std::string>{}(testName()));
    const auto copy = e2etest::commandOutput("sh '" HZN_SOURCE_DIR "/scripts/mariadb-shop-db' '" +
                                             dbEnvFile().string() + "' " + m_dbCopy);
    ASSERT_TRUE(copy.has_value()) << "no shop database; run the suite through ctest (fixture mariadb)";
    m_dbEnvFile = m_dir.path() / "db.env";
    writeFile(m_dbEnvFile, *copy);
    const auto env = testsupport::loadDbEnvFile(m_dbEnvFile);
    ASSERT_TRUE(env.has_value()) << *copy;
    openAdmin(*env);
    ASSERT_NO_FATAL_FAILURE(prepareDatabase());

    // A device id of this test's own: the run lease is per shop and device id, so
    // centres of tests that run at once never refuse each other.
    m_devId = 7000 + static_cast<int>(std::hash<std::string>{}(testName()) % 1000);
    m_leaseName = "DevCtrlRunning" + std::to_string(m_devId);
    dropLease();

    cloudsim::Fixture fixture = cloudsim::Fixture::fromFile(CLOUDSIM_FIXTURE);
    for (cloudsim::SimShop &shop : fixture.shops)
        if (shop.orgId == SHOP_ORG_ID)
            shop.devId = m_devId;
    fixture.raw["login_hosts"] = nlohmann::json::array({{{"host_id", HOST_ID}, {"org_id", SHOP_ORG_ID}}});
    adjustFixture(fixture);
    m_loginSignKey = fixture.loginSignKey;
    m_cloud = std::make_unique<cloudsim::CloudSim>(std::move(fixture));
    ASSERT_GT(m_cloud->start(), 0);

    ASSERT_NO_FATAL_FAILURE(writeInstallation());
    ASSERT_NO_FATAL_FAILURE(writeSettings());
    const std::filesystem::path binary = m_dir.path() / "bin" / "HznCtrl";
    std::filesystem::copy_file(HZN_CTRL_BINARY, binary);
    std::filesystem::create_directories(m_dir.path() / "run");
    std::filesystem::permissions(m_dir.path() / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(m_dir.path() / "config");
    const std::map<std::string, std::string> childEnv{
        {"QT_QPA_PLATFORM", "offscreen"},
        {"LANG", "C.UTF-8"},
        {"XDG_RUNTIME_DIR", (m_dir.path() / "run").string()},    // instance lock and control socket
        {"XDG_CONFIG_HOME", (m_dir.path() / "config").string()}, // the login password's key
    };
    ASSERT_TRUE(m_centre.start(binary, m_dir.path(), childEnv, outputFile()));
}

void CentreTest::TearDown()
{
    m_centre.stop();
    if (HasFailure())
        std::cerr << "---- centre output ----\n" << readFile(outputFile()) << "-----------------------\n";
    dropLease();
}

// After the suites' own TearDown, which may still clean up in the database.
CentreTest::~CentreTest()
{
    m_admin.reset();
    if (!m_dbCopy.empty())
        e2etest::commandOutput("sh '" HZN_SOURCE_DIR "/scripts/mariadb-shop-db' --drop '" + dbEnvFile().string() +
                               "' " + m_dbCopy);
}

std::string CentreTest::testName()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

void CentreTest::openAdmin(const testsupport::DbEnv &env)
{
    storage::DbConnectParams params;
    params.host = env.host;
    params.port = env.port;
    params.user = env.user;
    params.password = env.password;
    params.database = env.name;
    m_admin = std::make_unique<storage::DbConnection>("admin");
    m_admin->setParams(params);
    m_admin->open();
}

void CentreTest::dropLease()
{
    if (m_admin && m_admin->isOpen())
        storage::DbQuery(*m_admin).exec("DELETE FROM system_params WHERE param_name = ? AND org_id = ?",
                                        {m_leaseName, SHOP_ORG_ID});
}

std::string CentreTest::leaseHolder()
{
    const storage::DbResult rows = storage::DbQuery(*m_admin).open(
        "SELECT value_string FROM system_params WHERE param_name = ? AND org_id = ? AND value_date > NOW()",
        {m_leaseName, SHOP_ORG_ID});
    return rows.empty() ? std::string() : rows[0]["value_string"].toText();
}

// The database sections the installation's way (scripts/mariadb-install-ini), the
// stand-in as the cloud, and a fixed host ID that the stand-in binds to the shop.
void CentreTest::writeInstallation()
{
    const auto database =
        e2etest::commandOutput("sh '" HZN_SOURCE_DIR "/scripts/mariadb-install-ini' '" + m_dbEnvFile.string() + "'");
    ASSERT_TRUE(database.has_value());
    std::filesystem::create_directories(m_dir.path() / "bin");
    std::string text = *database + "\n[Cloud]\nApiHost=" + m_cloud->baseUrl() + "\n";
    const std::string cloudHost = m_cloud->baseUrl();
    text += "OrderApiHost=" + cloudHost + "\nTicketApiHost=" + cloudHost + "\nTestApiHost=" + cloudHost + "\n";
    text += "DeviceApiHost=" + cloudHost + "\n";
    text += "LoginSignKey=" + m_loginSignKey + "\n\n[Host]\nHostId=" + HOST_ID + "\n";
    const std::string extra = extraInstallation();
    // The terminal HTTP server on a loopback port of this case's own, never its default port,
    // unless the suite places it.
    if (extra.find("[TerminalHttp]") == std::string::npos) {
        const uint16_t httpPort = e2etest::freeLoopbackPorts(1).at(0);
        ASSERT_NE(httpPort, 0);
        text += "\n[TerminalHttp]\nAddress=127.0.0.1\nPort=" + std::to_string(httpPort) + "\n";
    }
    text += extra;
    writeFile(m_dir.path() / "bin" / "HznCtrl.install.ini", text);
}

// Free ports for every server of the centre, the cloud link off, and the remembered
// login with the countdown on. A password that is not protected reads as its bytes in hex.
void CentreTest::writeSettings()
{
    const std::vector<uint16_t> ports = e2etest::freeLoopbackPorts(5);
    ASSERT_EQ(std::count(ports.begin(), ports.end(), 0), 0);
    m_tcpPort = ports[0];
    m_gprsPort = ports[1];
    m_mqttPort = ports[4];
    m_sellPort = ports[2];
    m_ticketPort = ports[3];
    const auto port = [&ports](size_t i) { return std::to_string(ports[i]); };
    std::string text = std::string("[SystemParam]\nEnableCloud=") + (enableCloud() ? "1" : "0") + "\n\n[NetworkTCP]\n";
    text += "SocketTcpPort=" + port(0) + "\nSocketGprsPort=" + port(1) + "\n";
    text += "SocketSellPort=" + port(2) + "\nSocketTicketPort=" + port(3) + "\n\n";
    text += "[SERVER]\nPort=" + port(4) + "\n\n[CLIENT]\nPort=" + port(4) + "\n\n";
    text += "[LoginFrom]\nAutoLogin=1\nUserName=" + lang::utf8ToGbk(loginUserName()) +
            "\nPassword=" + loginPasswordHex() + "\nShop_id=1001\nShop_no=HZ010001\n";
    text += extraSettings();
    writeFile(m_dir.path() / "bin" / "HznCtrl.ini", text);
}

// Connects to the GPRS port once it accepts; false when the centre ended or time ran out.
bool CentreTest::connectGprs(TcpClient &client)
{
    const auto deadline = e2etest::Clock::now() + START_TIMEOUT;
    while (e2etest::Clock::now() < deadline) {
        if (!m_centre.running())
            return false;
        if (client.connectTo(m_gprsPort))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The stand-in's DevCtrlAPI/dev_interface requests of one v_trans_sort.
std::vector<cloudsim::RecordedRequest> CentreTest::requestsOf(const std::string &command, const std::string &transSort)
{
    std::vector<cloudsim::RecordedRequest> found;
    for (const cloudsim::RecordedRequest &r : m_cloud->requests()) {
        const auto inner = nlohmann::json::parse(r.innerText, nullptr, false);
        if (r.command == command && inner.is_object() && inner.value("v_trans_sort", "") == transSort)
            found.push_back(r);
    }
    return found;
}

} // namespace e2etest
