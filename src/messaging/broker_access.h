// BrokerAccess: which clients of the built-in broker may publish and subscribe on the
// device channel's topics (mayPublish, maySubscribe). Plain data and pure rules; the broker
// holds a copy in its BrokerConfig and checks it on its own thread.
//
// Roles: the centre's own client (its client id, connected from a loopback address), the
// POS programs (configured client ids) and every other client (devices).
// - "DVES/...", "POS/..." and "GROUP/DVES" carry the centre's messages: only the centre
//   publishes there.
// - "SVR/SELLRES", "SVR/MEMBER", "SVR/POSORDER", "SVR/CTRLSET" drive devices, desks and
//   member calls: only the centre and the POS programs publish there.
// - A device reads only "DVES/" + the last 8 characters of its own client id and the
//   public "GROUP/DVES"; a POS program reads "POS/..."; nobody but the centre reads
//   "SVR/..." or subscribes with a wildcard first level ("#", "+/...").
// - Topics outside the channel are free to all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace messaging {

struct BrokerAccess
{
    bool enforce = false;       // off: every client may do everything (plain broker)
    std::string centreClientId; // the centre's local client (from loopback only)
    std::vector<std::string> posClientIds;
};

struct BrokerClientIdentity
{
    std::string clientId;
    bool loopback = false; // connected from 127.0.0.0/8 or ::1
};

enum class BrokerRole
{
    Centre,
    Pos,
    Device,
};

BrokerRole roleOf(const BrokerAccess &access, const BrokerClientIdentity &client);
bool mayPublish(const BrokerAccess &access, const BrokerClientIdentity &client, std::string_view topic);
bool maySubscribe(const BrokerAccess &access, const BrokerClientIdentity &client, std::string_view filter);

// "A,B ,C" -> {"A", "B", "C"}; empty entries are skipped.
std::vector<std::string> splitClientIdList(std::string_view text);

} // namespace messaging
