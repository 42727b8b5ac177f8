// iconv-based conversion between UTF-8, code page 936 and Big5, with "?" for what does not
// convert. Stateless; any thread.
#include "lang/codepage.h"

#include <cerrno>
#include <cstdint>

#include <iconv.h>

namespace lang {

namespace {

constexpr const char *UTF8_NAME = "UTF-8";
constexpr const char *GBK_NAME = "GBK";
// Plain BIG5 in glibc lacks the ETEN kana; BIG5-HKSCS has them and the double-line pieces.
constexpr const char *BIG5_NAME = "BIG5-HKSCS";

enum class InputKind
{
    Utf8,
    Gbk,
    Big5
};

class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return m_cd; }

private:
    iconv_t m_cd;
};

bool isDoubleByteTrail(InputKind kind, uint8_t b)
{
    if (kind == InputKind::Big5)
        return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// Bytes that one bad unit at the start of s spans.
size_t badUnitLength(InputKind kind, std::string_view s)
{
    if (kind == InputKind::Utf8) {
        const size_t len = utf8SequenceLength(s);
        return len > 0 ? len : utf8MalformedLength(s); // a whole character that the target lacks
    }
    const auto lead = static_cast<uint8_t>(s[0]);
    if (lead >= 0x81 && lead <= 0xFE && s.size() >= 2 && isDoubleByteTrail(kind, static_cast<uint8_t>(s[1])))
        return 2;
    return 1;
}

std::string convert(const char *to, const char *from, InputKind kind, std::string_view input)
{
    std::string out;
    Converter conv(to, from);
    if (!conv.ok()) {
        // No converter: keep ASCII, replace the rest byte by byte.
        for (char c : input)
            out.push_back(static_cast<uint8_t>(c) < 0x80 ? c : REPLACEMENT_CHAR);
        return out;
    }

    out.resize(input.size() * 2 + 16);
    size_t used = 0;
    size_t pos = 0;
    // Runs iconv over input[pos..] (or flushes when flush is set) until it stops; returns
    // errno of the stop, 0 when done.
    auto step = [&](bool flush) {
        for (;;) {
            char *inPtr = const_cast<char *>(input.data() + pos);
            size_t inLeft = input.size() - pos;
            char *outPtr = out.data() + used;
            size_t outLeft = out.size() - used;
            const size_t rc = flush ? iconv(conv.handle(), nullptr, nullptr, &outPtr, &outLeft)
                                    : iconv(conv.handle(), &inPtr, &inLeft, &outPtr, &outLeft);
            const int err = rc == static_cast<size_t>(-1) ? errno : 0;
            if (!flush)
                pos = input.size() - inLeft;
            used = out.size() - outLeft;
            if (err == E2BIG) {
                out.resize(out.size() * 2 + 16);
                continue;
            }
            return err;
        }
    };

    while (pos < input.size()) {
        const int err = step(false);
        if (err == 0)
            break;
        step(true); // a character held back by a stateful decoder goes out before the "?"
        if (used == out.size())
            out.resize(out.size() * 2 + 16);
        out[used++] = REPLACEMENT_CHAR;
        if (err == EILSEQ)
            pos += badUnitLength(kind, input.substr(pos));
        else
            pos = input.size(); // EINVAL: a sequence cut off at the end
    }
    step(true);
    out.resize(used);
    return out;
}

} // namespace

size_t utf8SequenceLength(std::string_view s)
{
    if (s.empty())
        return 0;
    const auto b0 = static_cast<uint8_t>(s[0]);
    size_t len = 0;
    uint32_t min = 0;
    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len)
        return 0;
    uint32_t cp = b0 & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<uint8_t>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

size_t utf8MalformedLength(std::string_view s)
{
    if (s.empty())
        return 0;
    const auto b0 = static_cast<uint8_t>(s[0]);
    size_t expected = 1;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        expected = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        expected = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        expected = 4;
    size_t n = 1;
    while (n < expected && n < s.size() && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

std::string utf8ToGbk(std::string_view utf8)
{
    return convert(GBK_NAME, UTF8_NAME, InputKind::Utf8, utf8);
}

std::string gbkToUtf8(std::string_view gbk)
{
    return convert(UTF8_NAME, GBK_NAME, InputKind::Gbk, gbk);
}

std::string utf8ToBig5(std::string_view utf8)
{
    return convert(BIG5_NAME, UTF8_NAME, InputKind::Utf8, utf8);
}

std::string big5ToUtf8(std::string_view big5)
{
    return convert(UTF8_NAME, BIG5_NAME, InputKind::Big5, big5);
}

} // namespace lang
