// The STOMP link engine: TDMStomp (StompLinkStart, StompLinkStop, StompSubscribe,
// StompSendToQueue, the watchdog Timer1Timer) with its workers TStompConsumer ("RECE") and
// TStompProducer ("SEND"), both TStompThread, and the outgoing TBBStrQueue spooled to
// "StompBufs/SEND_<host>.buf".
//
// Threads: the link lives on the window thread (the thread that created it); each worker
// is a thread of its own with its own StompClient. Every event reaches the window thread
// as a queued call that the worker waits for (a synchronous hand-over); the wait gives up
// when the worker is told to stop, so a stop never waits on the window thread and the
// window thread never waits on a worker: StompLinkStop only flags the workers, which close
// their sockets and end by themselves (at most a connect or receipt time-out later).
//
// Where this engine differs from the link it replaces, for a centre that runs all day:
// - received messages are acknowledged (client-individual) after the window thread has
//   handled them, so a message the centre never handled is delivered again (the handler
//   learns of a redelivery through redelivered());
// - queue lines go out with a receipt and "persistent:true" and count as sent only when
//   the broker confirmed them; the line stays at the head of the queue until then;
// - the spool file is a journal kept while the link runs, not only written at the stop;
// - a receiver recreated by the watchdog renews the subscriptions made with StompSubscribe;
// - after 10 restarts of a worker the watchdog reports OnStompFatal once and keeps
//   restarting with a growing pause (1 min doubling up to 30 min) instead of giving up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "messaging/stomp_queue.h"

namespace messaging {

// Time rules of the engine (ms); tests shorten them.
struct StompTimings
{
    int32_t activityMs = 10000;     // no proof of a working link for longer: reconnect
    int32_t checkMs = 30000;        // connection check interval
    int32_t receiveIdleMs = 180000; // no message at all for longer: receiver reconnects
    int32_t heartbeatMs = 4000;     // "LINK" on the link topic
    int32_t aliveLogMs = 60000;     // "线程运行中..."
    int32_t watchdogMs = 180000;    // no log line from a worker for longer: recreate it
    int32_t topicMaxAgeMs = 10000;
    int32_t receiveWaitMs = 200;
    int32_t idlePauseMs = 200;
    int32_t connectTimeoutMs = 5000;
    int32_t receiptTimeoutMs = 5000;
    int32_t watchdogTickMs = 1000;
    int32_t backoffFirstMs = 60000;
    int32_t backoffMaxMs = 1800000;
};

struct StompLinkEvents
{
    std::function<void(bool isTopic, const std::string &body, const std::string &destination)> OnStompMessage;
    std::function<void(bool connected)> OnReceiverState;
    std::function<void(bool connected)> OnSenderState;
    std::function<void(int32_t kind, bool sent, const std::string &body, const std::string &destination)> OnStompSent;
    std::function<void(const std::string &text)> OnStompLog;
    std::function<void()> OnStompFatal;
};

// The process-wide heartbeat topic and body (StompPublic): LinkTopic is set at each start.
std::string LinkTopic();
std::string LinkBody();

class TStompThread;
class TStompConsumer;
class TStompProducer;

class TDMStomp : public QObject
{
public:
    // folder: where "StompBufs" lies (the executable's folder).
    explicit TDMStomp(std::filesystem::path folder, StompTimings timings = {}, QObject *parent = nullptr);
    ~TDMStomp() override; // StompLinkStop (DataModuleDestroy)

    StompLinkEvents events;

    void StompLinkStart(bool receiveOn, bool subscribeLinkTopic, bool sendOn, bool heartbeatOn, const std::string &user,
                        const std::string &password, const std::string &host, uint16_t port);
    void StompLinkStop();
    void StompSubscribe(const std::string &name, bool isTopic);
    void StompSendToQueue(const std::string &destination, const std::string &body);

    bool started() const { return m_started; }
    const std::filesystem::path &spoolFile() const { return m_spoolFile; }
    int32_t receiveRestarts() const { return m_receiveRestarts; }
    int32_t sendRestarts() const { return m_sendRestarts; }
    int32_t queuedLines() const { return m_queue ? m_queue->pending() : 0; }
    // While OnStompMessage runs: the broker marked the message as delivered before (to this
    // link or to one before it that never acknowledged it).
    bool redelivered() const { return m_redelivered; }
    // Test seam: makes the current worker stop logging and working, as a hung thread would.
    void freezeWorkers();
    // Test seam: hook runs on a worker's thread whenever the worker copies one of its events
    // (to raise it), in the middle of the copy. Holds for the workers created after the call.
    void setEventCopyHook(std::function<void()> hook);
    // True once both workers of this and every earlier start have ended (tests, shutdown).
    bool waitWorkersEnded(int32_t timeoutMs);
    // The count of this link's running workers; it outlives the link.
    std::shared_ptr<std::atomic<int>> workerCount() const { return m_running; }

private:
    void Timer1Timer();
    void createReceiver();
    void createSender();
    bool watch(bool isReceiver);

    std::filesystem::path m_folder;
    StompTimings m_timings;
    QTimer m_timer;
    bool m_started = false;
    bool m_stopping = false;
    int32_t m_receiveRestarts = 0;
    int32_t m_sendRestarts = 0;
    std::chrono::steady_clock::time_point m_receiveLogTime{};
    std::chrono::steady_clock::time_point m_sendLogTime{};
    std::chrono::steady_clock::time_point m_nextReceiveRestart{};
    std::chrono::steady_clock::time_point m_nextSendRestart{};
    bool m_fatalReported = false;
    bool m_redelivered = false;
    std::filesystem::path m_spoolFile;
    std::string m_host;
    std::string m_user;
    std::string m_password;
    uint16_t m_port = 0;
    bool m_receiveOn = false;
    bool m_subscribeLinkTopic = false;
    bool m_sendOn = false;
    bool m_heartbeatOn = false;
    std::shared_ptr<TStompConsumer> m_consumer;
    std::shared_ptr<TStompProducer> m_producer;
    std::shared_ptr<TBBStrQueue> m_queue;
    std::vector<std::pair<std::string, bool>> m_subscriptions;
    // Alive while the link is: queued events check it before they run.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<std::atomic<int>> m_running = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<const std::function<void()>> m_eventCopyHook;
};

} // namespace messaging
