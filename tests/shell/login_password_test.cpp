// The remembered login password: protected round trip, the key file's folder and modes,
// values that do not decipher (another user's key, a file written before the protection)
// and values that are not upper-case hex.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/request_sign.h"
#include "shell/login_password.h"
#include "support/test_support.h"

namespace {

mode_t modeOf(const std::filesystem::path &path)
{
    struct stat info
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

bool isUpperHex(const std::string &text)
{
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(LoginPasswordStore, RoundTripThroughAKeyOfThisUser)
{
    testsupport::TempDir dir;
    const shell::LoginPasswordStore store(dir.path() / "config" / "HznCtrl");
    const std::string passwords[] = {"123456", "pässwörd 密码", std::string(200, 'x')};
    for (const auto &password : passwords) {
        SCOPED_TRACE(password.substr(0, 20));
        const std::string stored = store.protect(password);
        ASSERT_FALSE(stored.empty());
        EXPECT_TRUE(isUpperHex(stored));
        // nonce 12 + tag 16 bytes around the ciphertext, two digits per byte
        EXPECT_EQ(stored.size(), 2 * (password.size() + 28));
        EXPECT_EQ(stored.find("313233343536"), std::string::npos) << "no hex of the clear text";
        EXPECT_EQ(store.unprotect(stored), password);
        EXPECT_NE(store.protect(password), stored) << "a fresh nonce every time";
    }
    EXPECT_EQ(store.protect(""), "");
    EXPECT_EQ(modeOf(dir.path() / "config" / "HznCtrl"), 0700u);
    EXPECT_EQ(modeOf(store.keyFile()), 0600u);
    EXPECT_EQ(std::filesystem::file_size(store.keyFile()), shell::LoginPasswordStore::KEY_BYTES);
}

TEST(LoginPasswordStore, KeyFolderFromXdgConfigHome)
{
    const char *saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(shell::LoginPasswordStore::defaultKeyDir(), std::filesystem::path("/tmp/xdg-test/HznCtrl"));
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    const char *home = std::getenv("HOME");
    if (home != nullptr && *home == '/') {
        EXPECT_EQ(shell::LoginPasswordStore::defaultKeyDir(), std::filesystem::path(home) / ".config" / "HznCtrl");
    }
    if (saved)
        ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(LoginPasswordStore, TightensAKeyFileOthersCouldRead)
{
    testsupport::TempDir dir;
    const shell::LoginPasswordStore store(dir.path() / "HznCtrl");
    const std::string stored = store.protect("123456");
    ASSERT_EQ(::chmod(store.keyFile().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(store.keyDir().c_str(), 0755), 0);
    EXPECT_EQ(store.unprotect(stored), "123456");
    EXPECT_EQ(modeOf(store.keyFile()), 0600u);
    EXPECT_EQ(modeOf(store.keyDir()), 0700u);
}

TEST(LoginPasswordStore, ReadingValuesThatDoNotDecipher)
{
    testsupport::TempDir dir;
    const shell::LoginPasswordStore mine(dir.path() / "a");
    const shell::LoginPasswordStore other(dir.path() / "b");
    const std::string stored = other.protect("123456");
    struct Case
    {
        const char *name;
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"written before the protection: hex of the bytes", "313233343536", "123456"},
        {"written before the protection: code page 936 bytes", "C3DCC2EB3132", "密码12"},
        {"lower-case hex is no password", "3132333435ab", ""},
        {"lower-case digits", "6a6b", ""},
        {"not hex", "12345G", ""},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mine.unprotect(c.stored), c.expected);
    }
    // The login hashes it one "?" per character: md5 of "??12" (md5sum), not of one "?" per byte.
    EXPECT_EQ(core::MD5Hex(mine.unprotect("C3DCC2EB3132")), "42406023c0098f02ccaf3df987e3fd20");
    // Another user's key: the bytes are read as they are, so it is not the password.
    EXPECT_NE(mine.unprotect(stored), "123456");
    EXPECT_FALSE(std::filesystem::exists(mine.keyFile())) << "reading creates no key";
}

} // namespace
