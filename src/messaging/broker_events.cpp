// Defaults of the broker's hooks: each leaves things as they stand.
#include "messaging/broker_events.h"

namespace messaging {

// The bodies are empty, so arguments passed by reference keep the broker's own values: Allowed
// stays as LocalMQTTServerCheckUser answered, a will goes out unchanged and a subscription keeps
// its granted QoS. A subclass therefore overrides just the hooks it needs.
void IBrokerEvents::OnCheckUser(const std::string &, const std::string &, bool &) {}
void IBrokerEvents::OnClientsChange(int) {}
void IBrokerEvents::OnEnableChange(bool) {}
void IBrokerEvents::OnMon(const std::string &) {}
void IBrokerEvents::OnFailure(const std::string &) {}
void IBrokerEvents::OnObituary(const std::string &, mqtt::Will &) {}
void IBrokerEvents::OnSubscription(const std::string &, const std::string &, mqtt::Qos, mqtt::Qos &) {}
void IBrokerEvents::OnStoreSession(const std::string &) {}
void IBrokerEvents::OnRestoreSession(const std::string &) {}
void IBrokerEvents::OnDeleteSession(const std::string &) {}
void IBrokerEvents::OnHeader(mqtt::PacketType, uint8_t) {}
void IBrokerEvents::messagePublished(const std::string &, const mqtt::Publish &) {}

} // namespace messaging
