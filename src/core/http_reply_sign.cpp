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
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

std::string signWith(std::string_view jsonText, std::string_view key, bool allRules)
{
    std::optional<Json> parsed = parseJson(jsonText);
    if (!parsed || !parsed->is_object())
        return {};
    Json &object = *parsed;
    jsonRemove(object, "sign");
    if (jsonGet(object, "timestamp") == nullptr)
        jsonSet(object, "timestamp", std::to_string(UnixNow()));
    std::string flat = FlattenHttpReply(writeCompactJson(object), allRules);
    flat += "&key=";
    flat += key;
    jsonSet(object, "sign", MD5Hex(flat));
    return writeCompactJson(object);
}

} // namespace

std::string FlattenHttpReply(std::string written, bool allRules)
{
    written = written.size() >= 3 ? written.substr(2, written.size() - 3) : std::string();
    if (!written.empty() && written.back() == '"')
        written.pop_back();
    replaceAll(written, "\":\"", "=");
    if (allRules)
        replaceAll(written, "\":", "=");
    replaceAll(written, "\",\"", "&");
    if (allRules) {
        replaceAll(written, "\",", "&");
        replaceAll(written, ",\"", "&");
    }
    return written;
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
