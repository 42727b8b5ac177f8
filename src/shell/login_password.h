// LoginPasswordStore: the remembered login password of LoginFrom/Password, kept protected
// for the user who runs the centre (the stand-in for the per-user data protection of the
// Windows original).
// Window thread; the key file is read or created on each call.
//
// Design note: protection.
// - A per-user key of 32 random bytes lives in "<config>/HznCtrl/login.key", where
//   <config> is $XDG_CONFIG_HOME, or $HOME/.config when that is unset or not absolute.
//   The folder is created with mode 0700 and the file with 0600; a key file that others
//   could read is tightened to 0600 before use, and one owned by another user is refused.
// - The password is enciphered with AES-256-GCM (OpenSSL libcrypto): a fresh 12-byte nonce,
//   the ciphertext, the 16-byte tag, with the text "HznCtrl login password 1" as associated
//   data. The settings file holds only that, as upper-case hex (two digits per byte).
// - Reading: a value that does not decipher (no key, another user's key, a value written
//   before the protection) reads as the hex text of the password's own bytes in code page
//   936 (so "C3DCC2EB3132" is "密码12", hashed later as "??12"), so the next
//   save writes it protected; a value with anything but 0-9 and A-F reads as no password.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace shell {

class LoginPasswordStore
{
public:
    static constexpr const char *KEY_FILE_NAME = "login.key";
    static constexpr size_t KEY_BYTES = 32;
    static constexpr size_t NONCE_BYTES = 12;
    static constexpr size_t TAG_BYTES = 16;

    // keyDir: the folder of the key file; empty: defaultKeyDir().
    explicit LoginPasswordStore(std::filesystem::path keyDir = {});

    // "<config>/HznCtrl" as above; empty when neither variable gives an absolute path.
    static std::filesystem::path defaultKeyDir();

    // The protected form as upper-case hex; empty when no key can be had (logged) or the
    // password is empty.
    std::string protect(const std::string &password) const;
    // The password of a stored value by the reading rule above.
    std::string unprotect(const std::string &storedHex) const;

    const std::filesystem::path &keyDir() const { return m_keyDir; }
    std::filesystem::path keyFile() const { return m_keyDir / KEY_FILE_NAME; }

private:
    // The key, created when create is set and none exists.
    std::optional<std::string> loadKey(bool create) const;

    std::filesystem::path m_keyDir;
};

} // namespace shell
