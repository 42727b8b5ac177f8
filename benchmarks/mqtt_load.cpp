// mqtt_load: load driver for an MQTT broker at host:port, built on libmosquitto clients so
// that our broker and mosquitto meet the same peers. Modes:
//   throughput: P publishers -> 1 subscriber, N messages of S bytes at QoS 0 or 1, with an
//     end-to-end window (--window 0: none, flat out) and optionally paced (--rate: messages
//     per second over all publishers); prints messages/s received, the lost and duplicated
//     messages, and the messages acknowledged to their publisher but never delivered.
//   idle (--idle N): N clients with keep-alive K held H seconds; then each must get a
//     PUBACK for one QoS 1 message.
// Each thread drives its own clients through libmosquitto's external-loop calls on poll().
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CONNECT_WINDOW = 32;   // connections waiting for CONNACK at one time
// The cap keeps one busy socket from holding up the writes, the other clients and the keep-alive
// work. What is left unread makes the next poll() return at once.
constexpr int READS_PER_WAKE = 256;  // packets read from one socket before polling again
constexpr uint32_t PAYLOAD_HEAD = 8; // publisher index and sequence number, little-endian

// Port 0 means "not given" and is rejected by parseOptions. An idle count above 0 selects the idle
// mode, and the throughput fields then go unused.
struct Options
{
    std::string host = "127.0.0.1";
    int port = 0;
    std::string user;
    std::string password; // from the environment only, never from the command line
    int qos = 0;
    int publishers = 1;
    long messages = 100'000;
    int size = 64;
    long window = 500; // published and not yet received, over all publishers; 0: no cap
    long rate = 0;     // messages per second over all publishers; 0: as fast as allowed
    int threads = 4;   // publisher threads
    int inflight = 20; // per-client QoS 1 window of libmosquitto; 0: no cap
    int timeoutS = 10; // no progress for this long ends a run
    int idle = 0;
    int keepAlive = 10;
    int holdS = 30;
    std::string label = "broker";
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

long fileLimit()
{
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<long>(limit.rlim_cur) : -1;
}

// ---- one client ------------------------------------------------------------------------

struct Client
{
    mosquitto *mosq = nullptr;
    int index = 0;
    std::string topic;
    int connackRc = -1; // -1: no CONNACK yet
    bool subscribed = false;
    bool lost = false;     // the connection went away without our DISCONNECT
    long acked = 0;        // PUBACKs (QoS 1) or messages written (QoS 0)
    uint32_t nextSeq = 0;  // publisher: next sequence number
    // The publisher has finished when nextSeq reaches this. A failed publish lowers it to nextSeq,
    // which ends that client early.
    uint32_t quota = 0;    // publisher: messages to send
    // Points to the Shared of the run for the throughput subscriber and is read by onMessage. It
    // stays null for all other clients.
    void *owner = nullptr; // subscriber state
};

// The callbacks run inside the libmosquitto calls of the thread that services the client, so the
// fields of Client need no locks. Here rc 0 means accepted and a positive value is the broker's
// refusal.
void onConnect(mosquitto *, void *obj, int rc)
{
    static_cast<Client *>(obj)->connackRc = rc;
}

// An rc of 0 means that we asked for the disconnect ourselves, so disconnectAll does not mark its
// clients as lost.
void onDisconnect(mosquitto *, void *obj, int rc)
{
    if (rc != 0)
        static_cast<Client *>(obj)->lost = true;
}

void onPublish(mosquitto *, void *obj, int)
{
    ++static_cast<Client *>(obj)->acked;
}

void onSubscribe(mosquitto *, void *obj, int, int, const int *)
{
    static_cast<Client *>(obj)->subscribed = true;
}

// The client returned has its TCP connection but not yet its CONNACK: that arrives while the
// client is serviced and sets connackRc. Returns nullptr when the connection cannot be made.
std::unique_ptr<Client> makeClient(const Options &options, const std::string &id, int index, int keepAlive)
{
    auto client = std::make_unique<Client>();
    client->index = index;
    // The callbacks get this Client pointer back as obj, so the object must not move; the
    // unique_ptr keeps its address fixed while ownership passes on. The true asks for a clean
    // session, so the broker brings nothing over from an earlier one.
    client->mosq = mosquitto_new(id.c_str(), true, client.get());
    if (!client->mosq)
        return nullptr;
    mosquitto_int_option(client->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The option takes 1 to 65535. "No cap" has to go through the other call, where 0 means no
    // limit.
    if (options.inflight > 0)
        mosquitto_int_option(client->mosq, MOSQ_OPT_SEND_MAXIMUM, options.inflight);
    else
        mosquitto_max_inflight_messages_set(client->mosq, 0);
    // Without this, Nagle's algorithm could hold back small packets until earlier ones are
    // acknowledged, and the run would measure that delay.
    mosquitto_int_option(client->mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (!options.user.empty())
        mosquitto_username_pw_set(client->mosq, options.user.c_str(), options.password.c_str());
    mosquitto_connect_callback_set(client->mosq, onConnect);
    mosquitto_disconnect_callback_set(client->mosq, onDisconnect);
    mosquitto_publish_callback_set(client->mosq, onPublish);
    mosquitto_subscribe_callback_set(client->mosq, onSubscribe);
    const int rc = mosquitto_connect(client->mosq, options.host.c_str(), options.port, keepAlive);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "mqtt_load: connect %s to %s:%d failed: %s\n", id.c_str(), options.host.c_str(),
                     options.port, rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
        mosquitto_destroy(client->mosq);
        return nullptr;
    }
    return client;
}

void destroyClient(Client &client)
{
    if (client.mosq)
        mosquitto_destroy(client.mosq);
    client.mosq = nullptr;
}

// Reads what the socket holds, up to READS_PER_WAKE packets (libmosquitto reads one packet
// per call; errno EAGAIN says the socket is drained).
void readClient(Client &client)
{
    for (int i = 0; i < READS_PER_WAKE; ++i) {
        // mosquitto_loop_read reports success for an empty socket too, so only errno tells the two
        // apart. An EAGAIN left from an earlier call would end the loop too soon.
        errno = 0;
        // An error closes the socket and reaches onDisconnect with its code.
        if (mosquitto_loop_read(client.mosq, 1) != MOSQ_ERR_SUCCESS)
            return;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
    }
}

// One poll() over the clients (and an optional wake-up descriptor), then reads, writes and
// keep-alive work for each.
void serviceClients(const std::vector<Client *> &clients, int timeoutMs, int wakeFd = -1)
{
    // fds[i] belongs to owners[i]. Clients without a socket are left out of both, so an index into
    // clients would not fit; the wake-up descriptor, if given, is the last entry and has no owner.
    std::vector<pollfd> fds;
    std::vector<Client *> owners;
    fds.reserve(clients.size() + 1);
    for (Client *client : clients) {
        const int fd = mosquitto_socket(client->mosq);
        if (fd < 0)
            continue;
        short events = POLLIN;
        // POLLOUT is asked for only when data is waiting. An idle socket is nearly always
        // writable, and poll() would then return at once each time.
        if (mosquitto_want_write(client->mosq))
            events |= POLLOUT;
        fds.push_back(pollfd{fd, events, 0});
        owners.push_back(client);
    }
    if (wakeFd >= 0)
        fds.push_back(pollfd{wakeFd, POLLIN, 0});
    // After EINTR the revents are still the zeros set above, so no socket is touched and only the
    // keep-alive work below is done.
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
        return;
    for (size_t i = 0; i < owners.size(); ++i) {
        Client &client = *owners[i];
        // Errors and hang-ups go to the read as well: it runs into the failure, closes the socket
        // and so reaches onDisconnect.
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP))
            readClient(client);
        // The read just before may have closed the socket, so it is looked up again.
        if ((fds[i].revents & POLLOUT) && mosquitto_socket(client.mosq) >= 0)
            mosquitto_loop_write(client.mosq, 1);
    }
    if (wakeFd >= 0 && (fds.back().revents & POLLIN)) {
        // Reading an eventfd sets its counter back to zero, so several wake-ups are taken in one
        // go. Left unread, it would make each later poll() return at once.
        uint64_t count = 0;
        if (read(wakeFd, &count, sizeof count) < 0) {
        }
    }
    // Runs for every client with a socket, whether poll() reported it or not, because a quiet
    // connection is the one that needs its PINGREQ sent and a missing answer noticed.
    for (Client *client : clients) {
        if (mosquitto_socket(client->mosq) >= 0 && mosquitto_loop_misc(client->mosq) != MOSQ_ERR_SUCCESS)
            client->lost = true;
    }
}

// Services the clients until done() holds or the time is up; false on time-out.
template <typename Done> bool serviceUntil(const std::vector<Client *> &clients, double seconds, Done done)
{
    // done() is asked before the clock, so a condition that already holds returns true without a
    // poll. Each round waits at most 20 ms for events, which is about how late a time-out can be
    // noticed.
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (secondsSince(start) > seconds)
            return false;
        serviceClients(clients, 20);
    }
    return true;
}

void disconnectAll(const std::vector<Client *> &clients)
{
    for (Client *client : clients) {
        if (mosquitto_socket(client->mosq) >= 0)
            mosquitto_disconnect(client->mosq);
    }
    // Gives the DISCONNECT packets up to two seconds to leave. A client is settled when its socket
    // is closed or nothing waits to be written; after the time-out the callers go on all the same.
    serviceUntil(clients, 2.0, [&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](Client *c) { return mosquitto_socket(c->mosq) < 0 || !mosquitto_want_write(c->mosq); });
    });
}

// Connects count clients, at most CONNECT_WINDOW awaiting CONNACK at once. Returns the
// clients, or an empty list when one could not connect or was refused.
std::vector<std::unique_ptr<Client>> connectClients(const Options &options, const std::string &prefix, int count,
                                                    int keepAlive)
{
    std::vector<std::unique_ptr<Client>> owned;
    std::vector<Client *> clients;
    auto pending = [&] {
        return std::count_if(clients.begin(), clients.end(), [](Client *c) { return c->connackRc < 0; });
    };
    auto refused = [&] {
        return std::any_of(clients.begin(), clients.end(), [](Client *c) { return c->connackRc > 0 || c->lost; });
    };
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Client> client = makeClient(options, prefix + std::to_string(i), i, keepAlive);
        if (!client)
            break;
        clients.push_back(client.get());
        owned.push_back(std::move(client));
        // Servicing brings in the CONNACKs that lower pending(). A client lost before its CONNACK
        // keeps connackRc at -1 and would count as pending for good, so refused() must end the
        // loop too.
        while (pending() >= CONNECT_WINDOW && !refused())
            serviceClients(clients, 20);
        if (refused())
            break;
    }
    // With fewer clients than asked for there is nothing to wait for. refused() is tested once
    // more because the wait also returns true when it ended on a refusal.
    const bool allIn = static_cast<int>(owned.size()) == count &&
                       serviceUntil(clients, options.timeoutS, [&] { return pending() == 0 || refused(); }) &&
                       !refused();
    // All or nothing: the clients that did connect are closed as well, so the caller sees either
    // the full count or an empty list.
    if (!allIn) {
        for (Client *client : clients) {
            if (client->connackRc > 0) {
                std::fprintf(stderr, "mqtt_load: %s refused: %s\n", options.label.c_str(),
                             mosquitto_connack_string(client->connackRc));
                break;
            }
        }
        std::fprintf(stderr, "mqtt_load: %zu of %d clients connected to %s\n",
                     static_cast<size_t>(
                         std::count_if(clients.begin(), clients.end(), [](Client *c) { return c->connackRc == 0; })),
                     count, options.label.c_str());
        disconnectAll(clients);
        for (Client *client : clients)
            destroyClient(*client);
        owned.clear();
    }
    return owned;
}

std::vector<Client *> pointers(const std::vector<std::unique_ptr<Client>> &owned)
{
    std::vector<Client *> out;
    for (const auto &client : owned)
        out.push_back(client.get());
    return out;
}

// ---- throughput ------------------------------------------------------------------------

struct Shared
{
    // sent is raised by the publisher threads and received by the subscriber thread; their
    // difference is the number under way, which the window limits.
    std::atomic<long> sent{0};
    std::atomic<long> received{0}; // unique messages
    std::atomic<long> duplicates{0};
    std::atomic<long> foreign{0}; // payloads that name no message of this run
    std::atomic<bool> stop{false};
    // Touched only by the subscriber thread during a run, so plain bytes are enough. It gets its
    // full size before the threads start.
    std::vector<std::vector<uint8_t>> seen; // [publisher][sequence]
    Clock::time_point lastReceipt;
    std::vector<int> wakeFds;               // one per publisher thread
    // Atomics cannot be moved, so this vector cannot grow; its size is fixed in the constructor,
    // one entry per publisher thread.
    std::vector<std::atomic<bool>> waiting; // that thread waits for the window
    explicit Shared(size_t threads) : waiting(threads) {}
};

uint32_t readLe32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Least significant byte first, whatever the machine's own order: 513 is stored as 01 02 00 00,
// and readLe32 makes 1 + 2 * 256 of it again.
void putLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void onMessage(mosquitto *, void *obj, const mosquitto_message *message)
{
    auto &shared = *static_cast<Shared *>(static_cast<Client *>(obj)->owner);
    // Both header numbers take eight bytes, so a shorter payload must be turned away before they
    // are read.
    if (message->payloadlen < static_cast<int>(PAYLOAD_HEAD)) {
        ++shared.foreign;
        return;
    }
    const auto *bytes = static_cast<const uint8_t *>(message->payload);
    const uint32_t publisher = readLe32(bytes);
    const uint32_t sequence = readLe32(bytes + 4);
    // The publisher is tested first, because the second test uses it as an index.
    if (publisher >= shared.seen.size() || sequence >= shared.seen[publisher].size()) {
        ++shared.foreign;
        return;
    }
    // Only the first copy counts as received. Otherwise a duplicate could hide a lost message,
    // free room in the window and end the run early.
    uint8_t &mark = shared.seen[publisher][sequence];
    if (mark) {
        ++shared.duplicates;
        return;
    }
    mark = 1;
    shared.lastReceipt = Clock::now();
    shared.received.fetch_add(1, std::memory_order_release);
}

// Wakes the publisher threads that wait for the window once a quarter of it is free again,
// so that they publish in bursts rather than one message per wake-up.
void wakePublishers(Shared &shared, long window)
{
    // With no window the limit becomes so large that the test below never returns early. With a
    // window of 500 the publishers are woken at 375 or fewer under way; the max() keeps the step
    // at one message for windows under 4.
    if (window <= 0)
        window = std::numeric_limits<long>::max();
    if (shared.sent.load(std::memory_order_relaxed) - shared.received.load(std::memory_order_relaxed) >
        window - std::max(1L, window / 4))
        return;
    for (size_t i = 0; i < shared.wakeFds.size(); ++i) {
        // The exchange clears the mark, so a thread gets one write per wait and a thread that is
        // busy publishing gets none.
        if (shared.waiting[i].exchange(false)) {
            const uint64_t one = 1;
            if (write(shared.wakeFds[i], &one, sizeof one) < 0) {
            }
        }
    }
}

// Decides when the run ends: all messages received, no new one for timeoutS seconds, or the
// subscriber's connection lost. Each way leads to the stop below.
void runSubscriber(Client &subscriber, Shared &shared, long total, long window, int timeoutS)
{
    const std::vector<Client *> clients{&subscriber};
    Clock::time_point lastProgress = Clock::now();
    long lastCount = 0;
    while (!subscriber.lost) {
        serviceClients(clients, 5);
        const long count = shared.received.load(std::memory_order_acquire);
        // Called each round, even when nothing arrived, so that a publisher that began to wait
        // just after the last message is still woken.
        wakePublishers(shared, window);
        if (count >= total)
            break;
        if (count != lastCount) {
            lastCount = count;
            lastProgress = Clock::now();
        } else if (secondsSince(lastProgress) > timeoutS) {
            break; // a stalled broker holds the window full, so the publishers may never finish
        }
    }
    // Set before the wake-ups, so that a thread woken by them finds stop already true. All threads
    // are woken here, waiting or not.
    shared.stop = true;
    for (int fd : shared.wakeFds) {
        const uint64_t one = 1;
        if (write(fd, &one, sizeof one) < 0) {
        }
    }
}

void runPublishers(const std::vector<Client *> &clients, Shared &shared, size_t slot, const Options &options)
{
    std::vector<uint8_t> payload(static_cast<size_t>(options.size), 'x');
    size_t next = 0;
    // Clients that still have messages to send. Each has a quota of at least one at the start, so
    // all of them count.
    size_t unfinished = clients.size();
    const long window = options.window > 0 ? options.window : std::numeric_limits<long>::max();
    // Pacing: this thread's share of the rate, counted from the start.
    const double threadRate = options.rate > 0
                                  ? static_cast<double>(options.rate) * static_cast<double>(clients.size()) /
                                        static_cast<double>(options.publishers)
                                  : 0.0;
    const Clock::time_point start = Clock::now();
    // Held against the share of the rate: at --rate 1000 with 10 publishers, 3 of them here,
    // threadRate is 300, so after half a second this thread may have sent 150. Time lost to a full
    // window is made up afterwards.
    long sentHere = 0;
    while (!shared.stop) {
        int burst = 0;
        bool paced = false;
        // At most 64 messages go out before the sockets are serviced again, so that
        // acknowledgements are read and queued data is written in between.
        while (unfinished > 0 && burst < 64) {
            // The test and the raising of sent are separate steps, so with four threads the number
            // under way can pass the window by up to three. The difference may also dip below zero
            // for a moment, as sent is raised after the publish; the signed type allows for that.
            if (shared.sent.load(std::memory_order_relaxed) - shared.received.load(std::memory_order_acquire) >= window)
                break;
            if (threadRate > 0 && static_cast<double>(sentHere) >= secondsSince(start) * threadRate) {
                paced = true;
                break;
            }
            Client &client = *clients[next];
            // Moves on before the test, so that a finished client is passed over. The loop still
            // ends, because unfinished > 0 means that some other client has messages left.
            next = (next + 1) % clients.size();
            if (client.nextSeq >= client.quota)
                continue;
            putLe32(payload.data(), static_cast<uint32_t>(client.index));
            putLe32(payload.data() + 4, client.nextSeq);
            const int rc = mosquitto_publish(client.mosq, nullptr, client.topic.c_str(), options.size, payload.data(),
                                             options.qos, false);
            if (rc != MOSQ_ERR_SUCCESS) {
                // With the quota lowered, the test at the end of the loop takes this client out of
                // unfinished, and the one at the top skips it from then on, so it is taken out
                // only once.
                client.lost = true;
                client.quota = client.nextSeq;
            } else {
                ++client.nextSeq;
                shared.sent.fetch_add(1, std::memory_order_relaxed);
                ++burst;
                ++sentHere;
            }
            if (client.nextSeq >= client.quota)
                --unfinished;
        }
        int timeoutMs = 0;
        if (paced) {
            timeoutMs = 1;
        } else if (burst == 0) {
            // Window full or all sent: sleep until the subscriber moves on or a socket needs us.
            shared.waiting[slot] = true;
            // The window is tested again after the mark is set, because the subscriber may have
            // freed it in between without seeing the mark. If a wake-up is missed all the same,
            // the wait is over after 50 ms. With everything sent, the thread stays only to service
            // its sockets until stop.
            const bool stillFull = unfinished == 0 || shared.sent.load() - shared.received.load() >= window;
            timeoutMs = stillFull ? 50 : 0;
        }
        serviceClients(clients, timeoutMs, shared.wakeFds[slot]);
    }
}

int runThroughput(const Options &options)
{
    // Goes into the topics and client ids, so that two runs on one broker do not mix. A broker
    // drops the older connection when a second client comes with the same id.
    const std::string run =
        std::to_string(getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count() % 1'000'000'007);
    const std::string root = "bench/" + run;
    // Rounded up so that all publishers send the same number: 100 messages over 3 publishers make
    // 34 each and a total of 102. The result line prints this total, not the number asked for.
    const long perPublisher = (options.messages + options.publishers - 1) / options.publishers;
    const long total = perPublisher * options.publishers;
    // No more threads than publishers, so that each thread has at least one client.
    const size_t threadCount = static_cast<size_t>(std::min(options.threads, options.publishers));

    Shared shared(threadCount);
    shared.seen.assign(static_cast<size_t>(options.publishers),
                       std::vector<uint8_t>(static_cast<size_t>(perPublisher), 0));

    std::vector<std::unique_ptr<Client>> subscriberList = connectClients(options, "bench-sub-" + run + "-", 1, 60);
    if (subscriberList.empty())
        return 2;
    Client &subscriber = *subscriberList.front();
    // onMessage follows this pointer without a test, so it is set before the callback and the
    // subscription.
    subscriber.owner = &shared;
    mosquitto_message_callback_set(subscriber.mosq, onMessage);
    mosquitto_subscribe(subscriber.mosq, nullptr, (root + "/#").c_str(), options.qos);
    // The SUBACK must be in before any publisher starts. The messages are not retained, so one
    // sent before the subscription would count as missing.
    if (!serviceUntil({&subscriber}, options.timeoutS, [&] { return subscriber.subscribed || subscriber.lost; }) ||
        subscriber.lost) {
        std::fprintf(stderr, "mqtt_load: no SUBACK from %s\n", options.label.c_str());
        return 2;
    }

    std::vector<std::unique_ptr<Client>> publishers =
        connectClients(options, "bench-pub-" + run + "-", options.publishers, 60);
    if (publishers.empty())
        return 2;
    std::vector<std::vector<Client *>> groups(threadCount);
    for (auto &publisher : publishers) {
        publisher->topic = root + "/dev/" + std::to_string(publisher->index) + "/up";
        publisher->quota = static_cast<uint32_t>(perPublisher);
        // Dealt out in turn: 10 publishers on 4 threads give groups of 3, 3, 2 and 2. Each client
        // belongs to one group, so only one thread uses it during the run.
        groups[static_cast<size_t>(publisher->index) % threadCount].push_back(publisher.get());
    }
    // All descriptors must be in place before the threads start, since the subscriber thread walks
    // this list while the publishers wait on their entries. They do not block, so a read of an
    // empty one returns at once.
    for (size_t i = 0; i < threadCount; ++i)
        shared.wakeFds.push_back(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));

    const Clock::time_point start = Clock::now();
    // If nothing arrives, the run then lasts 0 seconds and the rate is printed as 0.
    shared.lastReceipt = start;
    std::thread subscriberThread(runSubscriber, std::ref(subscriber), std::ref(shared), total, options.window,
                                 options.timeoutS);
    std::vector<std::thread> publisherThreads;
    for (size_t i = 0; i < threadCount; ++i)
        publisherThreads.emplace_back(runPublishers, std::cref(groups[i]), std::ref(shared), i, std::cref(options));
    // The subscriber is joined first because it sets stop, and the publisher threads run until
    // they see it.
    subscriberThread.join();
    for (std::thread &thread : publisherThreads)
        thread.join();

    // Measured up to the last new message, so the time spent waiting for a stalled broker does not
    // lower the rate.
    const double seconds = std::chrono::duration<double>(shared.lastReceipt - start).count();
    const long received = shared.received.load();
    // Acknowledgements of the last messages may still be on their way.
    const std::vector<Client *> publisherList = pointers(publishers);
    const auto ackedTotal = [&] {
        long sum = 0;
        for (const Client *publisher : publisherList)
            sum += publisher->acked;
        return sum;
    };
    const long sentTotal = shared.sent.load();
    // With the threads joined, this one may service the publishers. It stops as soon as as many
    // are acknowledged as were sent, or after three seconds.
    serviceUntil(publisherList, 3.0, [&] { return ackedTotal() >= sentTotal; });
    const long acked = ackedTotal();
    const long lostConnections =
        std::count_if(publishers.begin(), publishers.end(), [](const auto &c) { return c->lost; }) +
        (subscriber.lost ? 1 : 0);
    const double rate = seconds > 0 ? static_cast<double>(received) / seconds : 0.0;
    // Every message received was acknowledged first, so the difference is what the broker
    // acknowledged and never delivered (QoS 0: written and never delivered).
    std::printf("result label=%s qos=%d publishers=%d size=%d window=%ld pace=%ld messages=%ld received=%ld "
                "missing=%ld acked=%ld acked_undelivered=%ld duplicates=%ld foreign=%ld lost_connections=%ld "
                "seconds=%.3f rate=%.0f\n",
                options.label.c_str(), options.qos, options.publishers, options.size, options.window, options.rate,
                total, received, total - received, acked, std::max(0L, acked - received), shared.duplicates.load(),
                shared.foreign.load(), lostConnections, seconds, rate);

    if (received < total) {
        long unacked = 0;
        for (const auto &publisher : publishers)
            unacked += static_cast<long>(publisher->quota) - publisher->acked;
        std::fprintf(stderr, "mqtt_load: %ld of the missing messages were never acknowledged to their publisher\n",
                     unacked);
    }
    std::vector<Client *> everyone = pointers(publishers);
    everyone.push_back(&subscriber);
    disconnectAll(everyone);
    for (Client *client : everyone)
        destroyClient(*client);
    for (int fd : shared.wakeFds)
        close(fd);
    // QoS 1 promises every message; QoS 0 losses are reported, not a failure.
    const bool complete = options.qos == 0 || (received == total && shared.foreign == 0);
    // A lost connection fails the run at either QoS. Exit code 1 means a run that fell short, 2
    // one that could not be set up.
    return complete && lostConnections == 0 ? 0 : 1;
}

// ---- idle connections ------------------------------------------------------------------

int runIdle(const Options &options)
{
    const std::string run = std::to_string(getpid());
    const Clock::time_point connectStart = Clock::now();
    std::vector<std::unique_ptr<Client>> owned =
        connectClients(options, "bench-idle-" + run + "-", options.idle, options.keepAlive);
    if (owned.empty())
        return 2;
    const double connectSeconds = secondsSince(connectStart);
    const std::vector<Client *> clients = pointers(owned);

    const Clock::time_point holdStart = Clock::now();
    // Wakes at least every 200 ms, well within the shortest keep-alive of 5 seconds that
    // parseOptions accepts, so the pings go out in time.
    while (secondsSince(holdStart) < options.holdS)
        serviceClients(clients, 200);
    // Counted before the test message, so a client lost during that test shows as a missing
    // acknowledgement and not as dropped.
    const long dropped = std::count_if(clients.begin(), clients.end(), [](Client *c) { return c->lost; });

    // Each survivor proves it is still served: one QoS 1 message, one PUBACK.
    uint8_t payload[PAYLOAD_HEAD] = {};
    for (Client *client : clients) {
        if (!client->lost)
            mosquitto_publish(client->mosq, nullptr, ("bench/" + run + "/idle").c_str(), sizeof payload, payload, 1,
                              false);
    }
    // Lost clients count as settled; waiting for their PUBACK would always run into the time-out.
    serviceUntil(clients, options.timeoutS, [&] {
        return std::all_of(clients.begin(), clients.end(), [](Client *c) { return c->lost || c->acked > 0; });
    });
    const long acked = std::count_if(clients.begin(), clients.end(), [](Client *c) { return c->acked > 0; });
    std::printf("result label=%s idle=%d keepalive=%d held=%d connect_seconds=%.2f dropped=%ld acked=%ld "
                "file_limit=%ld\n",
                options.label.c_str(), options.idle, options.keepAlive, options.holdS, connectSeconds, dropped, acked,
                fileLimit());
    disconnectAll(clients);
    for (Client *client : clients)
        destroyClient(*client);
    return dropped == 0 && acked == options.idle ? 0 : 1;
}

// ---- command line ----------------------------------------------------------------------

void usage()
{
    std::fprintf(stderr, "usage: mqtt_load --port P [--host H] [--user U] [--label L]\n"
                         "         [--qos 0|1] [--publishers N] [--messages N] [--size BYTES] [--window N]\n"
                         "         [--threads N] [--inflight N] [--rate MSG_PER_S] [--timeout S]\n"
                         "       (--window 0 and --inflight 0: no cap)\n"
                         "       mqtt_load --port P --idle N [--keepalive S] [--hold S]\n"
                         "The password comes from HZN_MQTT_PASSWORD (and the user from HZN_MQTT_USER).\n");
}

bool parseOptions(int argc, char **argv, Options &options)
{
    // The environment is read first, so that --user can replace its user. The password has no
    // option, because a command line shows up in process listings.
    if (const char *user = std::getenv("HZN_MQTT_USER"))
        options.user = user;
    if (const char *password = std::getenv("HZN_MQTT_PASSWORD"))
        options.password = password;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Every option takes one value, so a name at the end without one is an error.
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        char *end = nullptr;
        // Tried on every value, but only take() looks at the result, so text options such as
        // --label accept anything.
        const long number = std::strtol(value.c_str(), &end, 10);
        const bool numeric = !value.empty() && *end == '\0';
        // The range is tested on the long, before the cast to the field's own type, so the cast
        // loses nothing. A number too large for a long comes back from strtol as the largest one
        // and fails the same test.
        auto take = [&](auto &field, long low, long high) {
            if (!numeric || number < low || number > high)
                return false;
            field = static_cast<std::remove_reference_t<decltype(field)>>(number);
            return true;
        };
        bool ok = true;
        if (name == "--host")
            options.host = value;
        else if (name == "--user")
            options.user = value;
        else if (name == "--label")
            options.label = value;
        else if (name == "--port")
            ok = take(options.port, 1, 65535);
        else if (name == "--qos")
            ok = take(options.qos, 0, 1);
        else if (name == "--publishers")
            ok = take(options.publishers, 1, 10'000);
        else if (name == "--messages")
            ok = take(options.messages, 1, 100'000'000);
        else if (name == "--size")
            ok = take(options.size, PAYLOAD_HEAD, 65'536);
        else if (name == "--window")
            ok = take(options.window, 0, 1'000'000);
        else if (name == "--rate")
            ok = take(options.rate, 0, 100'000'000);
        else if (name == "--threads")
            ok = take(options.threads, 1, 64);
        else if (name == "--inflight")
            ok = take(options.inflight, 0, 65'535);
        else if (name == "--timeout")
            ok = take(options.timeoutS, 1, 3600);
        else if (name == "--idle")
            ok = take(options.idle, 1, 100'000);
        else if (name == "--keepalive")
            ok = take(options.keepAlive, 5, 3600);
        else if (name == "--hold")
            ok = take(options.holdS, 0, 86'400);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "mqtt_load: bad option %s %s\n", name.c_str(), value.c_str());
            return false;
        }
    }
    // Port has no usable default, so leaving it out ends in the usage text.
    return options.port > 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }
    // Has to come before the first connection, since each client holds a socket; runIdle prints
    // the limit with its result.
    raiseFileLimit();
    mosquitto_lib_init();
    const int rc = options.idle > 0 ? runIdle(options) : runThroughput(options);
    mosquitto_lib_cleanup();
    return rc;
}
