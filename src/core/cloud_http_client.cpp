// CloudHttpClient: the JSON posts over per-thread libcurl handles and the failure counter.
#include "core/cloud_http_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <iconv.h>

#include "core/cloud_text.h"
#include "core/log.h"
#include "core/utils.h"

namespace core {

namespace {

const char CLOUD_LOG_VIEW[] = "mmMQCloudLog";

using Clock = std::chrono::steady_clock;

constexpr auto READ_TIMEOUT = std::chrono::seconds(CloudHttpClient::READ_TIMEOUT_SECONDS);
constexpr int POLL_SLICE_MS = 50; // how often the read time-out is checked
const char READ_TIMEOUT_MESSAGE[] = "Read timed out.";

struct EasyDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter
{
    void operator()(CURLM *handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange
{
    std::string body;
    std::string statusLine;                        // of the last response, e.g. "HTTP/1.1 500 Internal Server Error"
    Clock::time_point lastActivity = Clock::now(); // last byte moved, or still connecting
    curl_off_t uploaded = 0;
    bool connected = false; // a connection (new or kept) carries the request
};

// The handles a thread keeps between posts: the multi handle holds the connection cache,
// so a post to the same host reuses the connection the previous one left open (HTTP/1.1
// keep-alive) instead of connecting and closing again; the easy handle is reset per post.
struct ThreadHandles
{
    MultiHandle multi;
    EasyHandle easy;
    HeaderList headers;
};

ThreadHandles *threadHandles()
{
    thread_local ThreadHandles handles;
    if (!handles.multi)
        handles.multi.reset(curl_multi_init());
    if (!handles.easy)
        handles.easy.reset(curl_easy_init());
    if (!handles.headers) {
        // Content-Type is the one header of ours; "Expect:" drops curl's 100-continue wait.
        curl_slist *list = curl_slist_append(nullptr, "Content-Type: application/json");
        if (list) {
            curl_slist *full = curl_slist_append(list, "Expect:");
            if (full)
                handles.headers.reset(full);
            else
                curl_slist_free_all(list);
        }
    }
    if (!handles.multi || !handles.easy || !handles.headers)
        return nullptr;
    return &handles;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *exchange = static_cast<Exchange *>(user);
    exchange->body.append(data, size * count);
    exchange->lastActivity = Clock::now();
    return size * count;
}

// Called once the request has a connection, new or kept, just before it is sent.
int onPrerequest(void *user, char *, char *, int, int)
{
    auto *exchange = static_cast<Exchange *>(user);
    exchange->connected = true;
    exchange->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto *exchange = static_cast<Exchange *>(user);
    if (ulnow != exchange->uploaded) {
        exchange->uploaded = ulnow;
        exchange->lastActivity = Clock::now();
    }
    return 0;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    static_cast<Exchange *>(user)->lastActivity = Clock::now();
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        auto &status = static_cast<Exchange *>(user)->statusLine;
        status = line;
        while (!status.empty() && (status.back() == '\r' || status.back() == '\n' || status.back() == ' '))
            status.pop_back();
    }
    return size * count;
}

std::string latin1ToUtf8(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

struct IconvCloser
{
    void operator()(void *cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// false when iconv does not know the charset.
bool iconvToUtf8(const std::string &bytes, const std::string &charset, std::string &out)
{
    const iconv_t opened = iconv_open("UTF-8", charset.c_str());
    if (opened == reinterpret_cast<iconv_t>(-1))
        return false;
    const std::unique_ptr<void, IconvCloser> cd(opened);

    out.clear();
    std::string input = bytes;
    char *in = input.data();
    size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(opened, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // An invalid or truncated sequence: one "?" for its first byte, then go on.
            out.push_back('?');
            ++in;
            --inLeft;
        }
    }
    char *outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(opened, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    return true;
}

// Drives one easy handle through a multi handle so that the read time-out is checked
// every POLL_SLICE_MS: the wait for data ends READ_TIMEOUT after the last byte moved
// (libcurl's own low-speed check looks once a second and overshoots by a second or more).
// Connecting is bounded by CURLOPT_CONNECTTIMEOUT_MS instead.
// A transfer left unfinished (time-out) is removed with its connection closed, so an
// unread late reply never reaches the next post.
CURLcode runTransfer(CURLM *multi, CURL *easy, Exchange &exchange, bool &timedOut)
{
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0)
            break;
        if (!exchange.connected)
            exchange.lastActivity = Clock::now();
        else if (Clock::now() - exchange.lastActivity >= READ_TIMEOUT) {
            timedOut = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, POLL_SLICE_MS, nullptr);
    }
    if (!timedOut && result == CURLE_OK) {
        int queued = 0;
        while (const CURLMsg *message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                result = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

} // namespace

std::string contentTypeCharset(const std::string &contentType)
{
    const std::string lower = lowerAscii(contentType);
    size_t pos = 0;
    while ((pos = lower.find("charset", pos)) != std::string::npos) {
        size_t i = pos + 7;
        const bool paramStart = pos == 0 || lower[pos - 1] == ';' || lower[pos - 1] == ' ' || lower[pos - 1] == '\t';
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t'))
            ++i;
        if (!paramStart || i >= lower.size() || lower[i] != '=') {
            pos += 7;
            continue;
        }
        ++i;
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t'))
            ++i;
        std::string value;
        if (i < lower.size() && lower[i] == '"') {
            const size_t end = lower.find('"', i + 1);
            value = lower.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        } else {
            const size_t end = lower.find_first_of("; \t", i);
            value = lower.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
        return value;
    }
    return {};
}

std::string decodeHttpBody(const std::string &bytes, const std::string &contentType)
{
    const std::string charset = contentTypeCharset(contentType);
    if (charset == "utf-8" || charset == "utf8")
        return bytes;
    if (charset.empty() || charset == "gbk" || charset == "gb2312" || charset == "cp936" || charset == "x-gbk")
        return FromCloudText(bytes);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii")
        return latin1ToUtf8(bytes);
    std::string out;
    if (iconvToUtf8(bytes, charset, out))
        return out;
    return latin1ToUtf8(bytes);
}

CloudHttpClient::PostResult CloudHttpClient::post(const std::string &url, const std::string &text)
{
    initCurlOnce();
    const std::string body = ToCloudText(text);
    PostResult result;
    ThreadHandles *handles = threadHandles();
    if (!handles) {
        result.message = "cannot create an HTTP client";
        return result;
    }
    CURL *h = handles->easy.get();

    Exchange exchange;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The kept handle must not point at this call's locals once it returns; the reset
    // keeps its connections cached.
    struct ResetAtEnd
    {
        CURL *handle;
        ~ResetAtEnd() { curl_easy_reset(handle); }
    } const resetAtEnd{h};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, handles->headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrerequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, ""); // no proxy from the environment
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    bool timedOut = false;
    const CURLcode code = runTransfer(handles->multi.get(), h, exchange, timedOut);
    if (timedOut) {
        result.message = READ_TIMEOUT_MESSAGE;
        return result;
    }
    if (code != CURLE_OK) {
        result.message = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        return result;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        result.message = exchange.statusLine.empty() ? "HTTP status " + std::to_string(status) : exchange.statusLine;
        return result;
    }
    const char *contentType = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
    result.reply = decodeHttpBody(exchange.body, contentType != nullptr ? contentType : "");
    result.ok = true;
    return result;
}

std::string CloudHttpClient::send(const std::string &url, const std::string &body, bool quiet)
{
    PostResult result = post(url, body);
    if (result.ok) {
        m_httpFailCount.store(0);
        return std::move(result.reply);
    }
    ++m_httpFailCount;
    std::string text = std::string(FAILURE_PREFIX) + result.message;
    WriteLog(LogKind::Cloud, text, true, true, CLOUD_LOG_VIEW);
    return quiet ? std::string() : text;
}

std::string CloudHttpClient::SendMassageHttp(const std::string &url, const std::string &body)
{
    return send(url, body, false);
}

std::string CloudHttpClient::SendMassageHttpQuiet(const std::string &url, const std::string &body)
{
    return send(url, body, true);
}

} // namespace core
