// MD5 request signatures of the cloud calls (CloudRequestSign): SignRequest,
// SignRequestWithKey, SignCloudRequest, SignCloudRequestKey, MD5Hex, UrlEncodeForm, and the
// process-wide request signing key. Any thread; the key is read under a lock.
#pragma once

// Two families flatten a text before "&key=" and the key are appended:
// - object signers: write the object compactly, drop "{" + the first quote and the
//   closing "}" (and a quote left at the end), then ":" -> "=" and "," -> "&"
//   where quotes stand on both sides; each non-ASCII character is hashed as one "?".
//   {"n":"A1","s":"7"} hashes n=A1&s=7&key=K; a number member keeps its quote-colon
//   ("n":5,"s":"x" flattens to n":5,"s=x).
// - digest routines: drop CR, LF and TAB, the first "{" and the first "}", turn
//   quote-colon-quote into "=" and quote-comma-quote into "&", drop quotes and blanks,
//   then URL-encode the UTF-8 bytes of the text as the cloud reads its code page 936 form
//   back (AsCloudReadsIt: a character code page 936 lacks is "?") and hash that.
// Digests are 32 lower-case hex digits.

#include <string>
#include <string_view>

namespace core {

// The installation's request signing key (32 lower-case hex digits), set at start;
// empty until then. A secret: never logged or shown.
void SetRequestSignKey(std::string key);
std::string RequestSignKey();

// Parses a JSON object text, drops "sign", adds "timestamp" (UnixNow as a string) when
// absent, and returns the object text with "sign" in its sorted place. A text that is
// not a JSON object gives "".
std::string SignRequest(std::string_view jsonText);
std::string SignRequestWithKey(std::string_view jsonText, std::string_view key);

// The digest of any text (a JSON object text or a Base64 text).
std::string SignCloudRequest(std::string_view text);
std::string SignCloudRequestKey(std::string_view text, std::string_view key);

// MD5 of the text with each non-ASCII character hashed as "?".
std::string MD5Hex(std::string_view text);

// Form URL encoding of bytes: A-Z a-z 0-9 and * @ . _ - $ ! ' ( ) stay, a blank becomes
// "+", every other byte "%XX" (upper-case hex).
std::string UrlEncodeForm(std::string_view bytes);

} // namespace core
