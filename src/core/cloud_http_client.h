// The one cloud HTTP client: a synchronous JSON POST per call, SendMassageHttp and
// SendMassageHttpQuiet, with the consecutive-failure counter HttpFailCount.
//
// The cloud edge: request texts leave in code page 936, replies arrive in it (or in the
// charset their Content-Type names); callers see UTF-8 only.
// Thread-safe: every thread keeps its own libcurl handles, so a post reuses the
// connection its thread's previous post to that host left open; a call blocks only the
// calling thread (window thread, terminal server threads); the counter is atomic.
// Read time-out 5 s per wait for data, connect time-out 5 s; redirects followed; an
// "https://" address keeps TLS (certificates checked); an HTTP status >= 400 fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace core {

// What the cloud callers need of an HTTP client; tests substitute a fake.
class ICloudHttp
{
public:
    virtual ~ICloudHttp() = default;

    // POSTs body, a UTF-8 text, as "application/json" written in code page 936
    // (ToCloudText), and returns the reply body read into UTF-8 (decodeHttpBody), or
    // "--SendMassageHttp Error=" + the failure's message. Never throws.
    virtual std::string SendMassageHttp(const std::string &url, const std::string &body) = 0;

    // The same post; an empty text on failure.
    virtual std::string SendMassageHttpQuiet(const std::string &url, const std::string &body)
    {
        std::string reply = SendMassageHttp(url, body);
        return reply.rfind(FAILURE_PREFIX, 0) == 0 ? std::string() : reply;
    }

    static constexpr const char *FAILURE_PREFIX = "--SendMassageHttp Error=";
};

class CloudHttpClient : public ICloudHttp
{
public:
    static constexpr long READ_TIMEOUT_SECONDS = 5;
    static constexpr long CONNECT_TIMEOUT_MS = 5000;
    static constexpr long MAX_REDIRECTS = 15;

    std::string SendMassageHttp(const std::string &url, const std::string &body) override;
    std::string SendMassageHttpQuiet(const std::string &url, const std::string &body) override;

    // Failed posts since the last successful one (3 or more: the cloud counts as not linked).
    int32_t HttpFailCount() const { return m_httpFailCount.load(); }

    // Outcome of one exchange; ok false means message holds the failure's text.
    struct PostResult
    {
        bool ok = false;
        std::string reply;
        std::string message;
    };
    // The exchange without counting or logging: text goes out in code page 936, the
    // reply comes back in UTF-8.
    static PostResult post(const std::string &url, const std::string &text);

private:
    std::string send(const std::string &url, const std::string &body, bool quiet);

    std::atomic<int32_t> m_httpFailCount{0};
};

// Reply body bytes -> UTF-8 by the charset that the Content-Type names; no charset reads
// them as code page 936, the cloud's own (FromCloudText), and so does a GBK name; one
// iconv does not know reads them as ISO-8859-1. Bytes a charset cannot decode become "?".
// The JSON parser then decodes the reply's \u escapes (parsing first, never unescaping the
// text as a whole).
std::string decodeHttpBody(const std::string &bytes, const std::string &contentType);

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when none.
std::string contentTypeCharset(const std::string &contentType);

} // namespace core
