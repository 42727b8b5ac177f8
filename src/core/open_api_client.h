// The cloud's open API as the card-number mapping needs it: CallOpenApi (the signed
// request posted to "/open/<name>") and CardSnToCardNo (function "get-card-sn").
// Any thread: no state beyond the settings given at construction; each call blocks for
// its post.
#pragma once

// Request: {"app_id":...,"body":<Base64 of the call's JSON in code page 936>,"sign":...,
// "time":<UnixNow>}, members sorted, sign = Md5Join3 = MD5 of app id + Base64 body + app secret, taken before
// the whole text goes through UrlDecode (a "+" of body travels as a blank).
// The reply is returned as received and parsed by the JSON reader (no \u pass as text).

#include <cstdint>
#include <string>

namespace core {

class ICloudHttp;

// Lower-case MD5 hex of appId + body + secret.
std::string Md5Join3(const std::string &body, const std::string &appId, const std::string &secret);

// The request text before the URL-decoding pass.
std::string BuildOpenApiRequest(const std::string &jsonText, const std::string &appId, const std::string &appSecret,
                                int64_t now);

class OpenApiClient
{
public:
    // appSecret is a secret: it leaves the centre only inside the MD5 and is never logged.
    OpenApiClient(ICloudHttp &http, std::string cloudApiHost, std::string appId, std::string appSecret);

    // The reply text, or the failure text of SendMassageHttp. Throws DevCtrlError when the
    // URL-decoding pass refuses the text (a "%" in the app id).
    std::string CallOpenApi(const std::string &name, const std::string &jsonText);

    // The member card number of an identity-card serial, or "" (refusal, unreadable reply,
    // any error). A refusal adds "Web CardSN to CardNo fail, Error=" + m to the debug view
    // "mmDebug". Never throws.
    std::string CardSnToCardNo(const std::string &cardSn, int32_t orgId);

private:
    ICloudHttp &m_http;
    std::string m_cloudApiHost;
    std::string m_appId;
    std::string m_appSecret;
};

} // namespace core
