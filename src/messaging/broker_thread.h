// BrokerThread: the built-in broker (the messaging window's LocalMQTTServer) on a thread of
// its own, so that devices keep their connections, keep-alives and messages while the
// window thread is busy (a cloud call, a database query).
// Thread notes: the methods are called on the owner's (window) thread and wait for the
// broker thread, which never waits for the window. The events reach the owner's thread
// queued, in the order the broker raised them, except the three the broker must decide
// at once (OnCheckUser, OnObituary, OnSubscription): those run on the broker thread and
// must be thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QObject>

#include "messaging/broker_events.h"
#include "messaging/broker_server.h"

class QThread;

namespace messaging {

class BrokerThread : public QObject
{
    Q_OBJECT

public:
    explicit BrokerThread(QObject *parent = nullptr);
    ~BrokerThread() override;

    void setConfig(const BrokerConfig &config);
    const BrokerConfig &config() const { return m_config; }
    // Not owned; must outlive this object or be reset with nullptr first.
    void setEvents(IBrokerEvents *events);

    bool start();
    void stop();
    bool isRunning() const;
    uint16_t serverPort() const;
    std::vector<BrokerClientInfo> clients() const;
    int clientCount() const;
    size_t retainedCount() const;
    // Publishes as the broker itself; queued, in order with the broker's other work.
    void publish(const mqtt::Publish &message);

private:
    class Relay;

    // Runs work on the broker thread and waits for it.
    template <typename Work> auto onBroker(Work work) const -> decltype(work());
    IBrokerEvents &events() { return *m_events.load(); }

    BrokerConfig m_config;
    IBrokerEvents m_defaultEvents;
    std::atomic<IBrokerEvents *> m_events{&m_defaultEvents};
    std::unique_ptr<Relay> m_relay;
    QThread *m_thread;
    BrokerServer *m_server; // lives on m_thread
};

} // namespace messaging
