// The broker case table: per case, the bytes a client sends and the bytes it must get
// back, or that the broker closes the connection. Rows whose CONNECT is a placeholder run at
// both protocol levels with one body. The same rows run against our broker (messaging_tests)
// and against the real mosquitto (messaging_it); mosquittoDiffers marks, with the reason,
// the rows where we deliberately answer otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "messaging/mqtt_protocol.h"

namespace brokercases {

// CONNECT bytes written out by hand for the tests (never our encoder), as spaced hex.
std::string connectBytes(messaging::mqtt::ProtocolLevel level, const std::string &id, uint8_t flags, uint16_t keepAlive,
                         const std::vector<std::string> &fields);
// Clean session with the broker's default login (admin / kovan592).
std::string loginConnect(messaging::mqtt::ProtocolLevel level, const std::string &id, uint16_t keepAlive = 60);

inline constexpr const char *CONNACK_OK = "20 02 00 00";

struct Step
{
    enum class Kind
    {
        Send,
        Expect,
        Closed, // the broker closes, sending nothing more
        Silent, // nothing arrives and the connection stays
    };
    Kind kind;
    std::string hex;
};

enum class Levels
{
    Both,
    V31,
    V311,
};

struct BrokerRow
{
    const char *name;
    std::vector<Step> steps;
    Levels levels = Levels::Both;
    bool anonymous = false;                 // needs anonymous access on
    const char *mosquittoDiffers = nullptr; // why mosquitto 2.0 answers otherwise
};

std::vector<BrokerRow> brokerRows();
void PrintTo(const BrokerRow &row, std::ostream *out); // the row's name in gtest messages
std::string rowName(const ::testing::TestParamInfo<BrokerRow> &info);
bool runsAt(const BrokerRow &row, messaging::mqtt::ProtocolLevel level);
// Plays the row at one level against the broker on the loopback port.
void playRow(const BrokerRow &row, messaging::mqtt::ProtocolLevel level, uint16_t port);

} // namespace brokercases
