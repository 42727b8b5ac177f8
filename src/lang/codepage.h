// Code-page conversion at the edges (device display fields, GB2312 to Big5): UTF-8 to and from
// code page 936 (GBK) and Big5, through iconv. The one place where these conversions happen.
// Stateless; any thread (each call opens its own converter).
//
// Rules shared by all four: a character that the target lacks becomes "?"; malformed input
// becomes "?" per bad unit and the conversion goes on after it (a malformed UTF-8 sequence is its
// lead byte with the continuation bytes after it, or one stray byte; a double-byte code with a
// valid lead and trail byte but no character is one unit); a cut-off sequence at the end becomes
// one "?". Input is read only within its size.
#pragma once

#include <string>
#include <string_view>

namespace lang {

// Stands for an unconvertible character or a malformed unit.
constexpr char REPLACEMENT_CHAR = '?';

std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

// Big5 with the ETEN extensions (kana C6E7.., double-line box pieces F9DD..F9F9) and HKSCS.
std::string utf8ToBig5(std::string_view utf8);
std::string big5ToUtf8(std::string_view big5);

// Length of the well-formed UTF-8 sequence at the start of text; 0 when it is malformed, cut off
// or text is empty.
size_t utf8SequenceLength(std::string_view text);
// Bytes that the malformed UTF-8 unit at the start of text spans: its lead byte and the
// continuation bytes that follow it, or one stray byte.
size_t utf8MalformedLength(std::string_view text);

} // namespace lang
