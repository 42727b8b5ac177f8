// BrokerThread: the broker's own thread, the blocking calls into it and the event relay.
#include "messaging/broker_thread.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include <QThread>

#include "core/tsan_handoff.h"

namespace messaging {

// On the broker thread: decisions go straight to the owner's events, everything else is
// queued to the owner's thread in batches: one queued call carries whatever the broker
// raised until the owner's thread came round to it, in the order raised.
class BrokerThread::Relay : public IBrokerEvents
{
public:
    explicit Relay(BrokerThread &owner) : m_owner(owner) {}

    void OnCheckUser(const std::string &aUser, const std::string &aPass, bool &Allowed) override
    {
        m_owner.events().OnCheckUser(aUser, aPass, Allowed);
    }
    void OnObituary(const std::string &clientId, mqtt::Will &will) override
    {
        m_owner.events().OnObituary(clientId, will);
    }
    void OnSubscription(const std::string &clientId, const std::string &filter, mqtt::Qos requested,
                        mqtt::Qos &granted) override
    {
        m_owner.events().OnSubscription(clientId, filter, requested, granted);
    }

    void OnClientsChange(int count) override
    {
        post([count](IBrokerEvents &e) { e.OnClientsChange(count); });
    }
    void OnEnableChange(bool enabled) override
    {
        post([enabled](IBrokerEvents &e) { e.OnEnableChange(enabled); });
    }
    void OnMon(const std::string &text) override
    {
        post([text](IBrokerEvents &e) { e.OnMon(text); });
    }
    void OnFailure(const std::string &reason) override
    {
        post([reason](IBrokerEvents &e) { e.OnFailure(reason); });
    }
    void OnStoreSession(const std::string &clientId) override
    {
        post([clientId](IBrokerEvents &e) { e.OnStoreSession(clientId); });
    }
    void OnRestoreSession(const std::string &clientId) override
    {
        post([clientId](IBrokerEvents &e) { e.OnRestoreSession(clientId); });
    }
    void OnDeleteSession(const std::string &clientId) override
    {
        post([clientId](IBrokerEvents &e) { e.OnDeleteSession(clientId); });
    }
    // Only the latest header matters to the window (its last-message label): one call is
    // queued at a time, so a busy broker does not flood the window thread's queue.
    void OnHeader(mqtt::PacketType type, uint8_t qos) override
    {
        m_lastHeader.store(static_cast<uint16_t>(static_cast<unsigned>(type) << 8 | qos));
        if (m_headerPending.exchange(true))
            return;
        post([this](IBrokerEvents &e) {
            m_headerPending.store(false);
            const uint16_t header = m_lastHeader.load();
            e.OnHeader(static_cast<mqtt::PacketType>(header >> 8), static_cast<uint8_t>(header & 0xFF));
        });
    }
    // Not relayed: every message would be copied to the window thread, and nothing there
    // reads them (the centre receives messages through its own client's subscription).
    void messagePublished(const std::string &, const mqtt::Publish &) override {}

private:
    using Call = std::function<void(IBrokerEvents &)>;

    template <typename Work> void post(Work work)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_batch.emplace_back(std::move(work));
            if (m_batch.size() > 1)
                return; // a flush is already on its way
        }
        BrokerThread *owner = &m_owner;
        // Dropped by Qt when the owner is gone before the call is delivered.
        QMetaObject::invokeMethod(owner, core::handedOff([this] { flush(); }), Qt::QueuedConnection);
    }

    void flush()
    {
        std::vector<Call> batch;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            batch.swap(m_batch);
        }
        IBrokerEvents &target = m_owner.events();
        for (Call &call : batch)
            call(target);
    }

    BrokerThread &m_owner;
    std::mutex m_lock;
    std::vector<Call> m_batch;
    std::atomic<uint16_t> m_lastHeader{0};
    std::atomic<bool> m_headerPending{false};
};

BrokerThread::BrokerThread(QObject *parent)
    : QObject(parent), m_relay(std::make_unique<Relay>(*this)), m_thread(new QThread(this)), m_server(new BrokerServer)
{
    m_thread->setObjectName(QStringLiteral("mqtt-broker"));
    m_server->setEvents(m_relay.get());
    m_server->moveToThread(m_thread);
    m_thread->start();
}

BrokerThread::~BrokerThread()
{
    // The server and its sockets end on their own thread, before it stops.
    onBroker([this] {
        m_server->setEvents(nullptr);
        m_server->stop();
        delete m_server;
    });
    m_thread->quit();
    m_thread->wait();
}

template <typename Work> auto BrokerThread::onBroker(Work work) const -> decltype(work())
{
    using Result = decltype(work());
    // The caller waits: what the work wrote is the caller's once the call returns.
    const core::HandoffSync sync;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(m_server, core::handedOff(work, sync), Qt::BlockingQueuedConnection);
        sync.acquire();
    } else {
        Result result{};
        QMetaObject::invokeMethod(m_server, core::handedOff([&result, &work] { result = work(); }, sync),
                                  Qt::BlockingQueuedConnection);
        sync.acquire();
        return result;
    }
}

void BrokerThread::setConfig(const BrokerConfig &config)
{
    m_config = config;
    onBroker([this, config] { m_server->setConfig(config); });
}

void BrokerThread::setEvents(IBrokerEvents *events)
{
    m_events.store(events != nullptr ? events : &m_defaultEvents);
}

bool BrokerThread::start()
{
    return onBroker([this] { return m_server->start(); });
}

void BrokerThread::stop()
{
    onBroker([this] { m_server->stop(); });
}

bool BrokerThread::isRunning() const
{
    return onBroker([this] { return m_server->isRunning(); });
}

uint16_t BrokerThread::serverPort() const
{
    return onBroker([this] { return m_server->serverPort(); });
}

std::vector<BrokerClientInfo> BrokerThread::clients() const
{
    return onBroker([this] { return m_server->clients(); });
}

int BrokerThread::clientCount() const
{
    return onBroker([this] { return m_server->clientCount(); });
}

size_t BrokerThread::retainedCount() const
{
    return onBroker([this] { return m_server->retainedCount(); });
}

void BrokerThread::publish(const mqtt::Publish &message)
{
    QMetaObject::invokeMethod(m_server, core::handedOff([this, message] { m_server->publish(message); }),
                              Qt::QueuedConnection);
}

} // namespace messaging
