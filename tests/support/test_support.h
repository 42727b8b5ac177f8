// Helpers shared by the test suites: hex texts, a fixed clock, temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

// "0A FF 1b" -> bytes; blanks are ignored. Aborts the test on a bad digit.
std::string fromHex(const std::string &hex);
// bytes -> "0A FF 1B" (spaced, upper case), for readable assertion messages.
std::string toSpacedHex(const std::string &bytes);

// Sets the wall clock of core::UnixNow to a fixed value while alive.
class FixedClock
{
public:
    explicit FixedClock(int64_t unixSeconds);
    ~FixedClock();
    void set(int64_t unixSeconds);
    void advance(int64_t seconds);

private:
    int64_t m_now;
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
