// DevCtrlRequest: the signed envelope, its posting and the readers of the replies.
#include "core/dev_ctrl_request.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/cloud_http_client.h"
#include "core/cloud_text.h"
#include "core/json_compact_writer.h"
#include "core/request_sign.h"
#include "core/shop_table.h"
#include "core/utils.h"

namespace core {

namespace {

// Builds signed envelopes around an inner JSON text, posts them, and gives lenient access to the
// replies. DevCtrlRequest joins its own builder to PostDevCtrlEnvelope, while the data module's
// builder leaves the posting to its caller. Replies come back as plain text, which
// ParseDevCtrlReply must accept before the status, message and data readers are used. No state is
// kept between calls, and the shop record is read only while an envelope is being built.
int64_t clampToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(value));
}

// The whole text must be a number: "12.5" gives 12.5, while "12abc", " 12" and "+12" give no
// value, since from_chars takes neither leading blanks nor a plus sign.
std::optional<double> parseNumberText(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string CloudApiUrl(std::string_view host, std::string_view path)
{
    std::string base(host);
    // Paths begin with "/", so keeping the host's own slash would double it.
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.find("://") == std::string::npos)
        base = "http://" + base;
    return base + std::string(path);
}

std::string BuildDevCtrlEnvelope(const TShopConfig &shop, const std::string &command, const std::string &innerJson,
                                 int64_t now)
{
    // Encoded once and kept, because the same text is both sent as d and signed.
    const std::string d = CloudBase64(innerJson);
    Json envelope = Json::object();
    jsonSet(envelope, "s", 0);
    jsonSet(envelope, "m", "");
    jsonSet(envelope, "c", command);
    jsonSet(envelope, "d", d);
    jsonSet(envelope, "t", now);
    if (shop.OrgId != 0)
        jsonSet(envelope, "oc", shop.OrgId);
    if (shop.DevId != 0)
        jsonSet(envelope, "radar_id", shop.DevId);
    if (!shop.AccessToken.empty())
        jsonSet(envelope, "access_token", shop.AccessToken);
    jsonSet(envelope, "k", SignCloudRequestKey(d, shop.SignKey));
    return writeCompactJson(envelope);
}

// Unlike BuildDevCtrlEnvelope, this form sends an organisation or device id of 0 and an empty
// token as they are, and it signs the text before Base64.
std::string BuildDataModuleEnvelope(const TShopConfig &shop, const std::optional<std::string> &command,
                                    const std::string &innerJson, int64_t now)
{
    Json envelope = Json::object();
    if (command)
        jsonSet(envelope, "c", *command);
    jsonSet(envelope, "s", 0);
    jsonSet(envelope, "m", "");
    jsonSet(envelope, "d", CloudBase64(innerJson));
    jsonSet(envelope, "t", now);
    jsonSet(envelope, "oc", shop.OrgId);
    jsonSet(envelope, "radar_id", shop.DevId);
    jsonSet(envelope, "access_token", shop.AccessToken);
    jsonSet(envelope, "k", SignCloudRequestKey(innerJson, shop.SignKey));
    return writeCompactJson(envelope);
}

std::string PostDevCtrlEnvelope(ICloudHttp &http, std::string_view cloudApiHost, const std::string &envelopeText)
{
    std::string wire;
    // Decoding happens before the client is called, so a malformed escape stops the request. The
    // exception is translated so that callers meet one error type for a failed device-control
    // call.
    try {
        wire = UrlDecode(envelopeText);
    } catch (const ConvertError &e) {
        throw DevCtrlError(e.what());
    }
    return http.SendMassageHttp(CloudApiUrl(cloudApiHost, DEV_CTRL_PATH), wire);
}

std::string DevCtrlRequest(ICloudHttp &http, std::string_view cloudApiHost, const TShopConfig &shop,
                           const std::string &command, const std::string &innerJson)
{
    return PostDevCtrlEnvelope(http, cloudApiHost, BuildDevCtrlEnvelope(shop, command, innerJson, UnixNow()));
}

// An array, a number or a quoted text is valid JSON but is refused too, because the readers below
// look up members by name.
std::optional<Json> ParseDevCtrlReply(std::string_view text)
{
    auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

int64_t jsonAsInteger(const Json &value)
{
    // is_number_integer is also true for unsigned values, which can exceed the signed range; those
    // go through the clamp and stop at the int64 maximum.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? clampToInt64(static_cast<double>(value.get<uint64_t>()))
                                          : value.get<int64_t>();
    if (value.is_number_float())
        return clampToInt64(value.get<double>());
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const auto &text = value.get_ref<const std::string &>();
        int64_t integer = 0;
        // Whole numbers are tried first, so their digits are not rounded through a double. "12.7"
        // stops at the point, falls through to the number parser and gives 12; a text of twenty
        // nines overflows here and is clamped to the maximum.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), integer);
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty())
            return integer;
        if (const auto number = parseNumberText(text))
            return clampToInt64(*number);
    }
    return 0;
}

double jsonAsDouble(const Json &value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string())
        return parseNumberText(value.get_ref<const std::string &>()).value_or(0.0);
    return 0.0;
}

// A reply without s counts as success, and a text such as "300" works like the number 300.
int64_t replyStatus(const Json &reply)
{
    const Json *s = jsonGet(reply, "s");
    return s ? jsonAsInteger(*s) : 0;
}

bool replyHasMessage(const Json &reply)
{
    return jsonGet(reply, "m") != nullptr;
}

std::string replyMessage(const Json &reply)
{
    const Json *m = jsonGet(reply, "m");
    return m ? jsonValueText(*m) : std::string();
}

// Returns a copy, so the result stays valid after the reply is gone.
std::optional<Json> replyData(const Json &reply)
{
    const Json *d = jsonGet(reply, "d");
    if (!d)
        return std::nullopt;
    if (d->is_object())
        return *d;
    // The cloud's d may be JSON packed in a text, which needs a second parse; a text that does not
    // hold an object gives no value.
    if (d->is_string()) {
        auto inner = parseJson(d->get_ref<const std::string &>());
        if (inner && inner->is_object())
            return inner;
    }
    return std::nullopt;
}

} // namespace core
