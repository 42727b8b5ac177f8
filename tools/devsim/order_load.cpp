// The order load: a publisher, a reply reader and reader threads with an epoll set each.
#include "devsim/order_load.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <ostream>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json_compact_writer.h"
#include "core/request_sign.h"
#include "devsim/epoll_worker.h"
#include "devsim/gprs_device.h"
#include "devsim/wifi_device.h"
#include "lang/codepage.h"
#include "messaging/stomp_client.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

uint16_t le16(const Frame_V2 &frame, size_t at)
{
    return static_cast<uint16_t>(frame.bytes[at] | (frame.bytes[at + 1] << 8));
}

// What every thread of the run writes and reads.
struct Shared
{
    explicit Shared(int orders)
        : publishNs(static_cast<size_t>(orders))
        , firstPushNs(static_cast<size_t>(orders))
        , executions(static_cast<size_t>(orders))
        , acks(static_cast<size_t>(orders))
        , results3(static_cast<size_t>(orders))
        , results4(static_cast<size_t>(orders))
    {
    }
    std::vector<std::atomic<int64_t>> publishNs;
    std::vector<std::atomic<int64_t>> firstPushNs;
    std::vector<std::atomic<int>> executions;
    std::vector<std::atomic<int>> acks;
    std::vector<std::atomic<int>> results3; // on the queue
    std::vector<std::atomic<int>> results4;
    std::atomic<int64_t> lastActivityNs{0};
    std::atomic<int64_t> lastPushNs{0};
    std::atomic<uint64_t> pushFrames{0};
    std::atomic<uint64_t> unmatched{0};
    std::atomic<uint64_t> foreign{0};
    std::atomic<uint64_t> badSignatures{0};
    std::atomic<uint64_t> sameIdCopies{0};
    std::atomic<int> signedOn{0};
    std::atomic<int> wifiSignedOn{0};
    std::atomic<bool> stop{false};
    std::string prefix; // the 14-digit time of the run's order numbers
};

std::string orderNo(const std::string &prefix, int index)
{
    char tail[16];
    std::snprintf(tail, sizeof tail, "%06d", index + 1);
    return prefix + tail;
}

// The index of one of this run's order numbers; -1 for any other.
int orderIndex(const Shared &shared, const std::string &number, int orders)
{
    if (number.size() != shared.prefix.size() + 6 || number.compare(0, shared.prefix.size(), shared.prefix) != 0)
        return -1;
    const int index = std::atoi(number.c_str() + shared.prefix.size()) - 1;
    return index >= 0 && index < orders ? index : -1;
}

// A GPRS reader has link `link` of its worker; a WiFi reader is on the centre's broker.
struct Reader
{
    DeviceIdentity id;
    size_t link = 0;
    std::unique_ptr<WifiDevice> wifi;
    bool signedOn = false;
    ReplyStream stream;
    uint8_t seq = 16;
    uint32_t transNo = 16;
    int32_t lastExecuted = -1; // transaction number last carried out
    Clock::time_point nextHeartbeat{};
    std::deque<std::pair<Clock::time_point, Frame_V2>> results; // waiting for execMs
};

class ReaderWorker : public EpollWorker
{
public:
    ReaderWorker(const OrderLoadOptions &o, Shared &shared, const std::vector<int> &indexes)
        : EpollWorker(gprsCount(o, indexes)), m_o(o), m_shared(shared)
    {
        for (int index : indexes) {
            Reader r;
            r.id.serial = o.firstSerial + static_cast<uint32_t>(index);
            r.stream = ReplyStream(r.id.sync);
            if (isWifiReader(o, index)) {
                WifiDeviceOptions wifi;
                wifi.host = o.host;
                wifi.port = o.mqttPort;
                wifi.user = o.mqttUser;
                wifi.password = o.mqttPassword;
                r.wifi = std::make_unique<WifiDevice>(r.id, wifi);
                r.wifi->setArrivalHook([this] { wake(); });
            } else {
                r.link = m_links.size();
                m_links.push_back(m_readers.size());
            }
            m_readers.push_back(std::move(r));
            m_indexes.push_back(index);
        }
    }

    // GPRS readers sign on over a connection each, WiFi readers over the broker; each is
    // tried three times.
    void signOn()
    {
        const uint32_t meters[4] = {0, 0, 0, 0};
        const auto timeout = std::chrono::seconds(10);
        std::string error;
        openLinks(
            3,
            [&](size_t k) {
                GprsDevice device(m_readers[m_links[k]].id, 1);
                if (device.connect(m_o.host, m_o.gprsPort, timeout)) {
                    const std::vector<Exchange> steps = device.signOn(timeout, meters);
                    if (steps.size() == 2 && steps[1].reply.has_value())
                        return device.releaseFd();
                }
                error = device.error();
                return -1;
            },
            [&](size_t k) { failed(m_readers[m_links[k]], error); });
        for (Reader &r : m_readers) {
            // Once connected, the library keeps the device connected: only the sign-on is tried again.
            bool connected = false;
            for (int attempt = 0; attempt < 3 && r.wifi && !r.signedOn; ++attempt) {
                connected = connected || r.wifi->connect(timeout);
                r.signedOn = connected && r.wifi->signOn(static_cast<uint8_t>(1 + 2 * attempt),
                                                         static_cast<uint32_t>(1 + 2 * attempt), meters, timeout);
            }
            if (r.wifi && !r.signedOn)
                failed(r, r.wifi->error());
        }
        for (size_t i = 0; i < m_readers.size(); ++i) {
            Reader &r = m_readers[i];
            if (!r.wifi)
                r.signedOn = isOpen(r.link);
            if (!r.signedOn)
                continue;
            r.nextHeartbeat = Clock::now() + std::chrono::milliseconds(m_o.heartbeatMs * (m_indexes[i] % 97) / 97);
            ++m_shared.signedOn;
            if (r.wifi)
                ++m_shared.wifiSignedOn;
        }
    }

    void run()
    {
        while (!m_shared.stop) {
            const auto now = Clock::now();
            for (Reader &r : m_readers) {
                if (!up(r))
                    continue;
                while (!r.results.empty() && r.results.front().first <= now) {
                    sendFrame(r, r.results.front().second);
                    r.results.pop_front();
                }
                if (now >= r.nextHeartbeat) {
                    r.nextHeartbeat = now + std::chrono::milliseconds(m_o.heartbeatMs);
                    sendFrame(r, echoFrame(r.id, r.seq++, r.transNo++));
                }
            }
            waitForInput(5);
        }
    }

private:
    static size_t gprsCount(const OrderLoadOptions &o, const std::vector<int> &indexes)
    {
        return static_cast<size_t>(
            std::count_if(indexes.begin(), indexes.end(), [&o](int index) { return !isWifiReader(o, index); }));
    }

    static void failed(const Reader &r, const std::string &error)
    {
        std::fprintf(stderr, "devsim: %s reader %08X did not sign on: %s\n", r.wifi ? "WiFi" : "GPRS", r.id.serial,
                     error.c_str());
    }

    bool up(const Reader &r) const { return r.wifi ? r.signedOn : isOpen(r.link); }

    void sendFrame(Reader &r, const Frame_V2 &frame)
    {
        if (r.wifi)
            r.wifi->sendFrame(frame);
        else
            sendOrClose(r.link, frame.bytes.data(), frame.bytes.size());
    }

    void linkClosed(size_t k) override
    {
        std::fprintf(stderr, "devsim: reader %08X lost its connection\n", m_readers[m_links[k]].id.serial);
    }

    void readable(size_t k) override
    {
        Reader &r = m_readers[m_links[k]];
        readInto(k, r.stream);
        while (auto frame = r.stream.next())
            if (isPushFrame(*frame))
                push(r, *frame);
    }

    // What the broker brought the WiFi readers.
    void woken() override
    {
        for (Reader &r : m_readers) {
            if (!r.wifi || !r.signedOn)
                continue;
            while (std::optional<Frame_V2> frame = r.wifi->nextFrame())
                if (isPushFrame(*frame))
                    push(r, *frame);
        }
    }

    // A push: the order it names is received (first time), carried out unless its
    // transaction number is the one carried out last, and its result reported.
    void push(Reader &r, const Frame_V2 &frame)
    {
        const int64_t at = nowNs();
        ++m_shared.pushFrames;
        m_shared.lastActivityNs = at;
        m_shared.lastPushNs = at;
        if (frame.bytes[26] != 3 || frame.bytes[27] != 7) {
            ++m_shared.unmatched;
            return;
        }
        const int index = static_cast<int>(le16(frame, 35)) - 1;
        const int32_t trans = le16(frame, 39);
        if (index < 0 || index >= m_o.orders) {
            ++m_shared.unmatched;
            return;
        }
        int64_t none = 0;
        m_shared.firstPushNs[static_cast<size_t>(index)].compare_exchange_strong(none, at);
        if (trans != r.lastExecuted) {
            r.lastExecuted = trans;
            ++m_shared.executions[static_cast<size_t>(index)];
        }
        Frame_V2 result = requestFrame(r.id, r.seq++, r.transNo++, 3, 7);
        result.bytes[39] = frame.bytes[39];
        result.bytes[40] = frame.bytes[40];
        result.set(28, 0);
        result.stampCrc();
        r.results.emplace_back(Clock::now() + std::chrono::milliseconds(m_o.execMs), result);
        if (m_o.execMs == 0) {
            sendFrame(r, result);
            r.results.pop_back();
        }
    }

    const OrderLoadOptions &m_o;
    Shared &m_shared;
    std::vector<Reader> m_readers;
    std::vector<int> m_indexes;  // of each reader
    std::vector<size_t> m_links; // the reader of each link
};

messaging::StompConnectOptions loginOf(const OrderLoadOptions &o)
{
    messaging::StompConnectOptions login;
    login.login = o.stompUser;
    login.passcode = o.stompPassword;
    login.connectTimeoutMs = 3000;
    return login;
}

bool connectRetrying(messaging::StompClient &client, const OrderLoadOptions &o, const Shared &shared, int seconds)
{
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!shared.stop && Clock::now() < until) {
        if (client.connect(o.host, o.stompPort, loginOf(o)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

// Counts the replies of the reply queue by order and result.
void readReplies(const OrderLoadOptions &o, Shared &shared)
{
    messaging::StompClient client;
    bool subscribed = false;
    // A reply whose amqp-message-id came before is a second copy of the same line (sent
    // again after a lost receipt): a receiver drops it by that identity.
    std::unordered_set<std::string> ids;
    while (!shared.stop) {
        if (!client.connected()) {
            subscribed = false;
            if (!connectRetrying(client, o, shared, 3600))
                return;
        }
        if (!subscribed) {
            subscribed = client.subscribe("/queue/" + o.replyQueue, "replies", messaging::StompAck::Auto);
            if (!subscribed)
                continue;
        }
        std::optional<messaging::StompFrame> message = client.receive(200);
        if (!message)
            continue;
        shared.lastActivityNs = nowNs();
        const std::string id = message->headerOr("amqp-message-id");
        if (!id.empty() && !ids.insert(id).second) {
            ++shared.sameIdCopies;
            continue;
        }
        const nlohmann::json envelope = nlohmann::json::parse(message->body, nullptr, false);
        if (!envelope.is_object() || !envelope.contains("d") || !envelope["d"].is_string()) {
            ++shared.foreign;
            continue;
        }
        const std::string d = envelope["d"].get<std::string>();
        if (envelope.value("k", std::string()) != core::SignCloudRequestKey(d, o.signKey))
            ++shared.badSignatures;
        const nlohmann::json inner = nlohmann::json::parse(lang::gbkToUtf8(core::Base64Decode(d)), nullptr, false);
        const int index = inner.is_object() ? orderIndex(shared, inner.value("order_sn", std::string()), o.orders) : -1;
        if (index < 0) {
            ++shared.foreign;
            continue;
        }
        switch (inner.value("result", 0)) {
        case 2:
            ++shared.acks[static_cast<size_t>(index)];
            break;
        case 3:
            ++shared.results3[static_cast<size_t>(index)];
            break;
        case 4:
            ++shared.results4[static_cast<size_t>(index)];
            break;
        default:
            ++shared.foreign;
        }
    }
    client.disconnect(200);
}

std::string envelopeOf(const OrderLoadOptions &o, const std::string &inner)
{
    const std::string d = core::Base64Encode(lang::utf8ToGbk(inner));
    core::Json e = core::Json::object();
    core::jsonSet(e, "c", "DevCtrlOrderPush");
    core::jsonSet(e, "d", d);
    core::jsonSet(e, "k", core::SignCloudRequestKey(d, o.signKey));
    core::jsonSet(e, "m", "");
    core::jsonSet(e, "oc", o.orgId);
    core::jsonSet(e, "s", 0);
    core::jsonSet(e, "t", static_cast<int64_t>(std::time(nullptr)));
    return core::writeCompactJson(e);
}

std::string orderInner(const OrderLoadOptions &o, const Shared &shared, int index)
{
    const int reader = readerOf(o, index);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", o.firstSerial + static_cast<uint32_t>(reader));
    nlohmann::json inner = {{"card_num", ""},         {"dev_id", o.firstReaderId + reader},
                            {"goods_id", 3},          {"order_sn", orderNo(shared.prefix, index)},
                            {"org_id", o.orgId},      {"reader_id", o.firstReaderId + reader},
                            {"reader_sn", serial},    {"remark", "扫码投币"},
                            {"signal_qty", index + 1}};
    return inner.dump();
}

// Publishes every order; a send that fails (the broker went away) is retried on a new
// connection from the first order not confirmed by a receipt.
void publish(const OrderLoadOptions &o, Shared &shared, OrderLoadFigures &figures, std::thread &mid)
{
    messaging::StompClient client;
    if (!connectRetrying(client, o, shared, 60)) {
        std::fprintf(stderr, "devsim: cannot reach the broker: %s\n", client.lastError().c_str());
        return;
    }
    const auto start = Clock::now();
    const std::string destination = "/queue/" + o.shopQueue;
    int confirmed = -1;
    std::vector<bool> sentOnce(static_cast<size_t>(o.orders), false);
    for (int i = 0; i < o.orders;) {
        if (o.rate > 0) {
            const auto due = start + std::chrono::microseconds(static_cast<int64_t>(1e6 * i / o.rate));
            std::this_thread::sleep_until(due);
        }
        if (i == o.orders / 2 && !o.midCommand.empty() && !mid.joinable()) {
            const std::string command = o.midCommand;
            mid = std::thread([command] {
                if (std::system(command.c_str()) != 0)
                    std::fprintf(stderr, "devsim: the mid-run command failed: %s\n", command.c_str());
            });
        }
        const bool receipt = (i + 1) % std::max(o.confirmEvery, 1) == 0 || i + 1 == o.orders;
        if (!sentOnce[static_cast<size_t>(i)])
            shared.publishNs[static_cast<size_t>(i)] = nowNs();
        const bool ok = client.send(destination, envelopeOf(o, orderInner(o, shared, i)), {{"persistent", "true"}},
                                    receipt ? 10000 : 0);
        if (!ok || !client.connected()) {
            std::fprintf(stderr, "devsim: publish of order %d failed (%s); reconnecting\n", i + 1,
                         client.lastError().c_str());
            client.abort();
            if (!connectRetrying(client, o, shared, 300))
                return;
            i = confirmed + 1; // what no receipt confirmed goes again
            continue;
        }
        if (sentOnce[static_cast<size_t>(i)])
            ++figures.republished;
        else
            ++figures.published;
        sentOnce[static_cast<size_t>(i)] = true;
        if (receipt)
            confirmed = i;
        ++i;
    }
    figures.publishSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.disconnect(500);
}

// Results 3 that the stand-in recorded for this run's orders.
std::vector<int> httpResults(const OrderLoadOptions &o, const Shared &shared)
{
    std::vector<int> counts(static_cast<size_t>(o.orders), 0);
    std::ifstream in(o.cloudLog);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" c=DevCtrlHandle ") == std::string::npos)
            continue;
        const size_t at = line.find("{\"v_");
        if (at == std::string::npos)
            continue;
        const nlohmann::json inner = nlohmann::json::parse(line.substr(at), nullptr, false);
        if (!inner.is_object() || inner.value("v_result", 0) != 3)
            continue;
        const int index = orderIndex(shared, inner.value("v_order_sn", std::string()), o.orders);
        if (index >= 0)
            ++counts[static_cast<size_t>(index)];
    }
    return counts;
}

void latencyFigures(std::vector<uint32_t> &latencies, uint32_t &p50Us, uint32_t &p99Us, uint32_t &maxUs)
{
    if (latencies.empty())
        return;
    maxUs = *std::max_element(latencies.begin(), latencies.end());
    p50Us = percentile(latencies, 0.50);
    p99Us = percentile(latencies, 0.99);
}

std::string timePrefix()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

} // namespace

int targetReaders(const OrderLoadOptions &o)
{
    return o.targets > 0 ? std::min(o.targets, o.devices) : o.devices;
}

int readerOf(const OrderLoadOptions &o, int order)
{
    return order % std::max(targetReaders(o), 1);
}

bool isWifiReader(const OrderLoadOptions &o, int reader)
{
    const int64_t wifi = std::clamp(o.wifi, 0, o.devices);
    return o.devices > 0 && (int64_t{reader} + 1) * wifi / o.devices != int64_t{reader} * wifi / o.devices;
}

OrderLoadFigures runOrderLoad(const OrderLoadOptions &o)
{
    OrderLoadFigures figures;
    figures.devices = o.devices;
    figures.orders = o.orders;
    Shared shared(o.orders);
    shared.prefix = timePrefix();

    std::vector<std::unique_ptr<ReaderWorker>> workers;
    for (const std::vector<int> &share : shareDevices(o.devices, o.threads))
        workers.push_back(std::make_unique<ReaderWorker>(o, shared, share));
    std::barrier ready(static_cast<std::ptrdiff_t>(workers.size()) + 1);
    std::vector<std::thread> pool;
    for (auto &worker : workers)
        pool.emplace_back([&worker, &ready] {
            worker->signOn();
            ready.arrive_and_wait();
            worker->run();
        });
    ready.arrive_and_wait();
    figures.signedOn = shared.signedOn;
    for (int i = 0; i < o.devices; ++i)
        ++(isWifiReader(o, i) ? figures.wifi : figures.gprs).readers;
    figures.wifi.signedOn = shared.wifiSignedOn;
    figures.gprs.signedOn = figures.signedOn - figures.wifi.signedOn;
    // The sign-ons subscribe the readers' own queues; a moment for the link to take them.
    std::this_thread::sleep_for(std::chrono::seconds(o.settleSeconds));

    std::thread replies([&o, &shared] { readReplies(o, shared); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = Clock::now();
    const int64_t startNs = nowNs();
    std::thread mid;
    publish(o, shared, figures, mid);
    shared.lastActivityNs = nowNs();

    // Until nothing has come for a while (pushes or replies).
    const auto waitUntil = Clock::now() + std::chrono::seconds(o.maxWaitSeconds);
    while (Clock::now() < waitUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (nowNs() - shared.lastActivityNs > static_cast<int64_t>(o.quietSeconds) * 1000000000LL)
            break;
    }
    figures.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    shared.stop = true;
    for (std::thread &t : pool)
        t.join();
    replies.join();
    if (mid.joinable())
        mid.join();

    const std::vector<int> http =
        o.cloudLog.empty() ? std::vector<int>(static_cast<size_t>(o.orders), 0) : httpResults(o, shared);
    std::vector<uint32_t> latencies;
    std::vector<uint32_t> kindLatencies[2]; // GPRS, WiFi
    for (size_t i = 0; i < static_cast<size_t>(o.orders); ++i) {
        const bool wifi = isWifiReader(o, readerOf(o, static_cast<int>(i)));
        ReaderKindFigures &kind = wifi ? figures.wifi : figures.gprs;
        const int acks = shared.acks[i];
        const int done = shared.executions[i];
        const int r3 = shared.results3[i] + http[i];
        const int r4 = shared.results4[i];
        (acks == 0 ? figures.ackNever : acks == 1 ? figures.ackOnce : figures.ackTwice)++;
        (done == 0 ? figures.doneNever : done == 1 ? figures.doneOnce : figures.doneTwice)++;
        ++kind.orders;
        kind.doneOnce += done == 1;
        (r3 == 0 ? figures.result3Never : r3 == 1 ? figures.result3Once : figures.result3Twice)++;
        figures.result3Http += static_cast<uint64_t>(http[i]);
        figures.result3Queue += static_cast<uint64_t>(shared.results3[i].load());
        figures.result4 += static_cast<uint64_t>(r4);
        if (acks > 0 && done == 0) {
            ++figures.ackedNotDone;
            if (r4 > 0)
                ++figures.ackedNotDone4;
        }
        if (done > 0 && r3 == 0)
            ++figures.doneNot3;
        if (done > 0 && r4 > 0)
            ++figures.doneReported4;
        const int64_t pushed = shared.firstPushNs[i];
        if (pushed > 0) {
            latencies.push_back(static_cast<uint32_t>(
                std::clamp<int64_t>((pushed - shared.publishNs[i]) / 1000, 0, static_cast<int64_t>(UINT32_MAX))));
            kindLatencies[wifi ? 1 : 0].push_back(latencies.back());
        }
    }
    if (!o.timesFile.empty()) {
        std::ofstream times(o.timesFile);
        for (size_t i = 0; i < static_cast<size_t>(o.orders); ++i)
            times << orderNo(shared.prefix, static_cast<int>(i)) << ' ' << shared.publishNs[i] << ' '
                  << shared.firstPushNs[i] << ' ' << shared.executions[i] << '\n';
    }
    latencyFigures(latencies, figures.p50Us, figures.p99Us, figures.maxUs);
    latencyFigures(kindLatencies[0], figures.gprs.p50Us, figures.gprs.p99Us, figures.gprs.maxUs);
    latencyFigures(kindLatencies[1], figures.wifi.p50Us, figures.wifi.p99Us, figures.wifi.maxUs);
    figures.pushFrames = shared.pushFrames;
    figures.unmatchedPushes = shared.unmatched;
    figures.foreignReplies = shared.foreign;
    figures.badSignatures = shared.badSignatures;
    figures.sameIdCopies = shared.sameIdCopies;
    if (shared.lastPushNs > 0)
        figures.lastPushSeconds = static_cast<double>(shared.lastPushNs - startNs) / 1e9;
    return figures;
}

void printOrderFigures(std::ostream &out, const OrderLoadOptions &o, const OrderLoadFigures &f)
{
    char line[320];
    const int targets = targetReaders(o);
    std::snprintf(line, sizeof line, "readers %d (signed on %d), orders %d to %d readers, rate %s\n", f.devices,
                  f.signedOn, f.orders, targets, o.rate > 0 ? (std::to_string(o.rate) + "/s").c_str() : "flat out");
    out << line;
    std::snprintf(line, sizeof line, "published %llu in %.1f s (%.0f/s), sent again %llu\n",
                  static_cast<unsigned long long>(f.published), f.publishSeconds,
                  f.publishSeconds > 0 ? static_cast<double>(f.published) / f.publishSeconds : 0.0,
                  static_cast<unsigned long long>(f.republished));
    out << line;
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::snprintf(line, sizeof line, "acknowledged (2): once %llu  never %llu  twice or more %llu\n", u(f.ackOnce),
                  u(f.ackNever), u(f.ackTwice));
    out << line;
    std::snprintf(line, sizeof line, "carried out: once %llu  never %llu  twice or more %llu\n", u(f.doneOnce),
                  u(f.doneNever), u(f.doneTwice));
    out << line;
    std::snprintf(line, sizeof line,
                  "result 3: once %llu  never %llu  twice or more %llu  (over HTTP %llu, on the queue %llu)\n",
                  u(f.result3Once), u(f.result3Never), u(f.result3Twice), u(f.result3Http), u(f.result3Queue));
    out << line;
    std::snprintf(line, sizeof line,
                  "result 4: %llu  acknowledged but never carried out: %llu (reported 4: %llu)  carried out "
                  "without result 3: %llu  carried out but reported 4: %llu\n",
                  u(f.result4), u(f.ackedNotDone), u(f.ackedNotDone4), u(f.doneNot3), u(f.doneReported4));
    out << line;
    std::snprintf(line, sizeof line,
                  "order to device latency p50 %.2f ms  p99 %.2f ms  max %.2f ms; push frames %llu, unmatched %llu\n",
                  f.p50Us / 1000.0, f.p99Us / 1000.0, f.maxUs / 1000.0, u(f.pushFrames), u(f.unmatchedPushes));
    out << line;
    std::snprintf(line, sizeof line,
                  "last push %.1f s after the first publish; run %.1f s; foreign replies %llu, bad signatures %llu\n",
                  f.lastPushSeconds, f.elapsedSeconds, u(f.foreignReplies), u(f.badSignatures));
    out << line;
    std::snprintf(line, sizeof line, "second copies of a reply (same amqp-message-id, dropped): %llu\n",
                  u(f.sameIdCopies));
    out << line;
    if (f.wifi.readers == 0)
        return;
    for (const auto &[name, kind] : {std::pair{"GPRS", &f.gprs}, std::pair{"WiFi", &f.wifi}}) {
        std::snprintf(line, sizeof line,
                      "%s readers %d (signed on %d): orders %llu, carried out once %llu, latency p50 %.2f ms  "
                      "p99 %.2f ms  max %.2f ms\n",
                      name, kind->readers, kind->signedOn, u(kind->orders), u(kind->doneOnce), kind->p50Us / 1000.0,
                      kind->p99Us / 1000.0, kind->maxUs / 1000.0);
        out << line;
    }
}

} // namespace devsim
