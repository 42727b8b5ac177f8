// CallOpenApi and CardSnToCardNo.
#include "core/open_api_client.h"

#include "core/clock.h"
#include "core/cloud_http_client.h"
#include "core/cloud_text.h"
#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/request_sign.h"
#include "core/utils.h"

namespace core {

// Carries one call to the cloud: the JSON text is encoded, wrapped with its app id, time and
// signature, passed once through UrlDecode and posted. CardSnToCardNo sits on top and reduces the
// parsed reply to a card number or an empty text. The signature is taken over the encoded body
// exactly as it stands in the envelope, so both must come from the same string.
std::string Md5Join3(const std::string &body, const std::string &appId, const std::string &secret)
{
    // The parameters start with body but the hash starts with the app id: body "QQ==", id "a1" and
    // secret "k" hash "a1QQ==k". All three are strings, so a swapped argument still compiles.
    return MD5Hex(appId + body + secret);
}

std::string BuildOpenApiRequest(const std::string &jsonText, const std::string &appId, const std::string &appSecret,
                                int64_t now)
{
    const std::string body = CloudBase64(jsonText);
    Json request = Json::object();
    jsonSet(request, "app_id", appId);
    jsonSet(request, "body", body);
    jsonSet(request, "time", now);
    jsonSet(request, "sign", Md5Join3(body, appId, appSecret));
    return writeCompactJson(request);
}

OpenApiClient::OpenApiClient(ICloudHttp &http, std::string cloudApiHost, std::string appId, std::string appSecret)
    : m_http(http)
    , m_cloudApiHost(std::move(cloudApiHost))
    , m_appId(std::move(appId))
    , m_appSecret(std::move(appSecret))
{
}

std::string OpenApiClient::CallOpenApi(const std::string &name, const std::string &jsonText)
{
    const std::string request = BuildOpenApiRequest(jsonText, m_appId, m_appSecret, UnixNow());
    std::string wire;
    try {
        // Runs over the whole envelope after signing, so sign covers the text before this pass.
        wire = UrlDecode(request);
    } catch (const ConvertError &e) {
        throw DevCtrlError(e.what());
    }
    return m_http.SendMassageHttp(CloudApiUrl(m_cloudApiHost, "/open/" + name), wire);
}

std::string OpenApiClient::CardSnToCardNo(const std::string &cardSn, int32_t orgId)
{
    try {
        Json body = Json::object();
        jsonSet(body, "org_id", orgId);
        jsonSet(body, "member_idcardsn", cardSn);
        const auto reply = ParseDevCtrlReply(CallOpenApi("get-card-sn", writeCompactJson(body)));
        // A reply without s counts as unreadable and returns without a log line; only a non-zero s
        // is logged.
        if (!reply || !jsonGet(*reply, "s"))
            return {};
        if (replyStatus(*reply) != 0) {
            WriteLog(LogKind::Cloud, "Web CardSN to CardNo fail, Error=" + replyMessage(*reply), true, true, "mmDebug");
            return {};
        }
        const auto d = replyData(*reply);
        const Json *cardNo = d ? jsonGet(*d, "member_cardno") : nullptr;
        return cardNo && !cardNo->is_null() ? jsonValueText(*cardNo) : std::string();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace core
