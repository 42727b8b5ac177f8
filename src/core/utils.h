// Small text utilities of the shared definitions: BitsText, UrlDecode, UnescapeUnicode,
// StrToHexStr, StrToHexStrSep, StrToHtmlEntities, HexStrToStr, the hex helpers and the
// ASCII text helpers (trimming, case) the libraries share.
// Texts are UTF-8, byte strings are std::string holding raw bytes.
// Stateless; every function may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/des.h" // ConvertError: a bad hex digit, a bad "\u" escape, a bad URL escape

namespace core {

// 32 binary digits, most significant first; grouped: four groups of 8 joined by blanks.
std::string BitsText(uint32_t value, bool grouped);

// "%XX" (either case) becomes the byte, "+" a blank; a "%" without two hex digits after
// it throws ConvertError("Invalid hex digit in URL").
std::string UrlDecode(std::string_view text);

// Replaces each "\uXXXX" (up to four hex digits, fewer at the end of the text) by the
// character in UTF-8; a character that code page 936 cannot hold, and each half of a
// surrogate pair, becomes "?". A bad number throws ConvertError("'$xyz' is not a valid
// integer value").
std::string UnescapeUnicode(std::string_view text);

// Two upper-case hex digits per byte; the Sep form adds the separator after every byte.
std::string StrToHexStr(std::string_view bytes);
std::string StrToHexStrSep(std::string_view bytes, std::string_view separator);

// "&#xXXXX;" per UTF-16 code unit of the text, up to the first zero unit; a text of more
// than 499 code units gives an empty text.
std::string StrToHtmlEntities(std::string_view text);

// Each pair of hex digits becomes one byte, an odd last digit is dropped; a pair that is
// not hexadecimal throws ConvertError.
std::string HexStrToStr(std::string_view hex);

// Strict form: even length and hex digits only (either case), else no value.
std::optional<std::string> hexToBytes(std::string_view hex);

// True when every character is a hex digit (either case); true for an empty text.
bool isHexText(std::string_view text);

// Value of a hex digit, or -1.
int hexDigitValue(char c);

// Without leading and trailing bytes up to the blank (control characters included).
std::string trimmedText(std::string_view text);
// ASCII letters changed; every other byte (UTF-8 included) kept.
std::string upperAscii(std::string text);
std::string lowerAscii(std::string text);
// Equal but for the case of ASCII letters.
bool sameTextIgnoringCase(std::string_view a, std::string_view b);

} // namespace core
