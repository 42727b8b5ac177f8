// The single-instance guard: a second lock on the same file is refused, in this process and
// in another one; a copy under another name is another program; the real HznCtrl started
// while the lock is held shows the guard's message and ends.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "shell/single_instance.h"
#include "support/test_support.h"

namespace {

using shell::SingleInstanceGuard;

TEST(SingleInstanceGuard, SecondLockOnTheSameFileIsRefusedUntilReleased)
{
    // Declared before the guards, so it is destroyed after them and the folder outlasts the locks.
    testsupport::TempDir dir;
    const auto lock = dir.path() / "HznCtrl.lock";
    SingleInstanceGuard first;
    SingleInstanceGuard second;
    ASSERT_TRUE(first.acquire(lock));
    EXPECT_FALSE(second.acquire(lock));
    // A refused acquire() must also leave the guard reporting that it holds nothing.
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_TRUE(second.acquire(lock));
}

TEST(SingleInstanceGuard, AnotherFileNameIsAnotherProgram)
{
    testsupport::TempDir dir;
    SingleInstanceGuard a;
    SingleInstanceGuard b;
    EXPECT_TRUE(a.acquire(dir.path() / "HznCtrl.lock"));
    EXPECT_TRUE(b.acquire(dir.path() / "HznCtrl2.lock"));
}

TEST(SingleInstanceGuard, AnotherProcessIsRefusedWhileTheLockIsHeld)
{
    testsupport::TempDir dir;
    const auto lock = dir.path() / "HznCtrl.lock";
    const auto childAcquires = [&lock] {
        // The child tries the lock with a guard of its own and reports through its exit status: 0
        // for acquired, 1 for refused. _exit() skips the exit handlers and stream flushing the
        // child inherited from the test process.
        const pid_t child = fork();
        if (child == 0) {
            SingleInstanceGuard guard;
            _exit(guard.acquire(lock) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child killed by a signal counts as not acquired, since its exit status would mean
        // nothing.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    SingleInstanceGuard held;
    ASSERT_TRUE(held.acquire(lock));
    EXPECT_FALSE(childAcquires());
    held.release();
    EXPECT_TRUE(childAcquires());
}

TEST(CheckSingleInstance, SecondCopyOfTheProgramShowsTheMessageAndEnds)
{
    testsupport::TempDir dir;
    SingleInstanceGuard held;
    ASSERT_TRUE(held.acquire(dir.path() / "HznCtrl.lock"));
    // XDG_RUNTIME_DIR points the program at the folder whose HznCtrl.lock is held here. The
    // platform variable is removed and both displays are blank, so the message has to come out as
    // text; 2>&1 brings stderr into the pipe.
    const std::string command =
        "env -u QT_QPA_PLATFORM DISPLAY= WAYLAND_DISPLAY= XDG_RUNTIME_DIR=" + dir.path().string() + " " +
        HZN_BINARY_DIR + "/src/shell/HznCtrl 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 256> buffer{};
    // fgets() returns at most 255 characters a time, so a longer line is joined from several
    // reads.
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr)
        output += buffer.data();
    const int status = pclose(pipe);
    EXPECT_EQ(output, "程序 HznCtrl 正在运行中, 只能运行一个实例! \n");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(shell::singleInstanceMessage("HznCtrl"), "程序 HznCtrl 正在运行中, 只能运行一个实例! ");
}

} // namespace
