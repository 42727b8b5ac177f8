// The window-thread stall probe: a thread held up between two of its timer firings shows as
// lateness in the summary, the histogram, the worst list, the per-second lines and the
// report file; nothing is measured when the environment does not ask for it.
#include "shell/stall_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "shell_fakes.h"
#include "support/qt_wait.h"

namespace {

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StallProbe, ABlockedThreadShowsAsLatenessInEveryFigureAndTheReport)
{
    const std::filesystem::path report =
        std::filesystem::temp_directory_path() / ("stall_probe_" + std::to_string(::getpid()) + ".txt");
    std::filesystem::remove(report);
    shelltest::testApplication();
    {
        shell::StallProbe probe(report.string(), 5);
        testsupport::waitFor([&probe] { return probe.figures().samples >= 3; });
        std::this_thread::sleep_for(std::chrono::milliseconds(120)); // the window thread held up
        testsupport::waitFor([&probe] { return probe.figures().maxLateUs >= 100000; });

        const shell::StallProbe::Figures &f = probe.figures();
        EXPECT_GE(f.maxLateUs, 100000);
        EXPECT_LT(f.maxLateUs, 2000000);
        EXPECT_GE(f.over50Ms, 1u);
        EXPECT_EQ(std::accumulate(f.buckets.begin(), f.buckets.end(), uint64_t{0}), f.samples);
        EXPECT_GE(f.buckets[7], 1u) << "the 100..200 ms bucket";
        ASSERT_FALSE(f.worst.empty());
        EXPECT_EQ(f.worst.front().lateUs, f.maxLateUs);
        ASSERT_FALSE(f.perSecond.empty());
        int64_t perSecondMax = 0;
        for (const auto &row : f.perSecond)
            perSecondMax = std::max(perSecondMax, row.maxLateUs);
        EXPECT_EQ(perSecondMax, f.maxLateUs);
        EXPECT_EQ(f.maxLockWaitUs, 0) << "no lock watched";
    }
    const std::string text = readFile(report);
    EXPECT_EQ(text.rfind("stall probe: interval 5 ms, ", 0), 0u) << text;
    EXPECT_NE(text.find("late 100..200 ms: "), std::string::npos) << text;
    EXPECT_NE(text.find("\nworst 1"), std::string::npos) << text;
    EXPECT_NE(text.find("\nsecond "), std::string::npos) << text;
    std::filesystem::remove(report);
}

// A wait of the window thread for the shared lock while another thread holds it shows in the
// lock figures; the window thread's own (recursive) holds and other threads' waits do not.
TEST(StallProbe, WindowThreadWaitsForTheSharedLockAreMeasured)
{
    shelltest::testApplication();
    core::DataLock lock;
    shell::StallProbe probe(std::filesystem::temp_directory_path() / "stall_probe_lock.txt", 5);
    probe.watchLock(lock);
    {
        std::lock_guard<core::DataLock> outer(lock);
        std::lock_guard<core::DataLock> inner(lock);
    }
    std::promise<void> held, release;
    std::thread holder([&] {
        std::lock_guard<core::DataLock> hold(lock);
        held.set_value();
        release.get_future().wait_for(std::chrono::milliseconds(80));
    });
    held.get_future().wait();
    {
        std::lock_guard<core::DataLock> waited(lock); // about 80 ms
    }
    holder.join();
    std::thread other([&lock] { std::lock_guard<core::DataLock> plain(lock); });
    other.join();
    testsupport::waitFor([&probe] { return probe.figures().maxLockWaitUs > 0; });
    EXPECT_GE(probe.figures().maxLockWaitUs, 60000);
    EXPECT_LT(probe.figures().maxLockWaitUs, 2000000);
    int64_t perSecond = 0;
    for (const auto &row : probe.figures().perSecond)
        perSecond = std::max(perSecond, row.maxLockWaitUs);
    EXPECT_EQ(perSecond, probe.figures().maxLockWaitUs);
    EXPECT_NE(probe.reportText().find(" lock "), std::string::npos);
    std::filesystem::remove(std::filesystem::temp_directory_path() / "stall_probe_lock.txt");
}

TEST(StallProbe, OnlyTheEnvironmentSwitchesItOn)
{
    shelltest::testApplication();
    ::unsetenv("HZN_STALL_PROBE");
    EXPECT_EQ(shell::StallProbe::fromEnvironment(), nullptr);
    ::setenv("HZN_STALL_PROBE", "", 1);
    EXPECT_EQ(shell::StallProbe::fromEnvironment(), nullptr);
    const std::filesystem::path report =
        std::filesystem::temp_directory_path() / ("stall_probe_env_" + std::to_string(::getpid()) + ".txt");
    ::setenv("HZN_STALL_PROBE", report.c_str(), 1);
    EXPECT_NE(shell::StallProbe::fromEnvironment(), nullptr);
    ::unsetenv("HZN_STALL_PROBE");
    EXPECT_TRUE(std::filesystem::exists(report)); // written when it ended
    std::filesystem::remove(report);
}

} // namespace
