// The compact JSON writer, value text and the non-throwing reader.
// The writer keeps its own stack, so deeply nested values cannot exhaust the call stack.
#include "core/json_compact_writer.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <vector>

namespace core {

namespace {

// Works byte by byte without decoding: the escaped characters are ASCII, and no byte of a
// multi-byte UTF-8 sequence has an ASCII value.
void writeString(std::string &out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\0':
            out += "\\u0000";
            break;
        default:
            out += c;
        }
    }
    out += '"';
}

void writeScalar(std::string &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        writeString(out, value.get_ref<const std::string &>());
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<int64_t>());
        break;
    // Unsigned values have their own case because those above the int64_t range would turn
    // negative there: 18446744073709551615 would be written as -1.
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        break;
    case Json::value_t::number_float:
        out += formatJsonFloat(value.get<double>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    default: // null; binary and discarded values are never read from a text
        out += "null";
    }
}

// An open container and the position of its next child: member counts for objects, index for
// arrays. The node is borrowed, so the value being written must outlive the stack and stay
// unchanged.
struct Frame
{
    const Json *node;
    Json::object_t::const_iterator member;
    size_t index;
};

// Writes a scalar or an empty container, or opens a container and pushes its frame.
void openValue(std::string &out, std::vector<Frame> &stack, const Json &value)
{
    if (value.is_object()) {
        const auto &members = value.get_ref<const Json::object_t &>();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        stack.push_back(Frame{&value, members.begin(), 0});
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        stack.push_back(Frame{&value, {}, 0});
    } else {
        writeScalar(out, value);
    }
}

// True when brackets outside strings nest deeper than maxDepth. Invalid texts are left
// to the parser, so the scan need not be exact for them.
bool nestingExceeds(std::string_view text, size_t maxDepth)
{
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Depth equal to the limit still passes. With a limit of 2, [[1]] is accepted and [[[
            // stops the scan at its third bracket.
            if (++depth > maxDepth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace

// Each pass writes one child of the innermost open container, or closes it. For {"a":[1,2]} the
// first pass writes the name and opens the array, the next two write 1 and 2, and the last two
// write the closing brackets.
std::string writeCompactJson(const Json &value)
{
    std::string out;
    std::vector<Frame> stack;
    openValue(out, stack, value);
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.node->is_object()) {
            const auto &members = top.node->get_ref<const Json::object_t &>();
            if (top.member == members.end()) {
                out += '}';
                stack.pop_back();
                continue;
            }
            if (top.member != members.begin())
                out += ',';
            writeString(out, top.member->first);
            out += ':';
            const Json &child = top.member->second;
            // Advance before the child opens, so that this frame continues with the next member
            // once the child's frame is gone. The child reference points into the value, not into
            // the stack, and survives a reallocation.
            ++top.member;
            openValue(out, stack, child); // may grow the stack: top is not used after this
        } else {
            const auto &elements = top.node->get_ref<const Json::array_t &>();
            if (top.index == elements.size()) {
                out += ']';
                stack.pop_back();
                continue;
            }
            if (top.index != 0)
                out += ',';
            const Json &child = elements[top.index];
            ++top.index;
            openValue(out, stack, child);
        }
    }
    return out;
}

std::string formatJsonFloat(double value)
{
    if (!std::isfinite(value))
        return "null";
    // Negative zero compares equal too, so it is written without a minus sign.
    if (value == 0.0)
        return "0";

    // 15 significant digits, rounded, as d.dddddddddddddde±x (locale-independent).
    char buf[40];
    // Precision 14 counts the digits after the point, which makes 15 with the leading one. The
    // rounding hides binary noise: 0.1 + 0.2 gives 3.00000000000000e-01 and ends up as 0.3.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));

    std::string out;
    std::string digits;
    size_t pos = 0;
    if (sci[pos] == '-') {
        out += '-';
        ++pos;
    }
    for (; pos < sci.size() && sci[pos] != 'e'; ++pos) {
        if (sci[pos] != '.')
            digits += sci[pos];
    }
    int exponent = 0;
    if (pos < sci.size()) {
        ++pos;
        // std::from_chars accepts a minus sign but no plus sign, so the plus is skipped by hand.
        if (pos < sci.size() && sci[pos] == '+')
            ++pos;
        std::from_chars(sci.data() + pos, sci.data() + sci.size(), exponent);
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    // The exponent is taken after rounding, so 999999999999999.9 counts as 1E15. The lower bound
    // keeps 0.00001, with exponent -5, in plain form.
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        out += std::to_string(exponent);
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        // 0.00125 has the digits 125 and exponent -3, so two zeros go between the point and the
        // digits.
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    // 1200 has the digits 12 and exponent 3: four integer digits, so two zeros are appended. For
    // 2.5 the exponent is 0, and the point goes after the first digit.
    const auto intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
    } else {
        out.append(digits, 0, intDigits);
        out += '.';
        out.append(digits, intDigits, std::string::npos);
    }
    return out;
}

std::string jsonValueText(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    return writeCompactJson(value);
}

std::optional<Json> parseJson(std::string_view text)
{
    // The depth check comes first, so that a text nested too deeply never becomes a value.
    if (nestingExceeds(text, MAX_JSON_DEPTH))
        return std::nullopt;
    try {
        // The last argument makes syntax errors return a discarded value instead of throwing. The
        // catch remains for other exceptions, such as a failed allocation.
        Json value = Json::parse(text.begin(), text.end(), nullptr, false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace core
