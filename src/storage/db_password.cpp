// ReverseString, ScrambleReverse and the password deciphering (decodeDbPassword).
// Pure functions; any thread.
#include "storage/db_password.h"

#include <cstdio>
#include <random>
#include <vector>

#include "core/startup_params.h"

namespace storage {

namespace {

// Splits UTF-8 text into characters; a stray byte counts as one character.
std::vector<std::string> characters(const std::string &text)
{
    std::vector<std::string> chars;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF7)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC2 && lead < 0xE0)
            length = 2;
        // A sequence cut off by the end of the text falls back to single bytes, which also keeps
        // the loop below within the text.
        if (i + length > text.size())
            length = 1;
        for (size_t k = 1; k < length; ++k) {
            // Bytes C3 41 show the case: C3 announces two bytes, but 41 is no continuation byte,
            // so C3 stands alone and 41 is read next as its own character.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        chars.push_back(text.substr(i, length));
        i += length;
    }
    return chars;
}

std::string joined(const std::vector<std::string> &chars, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count && i < chars.size(); ++i)
        text += chars[i];
    return text;
}

} // namespace

// Reverses whole characters, not bytes, so a multi-byte UTF-8 character keeps its byte order.
std::string ReverseString(const std::string &text)
{
    std::vector<std::string> chars = characters(text);
    if (chars.size() < 2)
        return text;
    std::string reversed;
    reversed.reserve(text.size());
    for (auto it = chars.rbegin(); it != chars.rend(); ++it)
        reversed += *it;
    return reversed;
}

// Mode 1 undoes mode 0; any other mode returns the text unchanged.
std::string ScrambleReverse(const std::string &text, int mode)
{
    if (mode == 0) {
        std::random_device seed;
        std::mt19937 generator(seed());
        char suffix[9];
        // Always eight digits, the count that mode 1 removes. With suffix 0012ABCD, "abc" becomes
        // "DCBA2100cba"; mode 1 reverses that to 11 characters and keeps the first 3.
        std::snprintf(suffix, sizeof suffix, "%08X", static_cast<unsigned>(generator()));
        return ReverseString(text + suffix);
    }
    if (mode == 1) {
        const std::vector<std::string> chars = characters(ReverseString(text));
        // Eight characters or fewer leave nothing in front of the suffix.
        if (chars.size() <= 8)
            return std::string();
        return joined(chars, chars.size() - 8);
    }
    return text;
}

// Reverses the stored text and unscrambles the key before deciphering. On any exception the stored
// text itself is returned, so the caller cannot tell a failure from the result.
std::string decodeDbPassword(const std::string &stored, const std::string &keyText)
{
    try {
        return core::Decrypt3DesHexText(ReverseString(stored), ScrambleReverse(keyText, 1));
    } catch (...) {
        return stored;
    }
}

} // namespace storage
