// The cloud side's own codecs: code page 936 (GBK) as the cloud reads and writes it, Base64
// decoding, the wire quirk of "+" sent as a blank, the digest that checks an envelope's k,
// and MD5 through OpenSSL.
// Written apart from src/core on purpose: the stand-in is the peer that checks us.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

namespace cloudsim {

// Strict standard Base64 (RFC 4648, "=" padding); nullopt for a foreign character,
// a length that is not a multiple of 4 or misplaced padding.
std::optional<std::string> base64Decode(const std::string &text);
std::string base64Encode(const std::string &bytes);

// Undoes the sender's URL-decoding pass: every blank of a Base64 text was a "+".
std::string restorePlusSigns(const std::string &text);

// Code page 936 bytes as UTF-8, through iconv; nullopt when a byte sequence is no code
// page 936 character (the cloud refuses such a text).
std::optional<std::string> gbkToUtf8(const std::string &gbk);
// UTF-8 as code page 936 bytes; nullopt when a character has no code page 936 form.
std::optional<std::string> utf8ToGbk(const std::string &utf8);

// MD5 of the bytes as 32 lower-case hex digits.
std::string md5Hex(const std::string &bytes);

// Form URL encoding: letters, digits and * @ . _ - $ ! ' ( ) stay, a blank becomes "+",
// every other byte "%" + two upper-case hex digits.
std::string urlEncodeForm(const std::string &bytes);

// The cloud request digest over a text as received, in code page 936: flattened (CR/LF/TAB
// removed, the first "{" and the first "}" removed, quote-colon-quote to "=",
// quote-comma-quote to "&", quotes and blanks removed), "&key=" + key appended, read as
// UTF-8, URL-encoded, MD5. Empty (matching no signature) when the text is no code page 936.
std::string cloudDigest(const std::string &gbkText, const std::string &key);

// The open API signature: MD5 of app id + Base64 body + app secret.
std::string openApiSign(const std::string &appId, const std::string &body, const std::string &secret);

} // namespace cloudsim
