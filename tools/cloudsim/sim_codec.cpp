// The stand-in's Base64 decoding, the "+" quirk, the envelope digest and MD5.
#include "cloudsim/sim_codec.h"

#include <algorithm>
#include <array>
#include <memory>

#include <cerrno>

#include <iconv.h>
#include <openssl/evp.h>

namespace cloudsim {

namespace {

// A character's position is its six-bit value. base64Encode indexes this table, and alphabetIndex
// computes the same mapping backwards, so the two must change together.
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 'A' 0, 'a' 26 and '0' 52. "=" also yields -1, so base64Decode has to deal with padding
// before it calls this.
int alphabetIndex(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Works in one pass from left to right. The text to look for must not be empty, since an empty one
// matches at every position.
void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Steps past the inserted text, so a replacement that contains the searched text is not
        // replaced again without end.
        pos += to.size();
    }
}

void eraseChar(std::string &text, char c)
{
    std::erase(text, c);
}

void eraseFirst(std::string &text, char c)
{
    const size_t pos = text.find(c);
    if (pos != std::string::npos)
        text.erase(pos, 1);
}

// Strict iconv conversion: nullopt at the first sequence that does not convert.
std::optional<std::string> convertStrict(const char *to, const char *from, const std::string &input)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Four bytes out per byte in, plus 16, leaves room for both conversions used here. A full
    // buffer would make iconv fail and look like a text that does not convert.
    std::string out(input.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(input.data());
    size_t inLeft = input.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // The second call, without input, flushes any pending shift state. It runs only when the whole
    // input converted.
    const bool ok = rc != static_cast<size_t>(-1) && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == 0;
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    // outLeft is the unused tail of the buffer; cutting it off drops the filler zeros.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

std::optional<std::string> gbkToUtf8(const std::string &gbk)
{
    return convertStrict("UTF-8", "GBK", gbk);
}

std::optional<std::string> utf8ToGbk(const std::string &utf8)
{
    return convertStrict("GBK", "UTF-8", utf8);
}

// Turns each group of four characters into 24 bits and up to three bytes. "TWE=" gives 19, 22, 4
// and one padding, hence the two bytes "Ma". An empty text decodes to an empty string, not to
// nullopt.
std::optional<std::string> base64Decode(const std::string &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> v{};
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding may stand only in the last two places of the final group. One data
                // character carries six bits, too few for a byte, so "A===" is refused.
                if (!last || j < 2)
                    return std::nullopt;
                ++padding;
                v[j] = 0;
                continue;
            }
            if (padding > 0)
                return std::nullopt; // a data character after "="
            v[j] = alphabetIndex(c);
            if (v[j] < 0)
                return std::nullopt;
        }
        const unsigned triple =
            (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<char>((triple >> 16) & 0xFF));
        // One "=" drops the third byte of the group, two drop the second as well.
        if (padding < 2)
            out.push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(triple & 0xFF));
    }
    return out;
}

std::string base64Encode(const std::string &bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // The casts to unsigned char matter: a sign-extended byte of 0x80 or above in second or
        // third place would overwrite the bits of the bytes before it.
        unsigned triple = static_cast<unsigned char>(bytes[i]) << 16;
        if (n > 1)
            triple |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (n > 2)
            triple |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(ALPHABET[(triple >> 18) & 63]);
        out.push_back(ALPHABET[(triple >> 12) & 63]);
        // A single byte left over makes two characters and "==", so "M" becomes "TQ==".
        out.push_back(n > 1 ? ALPHABET[(triple >> 6) & 63] : '=');
        out.push_back(n > 2 ? ALPHABET[triple & 63] : '=');
    }
    return out;
}

// Has to run before base64Decode, which refuses blanks. The length does not change, so the
// multiple-of-4 check still holds.
std::string restorePlusSigns(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (c == ' ')
            c = '+';
    return out;
}

std::string md5Hex(const std::string &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    // Sets length to the digest size, 16 for MD5, and the loop below makes two digits of each
    // byte.
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 15]);
    }
    return out;
}

std::string urlEncodeForm(const std::string &bytes)
{
    static const char HEX[] = "0123456789ABCDEF";
    static const std::string KEPT = "*@._-$!'()";
    std::string out;
    // Reading bytes as unsigned keeps c >> 4 between 0 and 15, a valid index into HEX; 0xE4
    // becomes "%E4".
    for (const unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            KEPT.find(char(c)) != std::string::npos) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

// With key K, {"a":"1","b":"2"} flattens to a=1&b=2&key=K. urlEncodeForm then escapes the
// separators too, so MD5 runs over a%3D1%26b%3D2%26key%3DK.
std::string cloudDigest(const std::string &gbkText, const std::string &key)
{
    std::string flat = gbkText;
    replaceAll(flat, "\r\n", "");
    eraseChar(flat, '\t');
    eraseChar(flat, '\n');
    eraseChar(flat, '\r');
    eraseFirst(flat, '{');
    eraseFirst(flat, '}');
    // Both patterns contain quotes, so they must be replaced before the quotes are erased. Blanks
    // go later still: "a": "1" does not match here and ends as a:1.
    replaceAll(flat, "\":\"", "=");
    replaceAll(flat, "\",\"", "&");
    eraseChar(flat, '"');
    eraseChar(flat, ' ');
    // Appended after the stripping, so blanks or quotes inside the key stay in the digest.
    flat += "&key=" + key;
    const auto utf8 = gbkToUtf8(flat);
    return utf8 ? md5Hex(urlEncodeForm(*utf8)) : std::string();
}

std::string openApiSign(const std::string &appId, const std::string &body, const std::string &secret)
{
    return md5Hex(appId + body + secret);
}

} // namespace cloudsim
