// CloudSim: the HTTP server, the envelope checks, the request record and the scripted replies.
#include "cloudsim/cloud_sim.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <netinet/in.h>
#include <sys/socket.h>

#include <httplib.h>

#include "cloudsim/sim_codec.h"
#include "cloudsim/sim_handlers.h"
#include "cloudsim/sim_order_api.h"

namespace cloudsim {

namespace {

const char JSON_UTF8[] = "application/json;charset=UTF-8";
const char DEV_CTRL_PATH[] = "/admin/dev-ctrl";
const char OPEN_API_PREFIX[] = "/open/";
const char NOT_GBK[] = "text is not code page 936";
constexpr int LISTEN_BACKLOG = 128;
constexpr size_t WORKER_THREADS = 64; // a kept-alive connection holds one while it stays open

SimReply refuse(int s, std::string m)
{
    return SimReply{s, std::move(m), nlohmann::json::object()};
}

// A missing member and one of another type both give the empty string, so callers treat the two
// alike.
std::string stringMember(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// 0 stands for a missing or non-numeric member, so callers can't tell it from a real 0. A fraction
// is cut: 12.7 gives 12.
int64_t integerMember(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// "a=1&b=%41" of a request target -> {{"a","1"},{"b","A"}}; "+" is a blank.
CloudSim::QueryParams queryParams(const std::string &target)
{
    CloudSim::QueryParams params;
    const size_t mark = target.find('?');
    if (mark == std::string::npos)
        return params;
    const std::string query = target.substr(mark + 1);
    size_t start = 0;
    // The last item ends at query.size(), which sets start one past it and ends the loop.
    // "a=1&b=%41" has 9 characters: the items end at 3 and 9, start goes 0, 4, 10.
    while (start <= query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string item = query.substr(start, end - start);
        if (!item.empty()) {
            // An item without "=" is all key: substr(0, npos) takes the whole of it and the value
            // is empty.
            const size_t eq = item.find('=');
            params.emplace_back(httplib::detail::decode_url(item.substr(0, eq), true),
                                eq == std::string::npos ? std::string()
                                                        : httplib::detail::decode_url(item.substr(eq + 1), true));
        }
        start = end + 1;
    }
    return params;
}

// Shuts down this process's accepted connections of a local TCP port (the server side of
// the kept-alive connections): cpp-httplib's workers wait out their keep-alive time-out
// before they see the server stop; a shut-down socket ends that wait at once.
void shutDownAcceptedConnections(int port)
{
    // With an error code the iterator's constructor doesn't throw; a folder that can't be opened
    // just gives no entries.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        char *end = nullptr;
        const std::string name = entry.path().filename().string();
        const long fd = std::strtol(name.c_str(), &end, 10);
        if (end == name.c_str() || *end != '\0')
            continue;
        // getsockname fails for files, pipes and other descriptors that are no sockets, which
        // passes them over.
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &length) != 0)
            continue;
        int localPort = -1;
        if (local.ss_family == AF_INET)
            localPort = ntohs(reinterpret_cast<const sockaddr_in &>(local).sin_port);
        else if (local.ss_family == AF_INET6)
            localPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(local).sin6_port);
        // Only a connected socket has a peer, so the listening socket on the same port is left
        // alone. A client socket of this process is too, as the port is its peer's and not its
        // own.
        sockaddr_storage peer{};
        length = sizeof peer;
        if (localPort == port && ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &length) == 0)
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
}

} // namespace

std::string headerValue(const HeaderList &headers, const std::string &name)
{
    const auto lower = [](std::string text) {
        for (char &c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // Both sides are lowered for the comparison only; the recorded names keep the client's
    // spelling.
    const std::string wanted = lower(name);
    for (const auto &[key, value] : headers)
        if (lower(key) == wanted)
            return value;
    return {};
}

std::string writeReply(const SimReply &reply)
{
    nlohmann::json out = nlohmann::json::object();
    out["s"] = reply.s;
    out["m"] = reply.m;
    out["d"] = reply.d.is_null() ? nlohmann::json::object() : reply.d;
    return out.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

CloudSim::CloudSim(Fixture fixture) : m_fixture(std::move(fixture))
{
    // Handlers registered after construction replace these under the same key, so a test can
    // override a single answer.
    registerDefaultHandlers(*this);
    registerOrderApiHandlers(*this);
}

CloudSim::~CloudSim()
{
    stop();
}

// A second call while the server runs changes nothing: host and port are ignored and the port in
// use is returned.
int CloudSim::start(const std::string &host, int port)
{
    if (m_server)
        return m_port;
    {
        // Started again after a stop (a cloud that was away): holds work as before.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = false;
    }
    // stop() discards the server, so each start builds a new one and has to set its options and
    // routes again. Handlers, fixture, records and scripts belong to CloudSim and last across
    // restarts.
    m_server = std::make_unique<httplib::Server>();
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_max_count(100000);
    m_server->new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    int listenFd = -1;
    // Capturing the local listenFd by reference works because httplib calls this while it binds,
    // before start() returns. The descriptor is needed for the second listen() below.
    m_server->set_socket_options([&listenFd](socket_t sock) {
        httplib::default_socket_options(sock);
        listenFd = sock;
    });

    auto route = [this](const httplib::Request &req, httplib::Response &res) {
        HeaderList headers(req.headers.begin(), req.headers.end());
        const HttpAnswer answer = serve(req.path, req.target, req.body, std::move(headers), req.remote_port);
        res.status = answer.status;
        for (const auto &[name, value] : answer.headers)
            res.set_header(name, value);
        res.set_content(answer.body, answer.contentType.c_str());
    };
    // All three patterns lead to serve(), which chooses the handler by path itself. The last one
    // lets unknown paths through as well, so that they are recorded and get a reply with s 404.
    m_server->Post(DEV_CTRL_PATH, route);
    m_server->Post(R"(/open/([^/]+))", route);
    m_server->Post(".*", route);

    // bind_to_any_port returns the port it found, bind_to_port only success or failure; both are
    // brought to a port or -1 here.
    const int bound = port == 0 ? m_server->bind_to_any_port(host) : (m_server->bind_to_port(host, port) ? port : -1);
    if (bound < 0) {
        // Without a server object, stop() does nothing and a later start() tries the bind afresh.
        m_server.reset();
        return -1;
    }
    // cpp-httplib's compiled-in backlog is 5; a second listen() on the bound socket raises it.
    if (listenFd >= 0)
        ::listen(listenFd, LISTEN_BACKLOG);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = false;
    }
    m_host = host;
    m_port = bound;
    // listen_after_bind blocks until the server is stopped, hence the thread. m_server must
    // outlive it, so stop() joins before it resets the pointer.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // httplib's stop() ends only a server that runs already: a stop() right after start()
    // would otherwise leave the thread serving and the join waiting for ever.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

// The order matters. Held answers are woken first, then the server stops accepting, then idle
// connections are shut down. The join comes after these, because the server's thread waits for its
// workers to finish.
void CloudSim::stop()
{
    if (!m_server)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The flag is set under the lock so that a worker can't miss the wake-up between testing
        // it and going to sleep. It stays set until the next start(), so requests still on their
        // way are not held either.
        m_stopping = true;
    }
    m_stopWait.notify_all();
    m_server->stop();
    shutDownAcceptedConnections(m_port);
    if (m_thread.joinable())
        m_thread.join();
    // m_port keeps its value, so port() and baseUrl() still name the last address and a test can
    // start again on the same port.
    m_server.reset();
}

void CloudSim::freeze(std::chrono::milliseconds hold)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An answer already being held keeps the time it began with; the new value counts for requests
    // that reach the hold later.
    m_freeze = hold;
}

void CloudSim::thaw()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_freeze = std::chrono::milliseconds(0);
        // The waiting answers look at the epoch, not at m_freeze. One held at epoch 3 is released
        // once it reads 4, even if freeze() is called again before its thread wakes.
        ++m_freezeEpoch;
    }
    m_stopWait.notify_all();
}

size_t CloudSim::heldAnswers() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_held;
}

std::string CloudSim::baseUrl() const
{
    return "http://" + m_host + ":" + std::to_string(m_port);
}

std::vector<RecordedRequest> CloudSim::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_requests.begin(), m_requests.end()};
}

std::vector<RecordedRequest> CloudSim::requestsFrom(size_t first) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Taking requestCount() before an action and passing it here gives just the requests the
    // action caused. A first at or past the end gives an empty list.
    if (first >= m_requests.size())
        return {};
    return std::vector<RecordedRequest>(m_requests.begin() + static_cast<std::ptrdiff_t>(first), m_requests.end());
}

size_t CloudSim::requestCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.size();
}

std::optional<RecordedRequest> CloudSim::lastRequest() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_requests.empty())
        return std::nullopt;
    return m_requests.back();
}

void CloudSim::clearRequests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Counts taken before this no longer fit requestsFrom(), as numbering starts again at 0.
    m_requests.clear();
}

void CloudSim::scriptReply(ScriptedReply reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_script.push_back(std::move(reply));
}

void CloudSim::clearScript()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_script.clear();
}

void CloudSim::withFixture(const std::function<void(Fixture &)> &fn)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The mutex is not recursive, so fn must not call methods of this object that take the lock,
    // such as requests() or scriptReply(); it would deadlock.
    fn(m_fixture);
}

void CloudSim::onCommand(const std::string &command, DevCtrlHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_commandHandlers[command] = std::move(handler);
}

void CloudSim::onTransSort(const std::string &transSort, DevCtrlHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_transSortHandlers[transSort] = std::move(handler);
}

void CloudSim::onOpenApi(const std::string &name, OpenApiHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_openApiHandlers[name] = std::move(handler);
}

void CloudSim::onPath(const std::string &path, PathHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pathHandlers[path] = std::move(handler);
}

void CloudSim::signWithLoginKey(const std::string &command, const std::string &transSort)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_loginKeyRequests.insert({command, transSort});
}

void CloudSim::onBodyPath(const std::string &path, BodyHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bodyPathHandlers[path] = std::move(handler);
}

// The caller must hold m_lock. The oldest reply whose prefix fits is used up, and those that don't
// fit stay queued. With "/open/" and then "" in the queue, a request to "/admin/dev-ctrl" takes
// the second and leaves the first.
std::optional<ScriptedReply> CloudSim::takeScripted(const std::string &path)
{
    for (auto it = m_script.begin(); it != m_script.end(); ++it) {
        if (path.rfind(it->pathPrefix, 0) == 0) {
            // Moved out before the erase, which destroys the element.
            ScriptedReply reply = std::move(*it);
            m_script.erase(it);
            return reply;
        }
    }
    return std::nullopt;
}

// Runs on a worker thread in three stages: the body is decoded without the lock, the request is
// handled and recorded under it, and then the answer may be held or delayed. The waits give the
// lock up, so other requests are served meanwhile.
CloudSim::HttpAnswer CloudSim::serve(const std::string &path, const std::string &target, const std::string &body,
                                     HeaderList headers, int remotePort)
{
    RecordedRequest record;
    record.path = path;
    record.target = target;
    record.remotePort = remotePort;
    record.headers = std::move(headers);
    record.body = body;
    // Requests arrive in code page 936; the stand-in reads them as the cloud does.
    const std::optional<std::string> text = gbkToUtf8(body);
    record.bodyText = text.value_or(std::string());
    record.bodyIsGbk = text.has_value();
    // The false turns parse exceptions off: broken JSON gives a discarded value, which is then
    // stored as null.
    record.envelope = text ? nlohmann::ordered_json::parse(*text, nullptr, false) : nlohmann::ordered_json();
    if (record.envelope.is_discarded())
        record.envelope = nullptr;

    std::optional<ScriptedReply> scripted;
    HttpAnswer answer;
    SimReply reply;
    std::optional<std::string> rawReply;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Taken before any handler runs, because handleDevCtrl and handleOpenApi read
        // record.scripted to stop before they change the fixture. A handler from onPath is called
        // all the same, and its reply is dropped in favour of the scripted one.
        scripted = takeScripted(path);
        record.scripted = scripted.has_value();
        if (path == DEV_CTRL_PATH)
            reply = handleDevCtrl(record);
        else if (path.rfind(OPEN_API_PREFIX, 0) == 0)
            reply = handleOpenApi(path.substr(sizeof OPEN_API_PREFIX - 1), record);
        else if (const auto bodyHandler = m_bodyPathHandlers.find(path); bodyHandler != m_bodyPathHandlers.end())
            rawReply = bodyHandler->second(record, m_fixture);
        else if (const auto handler = m_pathHandlers.find(path); handler != m_pathHandlers.end())
            reply = handler->second(queryParams(target), m_fixture);
        else
            reply = refuse(S_NOT_FOUND, "no such API: " + path);
        // A body handler returns finished text and leaves reply as it was, so replyS is 0 on its
        // paths.
        record.replyS = reply.s;
        // Recorded before any hold or delay, so a test can see the request while its client still
        // waits.
        m_requests.push_back(std::move(record));
    }
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_freeze.count() > 0 && !m_stopping) {
            // The epoch is noted under the same lock as the wait, so a thaw() from here on is seen
            // as a change. Time-out, thaw and stop all lead to the answer being sent.
            const uint64_t epoch = m_freezeEpoch;
            ++m_held;
            m_stopWait.wait_for(lock, m_freeze, [this, epoch] { return m_stopping || m_freezeEpoch != epoch; });
            --m_held;
        }
    }
    if (!scripted && rawReply) {
        answer.body = std::move(*rawReply);
        return answer;
    }
    if (!scripted) {
        answer.body = writeReply(reply); // outside the lock: the reply is this request's own
        return answer;
    }

    // This delay comes on top of a freeze: a 2 s hold and a 1 s delay make 3 s. Only stop() cuts
    // it short; a thaw() wakes the thread, but the condition sends it back to sleep.
    if (scripted->delay.count() > 0) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_stopWait.wait_for(lock, scripted->delay, [this] { return m_stopping; });
    }
    return HttpAnswer{scripted->status, scripted->body, scripted->contentType, scripted->headers};
}

// Checks and decodes an envelope; a scripted request stops after the checks, so that
// it changes no balance.
SimReply CloudSim::handleDevCtrl(RecordedRequest &record)
{
    if (!record.bodyIsGbk)
        return refuse(S_BAD_REQUEST, NOT_GBK);
    const nlohmann::json envelope = nlohmann::json::parse(record.bodyText, nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object())
        return refuse(S_BAD_REQUEST, "request is not a JSON object");
    // A c that is not a string is kept as its JSON text, so the number 5 becomes command "5".
    if (const auto c = envelope.find("c"); c != envelope.end()) {
        record.hasCommand = true;
        record.command = c->is_string() ? c->get<std::string>() : c->dump();
    }
    const auto d = envelope.find("d");
    if (d == envelope.end() || !d->is_string())
        return refuse(S_BAD_REQUEST, "member d missing");
    // The signature is checked over this restored text, not over d as it arrived.
    const std::string base64 = restorePlusSigns(d->get<std::string>());
    const auto inner = base64Decode(base64);
    if (!inner)
        return refuse(S_BAD_REQUEST, "member d is not Base64");
    record.innerBytes = *inner;
    const std::optional<std::string> innerText = gbkToUtf8(*inner);
    if (!innerText)
        return refuse(S_BAD_REQUEST, std::string("member d: ") + NOT_GBK);
    record.innerText = *innerText;

    // The first identifier that is present decides, in the order oc, radar_id, access_token. If it
    // is unknown the request is refused without trying the next. With oc 0 and radar_id 12 the
    // shop is sought by device 12; with none of the three, shop stays null and the login key
    // applies.
    SimShop *shop = nullptr;
    if (const int64_t oc = integerMember(envelope, "oc"); oc != 0) {
        shop = m_fixture.findShopByOrgId(oc);
        if (!shop)
            return refuse(S_UNKNOWN_SHOP, "unknown shop oc=" + std::to_string(oc));
    } else if (const int64_t radar = integerMember(envelope, "radar_id"); radar != 0) {
        shop = m_fixture.findShopByDevId(radar);
        if (!shop)
            return refuse(S_UNKNOWN_SHOP, "unknown radar_id=" + std::to_string(radar));
    } else if (const std::string token = stringMember(envelope, "access_token"); !token.empty()) {
        shop = m_fixture.findShopByToken(token);
        if (!shop)
            return refuse(S_UNKNOWN_SHOP, "unknown access_token");
    }
    std::vector<std::string> keys{shop ? shop->signKey : m_fixture.loginSignKey};
    if (shop && isLoginKeyRequest(record.command, record.innerText))
        keys.push_back(m_fixture.loginSignKey);

    const std::string k = stringMember(envelope, "k");
    // k may be a digest of the Base64 text or of the decoded bytes, and signedOver notes which one
    // fitted. An empty k is compared with nothing, so it ends in the refusal below.
    for (const auto &key : keys) {
        if (k.empty())
            break;
        if (k == cloudDigest(base64, key))
            record.signedOver = "base64";
        else if (k == cloudDigest(*inner, key))
            record.signedOver = "inner";
    }
    if (record.signedOver.empty())
        return refuse(S_BAD_SIGNATURE, "signature k is wrong");
    record.signatureOk = true;

    // A shop found by oc or radar_id may still come with another shop's or an outdated token. The
    // check is skipped when either side has no token.
    const std::string token = stringMember(envelope, "access_token");
    if (shop && !token.empty() && !shop->accessToken.empty() && token != shop->accessToken)
        return refuse(S_UNKNOWN_SHOP, "access_token is not valid");

    // Stays null when d decodes to nothing. Command handlers then receive null, while
    // dispatchDevInterface refuses it.
    nlohmann::json innerJson;
    if (!inner->empty()) {
        innerJson = nlohmann::json::parse(record.innerText, nullptr, false);
        if (innerJson.is_discarded())
            return refuse(S_BAD_REQUEST, "member d holds no JSON");
    }
    // Placed before the handler lookup, so a command without a handler can be scripted too.
    if (record.scripted)
        return SimReply{};

    // ctx refers to locals of this call, so a handler must not keep it or its references.
    const DevCtrlContext ctx{envelope, innerJson, shop, m_fixture};
    if (record.hasCommand && record.command != "dev_interface") {
        const auto handler = m_commandHandlers.find(record.command);
        if (handler == m_commandHandlers.end())
            return refuse(S_NOT_FOUND, "unknown command " + record.command);
        return handler->second(ctx);
    }
    return dispatchDevInterface(ctx, record.hasCommand);
}

// "dev_interface" and the requests without c: the print order, the order queries
// (they carry v_order_id; the pay-status query has no c) and the bookings by sort.
SimReply CloudSim::dispatchDevInterface(const DevCtrlContext &ctx, bool hasCommand)
{
    if (!ctx.inner.is_object())
        return refuse(S_BAD_REQUEST, "member d holds no JSON object");
    // "print_order" wins even when v_order_id is there too. A sort with no handler of its own
    // falls back to the default booking key, so the refusal below is reached only if the chosen
    // key itself has no handler.
    const std::string transSort = stringMember(ctx.inner, "v_trans_sort");
    std::string key;
    if (transSort == "print_order")
        key = "print_order";
    else if (ctx.inner.contains("v_order_id"))
        key = hasCommand ? QUERY_ORDER_KEY : QUERY_PAY_STATUS_KEY;
    else
        key = m_transSortHandlers.count(transSort) ? transSort : DEFAULT_BOOKING_KEY;
    const auto handler = m_transSortHandlers.find(key);
    if (handler == m_transSortHandlers.end())
        return refuse(S_NOT_FOUND, "unknown v_trans_sort " + transSort);
    return handler->second(ctx);
}

bool CloudSim::isLoginKeyRequest(const std::string &command, const std::string &innerText) const
{
    // This runs before the signature check, on text that may be no JSON; a discarded value is no
    // object and gives false.
    const nlohmann::json inner = nlohmann::json::parse(innerText, nullptr, false);
    return inner.is_object() && m_loginKeyRequests.count({command, stringMember(inner, "v_trans_sort")}) > 0;
}

// name is all that follows "/open/", so "/open/a/b" asks for "a/b". The checks fill record as they
// pass, so a refused request still shows how far it got.
SimReply CloudSim::handleOpenApi(const std::string &name, RecordedRequest &record)
{
    if (!record.bodyIsGbk)
        return refuse(S_BAD_REQUEST, NOT_GBK);
    const nlohmann::json request = nlohmann::json::parse(record.bodyText, nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return refuse(S_BAD_REQUEST, "request is not a JSON object");
    // The second test is needed when the fixture has no app id: a request without app_id would
    // otherwise match, empty against empty.
    if (stringMember(request, "app_id") != m_fixture.openApiAppId || m_fixture.openApiAppId.empty())
        return refuse(S_UNKNOWN_SHOP, "app_id is not known");
    const std::string body = restorePlusSigns(stringMember(request, "body"));
    const auto inner = base64Decode(body);
    if (!inner)
        return refuse(S_BAD_REQUEST, "body is not Base64");
    record.innerBytes = *inner;
    const std::optional<std::string> innerText = gbkToUtf8(*inner);
    if (!innerText)
        return refuse(S_BAD_REQUEST, std::string("body: ") + NOT_GBK);
    record.innerText = *innerText;
    if (stringMember(request, "sign") != openApiSign(m_fixture.openApiAppId, body, m_fixture.openApiAppSecret))
        return refuse(S_BAD_SIGNATURE, "sign is wrong");
    record.signatureOk = true;
    record.signedOver = "open";
    // Checked after the signature, so a request refused here is still recorded with signatureOk
    // set.
    if (!request.contains("time") || !request["time"].is_number_integer())
        return refuse(S_BAD_REQUEST, "time missing");
    const nlohmann::json innerJson = nlohmann::json::parse(record.innerText, nullptr, false);
    if (innerJson.is_discarded() || !innerJson.is_object())
        return refuse(S_BAD_REQUEST, "body holds no JSON object");
    // The request has passed every check by now, but no handler has touched the fixture.
    if (record.scripted)
        return SimReply{};
    const auto handler = m_openApiHandlers.find(name);
    if (handler == m_openApiHandlers.end())
        return refuse(S_NOT_FOUND, "unknown open API " + name);
    return handler->second(innerJson, m_fixture);
}

} // namespace cloudsim
