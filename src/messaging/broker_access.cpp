// BrokerAccess: the publish and subscribe rules of the device channel's topics.
#include "messaging/broker_access.h"

#include <algorithm>
#include <cctype>

#include "messaging/mqtt_topic.h"

namespace messaging {

namespace {

constexpr size_t DEVICE_ID_LENGTH = 8;
constexpr std::string_view POS_KINDS[] = {"SELLRES", "MEMBER", "POSORDER", "CTRLSET"};

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // The size test must come first, because this form of std::equal reads as many characters from
    // b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Reads levels[0], so the list must not be empty. "DVES" and "POS" match at any depth, while GROUP
// matches only as exactly "GROUP/DVES". Case counts here, unlike in the device id comparison.
bool isCentreTopic(const std::vector<std::string> &levels)
{
    const std::string &first = levels[0];
    if (first == "DVES" || first == "POS")
        return true;
    return levels.size() == 2 && first == "GROUP" && levels[1] == "DVES";
}

// Looks at the first two levels only, so deeper topics such as "SVR/MEMBER/x" fall under the same
// rule.
bool isPosTopic(const std::vector<std::string> &levels)
{
    return levels.size() > 1 && levels[0] == "SVR" &&
           std::find(std::begin(POS_KINDS), std::end(POS_KINDS), levels[1]) != std::end(POS_KINDS);
}

// "DVES/<id>" with id the last 8 characters of the client id.
bool isOwnDeviceTopic(const std::vector<std::string> &levels, const std::string &clientId)
{
    // The length test on clientId also keeps the subtraction below from wrapping around. Requiring
    // eight characters in the second level rules out "DVES/#" and "DVES/+" as well.
    if (levels.size() != 2 || levels[1].size() != DEVICE_ID_LENGTH || clientId.size() < DEVICE_ID_LENGTH)
        return false;
    return equalsNoCase(levels[1], std::string_view(clientId).substr(clientId.size() - DEVICE_ID_LENGTH));
}

} // namespace

BrokerRole roleOf(const BrokerAccess &access, const BrokerClientIdentity &client)
{
    // An empty configured id never matches, so a client with an empty id does not become the
    // centre. A client that has the centre's id but no loopback address goes on to the list below
    // and is otherwise a device.
    if (client.loopback && !access.centreClientId.empty() && client.clientId == access.centreClientId)
        return BrokerRole::Centre;
    const auto &pos = access.posClientIds;
    if (std::find(pos.begin(), pos.end(), client.clientId) != pos.end())
        return BrokerRole::Pos;
    return BrokerRole::Device;
}

bool mayPublish(const BrokerAccess &access, const BrokerClientIdentity &client, std::string_view topic)
{
    if (!access.enforce)
        return true;
    const BrokerRole role = roleOf(access, client);
    if (role == BrokerRole::Centre)
        return true;
    const std::vector<std::string> levels = mqtt::splitTopicLevels(topic);
    // Tested before the role, so POS programs are refused on these topics too.
    if (isCentreTopic(levels))
        return false;
    return role == BrokerRole::Pos || !isPosTopic(levels);
}

bool maySubscribe(const BrokerAccess &access, const BrokerClientIdentity &client, std::string_view filter)
{
    if (!access.enforce)
        return true;
    const BrokerRole role = roleOf(access, client);
    if (role == BrokerRole::Centre)
        return true;
    const std::vector<std::string> levels = mqtt::splitTopicLevels(filter);
    const std::string &first = levels[0];
    // A wildcard in the first level would also cover the restricted topics. "SVR" is refused here
    // for POS programs as well, although they may publish there.
    if (first == "#" || first == "+" || first == "SVR")
        return false;
    if (first == "POS")
        return role == BrokerRole::Pos;
    if (first == "DVES")
        return role == BrokerRole::Device && isOwnDeviceTopic(levels, client.clientId);
    // What is left includes "GROUP/DVES" and topics outside the channel, open to devices and POS
    // programs alike.
    return true;
}

std::vector<std::string> splitClientIdList(std::string_view text)
{
    std::vector<std::string> ids;
    size_t begin = 0;
    // With <= the piece after a final comma is visited too; it is empty and gets skipped. For "A,B
    // ,C" begin runs 0, 2, 5 and then 7, which exceeds the size 6 and ends the loop.
    while (begin <= text.size()) {
        size_t end = text.find(',', begin);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view id = text.substr(begin, end - begin);
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.front())))
            id.remove_prefix(1);
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back())))
            id.remove_suffix(1);
        if (!id.empty())
            ids.emplace_back(id);
        begin = end + 1;
    }
    return ids;
}

} // namespace messaging
