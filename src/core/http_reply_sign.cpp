/*
 * Signs a JSON object by flattening its compact text, hashing that text together with the key and
 * storing the digest as a member. The entry points that take text parse it first, then share one
 * routine with the one that takes an object. The object is written twice, once without the
 * signature to be hashed and once with it to be returned. Input that is not an object yields an
 * empty string.
 */
#include "core/http_reply_sign.h"

#include "core/clock.h"
#include "core/json_compact_writer.h"
#include "core/json_object_map.h"
#include "core/request_sign.h"

namespace core {

namespace {

void replaceAll(std::string &text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // The search resumes behind each match in the old text, so inserted text is never matched
    // again. An empty pattern would never advance.
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// Control characters appear only inside strings of the written text: escape them there.
std::string escapeControls(const std::string &written)
{
    std::string out;
    out.reserve(written.size());
    for (const char c : written) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20) {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static constexpr char HEX[] = "0123456789ABCDEF";
            out += "\\u00";
            out += HEX[b >> 4];
            out += HEX[b & 0xF];
        }
    }
    return out;
}

std::string signObject(Json object, std::string_view key, bool allRules)
{
    if (!object.is_object())
        return {};
    // The old signature must go before the first writing, or the digest would cover it.
    jsonRemove(object, "sign");
    if (jsonGet(object, "timestamp") == nullptr)
        jsonSet(object, "timestamp", std::to_string(UnixNow()));
    std::string flat = FlattenHttpReply(writeCompactJson(object), allRules);
    flat += "&key=";
    flat += key;
    jsonSet(object, "sign", MD5Hex(flat));
    return escapeControls(writeCompactJson(object));
}

std::string signWith(std::string_view jsonText, std::string_view key, bool allRules)
{
    std::optional<Json> parsed = parseJson(jsonText);
    if (!parsed || !parsed->is_object())
        return {};
    return signObject(std::move(*parsed), key, allRules);
}

} // namespace

std::string FlattenHttpReply(std::string written, bool allRules)
{
    // {"a":"x"} becomes a":"x" here, and the next step drops the last quote. An empty object {}
    // has only two characters and flattens to nothing.
    written = written.size() >= 3 ? written.substr(2, written.size() - 3) : std::string();
    if (!written.empty() && written.back() == '"')
        written.pop_back();
    replaceAll(written, "\":\"", "=");
    // The longer pattern has to run first: on a":"x this rule alone would leave a="x.
    if (allRules)
        replaceAll(written, "\":", "=");
    replaceAll(written, "\",\"", "&");
    if (allRules) {
        replaceAll(written, "\",", "&");
        replaceAll(written, ",\"", "&");
    }
    return written;
}

std::string SignHttpReplyObject(Json object, std::string_view key)
{
    return signObject(std::move(object), key, true);
}

std::string SignHttpReply(std::string_view jsonText, std::string_view key)
{
    return signWith(jsonText, key, true);
}

std::string SignHttpReplyTest(std::string_view jsonText)
{
    return signWith(jsonText, RequestSignKey(), false);
}

} // namespace core
