// TDMStomp and its workers TStompThread, TStompConsumer and TStompProducer.
#include "messaging/stomp_link.h"

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <QMetaObject>

#include "core/clock.h"
#include "core/log.h"
#include "core/tsan_handoff.h"
#include "messaging/stomp_client.h"

namespace messaging {

namespace {

using Clock = std::chrono::steady_clock;

// Guards g_linkTopic, which StompLinkStart() writes while the sender's thread may be reading it.
// Both are process-wide: a start of one TDMStomp changes the topic for all of them.
std::mutex g_linkLock;
std::string g_linkTopic = "LINK_0000";

// A time point left at its default is measured from the clock's epoch. Execute counts on that
// being long ago, so that the first pass finds its connection check due.
int64_t msSince(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A one-shot flag a worker waits on while the window thread runs its event.
struct Latch
{
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;

    // The flag changes under the lock, so a waiter cannot miss the wake-up between testing done
    // and going to sleep. It is never cleared: a wait that begins after set() returns at once.
    void set()
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        cv.notify_all();
    }
    bool waitFor(int32_t ms)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cv.wait_for(guard, std::chrono::milliseconds(ms), [this] { return done; });
    }
};

// Captured first by every event of a worker. The worker copies an event before it raises
// it; the copy calls the link's event-copy hook (a test seam), if one is set, before the
// rest of the event is copied.
class EventCopyHook
{
public:
    explicit EventCopyHook(std::shared_ptr<const std::function<void()>> hook) : m_hook(std::move(hook)) {}
    // Runs on whichever thread makes the copy. Moves do not call the hook, so handing an event
    // over by move stays silent.
    EventCopyHook(const EventCopyHook &other) : m_hook(other.m_hook)
    {
        if (m_hook && *m_hook)
            (*m_hook)();
    }
    EventCopyHook(EventCopyHook &&) noexcept = default;
    EventCopyHook &operator=(const EventCopyHook &) = delete;
    EventCopyHook &operator=(EventCopyHook &&) = delete;
    ~EventCopyHook() = default;

private:
    std::shared_ptr<const std::function<void()>> m_hook;
};

} // namespace

std::string LinkTopic()
{
    std::lock_guard<std::mutex> lock(g_linkLock);
    return g_linkTopic;
}

std::string LinkBody()
{
    return "LINK";
}

// The reconnecting worker: one thread, one StompClient, the loop of Execute.
class TStompThread : public std::enable_shared_from_this<TStompThread>
{
public:
    TStompThread(std::string name, const StompTimings &timings, QObject *window)
        : m_name(std::move(name)), m_timings(timings), m_window(window)
    {
    }
    virtual ~TStompThread() = default;

    // Events, run on the window thread (the worker waits for them); set before start and
    // never changed after it.
    std::function<void(bool)> stateEvent;
    std::function<void(const std::string &)> logEvent;
    std::function<void()> endEvent;

    // The worker must already be owned by a shared_ptr, or shared_from_this() throws. The count
    // goes up before the thread exists, so waitWorkersEnded() cannot see zero while a worker is
    // still starting.
    void start(std::shared_ptr<std::atomic<int>> running)
    {
        m_runningCount = std::move(running);
        ++*m_runningCount;
        // The thread is detached and self keeps the worker alive until Execute returns, even after
        // TDMStomp has dropped its own pointer.
        std::thread([self = shared_from_this()] { self->Execute(); }).detach();
    }

    void StompThreadSetConnection(const std::string &host, uint16_t port, const std::string &user,
                                  const std::string &password)
    {
        {
            std::lock_guard<std::mutex> lock(m_dataLock);
            m_host = host;
            m_port = port;
            m_user = user;
            m_password = password;
        }
        // m_stop starts out true, so without this line the loop would idle in state 1 and never
        // connect. An open connection is left alone: the new values are read by the next
        // DoConnect().
        m_stop = false;
    }
    // Only parks the worker: the loop disconnects and idles, and StompThreadSetConnection() wakes
    // it again. Stop() is the call that ends the thread.
    void StompThreadRequestStop() { m_stop = true; }
    // Logs "停止线程" on the caller's thread, then tells the thread to end.
    void Stop()
    {
        core::WriteLog(core::LogKind::Cloud, m_name + " 停止线程");
        m_stop = true;
        // The client holds this same flag as its cancel flag, so setting it also cuts short a
        // connect or a receipt wait in progress.
        m_terminated = true;
    }
    // The events stay set (the worker may be copying one right now); once detached the
    // worker raises none of them.
    void detach() { m_detached = true; }
    // A frozen worker keeps looping but neither works nor logs, and nothing clears the flag. To
    // the watchdog it looks like a thread that hangs.
    void freeze() { m_frozen = true; }

protected:
    // True means something was handled and the loop calls again at once; false makes it pause for
    // idlePauseMs first.
    virtual bool DoWork() { return false; }
    // Both time stamps are renewed before the attempt, even if it fails. After a failure Execute
    // therefore idles in state 3 until checkMs has passed, and that sets the pace of the retries.
    virtual void DoConnect()
    {
        DoDisconnect();
        m_checkTime = Clock::now();
        m_activityTime = Clock::now();
        log("重新连接");
        if (!m_client)
            m_client = std::make_unique<StompClient>();
        m_client->setCancelFlag(&m_terminated);
        StompConnectOptions options;
        std::string host;
        uint16_t port = 0;
        {
            // The settings are copied under the lock and used after it, so a slow connect does not
            // block StompThreadSetConnection() on another thread.
            std::lock_guard<std::mutex> lock(m_dataLock);
            options.login = m_user;
            options.passcode = m_password;
            host = m_host;
            port = m_port;
        }
        options.connectTimeoutMs = m_timings.connectTimeoutMs;
        options.heartbeatSendMs = m_stompHeartbeatMs;
        options.heartbeatReceiveMs = m_stompHeartbeatMs;
        m_client->connect(host, port, options);
        pause(200);
        // m_connected is the worker's own view and stays true when the client loses its socket
        // later. Execute recognises a lost link by the difference between the two.
        m_connected = m_client->connected();
        if (!m_connected && !m_client->lastError().empty())
            log("连接失败 " + m_client->lastError());
        // Raised after a failed attempt as well, so the handler can get false several times in a
        // row.
        raiseState(m_connected);
        if (m_connected)
            m_failures = 0;
    }
    // Does nothing unless m_connected is set, so repeated calls are harmless and raise no second
    // event. The client is destroyed here, so callers must not use m_client afterwards without
    // testing it.
    virtual void DoDisconnect()
    {
        if (!m_connected)
            return;
        log("断开连接");
        if (m_client)
            m_client->disconnect(m_terminated ? 100 : 500);
        m_client.reset();
        m_connected = false;
        raiseState(false);
    }

    void StompThreadCountFailure()
    {
        // Failures one to nine are only counted and the tenth drops the link. Disconnecting does
        // not clear the counter; a successful connect or send does.
        ++m_failures;
        if (m_failures > 9) {
            log("断开连接，发送连续失败" + std::to_string(m_failures) + "次");
            DoDisconnect();
        }
    }

    // Runs fn on the window thread and waits for it; false when the thread was told to
    // end (or the window is gone) before it ran.
    bool onWindow(std::function<void()> fn)
    {
        // Must be called on the worker: on the window thread the queued event could not run while
        // this waits for it. False does not prove that fn will not run, because an event already
        // queued may still be handled later.
        QObject *window = m_window.data();
        if (window == nullptr || m_terminated)
            return false;
        // Shared by the worker and the queued event, since the worker may give up and leave before
        // the event sets it.
        auto latch = std::make_shared<Latch>();
        QMetaObject::invokeMethod(window, core::handedOff([fn = std::move(fn), latch] {
                                      fn();
                                      latch->set();
                                  }),
                                  Qt::QueuedConnection);
        // Waits in slices of 50 ms so that a stop is noticed even when the window thread is busy
        // or is itself waiting for the workers to end.
        while (!latch->waitFor(50)) {
            if (m_terminated || m_window.isNull())
                return false;
        }
        return true;
    }

    void log(const std::string &text)
    {
        // Besides showing the text, the log event renews the time stamp that the watchdog checks,
        // so a worker that logs counts as alive. A detached worker writes straight to the log and
        // no longer involves the window.
        m_status = text;
        const std::string line = m_name + " " + text;
        if (m_detached) {
            core::WriteLog(core::LogKind::Cloud, line);
            return;
        }
        auto handler = logEvent;
        if (handler)
            onWindow([handler, line] { handler(line); });
    }
    void raiseState(bool connected)
    {
        // The queued call owns a copy of the handler, so it does not depend on the worker still
        // existing when the window thread gets to it.
        auto handler = stateEvent;
        if (handler && !m_detached)
            onWindow([handler, connected] { handler(connected); });
    }
    // Sleeps ms in short steps, returning early when told to end.
    void pause(int32_t ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!m_terminated && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(20, ms)));
    }

    std::string m_name;
    StompTimings m_timings;
    QPointer<QObject> m_window;
    // Guards the host, port, user and password below. The client and m_connected need no lock, as
    // only the worker's thread touches them.
    std::mutex m_dataLock;
    std::string m_host;
    uint16_t m_port = 0;
    std::string m_user;
    std::string m_password;
    std::unique_ptr<StompClient> m_client;
    bool m_connected = false;
    std::atomic<bool> m_stop{true};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_detached{false};
    std::atomic<bool> m_frozen{false};
    // The step the worker has reached; Execute appends it to the text of a caught exception to
    // show where it happened.
    std::atomic<int32_t> m_state{0};
    std::string m_status;
    Clock::time_point m_checkTime{};
    // Renewed by a connect, a delivered message and a link heart-beat. When it grows older than
    // activityMs the link is rebuilt, even if the socket still looks connected.
    Clock::time_point m_activityTime{};
    int32_t m_failures = 0;
    int32_t m_stompHeartbeatMs = 0;

private:
    // Each pass takes one branch: 1 parked, 2 check or connect due, 3 link down, 4 work.
    // m_checkTime starts at the epoch, so the first pass that is not parked goes to state 2 and
    // connects.
    void Execute()
    {
        Clock::time_point lastAlive{};
        bool first = true;
        while (!m_terminated) {
            // Skips the alive line too, which is what lets the watchdog notice the silence.
            if (m_frozen) {
                pause(100);
                continue;
            }
            try {
                m_state = 0;
                // This regular line keeps the watchdog quiet on an idle link, so aliveLogMs has to
                // stay below watchdogMs.
                if (first || msSince(lastAlive) > m_timings.aliveLogMs) {
                    first = false;
                    lastAlive = Clock::now();
                    log("线程运行中...");
                }
                if (m_stop) {
                    m_state = 1;
                    DoDisconnect();
                    pause(1000);
                } else if (msSince(m_checkTime) <= m_timings.checkMs &&
                           msSince(m_activityTime) <= m_timings.activityMs) {
                    if (!m_connected || !m_client || !m_client->connected()) {
                        m_state = 3;
                        if (m_connected) {
                            // The client lost the socket: report it and reconnect at once.
                            DoDisconnect();
                            // Makes the check overdue, so the next pass goes to state 2.
                            // DoDisconnect() has destroyed the client by then, and state 2
                            // therefore connects.
                            m_checkTime = Clock::time_point{};
                        } else {
                            // The last attempt failed or the link was dropped on purpose; the loop
                            // waits here until checkMs has run out.
                            pause(1000);
                        }
                    } else {
                        m_state = 4;
                        if (!DoWork())
                            pause(m_timings.idlePauseMs);
                    }
                } else {
                    m_state = 2;
                    // A healthy, active link only gets its check renewed. A missing client, a lost
                    // socket or a lack of activity leads to a new connection.
                    if (m_client && m_client->connected() && msSince(m_activityTime) <= m_timings.activityMs)
                        m_checkTime = Clock::now();
                    else
                        DoConnect();
                }
            } catch (const std::exception &error) {
                // An exception that left a detached thread would end the whole process, so it is
                // logged and the loop goes on.
                log(std::string(error.what()) + "，在" + std::to_string(m_state.load()));
            } catch (...) {
                log("未知错误，在" + std::to_string(m_state.load()));
            }
        }
        m_stop = true;
        // Closing the socket without a word is enough for the broker; it takes no wait.
        if (m_client)
            m_client->abort();
        m_client.reset();
        finish();
        // Queued without waiting: onWindow() would refuse, because m_terminated is already set
        // here.
        auto handler = endEvent;
        if (handler && !m_detached) {
            if (QObject *window = m_window.data())
                QMetaObject::invokeMethod(window, core::handedOff(handler), Qt::QueuedConnection);
        }
        // Comes last, after finish(), so that waitWorkersEnded() also covers the compacting of the
        // spool.
        --*m_runningCount;
    }

protected:
    // Work to do once the loop has ended, on the worker (the sender compacts its spool).
    virtual void finish() {}

private:
    std::shared_ptr<std::atomic<int>> m_runningCount;
};

// The position of an entry in m_subs forms its subscription id, "sub-0", "sub-1" and so on.
// Entries must not be erased or reordered while they are subscribed.
struct QueueInfo
{
    std::string name;
    bool isTopic = false;
    bool subscribed = false;
    bool toRemove = false;
};

class TStompConsumer : public TStompThread
{
public:
    // The heart-beat interval is at least one second: a heartbeatMs of 300 gives 1000, and 5000
    // stays 5000. The sender leaves it at 0 and offers none.
    TStompConsumer(const StompTimings &timings, QObject *window) : TStompThread("RECE", timings, window)
    {
        // STOMP heart-beats on the receiving link, so that a half-open socket is noticed.
        m_stompHeartbeatMs = std::max(1000, timings.heartbeatMs);
    }

    // (is topic, body, destination name, redelivered by the broker)
    std::function<void(bool, const std::string &, const std::string &, bool)> messageEvent;

    // Only records the wish, because the client belongs to the worker's thread; the worker
    // subscribes in its next DoWork() or DoConnect(). A queue and a topic of the same name count
    // as two entries.
    void addSubscription(const std::string &name, bool isTopic)
    {
        std::lock_guard<std::mutex> lock(m_subLock);
        for (const QueueInfo &info : m_subs)
            if (info.name == name && info.isTopic == isTopic)
                return;
        m_subs.push_back({name, isTopic, false, false});
        m_subscribePending = true;
    }

protected:
    void DoConnect() override
    {
        TStompThread::DoConnect();
        if (!m_connected)
            return;
        // Restarts the idle clock. With the old value a fresh link could be closed again by the
        // first receive that finds nothing.
        m_lastReceived = Clock::now();
        std::lock_guard<std::mutex> lock(m_subLock);
        for (size_t i = 0; i < m_subs.size(); ++i) {
            QueueInfo &info = m_subs[i];
            // The broker knows nothing of the previous connection's subscriptions, so each one is
            // made anew.
            info.subscribed = false;
            if (info.toRemove)
                continue;
            info.subscribed =
                m_client->subscribe(destinationOf(info), "sub-" + std::to_string(i), StompAck::ClientIndividual);
        }
    }

    void DoDisconnect() override
    {
        // Unsubscribing has to come before the base method, which closes and destroys the client.
        if (m_connected && m_client) {
            std::lock_guard<std::mutex> lock(m_subLock);
            for (size_t i = m_subs.size(); i-- > 0;) {
                if (m_subs[i].subscribed)
                    m_client->unsubscribe("sub-" + std::to_string(i));
                m_subs[i].subscribed = false;
            }
        }
        TStompThread::DoDisconnect();
    }

    bool DoWork() override
    {
        if (!m_connected || !m_client)
            return false;
        m_state = 11;
        {
            // The lock is held while the subscriptions are written to the socket, so
            // addSubscription() on the window thread may have to wait that long.
            std::lock_guard<std::mutex> lock(m_subLock);
            if (m_subscribePending) {
                for (size_t i = 0; i < m_subs.size(); ++i) {
                    QueueInfo &info = m_subs[i];
                    if (!info.subscribed && !info.toRemove)
                        info.subscribed = m_client->subscribe(destinationOf(info), "sub-" + std::to_string(i),
                                                              StompAck::ClientIndividual);
                }
                m_subscribePending = false;
            }
        }
        m_state = 12; // nothing marks a subscription for removal
        m_state = 13;
        std::optional<StompFrame> frame = m_client->receive(m_timings.receiveWaitMs);
        if (frame) {
            m_state = 14;
            // The ack follows only once the message was taken. Without it the broker keeps the
            // message as undelivered and can send it again on a later connection.
            if (deliver(*frame))
                m_client->ack(*frame);
            m_lastReceived = Clock::now();
            return true;
        }
        // Only messages count here, not STOMP heart-beats. A link that is alive but silent for
        // longer than receiveIdleMs is closed, and Execute reconnects when its check falls due.
        if (msSince(m_lastReceived) > m_timings.receiveIdleMs) {
            m_state = 15;
            DoDisconnect();
        }
        return false;
    }

private:
    static std::string destinationOf(const QueueInfo &info)
    {
        return (info.isTopic ? "/topic/" : "/queue/") + info.name;
    }

    // False when the window thread did not take the message (the link is stopping).
    bool deliver(const StompFrame &frame)
    {
        try {
            const std::string header = frame.headerOr("destination");
            // "/queue/" and "/topic/" are both seven characters long, so "/queue/ORDERS" gives
            // "ORDERS". A destination without "/queue/" in it counts as a topic.
            const std::string name = header.size() > 7 ? header.substr(7) : std::string();
            const bool isTopic = header.find("/queue/") == std::string::npos;
            std::string body = frame.body;
            // Cuts off a leading header block; its closing tag is nine characters long, so
            // "<MQHEAD>x</MQHEAD>hi" gives "hi". If the closing tag is missing, the body becomes
            // empty.
            if (body.rfind("<MQHEAD>", 0) == 0) {
                size_t end = body.find("</MQHEAD>");
                body = end == std::string::npos ? std::string() : body.substr(end + 9);
            }
            // An empty message is acked without an event, so that the broker does not keep
            // offering it.
            if (body.empty())
                return true;
            const bool redelivered = frame.headerOr("redelivered") == "true";
            auto handler = messageEvent;
            if (!handler || m_detached)
                return false;
            // The window may still handle an event it had already queued, although no ack is sent.
            // The same message can then arrive twice, and the redelivered flag tells the handler
            // so.
            if (!onWindow([handler, isTopic, body, name, redelivered] { handler(isTopic, body, name, redelivered); }))
                return false;
            m_activityTime = Clock::now();
        } catch (...) {
            // Delivery errors are swallowed.
        }
        // A caught exception also ends here, so that message is acked and does not come back.
        return true;
    }

    // Guards m_subs and m_subscribePending, which the window thread fills and the worker reads.
    std::mutex m_subLock;
    std::vector<QueueInfo> m_subs;
    bool m_subscribePending = false;
    Clock::time_point m_lastReceived{};
};

class TStompProducer : public TStompThread
{
public:
    // The queue is shared with TDMStomp, so unsent lines outlive this worker and pass to its
    // successor.
    TStompProducer(const StompTimings &timings, QObject *window, std::shared_ptr<TBBStrQueue> queue)
        : TStompThread("SEND", timings, window), m_queue(std::move(queue))
    {
    }

    std::function<void(int32_t, bool, const std::string &, const std::string &)> sentEvent;
    std::atomic<bool> heartbeat{false};

protected:
    // Handles one heart-beat or one queued line per call. A handled line returns true, so a
    // backlog goes out without pauses in between.
    bool DoWork() override
    {
        if (!m_connected || !m_client)
            return false;
        // This is an ordinary message to the link topic, not a STOMP heart-beat. It also renews
        // m_activityTime, which keeps Execute from rebuilding an otherwise quiet link.
        if (heartbeat && msSince(m_lastHeartbeat) > m_timings.heartbeatMs) {
            m_state = 20;
            m_lastHeartbeat = Clock::now();
            m_client->send("/topic/" + LinkTopic(), LinkBody());
            m_failures = 0;
            m_activityTime = Clock::now();
            return false;
        }
        m_state = 21;
        // The line is only looked at and stays at the head of the queue until StompBufDropHead(),
        // so a failure or a crash before that does not lose it.
        const std::string line = m_queue->StompBufPeek();
        if (line.empty())
            return false;
        m_state = 22;
        StompQueueLine parsed = parseStompQueueLine(line);
        bool sent = false;
        try {
            if (parsed.isTopic) {
                m_state = 26;
                // A line without a time stamp counts as queued now. The difference is in days and
                // 86400000 turns it into milliseconds: 0.001 day is 86400 ms.
                const double queuedAt = parsed.queuedAt > 0 ? parsed.queuedAt : core::NowDateTime();
                const double ageMs = (core::NowDateTime() - queuedAt) * 86400000.0;
                if (ageMs < m_timings.topicMaxAgeMs) {
                    sent = m_client->send("/topic/" + parsed.destination, parsed.body);
                    m_state = 27;
                    if (sent)
                        m_failures = 0;
                    else
                        StompThreadCountFailure();
                }
                // A topic line is dropped whether it was sent, failed or was too old to send; the
                // event reports the last two with sent false.
                m_queue->StompBufDropHead();
                m_state = 28;
                raiseSent(1, sent, parsed.body, parsed.destination);
                m_state = 29;
            } else {
                m_state = 23;
                // Asks for a receipt and blocks until it comes or receiptTimeoutMs has passed.
                sent = m_client->send("/queue/" + parsed.destination, parsed.body, {{"persistent", "true"}},
                                      m_timings.receiptTimeoutMs);
                m_state = 24;
                if (sent) {
                    m_failures = 0;
                    // The line goes only after the receipt. If the receipt gets lost although the
                    // broker took the message, the line is sent again, so receivers must expect
                    // duplicates.
                    m_queue->StompBufDropHead();
                    raiseSent(0, true, parsed.body, parsed.destination);
                } else {
                    log("发送失败 " + m_client->lastError());
                    // No receipt: the link is not to be trusted; the line stays at the head.
                    if (m_client->connected())
                        m_client->abort();
                    // After the abort m_connected is still true, so Execute sees a lost link and
                    // reconnects at once, and the same line is tried again. This call may destroy
                    // the client, so nothing below may use it.
                    StompThreadCountFailure();
                }
                m_state = 25;
            }
        } catch (const std::exception &error) {
            log(error.what());
        }
        m_state = 30;
        return true;
    }

    void finish() override { m_queue->compactSpool(); }

private:
    // Kind 1 stands for a topic and 0 for a queue. The worker waits for the handler, so a slow one
    // delays the next line.
    void raiseSent(int32_t kind, bool sent, const std::string &body, const std::string &destination)
    {
        auto handler = sentEvent;
        if (handler && !m_detached)
            onWindow([handler, kind, sent, body, destination] { handler(kind, sent, body, destination); });
    }

    std::shared_ptr<TBBStrQueue> m_queue;
    Clock::time_point m_lastHeartbeat{};
};

TDMStomp::TDMStomp(std::filesystem::path folder, StompTimings timings, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_timings(timings)
{
    m_timer.setInterval(m_timings.watchdogTickMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TDMStomp::~TDMStomp()
{
    // Does not wait for the threads. They may outlive this object, which is why the events check
    // m_alive and the workers hold shared pointers to the queue and the counter.
    StompLinkStop();
}

void TDMStomp::StompLinkStart(bool receiveOn, bool subscribeLinkTopic, bool sendOn, bool heartbeatOn,
                              const std::string &user, const std::string &password, const std::string &host,
                              uint16_t port)
{
    // A second start is ignored until StompLinkStop(), even when its settings differ.
    if (m_started)
        return;
    m_spoolFile = stompSpoolPath(m_folder, host);
    m_receiveRestarts = 0;
    m_sendRestarts = 0;
    m_fatalReported = false;
    m_host = host;
    m_user = user;
    m_password = password;
    m_port = port;
    m_receiveOn = receiveOn;
    m_subscribeLinkTopic = subscribeLinkTopic;
    m_sendOn = sendOn;
    m_heartbeatOn = heartbeatOn;
    {
        std::random_device seed;
        // Four hex digits, so 255 gives "LINK_00FF". The topic has to be set before the workers
        // are created, because the receiver subscribes to it and the sender publishes to it.
        std::uniform_int_distribution<int> pick(0, 65534);
        char text[16];
        std::snprintf(text, sizeof text, "LINK_%04X", pick(seed));
        std::lock_guard<std::mutex> lock(g_linkLock);
        g_linkTopic = text;
    }
    m_started = true;
    m_stopping = false;
    // Subscriptions do not carry over a restart: callers have to repeat StompSubscribe() after
    // each start.
    m_subscriptions.clear();
    if (m_receiveOn)
        createReceiver();
    if (m_sendOn)
        createSender();
    m_timer.start();
}

void TDMStomp::StompLinkStop()
{
    if (!m_started)
        return;
    m_stopping = true;
    m_timer.stop();
    // The sender compacts the spool when it ends; the journal already holds every line.
    if (m_consumer) {
        m_consumer->StompThreadRequestStop();
        // Detaching comes before Stop(), so the worker raises no further events and its last lines
        // go straight to the log. Dropping the pointer does not end the thread, which finishes by
        // itself.
        m_consumer->detach();
        m_consumer->Stop();
        m_consumer.reset();
    }
    if (m_producer) {
        m_producer->StompThreadRequestStop();
        m_producer->detach();
        m_producer->Stop();
        m_producer.reset();
    }
    m_started = false;
}

void TDMStomp::StompSubscribe(const std::string &name, bool isTopic)
{
    // Without a receiver the request is ignored and not remembered either.
    if (!m_consumer)
        return;
    m_consumer->addSubscription(name, isTopic);
    for (const auto &[known, topic] : m_subscriptions)
        if (known == name && topic == isTopic)
            return;
    // Remembered so that createReceiver() can renew it when the watchdog replaces the receiver.
    m_subscriptions.emplace_back(name, isTopic);
}

void TDMStomp::StompSendToQueue(const std::string &destination, const std::string &body)
{
    // Only queues the line and returns; the sender picks it up later. Without a sender the message
    // is dropped.
    if (!m_producer || !m_queue)
        return;
    std::string line = makeStompQueueLine(false, destination, body, std::string(), core::NowDateTime());
    if (!line.empty())
        m_queue->StompBufPush(line);
}

void TDMStomp::setEventCopyHook(std::function<void()> hook)
{
    // Takes effect for workers created from now on; existing events keep the hook they were built
    // with.
    m_eventCopyHook = std::make_shared<const std::function<void()>>(std::move(hook));
}

void TDMStomp::freezeWorkers()
{
    if (m_consumer)
        m_consumer->freeze();
    if (m_producer)
        m_producer->freeze();
}

// Blocks the caller and looks every 10 ms. Workers replaced by the watchdog share the same
// counter, so they are waited for as well.
bool TDMStomp::waitWorkersEnded(int32_t timeoutMs)
{
    const auto start = Clock::now();
    while (m_running->load() > 0) {
        if (msSince(start) > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void TDMStomp::createReceiver()
{
    auto consumer = std::make_shared<TStompConsumer>(m_timings, this);
    // Expires with this object. Each event tests it before touching this, since an event of a
    // detached worker may still be in the queue.
    std::weak_ptr<int> alive = m_alive;
    consumer->messageEvent = [hook = EventCopyHook(m_eventCopyHook), this,
                              alive](bool isTopic, const std::string &body, const std::string &dest, bool redelivered) {
        if (!alive.lock() || !events.OnStompMessage)
            return;
        // Valid only while the handler runs, so a handler has to read it before it returns.
        m_redelivered = redelivered;
        events.OnStompMessage(isTopic, body, dest);
        m_redelivered = false;
    };
    consumer->stateEvent = [hook = EventCopyHook(m_eventCopyHook), this, alive](bool connected) {
        if (alive.lock() && events.OnReceiverState)
            events.OnReceiverState(connected);
    };
    consumer->logEvent = [hook = EventCopyHook(m_eventCopyHook), this, alive](const std::string &text) {
        if (!alive.lock())
            return;
        m_receiveLogTime = Clock::now();
        if (events.OnStompLog)
            events.OnStompLog(text);
    };
    // A weak pointer, because a worker whose own event held a shared one would never be freed. The
    // comparison below keeps a late end event of a replaced receiver from dropping the new one.
    std::weak_ptr<TStompConsumer> weak = consumer;
    consumer->endEvent = [hook = EventCopyHook(m_eventCopyHook), this, alive, weak] {
        if (alive.lock() && m_consumer && weak.lock() == m_consumer)
            m_consumer.reset();
    };
    // Not stored in m_subscriptions, so a recreated receiver takes it from LinkTopic() again.
    if (m_subscribeLinkTopic)
        consumer->addSubscription(LinkTopic(), true);
    m_receiveLogTime = Clock::now();
    // A recreated receiver renews every subscription made before.
    for (const auto &[name, isTopic] : m_subscriptions)
        consumer->addSubscription(name, isTopic);
    m_consumer = consumer;
    consumer->StompThreadSetConnection(m_host, m_port, m_user, m_password);
    // Started last: the worker reads its events without a lock, so they must all be in place
    // before the thread runs.
    consumer->start(m_running);
}

void TDMStomp::createSender()
{
    // Made once and kept. A later sender continues with the same lines, and the file is not loaded
    // a second time.
    if (!m_queue) {
        m_queue = std::make_shared<TBBStrQueue>(100000);
        m_queue->StompBufLoadFromFile(m_spoolFile, false);
        m_queue->bindSpool(m_spoolFile);
    }
    auto producer = std::make_shared<TStompProducer>(m_timings, this, m_queue);
    std::weak_ptr<int> alive = m_alive;
    producer->sentEvent = [hook = EventCopyHook(m_eventCopyHook), this,
                           alive](int32_t kind, bool sent, const std::string &body, const std::string &dest) {
        if (alive.lock() && events.OnStompSent)
            events.OnStompSent(kind, sent, body, dest);
    };
    producer->stateEvent = [hook = EventCopyHook(m_eventCopyHook), this, alive](bool connected) {
        if (alive.lock() && events.OnSenderState)
            events.OnSenderState(connected);
    };
    producer->logEvent = [hook = EventCopyHook(m_eventCopyHook), this, alive](const std::string &text) {
        if (!alive.lock())
            return;
        m_sendLogTime = Clock::now();
        if (events.OnStompLog)
            events.OnStompLog(text);
    };
    std::weak_ptr<TStompProducer> weak = producer;
    // Compares like the receiver's end event, so an old sender that ends late cannot remove its
    // replacement.
    producer->endEvent = [hook = EventCopyHook(m_eventCopyHook), this, alive, weak] {
        if (alive.lock() && m_producer && weak.lock() == m_producer)
            m_producer.reset();
    };
    producer->heartbeat = m_heartbeatOn;
    m_sendLogTime = Clock::now();
    m_producer = producer;
    producer->StompThreadSetConnection(m_host, m_port, m_user, m_password);
    producer->start(m_running);
}

// One worker's watchdog step; true when the tick ends here.
bool TDMStomp::watch(bool isReceiver)
{
    // Silence is the only sign used: a worker counts as dead when its log event has not run for
    // watchdogMs. A window thread blocked for that long can make a live worker look dead.
    const Clock::time_point lastLog = isReceiver ? m_receiveLogTime : m_sendLogTime;
    if (msSince(lastLog) <= m_timings.watchdogMs)
        return false;
    Clock::time_point &next = isReceiver ? m_nextReceiveRestart : m_nextSendRestart;
    // Still within the back-off pause. For the receiver the tick ends here, so the sender is not
    // checked in it.
    if (Clock::now() < next)
        return isReceiver;
    int32_t &restarts = isReceiver ? m_receiveRestarts : m_sendRestarts;
    ++restarts;
    const std::string what = isReceiver ? "接收" : "发送";
    // The first ten restarts need only another silence of watchdogMs; the back-off begins with the
    // eleventh. The fatal event is raised once per start, whichever worker gets there first.
    if (restarts > 10) {
        // A centre that runs all day keeps trying, with a growing pause between restarts.
        if (!m_fatalReported) {
            m_fatalReported = true;
            core::WriteLog(core::LogKind::Cloud, "检测到" + what + "线程没有运行，已经重新创建" + what + "线程 " +
                                                     std::to_string(restarts - 1) + ") 重启程序！");
            if (events.OnStompFatal)
                events.OnStompFatal();
        }
        // Restart 11 waits backoffFirstMs and each further one twice as long, up to the limit.
        // With 1000 and a limit of 5000 the pauses are 1000, 2000, 4000, then 5000.
        int64_t backoff = m_timings.backoffFirstMs;
        for (int32_t i = 11; i < restarts && backoff < m_timings.backoffMaxMs; ++i)
            backoff *= 2;
        next = Clock::now() + std::chrono::milliseconds(std::min<int64_t>(backoff, m_timings.backoffMaxMs));
    }
    core::WriteLog(core::LogKind::Cloud, "检测到" + what + "线程没有运行，重新创建" + what + "线程");
    if (isReceiver) {
        m_receiveLogTime = Clock::now();
        // The old thread is told to end but not waited for, since it may hang. It can overlap with
        // its replacement for a while, and detaching keeps its events away from the window.
        if (m_consumer) {
            m_consumer->detach();
            m_consumer->Stop();
            m_consumer.reset();
        }
        createReceiver();
    } else {
        m_sendLogTime = Clock::now();
        if (m_producer) {
            m_producer->detach();
            m_producer->Stop();
            m_producer.reset();
        }
        createSender();
    }
    return isReceiver;
}

void TDMStomp::Timer1Timer()
{
    if (!m_started)
        return;
    // The receiver comes first, and restarting it ends the tick, so one tick replaces at most one
    // worker.
    if (m_receiveOn && watch(true))
        return;
    if (m_sendOn)
        watch(false);
}

} // namespace messaging
