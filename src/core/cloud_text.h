// The cloud edge's code page: every text the centre sends to the operator's cloud is
// written in code page 936 (GBK), and every reply is read from it; inside the centre texts
// are UTF-8. ToCloudText and FromCloudText are the one place where cloud texts change code
// page: the HTTP client applies them to every request body and reply, the envelopes to the
// inner JSON they carry in Base64, the digest routines to the text they sign.
// Stateless: any thread.
#pragma once

#include <string>
#include <string_view>

namespace core {

// UTF-8 -> code page 936 bytes; a character that code page 936 lacks (or a malformed
// unit) becomes "?".
std::string ToCloudText(std::string_view utf8);
// Code page 936 bytes -> UTF-8; a byte sequence that is no code page 936 character becomes "?".
std::string FromCloudText(std::string_view gbk);

// The text as the cloud reads it back from its code page 936 form: the UTF-8 text a peer
// recomputes a signature over (characters that code page 936 lacks are "?" there).
std::string AsCloudReadsIt(std::string_view utf8);

// Base64 of the code page 936 form of a UTF-8 text: the "d" of the envelopes and the
// "body" of the open API.
std::string CloudBase64(std::string_view utf8);

} // namespace core
