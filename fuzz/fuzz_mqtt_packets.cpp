// The broker's input: a byte stream cut by MqttFramer (reads split at a size the first
// byte picks) and each packet decoded at the level the second byte picks. A packet that
// decodes encodes to bytes that decode and encode to the same bytes (the decoder reports
// flags as they came, such as DUP at QoS 0 in 3.1, which the encoder leaves out).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "messaging/mqtt_codec.h"
#include "messaging/mqtt_framer.h"

using namespace messaging::mqtt;

namespace {

[[noreturn]] void mismatch(const Frame &frame, const std::string &encoded)
{
    std::fprintf(stderr, "packet %02X", frame.firstByte);
    for (unsigned char c : frame.body)
        std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\nencoded");
    for (unsigned char c : encoded)
        std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t step = data[0] % 64 + 1;
    const ProtocolLevel level = (data[1] & 1) != 0 ? ProtocolLevel::V311 : ProtocolLevel::V31;
    const std::string_view stream(reinterpret_cast<const char *>(data) + 2, size - 2);

    MqttFramer framer(4096);
    for (size_t at = 0; at < stream.size(); at += step) {
        framer.append(stream.substr(at, step));
        for (;;) {
            const FrameResult result = framer.next();
            if (result.status != FrameStatus::Ok)
                break;
            const Decoded decoded = decodePacket(result.frame, level);
            if (decoded.status != DecodeStatus::Ok)
                continue;
            const std::string encoded = encodePacket(decoded.packet, level);
            const FrameResult again = splitFrame(encoded, encoded.size());
            if (again.status != FrameStatus::Ok || again.size != encoded.size())
                mismatch(result.frame, encoded);
            const Decoded redecoded = decodePacket(again.frame, level);
            if (redecoded.status != DecodeStatus::Ok || encodePacket(redecoded.packet, level) != encoded)
                mismatch(result.frame, encoded);
        }
    }
    return 0;
}
