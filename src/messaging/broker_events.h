// The broker's hooks (IBrokerEvents: OnCheckUser, OnClientsChange, OnEnableChange, OnMon,
// OnFailure, OnObituary, OnSubscription, OnStoreSession, OnRestoreSession, OnDeleteSession,
// OnHeader, messagePublished), the broker login (BrokerLogin) with its check
// LocalMQTTServerCheckUser, and the client list entry (BrokerClientInfo).
// Hooks are called on the broker's thread, inside its socket events; behind BrokerThread,
// OnCheckUser, OnObituary and OnSubscription stay there and the rest arrive queued on the
// owner's (window) thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/mqtt_packet.h"

namespace messaging {

// The one broker account. BrokerUser "admin"; BrokerPassword is an installation setting
// of 8 characters, "kovan592" unless set. Anonymous access is off unless the operator
// allows it ("允许匿名访问").
struct BrokerLogin
{
    std::string BrokerUser = "admin";
    std::string BrokerPassword = "kovan592";
    bool AllowAnonymous = false;
};

// Allowed when aUser and aPass are the account's, or when anonymous access is on (then
// every login passes). Logs the outcome and the user name (never the password) with
// WriteLog.
bool LocalMQTTServerCheckUser(const BrokerLogin &login, const std::string &aUser, const std::string &aPass);

struct BrokerSubscriptionInfo
{
    std::string filter;
    mqtt::Qos qos = mqtt::Qos::AtMostOnce;
};

// One connected client, as the messaging window's client list shows it.
struct BrokerClientInfo
{
    std::string clientId;
    std::string address; // peer IP address
    uint16_t port = 0;   // peer port
    std::string userName;
    int64_t connectedAt = 0; // core::UnixNow() when its CONNECT was accepted
    mqtt::ProtocolLevel level = mqtt::ProtocolLevel::V311;
    bool cleanSession = true;
    uint16_t keepAlive = 0;
    int retryTime = 0; // the broker's RetryTime and MaxRetries
    int maxRetries = 0;
    std::vector<BrokerSubscriptionInfo> subscriptions;
};

// Every hook has a default that does nothing (or leaves the decision as it stands).
class IBrokerEvents
{
public:
    virtual ~IBrokerEvents() = default;

    // Login check. Allowed arrives with LocalMQTTServerCheckUser's answer; the hook may
    // change it.
    virtual void OnCheckUser(const std::string &aUser, const std::string &aPass, bool &Allowed);
    // The number of connected clients changed.
    virtual void OnClientsChange(int count);
    // The broker started (true) or stopped listening (false).
    virtual void OnEnableChange(bool enabled);
    // Monitor text: one line per connection event and refused or dropped client.
    virtual void OnMon(const std::string &text);
    // The listening socket failed (port taken, ...).
    virtual void OnFailure(const std::string &reason);
    // The will of a client that dropped is about to go out; the hook may rewrite it.
    virtual void OnObituary(const std::string &clientId, mqtt::Will &will);
    // A subscription; granted arrives as the requested QoS and may be lowered.
    virtual void OnSubscription(const std::string &clientId, const std::string &filter, mqtt::Qos requested,
                                mqtt::Qos &granted);
    // A clean-session-off client left and its session is kept / it came back and its
    // session is restored / a kept session was thrown away (a clean-session connect).
    virtual void OnStoreSession(const std::string &clientId);
    virtual void OnRestoreSession(const std::string &clientId);
    virtual void OnDeleteSession(const std::string &clientId);
    // Header of every packet received: type and the QoS bits of its first byte.
    virtual void OnHeader(mqtt::PacketType type, uint8_t qos);
    // A message was accepted from a client (or from a will) and routed.
    virtual void messagePublished(const std::string &clientId, const mqtt::Publish &message);
};

} // namespace messaging
