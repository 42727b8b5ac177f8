// CloudSim: the operator cloud's stand-in, an HTTP server that answers the
// device-control API "/admin/dev-ctrl" and the open API "/open/<name>" from a fixture,
// reads every request as code page 936 (the cloud's code page; a text that is not is
// refused), checks every envelope's signature over the bytes it received (a wrong one is
// refused with 403), records every request and plays scripted replies.
// Requests run on cpp-httplib's worker threads; all state sits under one lock, so
// tests may query and script from their own thread while a request is served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloudsim/sim_fixture.h"

namespace httplib {
class Server;
}

namespace cloudsim {

// One request as the stand-in received it.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest
{
    std::string path;
    std::string target;              // the path with its query string, as received
    int remotePort = 0;              // the client's TCP port (one per connection)
    HeaderList headers;              // as received, names as the client wrote them
    std::string body;                // raw bytes as posted (code page 936)
    std::string bodyText;            // the body read as code page 936, in UTF-8; empty when it is not
    bool bodyIsGbk = false;          // the body is code page 936 text
    nlohmann::ordered_json envelope; // bodyText parsed in its own member order; null when not JSON
    std::string innerBytes;          // d (dev-ctrl) or body (open API), blanks restored to "+", Base64-decoded
    std::string innerText;           // innerBytes read as code page 936, in UTF-8
    std::string command;             // c of a dev-ctrl envelope; empty when absent
    bool hasCommand = false;         // c present at all
    bool signatureOk = false;
    std::string signedOver;  // "base64" (k over d), "inner" (k over innerBytes), "open", or empty
    int replyS = 0;          // s of the stand-in's own answer (not of a scripted one)
    std::string bodyCharset; // "gbk" when an order-API body decoded and verified as code page 936, else "utf-8"
    bool scripted = false;   // answered by a scripted reply
};

// A reply that replaces the stand-in's own answer for the next matching request.
struct ScriptedReply
{
    int status = 200;
    std::string body{};
    std::string contentType = "application/json;charset=UTF-8";
    HeaderList headers{};               // extra response headers (Location of a redirect)
    std::chrono::milliseconds delay{0}; // sleep before answering (interrupted by stop())
    std::string pathPrefix{};           // empty: any path
};

// What a request handler sees. Handlers run under the stand-in's lock and may change
// the fixture (balances).
struct DevCtrlContext
{
    const nlohmann::json &envelope;
    const nlohmann::json &inner; // the decoded inner JSON (null when d was empty)
    SimShop *shop;               // the shop that signed, or null (login key)
    Fixture &fixture;
};

// The answer of a handler: s, m and d (d an object, or null for none).
struct SimReply
{
    int s = 0;
    std::string m;
    nlohmann::json d;
};

class CloudSim
{
public:
    using DevCtrlHandler = std::function<SimReply(const DevCtrlContext &)>;
    using OpenApiHandler = std::function<SimReply(const nlohmann::json &body, Fixture &fixture)>;
    // Query parameters in the order received (repeated keys kept).
    using QueryParams = std::vector<std::pair<std::string, std::string>>;
    using PathHandler = std::function<SimReply(const QueryParams &query, Fixture &fixture)>;
    // Reads the recorded request (and may set its signature and body facts); returns the
    // reply body sent as it is.
    using BodyHandler = std::function<std::string(RecordedRequest &record, Fixture &fixture)>;

    // s values of the stand-in's refusals.
    static constexpr int S_BAD_REQUEST = 400;
    static constexpr int S_UNKNOWN_SHOP = 401;
    static constexpr int S_BAD_SIGNATURE = 403;
    static constexpr int S_NOT_FOUND = 404;

    explicit CloudSim(Fixture fixture);
    ~CloudSim();
    CloudSim(const CloudSim &) = delete;
    CloudSim &operator=(const CloudSim &) = delete;

    // Binds host:port (0 picks a free port) and serves on a thread of its own.
    // Returns the bound port, or -1 when the bind fails.
    int start(const std::string &host = "127.0.0.1", int port = 0);
    void stop();
    int port() const { return m_port; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>"

    std::vector<RecordedRequest> requests() const;
    // The requests recorded after the first `first` ones.
    std::vector<RecordedRequest> requestsFrom(size_t first) const;
    size_t requestCount() const;
    std::optional<RecordedRequest> lastRequest() const;
    void clearRequests();

    void scriptReply(ScriptedReply reply);
    void clearScript();

    // A hung cloud: every request is still handled as usual (booked, recorded), but its
    // answer is held back for hold before it is sent, or until thaw() or stop(). A hold
    // longer than the client's read time-out leaves the client without the answer to a
    // booking that was made.
    void freeze(std::chrono::milliseconds hold);
    void thaw();
    // Answers held back right now.
    size_t heldAnswers() const;

    // Runs fn on the fixture under the lock (read balances, add orders).
    void withFixture(const std::function<void(Fixture &)> &fn);

    // Extension points: a handler for a dev-ctrl command c (other than "dev_interface"),
    // for a v_trans_sort of "dev_interface", or for an open-API name. Later ones win.
    void onCommand(const std::string &command, DevCtrlHandler handler);
    void onTransSort(const std::string &transSort, DevCtrlHandler handler);
    void onOpenApi(const std::string &name, OpenApiHandler handler);
    // A handler for a POST to another exact path (its body is not read).
    void onPath(const std::string &path, PathHandler handler);
    // A handler for a POST to an exact path that reads the body (order, ticket, partner APIs).
    void onBodyPath(const std::string &path, BodyHandler handler);
    // Dev-ctrl requests of command c with this v_trans_sort are also accepted signed with
    // the fixture's login key (the client has no shop key before its login reply).
    void signWithLoginKey(const std::string &command, const std::string &transSort);

private:
    struct HttpAnswer
    {
        int status = 200;
        std::string body;
        std::string contentType = "application/json;charset=UTF-8";
        HeaderList headers;
    };

    HttpAnswer serve(const std::string &path, const std::string &target, const std::string &body, HeaderList headers,
                     int remotePort = 0);
    SimReply handleDevCtrl(RecordedRequest &record);
    SimReply handleOpenApi(const std::string &name, RecordedRequest &record);
    SimReply dispatchDevInterface(const DevCtrlContext &ctx, bool hasCommand);
    bool isLoginKeyRequest(const std::string &command, const std::string &innerText) const;
    std::optional<ScriptedReply> takeScripted(const std::string &path);
    void installDefaultHandlers();

    mutable std::mutex m_lock;
    std::condition_variable m_stopWait;
    bool m_stopping = false;
    std::chrono::milliseconds m_freeze{0};
    uint64_t m_freezeEpoch = 0; // a thaw releases the answers held before it
    size_t m_held = 0;
    Fixture m_fixture;
    // A deque: a soak records a million requests, and a vector's doubling moved them all while
    // the lock held every request up.
    std::deque<RecordedRequest> m_requests;
    std::deque<ScriptedReply> m_script;
    std::map<std::string, DevCtrlHandler> m_commandHandlers;
    std::map<std::string, DevCtrlHandler> m_transSortHandlers;
    std::map<std::string, OpenApiHandler> m_openApiHandlers;
    std::map<std::string, PathHandler> m_pathHandlers;
    std::map<std::string, BodyHandler> m_bodyPathHandlers;
    std::set<std::pair<std::string, std::string>> m_loginKeyRequests;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = -1;
    std::string m_host;
};

// The first header of that name (case-insensitive), or empty.
std::string headerValue(const HeaderList &headers, const std::string &name);

// Writes a reply object {"d":...,"m":...,"s":...}; non-ASCII characters as \u escapes,
// as the cloud does.
std::string writeReply(const SimReply &reply);

} // namespace cloudsim
