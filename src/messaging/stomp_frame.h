// STOMP 1.2 frames: StompFrame, its encoder and the incremental StompFrameParser that the
// STOMP client feeds with whatever a socket read gave. Pure code, no sockets; any thread.
//
// Framing rules the parser enforces:
// - EOLs (LF or CR LF) between frames are heart-beats and are skipped.
// - A frame is a command line, header lines, an empty line, then the body: exactly
//   content-length bytes followed by NUL when that header is present (NUL bytes in the body
//   are data), else everything up to the first NUL.
// - Header values are unescaped (\r \n \c \\) except in CONNECT and CONNECTED frames; an
//   unknown escape is malformed. The first of repeated headers wins.
// - A header block above MAX_HEADER_BYTES, a content-length above MAX_BODY_BYTES or a
//   body without content-length that grows past it is malformed, before any allocation
//   of that size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace messaging {

struct StompFrame
{
    std::string command;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, or nothing.
    std::optional<std::string> header(std::string_view name) const;
    std::string headerOr(std::string_view name, std::string_view fallback = {}) const;
    void setHeader(const std::string &name, const std::string &value);
};

// The wire bytes of a frame: headers escaped (not for CONNECT / CONNECTED), a
// content-length header added when the body is not empty and none was given.
std::string encodeStompFrame(const StompFrame &frame);

class StompFrameParser
{
public:
    static constexpr size_t MAX_HEADER_BYTES = 64 * 1024;
    static constexpr size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

    enum class Status
    {
        Frame,      // next() returned a frame
        Incomplete, // more bytes needed
        Malformed,  // the stream cannot be framed any further
    };

    void feed(std::string_view bytes);
    // Takes the next complete frame out of the buffer.
    Status next(StompFrame &frame);
    // Heart-beat EOLs seen since the last call.
    size_t takeHeartbeats();
    void reset();

private:
    std::string m_buffer;
    size_t m_heartbeats = 0;
    bool m_malformed = false;
};

} // namespace messaging
