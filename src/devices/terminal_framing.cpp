// The terminal port's message framing.
#include "devices/terminal_framing.h"

namespace devices {

// Cuts a byte stream into JSON object texts by counting brackets, without parsing them. feed takes
// one byte at a time and keeps its whole position in the members, so a message may start in one
// call and end in a later one. When the depth returns to 0 it calls endMessage, which hands the
// text over or counts it as oversized, then resets the per-message state; the two counters run on.
void TerminalMessageFramer::endMessage(std::vector<std::string> &messages)
{
    if (m_tooLong)
        ++m_oversized;
    else
        messages.push_back(std::move(m_message));
    m_message.clear();
    m_depth = 0;
    m_inString = false;
    m_escape = false;
    m_replaced = false;
    m_pendingOne = false;
    m_tooLong = false;
}

void TerminalMessageFramer::feed(std::string_view bytes, std::vector<std::string> &messages)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (m_depth == 0) {
            if (c != '{') {
                ++m_dropped;
                continue;
            }
            m_depth = 1;
            m_message.assign(1, c);
            continue;
        }
        // A 01 held back at the end of the last read: 02 completes the pair.
        if (m_pendingOne) {
            m_pendingOne = false;
            if (c == '\x02') {
                m_replaced = true;
                // Read the pair as the two characters it stands for.
                const char pair[2] = {'1', '"'};
                for (const char p : pair) {
                    if (!m_tooLong)
                        m_message.push_back(p);
                    if (p == '"')
                        m_inString = !m_inString;
                }
                continue;
            }
            if (!m_tooLong)
                m_message.push_back('\x01');
        }
        // The byte is held because its partner may come only with the next read. In 01 01 02 the
        // first 01 is given back and the second completes the pair.
        if (c == '\x01' && !m_replaced && !m_escape) {
            m_pendingOne = true;
            continue;
        }
        if (!m_tooLong) {
            m_message.push_back(c);
            if (m_message.size() > MAX_MESSAGE) {
                // Only the text is given up; depth and string state go on, or the closing brace
                // would be missed.
                m_tooLong = true;
                m_message.clear();
                m_message.shrink_to_fit();
            }
        }
        if (m_inString) {
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        if (c == '"')
            m_inString = true;
        else if (c == '{' || c == '[')
            ++m_depth;
        else if ((c == '}' || c == ']') && --m_depth == 0)
            endMessage(messages);
    }
}

} // namespace devices
