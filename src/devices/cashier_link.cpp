// The cashier link's message shape.
#include "devices/cashier_link.h"

namespace devices {

namespace {

// Packs and unpacks cashier messages, with the 16-bit header numbers written and read byte by byte
// so that the host's byte order does not matter.
void put16(std::string &out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

uint16_t get16(std::string_view bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

} // namespace

std::optional<std::string> KrnMessage::encode() const
{
    if (payload.size() > MAX_PAYLOAD)
        return std::nullopt;
    std::string out = "{{";
    // The limit above keeps the sum at 16384 or less, so it fits 16 bits; three payload bytes give
    // 11, sent as 0B 00.
    put16(out, static_cast<uint16_t>(payload.size() + HEAD));
    put16(out, msgClass);
    put16(out, msgType);
    out += payload;
    return out;
}

std::optional<KrnMessage> KrnMessage::decode(std::string_view bytes, size_t &used)
{
    used = 0;
    if (bytes.size() < HEAD || bytes[0] != '{' || bytes[1] != '{')
        return std::nullopt;
    const uint16_t total = get16(bytes, 2);
    // A total below HEAD would make the payload length wrap. Incomplete and malformed input both
    // leave used at 0.
    if (total < HEAD || total > HEAD + MAX_PAYLOAD || bytes.size() < total)
        return std::nullopt;
    KrnMessage message;
    message.msgClass = get16(bytes, 4);
    message.msgType = get16(bytes, 6);
    message.payload = std::string(bytes.substr(HEAD, total - HEAD));
    used = total;
    return message;
}

} // namespace devices
