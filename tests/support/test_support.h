// Helpers shared by the test suites: hex texts, the fixed process clock and a fake clock to
// inject, temporary folders.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/clock.h"

namespace testsupport {

// "0A FF 1b" -> bytes; blanks are ignored. Aborts the test on a bad digit.
std::string fromHex(const std::string &hex);
// bytes -> "0A FF 1B" (spaced, upper case), for readable assertion messages.
std::string toSpacedHex(const std::string &bytes);

// A loopback port that refuses connections: bound once to find it, then closed.
uint16_t refusedPort();

// Sets the wall clock of core::UnixNow to a fixed value while alive (the process clock);
// its monotonic time and pause are the system's.
class FixedClock : public core::Clock
{
public:
    explicit FixedClock(int64_t unixSeconds);
    void set(int64_t unixSeconds);
    void advance(int64_t seconds);

    int64_t wallMillis() override { return m_now * 1000; }
    int64_t monotonicMillis() override { return core::systemClock().monotonicMillis(); }
    void pause(std::chrono::milliseconds duration) override { core::systemClock().pause(duration); }

private:
    std::atomic<int64_t> m_now;
    core::ScopedProcessClock m_installed;
};

// A clock to inject into one component: its monotonic time is monotonic() and its pause
// calls onPause; both default to a count that only tests move and a pause that returns at
// once. The wall time is the process clock's, to the second.
class FakeClock : public core::Clock
{
public:
    std::function<int64_t()> monotonic;
    std::function<void(std::chrono::milliseconds)> onPause;

    explicit FakeClock(int64_t startMs = 1'000'000) : m_now(startMs) {}
    void advance(int64_t ms) { m_now += ms; }
    int64_t now() const { return m_now; }

    int64_t wallMillis() override;
    int64_t monotonicMillis() override { return monotonic ? monotonic() : m_now.load(); }
    void pause(std::chrono::milliseconds duration) override
    {
        if (onPause)
            onPause(duration);
    }

private:
    std::atomic<int64_t> m_now;
};

// A fresh folder under the system temp dir, removed with its contents at the end.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace testsupport
