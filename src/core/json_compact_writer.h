// The compact JSON writer whose bytes the signed texts depend on, the value text of a
// JSON value and a JSON reader that never throws. Stateless: any thread.
#pragma once

// Written form
// ------------
// No white space; members in member order (core/json_object_map.h), arrays in element
// order. Inside names and strings only four escapes: \" \\ \/ and \u0000 for character 0;
// every other character stands as it is (control characters and UTF-8 included).
// Integers in decimal. Floats with at most 15 significant digits, no trailing zeros, "."
// as the point, no point for whole values (2.50 -> 2.5, 3.0 -> 3); exponent form with "E"
// and no plus sign when the magnitude is 1E15 or more or below 0.00001 (1E20, 1.5E-6).
// true, false, null. A float that is not finite (only code can make one) is written null.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_object_map.h"

namespace core {

std::string writeCompactJson(const Json &value);

// A float in the written form above.
std::string formatJsonFloat(double value);

// A string gives its characters; every other value its written text ("null", "true", "7").
std::string jsonValueText(const Json &value);

// Nesting deeper than this is refused by parseJson: nlohmann copies and compares values
// recursively, so a deep text from outside could exhaust the stack later.
constexpr size_t MAX_JSON_DEPTH = 512;

// Standard JSON (UTF-8) into a value, or no value when the text is not valid JSON
// (trailing garbage, invalid UTF-8 and lone surrogate escapes included) or nests deeper
// than MAX_JSON_DEPTH.
std::optional<Json> parseJson(std::string_view text);

} // namespace core
