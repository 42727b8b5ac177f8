// BrokerTopics: subscription tree (see the header's note).
#include "messaging/broker_topics.h"

#include "messaging/mqtt_topic.h"

namespace messaging {

// Keeps client filters in a tree of topic levels and finds the subscribers of a published topic by
// walking it. Subscribing creates the missing nodes, unsubscribing prunes the emptied ones, and
// both keep the filter count in step. A lookup recurses through the exact and wildcard children
// and merges the clients it meets into one map.
void BrokerTopics::subscribe(const std::string &clientId, std::string_view filter, mqtt::Qos qos)
{
    Node *node = &m_root;
    for (const std::string &level : mqtt::splitTopicLevels(filter)) {
        auto &child = node->children[level];
        if (!child)
            child = std::make_unique<Node>();
        node = child.get();
    }
    const auto [it, added] = node->clients.insert_or_assign(clientId, qos);
    (void)it;
    // A repeated subscription replaces the QoS in place and must not be counted twice.
    if (added)
        ++m_filterCount;
}

bool BrokerTopics::unsubscribe(const std::string &clientId, std::string_view filter)
{
    const std::vector<std::string> levels = mqtt::splitTopicLevels(filter);
    // path[i] is the node reached after i levels, path[0] the root: "a/b" gives root, a, b.
    std::vector<Node *> path{&m_root};
    for (const std::string &level : levels) {
        const auto found = path.back()->children.find(level);
        if (found == path.back()->children.end())
            return false;
        path.push_back(found->second.get());
    }
    if (path.back()->clients.erase(clientId) == 0)
        return false;
    --m_filterCount;
    // Prune the branch from its end while nodes are empty.
    for (size_t i = levels.size(); i > 0; --i) {
        Node *node = path[i];
        if (!node->clients.empty() || !node->children.empty())
            break;
        // Erasing the entry frees path[i]. Going from the end upwards keeps the parent valid for
        // the next step.
        path[i - 1]->children.erase(levels[i - 1]);
    }
    return true;
}

std::map<std::string, mqtt::Qos> BrokerTopics::subscribers(std::string_view topic) const
{
    std::map<std::string, mqtt::Qos> out;
    // front() below needs at least one character.
    if (topic.empty())
        return out;
    collect(m_root, mqtt::splitTopicLevels(topic), 0, topic.front() == '$', out);
    return out;
}

void BrokerTopics::addClients(const Node &node, std::map<std::string, mqtt::Qos> &out)
{
    for (const auto &[clientId, qos] : node.clients) {
        auto [it, added] = out.emplace(clientId, qos);
        if (!added && qos > it->second)
            it->second = qos;
    }
}

void BrokerTopics::collect(const Node &node, const std::vector<std::string> &levels, size_t index, bool dollar,
                           std::map<std::string, mqtt::Qos> &out)
{
    const bool wildcardsAllowed = !(index == 0 && dollar);
    if (wildcardsAllowed) {
        const auto multi = node.children.find("#");
        if (multi != node.children.end())
            addClients(*multi->second, out);
    }
    if (index == levels.size()) {
        addClients(node, out);
        return;
    }
    if (wildcardsAllowed) {
        const auto single = node.children.find("+");
        if (single != node.children.end())
            collect(*single->second, levels, index + 1, dollar, out);
    }
    const auto exact = node.children.find(levels[index]);
    // A topic level that is literally "+" or "#" would find the wildcard node here as an exact
    // child, visiting it again or getting round the $-rule.
    if (exact != node.children.end() && levels[index] != "+" && levels[index] != "#")
        collect(*exact->second, levels, index + 1, dollar, out);
}

} // namespace messaging
