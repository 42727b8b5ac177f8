// SignHttpReply: the signature of the terminal HTTP server's replies, and SignHttpReplyTest,
// its form with fewer flattening rules under the request key. Pure: any thread.
#pragma once

// Flattening: the object written compactly (members sorted), without its first two
// characters and its last one, then a quote left at the end; then, in this order,
// quote-colon-quote -> "=", quote-colon -> "=", quote-comma-quote -> "&", quote-comma -> "&",
// comma-quote -> "&". So {"a":"x","b":1,"c":"y"} flattens to a=x&b=1&c=y. "&key=" + key is
// appended and the MD5 taken as 32 lower-case hex digits, each non-ASCII character hashed
// as one "?" (as every signer of the centre does).

#include <string>
#include <string_view>

#include "core/json_object_map.h"

namespace core {

// The signed object as text: the compact writer's form (so a receiver can flatten what it
// got), with control characters inside strings written as JSON escapes (\r, \n, \u001F) so
// that the text stays valid JSON. The signature covers the writer's form itself.
std::string SignHttpReplyObject(Json object, std::string_view key);

// The object with "timestamp" (UnixNow as a string, when absent) and "sign"; an old "sign"
// is never signed over. A text that is not a JSON object gives "".
std::string SignHttpReply(std::string_view jsonText, std::string_view key);
// Only the quote-colon-quote and quote-comma-quote rules, under the request signing key.
std::string SignHttpReplyTest(std::string_view jsonText);

// The flattened text of a written object (without "&key=").
std::string FlattenHttpReply(std::string written, bool allRules);

} // namespace core
