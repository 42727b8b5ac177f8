// LoginPasswordStore: AES-256-GCM under a per-user key file.
#include "shell/login_password.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/aes_gcm.h"
#include "core/log.h"
#include "core/utils.h"
#include "lang/codepage.h"

namespace shell {

namespace {

// Turns a login password into hex text tied to a key file, and back. protect gets the key through
// loadKey(true), which may create the folder and the file, then seals the password and writes it
// as hex. unprotect uses loadKey(false), which creates nothing, and reads the bytes as plain GBK
// text when they cannot be opened. This text is part of the sealing: change it and values stored
// earlier no longer open.
constexpr const char ASSOCIATED_DATA[] = "HznCtrl login password 1";
constexpr mode_t DIR_MODE = 0700;
constexpr mode_t FILE_MODE = 0600;

// Accepts the -1 of a failed open, so early returns need no close of their own. Copying is barred
// because two owners would close the same number twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

void logKeyProblem(const std::string &text)
{
    core::WriteLog(core::LogKind::Main, "Login password key: " + text, true, true);
}

// Lower-case digits fail too: "C3" passes, "c3" does not. An empty text passes, so unprotect tests
// for that separately.
bool isUpperHex(const std::string &text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool ensureKeyDir(const std::filesystem::path &dir)
{
    std::error_code error;
    // The error is ignored because the mkdir below fails as well if the parent is missing.
    if (dir.has_parent_path())
        std::filesystem::create_directories(dir.parent_path(), error);
    if (::mkdir(dir.c_str(), DIR_MODE) != 0 && errno != EEXIST) {
        logKeyProblem("cannot create " + dir.string());
        return false;
    }
    struct stat info
    {
    };
    // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
    // folder of this user.
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        logKeyProblem(dir.string() + " is not a folder of this user");
        return false;
    }
    // 077 covers the group and other bits: 0755 gives 055 and is tightened, 0700 gives 0 and is
    // left alone.
    if ((info.st_mode & 077) != 0)
        ::chmod(dir.c_str(), DIR_MODE);
    return true;
}

std::optional<std::string> readKeyFile(const std::filesystem::path &file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat info
    {
    };
    // Checked on the open descriptor, not the path, so the answer is about the very file that is
    // read below.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        logKeyProblem(file.string() + " is not a file of this user");
        return std::nullopt;
    }
    if ((info.st_mode & 077) != 0) {
        ::fchmod(fd.get(), FILE_MODE);
        logKeyProblem(file.string() + " was readable by others; its mode is now 0600");
    }
    // One byte of room beyond the key exposes a file that is too long: it yields 33 bytes and is
    // refused, as is a short one.
    std::string key(LoginPasswordStore::KEY_BYTES + 1, '\0');
    const ssize_t got = ::read(fd.get(), key.data(), key.size());
    if (got != static_cast<ssize_t>(LoginPasswordStore::KEY_BYTES)) {
        logKeyProblem(file.string() + " does not hold a key");
        return std::nullopt;
    }
    key.resize(LoginPasswordStore::KEY_BYTES);
    return key;
}

// O_EXCL: of two centres creating the key at once, one writes it and the other reads it.
std::optional<std::string> createKeyFile(const std::filesystem::path &file)
{
    const auto random = core::randomBytes(LoginPasswordStore::KEY_BYTES);
    if (!random) {
        logKeyProblem("no random bytes");
        return std::nullopt;
    }
    const std::string &key = *random;
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE));
    if (fd.get() < 0) {
        if (errno == EEXIST)
            return readKeyFile(file);
        logKeyProblem("cannot create " + file.string());
        return std::nullopt;
    }
    // The key must be on disk before a password is sealed under it. A partial file is removed,
    // because loadKey never replaces an existing file and each later call would fail on it.
    if (::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) || ::fsync(fd.get()) != 0) {
        ::unlink(file.c_str());
        logKeyProblem("cannot write " + file.string());
        return std::nullopt;
    }
    return key;
}

// GCM must not reuse a nonce under one key, so each call draws a new one and the same password
// gives a different value each time. A 6-byte password becomes 12 + 6 + 16 = 34 bytes, or 68 hex
// digits.
std::optional<std::string> seal(const std::string &key, const std::string &plain)
{
    const auto nonce = core::randomBytes(LoginPasswordStore::NONCE_BYTES);
    if (!nonce)
        return std::nullopt;
    const auto sealed = core::aesGcmSeal(key, *nonce, plain, ASSOCIATED_DATA);
    if (!sealed)
        return std::nullopt;
    return *nonce + *sealed;
}

std::optional<std::string> unseal(const std::string &key, const std::string &sealed)
{
    // 12 + 16 = 28 bytes is the size of a sealed empty text; anything shorter cannot have come
    // from seal.
    constexpr size_t overhead = LoginPasswordStore::NONCE_BYTES + LoginPasswordStore::TAG_BYTES;
    if (sealed.size() < overhead)
        return std::nullopt;
    const std::string_view all(sealed);
    return core::aesGcmOpen(key, all.substr(0, LoginPasswordStore::NONCE_BYTES),
                            all.substr(LoginPasswordStore::NONCE_BYTES), ASSOCIATED_DATA);
}

} // namespace

LoginPasswordStore::LoginPasswordStore(std::filesystem::path keyDir)
    : m_keyDir(keyDir.empty() ? defaultKeyDir() : std::move(keyDir))
{
}

std::filesystem::path LoginPasswordStore::defaultKeyDir()
{
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "HznCtrl";
    const char *home = std::getenv("HOME");
    if (home != nullptr && std::filesystem::path(home).is_absolute())
        return std::filesystem::path(home) / ".config" / "HznCtrl";
    return {};
}

std::optional<std::string> LoginPasswordStore::loadKey(bool create) const
{
    if (m_keyDir.empty()) {
        logKeyProblem("no configuration folder (HOME is not set)");
        return std::nullopt;
    }
    std::error_code error;
    if (!create && !std::filesystem::exists(keyFile(), error))
        return std::nullopt;
    if (!ensureKeyDir(m_keyDir))
        return std::nullopt;
    if (auto key = readKeyFile(keyFile()))
        return key;
    // A key file that exists but was refused is kept, since a new key would make the passwords
    // sealed under it unreadable.
    if (!create || std::filesystem::exists(keyFile(), error))
        return std::nullopt;
    return createKeyFile(keyFile());
}

// Any failure gives an empty result, never the plain password.
std::string LoginPasswordStore::protect(const std::string &password) const
{
    if (password.empty())
        return {};
    const auto key = loadKey(true);
    if (!key)
        return {};
    const auto sealed = seal(*key, password);
    if (!sealed) {
        logKeyProblem("the password could not be enciphered");
        return {};
    }
    return core::StrToHexStr(*sealed);
}

std::string LoginPasswordStore::unprotect(const std::string &storedHex) const
{
    if (storedHex.empty() || !isUpperHex(storedHex))
        return {};
    const std::string stored = core::HexStrToStr(storedHex);
    // The stored "313233" is 3 bytes, too short for unseal, and so reads as "123".
    if (const auto key = loadKey(false))
        if (auto plain = unseal(*key, stored))
            return *plain;
    // A legacy value holds the password's own bytes, written in code page 936.
    return lang::gbkToUtf8(stored);
}

} // namespace shell
