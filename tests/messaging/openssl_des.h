// An independent DES-ECB for the channel tests: OpenSSL's legacy provider, no padding.
#pragma once

#include <string>

namespace mqtttest {

// Deciphers whole 8-byte blocks under the key given as 16 hex digits; "" on any failure.
std::string opensslDesDecrypt(const std::string &keyHex, const std::string &cipher);

} // namespace mqtttest
