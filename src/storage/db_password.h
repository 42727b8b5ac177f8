// The stored forms of the main database's password and key: ReverseString,
// ScrambleReverse and the deciphering behind TdmMySQLQY::DecodeDBPassword.
// Pure functions; any thread. Texts are handled per Unicode character (UTF-8).
#pragma once

#include <string>

namespace storage {

// The characters in reverse order; a text of fewer than 2 characters comes back as it is.
std::string ReverseString(const std::string &text);

// Mode 0 (scramble): append 8 upper-case hex digits of a random 32-bit number, then
// reverse the whole. Mode 1 (unscramble): reverse (2 characters or more), then drop the
// last 8 characters (empty for 8 or fewer). Other modes return the text unchanged.
std::string ScrambleReverse(const std::string &text, int mode);

// Reverses the stored ciphertext, takes the key from the key text (ScrambleReverse mode
// 1) and deciphers with core::Decrypt3DesHexText; any failure gives the stored text.
std::string decodeDbPassword(const std::string &stored, const std::string &keyText);

} // namespace storage
