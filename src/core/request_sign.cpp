// The object signers, the digest routines, MD5 through OpenSSL EVP and the signing key.
#include "core/request_sign.h"

#include <cstdint>
#include <mutex>

#include <openssl/evp.h>

#include "core/clock.h"
#include "core/cloud_text.h"
#include "core/json_compact_writer.h"
#include "core/json_object_map.h"

namespace core {

namespace {

// Flattens a request text, appends the signing key and hashes the result with MD5.
// SignRequestWithKey parses the JSON and returns it with the signature inserted, whereas
// SignCloudRequestKey edits the raw text and returns just the digest. The variants without a key
// argument fetch the stored key, guarded by the mutex, and pass it on. Both families share
// replaceAll and md5LowerHex, but treat non-ASCII text differently.
std::mutex signKeyLock;
std::string requestSignKey;

std::string md5LowerHex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest yields an empty string instead of 32 digits.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        length = 0;
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out += DIGITS[digest[i] >> 4];
        out += DIGITS[digest[i] & 0xF];
    }
    return out;
}

// 7-bit ASCII as itself, every other character (or stray byte) as one "?".
std::string asciiOrQuestion(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++pos;
            continue;
        }
        uint32_t cp = 0;
        // Length 0 marks a byte that starts no valid sequence; stepping by 1 then keeps the loop
        // moving. A two-byte "é" gives one "?", a stray byte also one.
        const size_t len = json_detail::utf8SequenceLength(text, pos, cp);
        out += '?';
        pos += len == 0 ? 1 : len;
    }
    return out;
}

// from must not be empty, or the search would hit the same position forever. Inserted text is not
// searched again.
void replaceAll(std::string &text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

void removeAll(std::string &text, char c)
{
    std::erase(text, c);
}

void removeFirst(std::string &text, char c)
{
    const size_t at = text.find(c);
    if (at != std::string::npos)
        text.erase(at, 1);
}

// Step of the object signers: the written object without its outer brace-and-quote
// framing, pairs joined by "=" and "&".
std::string flattenWrittenObject(std::string written)
{
    // Drops the first two characters and the last: {"n":"A1","s":"7"} becomes n":"A1","s":"7" and,
    // once the final quote is gone, n=A1&s=7. An object as short as {} gives an empty text.
    if (written.size() >= 3)
        written = written.substr(2, written.size() - 3);
    else
        written.clear();
    // The final quote is there only when the last value is a string; a number leaves none to
    // remove.
    if (!written.empty() && written.back() == '"')
        written.pop_back();
    replaceAll(written, "\":\"", "=");
    replaceAll(written, "\",\"", "&");
    return written;
}

} // namespace

void SetRequestSignKey(std::string key)
{
    std::lock_guard guard(signKeyLock);
    requestSignKey = std::move(key);
}

// Returns a copy, so the lock is not held while the caller hashes.
std::string RequestSignKey()
{
    std::lock_guard guard(signKeyLock);
    return requestSignKey;
}

std::string SignRequest(std::string_view jsonText)
{
    return SignRequestWithKey(jsonText, RequestSignKey());
}

std::string SignRequestWithKey(std::string_view jsonText, std::string_view key)
{
    std::optional<Json> parsed = parseJson(jsonText);
    if (!parsed || !parsed->is_object())
        return std::string();
    Json &object = *parsed;
    jsonRemove(object, "sign");
    // A timestamp already present is kept, which makes signing the same text with the same key
    // repeatable. An added one goes in before flattening and is thus covered by the signature.
    if (jsonGet(object, "timestamp") == nullptr)
        jsonSet(object, "timestamp", std::to_string(UnixNow()));

    // Flattened while the object has no sign member; an old one was removed above so that it
    // cannot enter its own hash.
    std::string flat = flattenWrittenObject(writeCompactJson(object));
    flat += "&key=";
    flat += key;
    jsonSet(object, "sign", md5LowerHex(asciiOrQuestion(flat)));
    return writeCompactJson(object);
}

std::string SignCloudRequest(std::string_view text)
{
    return SignCloudRequestKey(text, RequestSignKey());
}

// Works on characters, not on parsed JSON: member order and spacing count, and inner braces stay.
// {"a":"b"} flattens to a=b, but {"a": "b"} to a:b, because blanks go only after the pairs are
// joined.
std::string SignCloudRequestKey(std::string_view text, std::string_view key)
{
    std::string flat(text);
    removeAll(flat, '\r');
    removeAll(flat, '\n');
    removeAll(flat, '\t');
    removeFirst(flat, '{');
    removeFirst(flat, '}');
    // Must run before the quotes are removed, as the quotes are what tells a separator from a
    // colon or comma inside a value.
    replaceAll(flat, "\":\"", "=");
    replaceAll(flat, "\",\"", "&");
    removeAll(flat, '"');
    removeAll(flat, ' ');
    flat += "&key=";
    flat += key;
    // The text as written in code page 936, read back as UTF-8: what the cloud hashes.
    return md5LowerHex(UrlEncodeForm(AsCloudReadsIt(flat)));
}

std::string MD5Hex(std::string_view text)
{
    return md5LowerHex(asciiOrQuestion(text));
}

std::string UrlEncodeForm(std::string_view bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    static constexpr std::string_view KEPT = "*@._-$!'()";
    std::string out;
    // Room for the worst case, three characters per byte. As an example, "a b&" becomes "a+b%26".
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            KEPT.find(c) != std::string_view::npos) {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += DIGITS[b >> 4];
            out += DIGITS[b & 0xF];
        }
    }
    return out;
}

} // namespace core
