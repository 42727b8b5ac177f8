// The device-control request DevCtrlRequest: the signed DevCtrlEnvelope around an inner
// JSON text, posted to "/admin/dev-ctrl" on the cloud API host; also the data module's
// form of the envelope and the helpers that read the cloud's replies.
// Any thread; the caller holds the data lock while it reads the shop record it passes.
#pragma once

// Envelope forms (members in sorted order, written by our compact writer):
//   DevCtrlRequest:  access_token c d k m oc radar_id s t; oc, radar_id left out when 0,
//                    access_token when empty; d = CloudBase64(inner) (Base64 of the inner
//                    text in code page 936), k = SignCloudRequestKey(d, SignKey).
//   data module:     the same with oc, radar_id and access_token always present, c only
//                    when given, and k over the inner JSON text itself.
// Before posting, the whole text goes through UrlDecode, so a "+" of d travels as a blank.
//
// Replies: the text is returned as the HTTP client read it (code page 936 -> UTF-8). It is
// NOT \u-unescaped as text first (an escaped quote would break the JSON); callers parse it
// (ParseDevCtrlReply) and the JSON parser decodes every \u escape into UTF-8, also
// characters that code page 936 lacks.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_object_map.h"

namespace core {

class ICloudHttp;
struct TShopConfig;

constexpr const char *DEV_CTRL_PATH = "/admin/dev-ctrl";

// A device-control call that could not be made or read: an envelope that the URL-decoding
// pass refuses ("Invalid hex digit in URL"), a reply that cannot be read where the caller
// needs it (not a JSON object, or without a usable d), a device or shop slot outside its
// table.
class DevCtrlError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// host + path. A host without a scheme is used over "http://"; a configured scheme stays
// ("https://" keeps TLS with certificate checks). One trailing "/" of the host is dropped.
std::string CloudApiUrl(std::string_view host, std::string_view path);

// DevCtrlEnvelope as DevCtrlRequest writes it (before the URL-decoding pass).
std::string BuildDevCtrlEnvelope(const TShopConfig &shop, const std::string &command, const std::string &innerJson,
                                 int64_t now);

// The data module's envelope; no command means no member c.
std::string BuildDataModuleEnvelope(const TShopConfig &shop, const std::optional<std::string> &command,
                                    const std::string &innerJson, int64_t now);

// The URL-decoding pass and the post to the device-control address. Returns the reply, or
// the failure text of SendMassageHttp. A "%" without two hex digits in the envelope
// (possible only in the access token) throws DevCtrlError("Invalid hex digit in URL") and
// posts nothing.
std::string PostDevCtrlEnvelope(ICloudHttp &http, std::string_view cloudApiHost, const std::string &envelopeText);

// Builds the envelope for the shop at UnixNow and posts it; see PostDevCtrlEnvelope.
std::string DevCtrlRequest(ICloudHttp &http, std::string_view cloudApiHost, const TShopConfig &shop,
                           const std::string &command, const std::string &innerJson);

// ---- reading replies ---------------------------------------------------------------------

// The reply as a JSON object, or no value (not JSON, not an object, a failure text).
std::optional<Json> ParseDevCtrlReply(std::string_view text);

// s of a reply object; 0 when absent (read as an integer, see jsonAsInteger).
int64_t replyStatus(const Json &reply);
// Whether m is present, and its value text.
bool replyHasMessage(const Json &reply);
std::string replyMessage(const Json &reply);
// d as an object: d itself, or the object that a text d holds; no value otherwise.
std::optional<Json> replyData(const Json &reply);

// Lenient readings of a member value: integers as they are, floats truncated, numeric
// texts parsed, true 1; anything else 0 (0.0).
int64_t jsonAsInteger(const Json &value);
double jsonAsDouble(const Json &value);

} // namespace core
