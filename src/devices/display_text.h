// Display texts of device replies: cutAtCharBoundary keeps a code page 936 or Big5 text
// from being cut inside a double-byte character; tenthsOf is Trunc(x * 10) that is not
// thrown off by the binary form of a decimal (2.3 gives 23).
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace devices {

// The longest head of text of at most length bytes that ends on a character boundary: a
// byte 0x81..0xFE opens a two-byte character (code page 936 and Big5 alike).
std::string_view cutAtCharBoundary(std::string_view text, size_t length);

// Trunc(value * 10) toward zero, with a margin of 1e-7 for values such as 2.3 or 8.2.
int64_t tenthsOf(double value);

} // namespace devices
