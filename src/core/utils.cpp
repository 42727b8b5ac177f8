// Text utilities: BitsText, UrlDecode, UnescapeUnicode, StrToHexStr(Sep), StrToHtmlEntities,
// HexStrToStr. The code page 936 check of UnescapeUnicode uses one iconv descriptor per thread.
#include "core/utils.h"

#include <cerrno>
#include <vector>

#include <iconv.h>

namespace core {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Windows holds at most 499 code units of the text in its 500-unit buffer.
constexpr size_t HTML_ENTITY_MAX_UNITS = 499;

// Picks the length from the size of cp and spreads its bits, six per continuation byte: U+20AC
// becomes E2 82 AC. Surrogates and values above U+10FFFF are not checked here, so the caller must
// exclude them.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the UTF-8 sequence that starts at text[pos] (1 for a stray byte).
size_t utf8SequenceLength(std::string_view text, size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = 1;
    // C0, C1 and F5 to FF start no valid sequence and keep length 1, like a stray continuation
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    // A sequence cut off by the end of the text counts as one byte, which also keeps the loop
    // below inside the text.
    if (pos + length > text.size())
        return 1;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

// Decodes one character at text[pos]; a malformed sequence gives U+FFFD for its first byte.
char32_t decodeUtf8(std::string_view text, size_t &pos)
{
    const size_t length = utf8SequenceLength(text, pos);
    const auto lead = static_cast<unsigned char>(text[pos]);
    char32_t cp = 0;
    if (length == 1) {
        cp = lead < 0x80 ? lead : 0xFFFD;
    } else {
        // Strips the length marker from the lead byte: the mask is 1F for two bytes, 0F for three
        // and 07 for four.
        cp = lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
        // Two-byte forms need no overlong test, since leads C0 and C1 were already refused. A
        // surrogate such as ED A0 80 has a well-formed shape, so it is caught here and gives one
        // U+FFFD for its three bytes.
        const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
    }
    pos += length;
    return cp;
}

// One converter per thread: an iconv descriptor keeps state and must not be shared.
class Gbk936Check
{
public:
    Gbk936Check() : m_cd(iconv_open("CP936", "UTF-8")) {}
    ~Gbk936Check()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    // A copy would hold the same descriptor and close it a second time.
    Gbk936Check(const Gbk936Check &) = delete;
    Gbk936Check &operator=(const Gbk936Check &) = delete;

    bool holds(char32_t cp)
    {
        // ASCII is answered before the descriptor is looked at, so it passes even when iconv_open
        // failed; every other character then counts as not held.
        if (cp < 0x80)
            return true;
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            return false;
        std::string in;
        appendUtf8(in, cp);
        char out[8];
        char *inPtr = in.data();
        size_t inLeft = in.size();
        char *outPtr = out;
        size_t outLeft = sizeof(out);
        // Returns the descriptor to its initial state, so that a conversion that failed earlier
        // cannot affect this one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        const size_t rc = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
        return rc != static_cast<size_t>(-1) && inLeft == 0;
    }

private:
    iconv_t m_cd;
};

bool codePage936Holds(char32_t cp)
{
    // Built on a thread's first call and closed when that thread ends, so iconv_open is not paid
    // per character.
    thread_local Gbk936Check check;
    return check.holds(cp);
}

} // namespace

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isHexText(std::string_view text)
{
    for (char c : text) {
        if (hexDigitValue(c) < 0)
            return false;
    }
    return true;
}

std::string BitsText(uint32_t value, bool grouped)
{
    std::string text;
    text.reserve(35);
    for (int bit = 31; bit >= 0; --bit) {
        text += (value >> bit) & 1U ? '1' : '0';
        // Blanks follow bits 24, 16 and 8 but not bit 0, which makes 32 + 3 = 35 characters, the
        // size reserved above.
        if (grouped && bit % 8 == 0 && bit > 0)
            text += ' ';
    }
    return text;
}

std::string UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end leaves -1 and throws, without
            // reading past the end.
            const int high = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                throw ConvertError("Invalid hex digit in URL");
            out += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step passes the "%".
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeUnicode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t escape = text.find("\\u", pos);
        if (escape == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, escape - pos));

        // Up to four characters follow; near the end of the text only what is there.
        size_t end = escape + 2;
        // Counts characters, not bytes, so a multi-byte character is taken whole and the error
        // message never holds half of it.
        for (int taken = 0; taken < 4 && end < text.size(); ++taken)
            end += utf8SequenceLength(text, end);
        const std::string_view digits = text.substr(escape + 2, end - escape - 2);
        if (digits.empty() || !isHexText(digits))
            throw ConvertError("'$" + std::string(digits) + "' is not a valid integer value");

        char32_t unit = 0;
        for (char c : digits)
            unit = unit * 16 + static_cast<char32_t>(hexDigitValue(c));
        // A lone UTF-16 code unit: surrogate halves have no character of their own.
        if ((unit >= 0xD800 && unit <= 0xDFFF) || !codePage936Holds(unit))
            out += '?';
        else
            appendUtf8(out, unit);
        // Resumes after the digits, so the output of an escape is not scanned again.
        pos = end;
    }
}

std::string StrToHexStr(std::string_view bytes)
{
    return StrToHexStrSep(bytes, std::string_view());
}

std::string StrToHexStrSep(std::string_view bytes, std::string_view separator)
{
    std::string out;
    out.reserve(bytes.size() * (2 + separator.size()));
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The shift needs the unsigned byte: a negative char would give an index outside the
        // table.
        out += HEX_DIGITS[byte >> 4];
        out += HEX_DIGITS[byte & 0x0F];
        out.append(separator);
    }
    return out;
}

std::string StrToHtmlEntities(std::string_view text)
{
    std::vector<char16_t> units;
    units.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const char32_t cp = decodeUtf8(text, pos);
        if (cp >= 0x10000) {
            // Characters above U+FFFF take two units: U+1F600 becomes D83D and DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
        // Tested while decoding, so a long text stops early. The count includes units after a zero
        // unit, although the output below ends there.
        if (units.size() > HTML_ENTITY_MAX_UNITS)
            return std::string();
    }
    std::string out;
    out.reserve(units.size() * 8);
    for (char16_t unit : units) {
        if (unit == 0)
            break;
        out += "&#x";
        // Four digits, highest first, leading zeros kept: "A" gives "&#x0041;", the eight
        // characters reserved per unit.
        for (int shift = 12; shift >= 0; shift -= 4)
            out += HEX_DIGITS[(unit >> shift) & 0x0F];
        out += ';';
    }
    return out;
}

std::string HexStrToStr(std::string_view hex)
{
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigitValue(hex[i]);
        const int low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            throw ConvertError("'$" + std::string(hex.substr(i, 2)) + "' is not a valid integer value");
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::optional<std::string> hexToBytes(std::string_view hex)
{
    // With these conditions met, HexStrToStr has no odd digit to drop and no bad pair to throw
    // for; an empty text gives an empty byte string, not a missing value.
    if (hex.size() % 2 != 0 || !isHexText(hex))
        return std::nullopt;
    return HexStrToStr(hex);
}

std::string trimmedText(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    // Compared as unsigned, because UTF-8 bytes from 80 up would be negative in a signed char and
    // be trimmed as blanks.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string upperAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string lowerAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool sameTextIgnoringCase(std::string_view a, std::string_view b)
{
    // Folding ASCII case never changes the length, so texts of different size cannot match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace core
