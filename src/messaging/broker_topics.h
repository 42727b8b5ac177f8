// BrokerTopics: the broker's subscription tree and the lookup of a topic's subscribers.
// Window thread only.
//
// Design note: the tree.
// - One node per filter level, children keyed by the level text; "+" and "#" are ordinary
//   keys. A node holds the clients whose filter ends there, with the QoS they were granted.
//   "a/+/c" and "a/b/#" share the nodes "a"; "a/b" and "a/b/" are different filters.
// - Looking up a topic of n levels visits, at each level, the exact child, the "+" child
//   and the "#" child, so the cost grows with the number of matching branches, not with
//   the number of filters. At the end of the topic a "#" child also matches (its parent
//   level: "sport/#" matches "sport").
// - The $-rule: at the first level, "+" and "#" are skipped for topics starting with '$'.
// - A client with several filters matching one topic gets it once, at the highest QoS
//   granted among them.
// - Nodes left without clients or children are removed on unsubscribe.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/mqtt_protocol.h"

namespace messaging {

class BrokerTopics
{
public:
    // Adds the filter for the client, or replaces its QoS when the client has it already
    // [MQTT-3.8.4-3].
    void subscribe(const std::string &clientId, std::string_view filter, mqtt::Qos qos);
    // False when the client did not have the filter.
    bool unsubscribe(const std::string &clientId, std::string_view filter);
    // Client id -> highest granted QoS, for every client with a filter matching topic.
    std::map<std::string, mqtt::Qos> subscribers(std::string_view topic) const;
    size_t filterCount() const { return m_filterCount; }

private:
    struct Node
    {
        std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
        std::map<std::string, mqtt::Qos> clients;
    };

    static void collect(const Node &node, const std::vector<std::string> &levels, size_t index, bool dollar,
                        std::map<std::string, mqtt::Qos> &out);
    static void addClients(const Node &node, std::map<std::string, mqtt::Qos> &out);

    Node m_root;
    size_t m_filterCount = 0;
};

} // namespace messaging
