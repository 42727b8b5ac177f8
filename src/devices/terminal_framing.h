// TerminalMessageFramer: the byte stream of one terminal-port connection (battery cabinets,
// gates, kiosks) cut into JSON object texts, across any split or merge of the TCP reads.
// One per connection; window thread only.
//
// - Between messages, everything up to the next "{" is skipped (blanks, line ends, stray
//   bytes; counted as dropped).
// - A message is the text from that "{" to the brace that closes it, outside strings ("\"
//   escapes the next byte inside a string). Bytes of code page 936 or Big5 never look like
//   a quote, brace or backslash to this scan (their trail bytes start at 0x40).
// - Some cabinets send the two bytes 01 02 for the text `1"`: the first such pair of each
//   message is replaced before the scan goes on, so the quote it stands for counts.
// - A message longer than MAX_MESSAGE bytes is not kept: the scan follows it to its end,
//   drops it and counts it as oversized; the connection goes on with the next message.
// - At most MAX_MESSAGE bytes wait, whatever the input size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace devices {

class TerminalMessageFramer
{
public:
    static constexpr size_t MAX_MESSAGE = 16 * 1024;

    // Appends the messages completed by bytes to messages.
    void feed(std::string_view bytes, std::vector<std::string> &messages);

    uint64_t droppedBytes() const { return m_dropped; }
    uint64_t oversized() const { return m_oversized; }
    size_t pendingBytes() const { return m_message.size(); }

private:
    void endMessage(std::vector<std::string> &messages);

    std::string m_message;
    int m_depth = 0; // 0: between messages
    bool m_inString = false;
    bool m_escape = false;
    bool m_replaced = false; // the 01 02 pair of this message was replaced
    bool m_pendingOne = false;
    bool m_tooLong = false;
    uint64_t m_dropped = 0;
    uint64_t m_oversized = 0;
};

} // namespace devices
