// The cloud queue's STOMP stream, split into reads of a size the first byte picks: the
// parser never throws, gives only commands of capital letters, and every frame it gives
// encodes to bytes that parse to the same command, body and destination.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "messaging/stomp_frame.h"

using messaging::StompFrame;
using messaging::StompFrameParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = data[0] % 64 + 1;
    const std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);

    StompFrameParser parser;
    for (size_t at = 0; at < stream.size(); at += step) {
        parser.feed(stream.substr(at, step));
        StompFrame frame;
        StompFrameParser::Status status;
        while ((status = parser.next(frame)) == StompFrameParser::Status::Frame) {
            const bool plainCommand =
                !frame.command.empty() &&
                std::all_of(frame.command.begin(), frame.command.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
            if (!plainCommand)
                std::abort();
            StompFrameParser again;
            again.feed(encodeStompFrame(frame));
            StompFrame reread;
            if (again.next(reread) != StompFrameParser::Status::Frame || reread.command != frame.command ||
                reread.body != frame.body || reread.header("destination") != frame.header("destination"))
                std::abort();
            frame = StompFrame{};
        }
        if (status == StompFrameParser::Status::Malformed)
            break;
    }
    return 0;
}
