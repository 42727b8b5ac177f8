// Helpers of the dispatcher and socket server tests: device frames built byte by byte with
// zlib's CRC-32, the reply a frame expects, a recording reply sink and a scripted card query.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/frame_record.h"
#include "devices/frame_reply_sink.h"
#include "devices/member_card_query.h"
#include "frame_test_util.h"

namespace devicestest {

using Bytes = std::vector<uint8_t>;

// Bytes 60..63 := zlib's CRC-32 of bytes 0..59, big-endian.
inline void stampZlibCrc(Bytes &frame)
{
    const uLong crc = ::crc32(0L, frame.data(), 60);
    frame[60] = static_cast<uint8_t>(crc >> 24);
    frame[61] = static_cast<uint8_t>(crc >> 16);
    frame[62] = static_cast<uint8_t>(crc >> 8);
    frame[63] = static_cast<uint8_t>(crc);
}

// A device frame: sync EC EC, 40, seq, destination 0, source serial, header bytes 01 00 00 00
// 00 03 01 FF 00, type 5, language 2, transaction 70000, the command bytes, result 0, the card
// 12 34 56 78 9A with check BC DE, "123456" in 37..42 and 5A in the other data bytes; CRC by
// zlib.
inline Bytes makeFrame(uint32_t serial, uint8_t seq, uint8_t command, uint8_t sub, uint8_t sync = 0xEC)
{
    Bytes f(64, 0x5A);
    f[0] = f[1] = sync;
    f[2] = 0x40;
    f[3] = seq;
    for (int i = 0; i < 4; ++i) {
        f[4 + i] = 0;
        f[8 + i] = static_cast<uint8_t>(serial >> (24 - 8 * i));
    }
    const uint8_t head[] = {1, 0, 0, 0, 0, 3, 1, 0xFF, 0};
    for (int i = 0; i < 9; ++i)
        f[12 + i] = head[i];
    f[21] = 5;
    f[22] = 2;
    f[23] = 0x70;
    f[24] = 0x11;
    f[25] = 0x01;
    f[26] = command;
    f[27] = sub;
    f[28] = 0;
    const uint8_t card[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    for (int i = 0; i < 7; ++i)
        f[29 + i] = card[i];
    const char password[] = "123456";
    for (int i = 0; i < 6; ++i)
        f[37 + i] = static_cast<uint8_t>(password[i]);
    stampZlibCrc(f);
    return f;
}

// The reply a frame starts from: ids exchanged, bit 0 of byte 17 cleared.
inline Bytes replyHead(Bytes f)
{
    for (int i = 0; i < 4; ++i)
        std::swap(f[4 + i], f[8 + i]);
    f[17] &= 0xFE;
    return f;
}

// offset -> spaced hex bytes written over the reply head, then a fresh zlib CRC.
inline Bytes expectedReply(const Bytes &request, const std::map<size_t, std::string> &patches = {})
{
    Bytes f = replyHead(request);
    for (const auto &[offset, hex] : patches) {
        const Bytes patch = bytes(hex);
        for (size_t i = 0; i < patch.size(); ++i)
            f.at(offset + i) = patch[i];
    }
    stampZlibCrc(f);
    return f;
}

// A receive record: the frame, status, channel, marker 1, source byte 0, the reply address.
inline devices::FrameQueue72 makeRecord(const Bytes &frame, uint8_t channel = 10, uint32_t replyAddr = 7,
                                        uint8_t status = 0)
{
    Bytes raw = frame;
    raw.resize(72, 0);
    raw[64] = status;
    raw[65] = channel;
    raw[66] = 1;
    raw[68] = static_cast<uint8_t>(replyAddr);
    raw[69] = static_cast<uint8_t>(replyAddr >> 8);
    raw[70] = static_cast<uint8_t>(replyAddr >> 16);
    raw[71] = static_cast<uint8_t>(replyAddr >> 24);
    return *devices::FrameQueue72::fromBytes(raw);
}

struct SocketSend
{
    int server = 0;
    uint32_t handle = 0;
    Bytes bytes;
};

class RecordingSink : public devices::IFrameReplySink
{
public:
    void sendToControllerLine(int, devices::ByteSpan) override {}
    void sendToClientSocket(int server, uint32_t handle, devices::ByteSpan data) override
    {
        sends.push_back({server, handle, Bytes(data.begin(), data.end())});
    }
    void sendToDevice(const std::string &, const std::string &, std::string_view) override {}

    std::vector<SocketSend> sends;
};

// Answers every card tap with the scripted result; accepts the password "123456".
class ScriptedCards : public devices::IMemberCardQuery
{
public:
    std::string MapIdCardToCardNo(const std::string &cardText) override { return cardText; }
    bool VerifyCardPassword(const std::string &cardNo, const std::string &password, int32_t slot) override
    {
        passwordCalls.push_back({cardNo, password, slot});
        return password == "123456";
    }
    devices::IncardResult mysql_incard(const devices::IncardRequest &request) override
    {
        incardCalls.push_back(request);
        return answer;
    }

    struct PasswordCall
    {
        std::string card;
        std::string password;
        int32_t slot;
    };
    devices::IncardResult answer;
    std::vector<devices::IncardRequest> incardCalls;
    std::vector<PasswordCall> passwordCalls;
};

} // namespace devicestest
