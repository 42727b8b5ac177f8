// AES-256-GCM sealing and the random bytes it needs, over OpenSSL libcrypto: randomBytes,
// aesGcmSeal and aesGcmOpen. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// count bytes from the system's secure random source; no value when it fails.
std::optional<std::string> randomBytes(size_t count);

// The ciphertext of plain followed by the 16-byte tag, under a 32-byte key and a nonce,
// with associated data that the tag covers; no value when the cipher fails.
std::optional<std::string> aesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plain,
                                      std::string_view associated);
// The plaintext of a sealed text (ciphertext and tag); no value when it does not decipher
// or the tag does not match.
std::optional<std::string> aesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                                      std::string_view associated);

} // namespace core
