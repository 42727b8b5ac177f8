// The automatic restart of the real HznCtrl, end to end: with a short period from the
// installation settings the centre stops, releases its lease and runs its restart script;
// the script ends this centre only (a bystander process of the same file name lives on),
// starts it again from the same folder, and the new centre logs in, takes its lease with a
// new instance id and answers a GPRS device.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "e2e_rig.h"

namespace {

using namespace e2etest;

class CentreRestart : public CentreTest
{
protected:
    std::string extraInstallation() override { return "\n[AutoRestart]\nPeriodSeconds=20\nCheckSeconds=2\n"; }
};

TEST_F(CentreRestart, TheCentreRestartsItselfTakesItsLeaseAndAnswersDevices)
{
    ASSERT_TRUE(waitUntil([this] { return !leaseHolder().empty() || !m_centre.running(); }, START_TIMEOUT));
    const std::string firstHolder = leaseHolder();
    ASSERT_FALSE(firstHolder.empty()) << "the centre never took its lease";
    const pid_t group = m_centre.pid();

    // A bystander of the same file name: a restart must not end it.
    const std::filesystem::path bystanderBin = m_dir.path() / "other" / "HznCtrl";
    std::filesystem::create_directories(bystanderBin.parent_path());
    std::filesystem::copy_file("/bin/sleep", bystanderBin);
    pid_t otherPid = 0;
    {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            ::execl(bystanderBin.c_str(), "HznCtrl", "120", nullptr);
            ::_exit(127);
        }
        otherPid = child;
    }

    // The first centre ends by the script (killed), the lease goes to a new instance.
    const auto exit = m_centre.waitExit(60s);
    ASSERT_TRUE(exit.has_value()) << "the centre did not restart";
    EXPECT_EQ(*exit, 128 + SIGKILL);
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string holder = leaseHolder();
            return !holder.empty() && holder != firstHolder;
        },
        START_TIMEOUT))
        << "no new lease after the restart";
    const std::string secondHolder = leaseHolder();
    EXPECT_EQ(secondHolder.substr(0, secondHolder.find('#')), firstHolder.substr(0, firstHolder.find('#')));
    EXPECT_EQ(::waitpid(otherPid, nullptr, WNOHANG), 0) << "the bystander of the same name was ended";
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "bin" / "OpenApp.sh")) << "the script deletes itself";

    // The new centre answers a GPRS device.
    TcpClient device;
    ASSERT_TRUE(waitUntil([&] { return device.connectTo(m_gprsPort); }, START_TIMEOUT));
    Frame echo = deviceRequest(7, 0, 0);
    stampCrc(echo);
    ASSERT_TRUE(device.sendAll(wire(echo)));
    Frame expected = replyHead(echo);
    stampCrc(expected);
    EXPECT_EQ(hexOf(device.receive(64, REPLY_TIMEOUT)), hexOf(wire(expected)));
    device.close();

    // "close" to the new centre: it ends and releases its lease.
    EXPECT_EQ(sendControlCommand(controlSocket(), "close"), "ok");
    EXPECT_TRUE(waitUntil([&] { return leaseHolder().empty(); }, 30s));
    const std::string output = readFile(outputFile());
    EXPECT_NE(output.find("AutoRestart: the centre stops for its restart"), std::string::npos);
    // "AutoRestart: restarting" is written just before the script kills the old centre, which
    // may end before the line reaches its output: only the line before the stop is certain.
    ::kill(otherPid, SIGKILL);
    ::waitpid(otherPid, nullptr, 0);
    // Whatever of the new centre is left goes with the first one's process group.
    ::kill(-group, SIGKILL);
}

} // namespace
