// Base64 of byte strings for the "d" member of the cloud envelopes: Base64Encode,
// Base64Decode. Stateless: any thread.
#pragma once

#include <string>
#include <string_view>

namespace core {

// RFC 4648 standard alphabet with "=" padding, no line breaks; "" gives "".
std::string Base64Encode(std::string_view bytes);

// Decodes whole groups of 4 characters; characters after the last whole group are
// ignored. Nothing is skipped: a character outside the alphabet keeps its place and
// counts as index 255. An "=" (index 64) in the third or fourth place of a group ends
// decoding for the whole text after the bytes before it; in the first or second place it
// does not. Never fails and never reads past the text.
std::string Base64Decode(std::string_view text);

} // namespace core
