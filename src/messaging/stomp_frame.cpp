// StompFrame, encodeStompFrame and StompFrameParser.
#include "messaging/stomp_frame.h"

#include <algorithm>
#include <charconv>

namespace messaging {

namespace {

// The encoder and the parser both ask this, so the exemption from escaping is the same in both
// directions. In an exempt frame a passcode "a:b" travels unchanged.
bool rawHeaders(std::string_view command)
{
    return command == "CONNECT" || command == "CONNECTED";
}

std::string escapeHeader(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case ':':
            out += "\\c";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Replaces out. On false it holds whatever was decoded before the bad escape, so the caller has to
// discard it. The text a\cb gives a:b, while a\tb fails.
bool unescapeHeader(std::string_view text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end has no partner character, so reading on would go past the
        // text.
        if (i + 1 >= text.size())
            return false;
        switch (text[++i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 'c':
            out += ':';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> StompFrame::header(std::string_view name) const
{
    for (const auto &[key, value] : headers)
        if (key == name)
            return value;
    return std::nullopt;
}

std::string StompFrame::headerOr(std::string_view name, std::string_view fallback) const
{
    std::optional<std::string> value = header(name);
    return value ? *value : std::string(fallback);
}

// Overwrites the first match in place and keeps its position; later headers of the same name stay
// as they are.
void StompFrame::setHeader(const std::string &name, const std::string &value)
{
    for (auto &[key, old] : headers)
        if (key == name) {
            old = value;
            return;
        }
    headers.emplace_back(name, value);
}

std::string encodeStompFrame(const StompFrame &frame)
{
    const bool raw = rawHeaders(frame.command);
    std::string out = frame.command + "\n";
    bool hasLength = false;
    for (const auto &[key, value] : frame.headers) {
        hasLength = hasLength || key == "content-length";
        out += raw ? key : escapeHeader(key);
        out += ':';
        out += raw ? value : escapeHeader(value);
        out += '\n';
    }
    // The length lets the receiver accept NUL bytes inside the body. A content-length set by the
    // caller is written as given and is not compared with the body.
    if (!hasLength && !frame.body.empty())
        out += "content-length:" + std::to_string(frame.body.size()) + "\n";
    out += '\n';
    out += frame.body;
    out += '\0';
    return out;
}

// Once the stream is malformed no frame boundary can be found again, so further bytes are dropped
// and the buffer stops growing until reset().
void StompFrameParser::feed(std::string_view bytes)
{
    if (!m_malformed)
        m_buffer.append(bytes);
}

size_t StompFrameParser::takeHeartbeats()
{
    size_t count = m_heartbeats;
    m_heartbeats = 0;
    return count;
}

void StompFrameParser::reset()
{
    m_buffer.clear();
    m_heartbeats = 0;
    m_malformed = false;
}

// Consumes a frame only when it is complete. Until then just the leading heart-beats leave the
// buffer, and the header block is parsed again from its start on the next call. The caller's frame
// is written only with Status::Frame, and a malformed state lasts until reset().
StompFrameParser::Status StompFrameParser::next(StompFrame &frame)
{
    if (m_malformed)
        return Status::Malformed;
    // Heart-beats between frames.
    size_t start = 0;
    while (start < m_buffer.size()) {
        if (m_buffer[start] == '\n') {
            ++m_heartbeats;
            ++start;
        } else if (m_buffer[start] == '\r' && start + 1 < m_buffer.size() && m_buffer[start + 1] == '\n') {
            ++m_heartbeats;
            // A CR that ends the buffer may be the first half of a CR LF split between two reads,
            // so it stays until more bytes come.
            start += 2;
        } else if (m_buffer[start] == '\r' && start + 1 == m_buffer.size()) {
            break;
        } else {
            break;
        }
    }
    m_buffer.erase(0, start);
    if (m_buffer.empty() || m_buffer[0] == '\r')
        return Status::Incomplete;

    // The header block ends at the first empty line.
    size_t headerEnd = std::string::npos;
    size_t bodyStart = 0;
    // Looks for LF LF or LF CR LF. For "SEND\n\nhi" headerEnd is 4 and bodyStart 6; for
    // "SEND\r\n\r\nhi" they are 5 and 8, and the CR left on the last header line is cut off below.
    for (size_t pos = 0; pos < m_buffer.size(); ++pos) {
        if (m_buffer[pos] != '\n')
            continue;
        if (pos + 1 < m_buffer.size() && m_buffer[pos + 1] == '\n') {
            headerEnd = pos;
            bodyStart = pos + 2;
            break;
        }
        if (pos + 2 < m_buffer.size() && m_buffer[pos + 1] == '\r' && m_buffer[pos + 2] == '\n') {
            headerEnd = pos;
            bodyStart = pos + 3;
            break;
        }
    }
    if (headerEnd == std::string::npos) {
        if (m_buffer.size() > MAX_HEADER_BYTES) {
            m_malformed = true;
            return Status::Malformed;
        }
        return Status::Incomplete;
    }
    if (headerEnd > MAX_HEADER_BYTES) {
        m_malformed = true;
        return Status::Malformed;
    }

    StompFrame parsed;
    // The block and its lines are views into m_buffer, so the buffer must not change before the
    // loop has copied what it needs into parsed.
    std::string_view block(m_buffer.data(), headerEnd);
    bool first = true;
    while (!block.empty() || first) {
        size_t eol = block.find('\n');
        std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first) {
            first = false;
            // Every command of the protocol is a word of capital letters.
            const bool word = std::all_of(line.begin(), line.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
            if (line.empty() || !word) {
                m_malformed = true;
                return Status::Malformed;
            }
            parsed.command = std::string(line);
            continue;
        }
        if (line.empty())
            continue;
        // Splits at the first colon only, so an unescaped value may contain further colons.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            m_malformed = true;
            return Status::Malformed;
        }
        std::string key;
        std::string value;
        if (rawHeaders(parsed.command)) {
            key = std::string(line.substr(0, colon));
            value = std::string(line.substr(colon + 1));
        } else if (!unescapeHeader(line.substr(0, colon), key) || !unescapeHeader(line.substr(colon + 1), value)) {
            m_malformed = true;
            return Status::Malformed;
        }
        if (!parsed.header(key))
            parsed.headers.emplace_back(std::move(key), std::move(value));
    }

    std::optional<std::string> lengthText = parsed.header("content-length");
    size_t frameEnd = 0;
    if (lengthText) {
        size_t length = 0;
        const char *begin = lengthText->data();
        const char *end = begin + lengthText->size();
        auto [ptr, ec] = std::from_chars(begin, end, length);
        // The ptr check refuses trailing text such as "12a", and the limit check comes before the
        // length is added to bodyStart, which keeps that sum from overflowing.
        if (ec != std::errc() || ptr != end || lengthText->empty() || length > MAX_BODY_BYTES) {
            m_malformed = true;
            return Status::Malformed;
        }
        // The extra byte is the closing NUL. With bodyStart 30 and length 5 the buffer needs 36
        // bytes, and the NUL must be at index 35.
        if (m_buffer.size() < bodyStart + length + 1)
            return Status::Incomplete;
        if (m_buffer[bodyStart + length] != '\0') {
            m_malformed = true;
            return Status::Malformed;
        }
        parsed.body = m_buffer.substr(bodyStart, length);
        frameEnd = bodyStart + length + 1;
    } else {
        size_t nul = m_buffer.find('\0', bodyStart);
        if (nul == std::string::npos) {
            // No terminator yet: the bytes collected so far are measured, so a body that never
            // ends cannot fill the memory.
            if (m_buffer.size() - bodyStart > MAX_BODY_BYTES) {
                m_malformed = true;
                return Status::Malformed;
            }
            return Status::Incomplete;
        }
        parsed.body = m_buffer.substr(bodyStart, nul - bodyStart);
        frameEnd = nul + 1;
    }
    // Bytes behind the frame stay in the buffer. One read can bring several frames, so the caller
    // repeats next() until it returns something other than Frame.
    m_buffer.erase(0, frameEnd);
    frame = std::move(parsed);
    return Status::Frame;
}

} // namespace messaging
