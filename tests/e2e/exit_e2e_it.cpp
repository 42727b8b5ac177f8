// How the real HznCtrl ends and refuses, end to end: SIGTERM takes the orderly exit (the
// settings file saved, the run lease released), so a restart at once serves; a second
// centre on the same computer is refused, says so on standard error, and a "close" sent
// to it leaves the first one's lease alone; a second copy of the same program says so on
// standard error before its box; the centre runs with its soft descriptor limit raised to
// the hard one.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "e2e_rig.h"

namespace {

using namespace e2etest;

std::string hostName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

std::string hostOf(const std::string &holder)
{
    return holder.substr(0, holder.find('#'));
}

// "Max open files" soft and hard limits of a process, as /proc shows them.
std::pair<std::string, std::string> openFileLimits(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) != 0)
            continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft;
        std::string hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

class CentreExit : public CentreTest
{
protected:
    // The centre starts under a lowered soft limit (as a desktop session's 1024 would be).
    void SetUp() override
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlimit saved = limit;
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 512)
            limit.rlim_cur = 512;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        CentreTest::SetUp();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }

    std::map<std::string, std::string> childEnv(const std::filesystem::path &runDir) const
    {
        std::filesystem::create_directories(runDir);
        std::filesystem::permissions(runDir, std::filesystem::perms::owner_all);
        return {{"QT_QPA_PLATFORM", "offscreen"},
                {"LANG", "C.UTF-8"},
                {"XDG_RUNTIME_DIR", runDir.string()},
                {"XDG_CONFIG_HOME", (m_dir.path() / "config").string()}};
    }

    std::filesystem::path binary() const { return m_dir.path() / "bin" / "HznCtrl"; }

    bool waitForLease()
    {
        return waitUntil([this] { return !leaseHolder().empty() || !m_centre.running(); }, START_TIMEOUT) &&
               !leaseHolder().empty();
    }

    static bool outputHas(const std::filesystem::path &file, const std::string &text)
    {
        return readFile(file).find(text) != std::string::npos;
    }
};

TEST_F(CentreExit, SigtermExitsInOrderAndARestartServesAtOnce)
{
    ASSERT_TRUE(waitForLease()) << "the centre never took its lease";
    const auto [soft, hard] = openFileLimits(m_centre.pid());
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard);
    EXPECT_NE(soft, "512");
    EXPECT_FALSE(outputHas(m_dir.path() / "bin" / "HznCtrl.ini", "[Regional]")); // not saved yet

    ASSERT_EQ(::kill(m_centre.pid(), SIGTERM), 0);
    EXPECT_EQ(m_centre.waitExit(20s), std::optional<int>(0));
    EXPECT_EQ(leaseHolder(), "") << "the lease was not released";
    EXPECT_TRUE(outputHas(m_dir.path() / "bin" / "HznCtrl.ini", "[Regional]")) << "the settings were not saved";
    EXPECT_TRUE(outputHas(outputFile(), "Signal 15: the centre exits"));
    EXPECT_TRUE(outputHas(outputFile(), "Exited"));
    EXPECT_FALSE(outputHas(outputFile(), "is not available yet")) << "every operation the centre calls is wired";

    // A restart within the lease's minute is not refused: it serves the GPRS port.
    const std::filesystem::path again = m_dir.path() / "again.out";
    CentreProcess restarted;
    ASSERT_TRUE(restarted.start(binary(), m_dir.path(), childEnv(m_dir.path() / "run"), again));
    ASSERT_TRUE(waitUntil([&] { return !leaseHolder().empty() || !restarted.running(); }, START_TIMEOUT));
    EXPECT_EQ(hostOf(leaseHolder()), hostName());
    TcpClient device;
    EXPECT_TRUE(waitUntil([&] { return device.connectTo(m_gprsPort); }, START_TIMEOUT));
    EXPECT_FALSE(outputHas(again, "智能设备控制中心已运行在计算机"));
    restarted.stop();
    if (HasFailure())
        std::cerr << "---- restarted centre ----\n" << readFile(again) << "--------------------------\n";
}

TEST_F(CentreExit, SecondCentreOnTheSameComputerIsRefusedAndItsCloseKeepsTheLease)
{
    ASSERT_TRUE(waitForLease()) << "the centre never took its lease";
    const std::string holder = leaseHolder();

    // Another instance beside it (its own lock and control socket), on the same database.
    const std::filesystem::path secondOut = m_dir.path() / "second.out";
    const std::filesystem::path secondRun = m_dir.path() / "run2";
    CentreProcess second;
    ASSERT_TRUE(second.start(binary(), m_dir.path(), childEnv(secondRun), secondOut));
    const std::string refusal = "智能设备控制中心已运行在计算机[" + hostName() + "]";
    EXPECT_TRUE(waitUntil([&] { return outputHas(secondOut, refusal) || !second.running(); }, START_TIMEOUT));
    EXPECT_TRUE(outputHas(secondOut, refusal)) << readFile(secondOut);

    // "close" to the refused one: it ends, and the first one's lease stays.
    EXPECT_EQ(sendControlCommand(secondRun / "HznCtrl.ctl", "close"), "ok");
    EXPECT_TRUE(second.waitExit(20s).has_value());
    EXPECT_EQ(leaseHolder(), holder);
    EXPECT_TRUE(m_centre.running());

    // A copy started with the first one's lock is refused before anything else, and says so
    // on standard error before its (here invisible) box.
    const std::filesystem::path thirdOut = m_dir.path() / "third.out";
    CentreProcess third;
    ASSERT_TRUE(third.start(binary(), m_dir.path(), childEnv(m_dir.path() / "run"), thirdOut));
    const std::string guard = "程序 HznCtrl 正在运行中, 只能运行一个实例! ";
    EXPECT_TRUE(waitUntil([&] { return outputHas(thirdOut, guard); }, 20s)) << readFile(thirdOut);
    third.stop();
    EXPECT_EQ(leaseHolder(), holder);
}

} // namespace
