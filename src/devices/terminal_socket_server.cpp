// The terminal port.
#include "devices/terminal_socket_server.h"

#include <vector>

#include "core/json_compact_writer.h"
#include "core/log.h"
#include "devices/terminal_cabinet.h"
#include "devices/terminal_gate.h"
#include "lang/codepage.h"

namespace devices {

namespace {

// Turns the bytes of each terminal connection into commands and sends the answers back.
// onClientRead feeds a framer kept per connection handle, then passes each finished text to
// ServerSocketTicket1Message, which converts it from code page 936 to UTF-8, parses it and hands
// it to the cabinet or the gate service. Their replies leave through send. The framer stays until
// onClientGone, so a half-received message waits there between reads.
constexpr size_t READ_CHUNK = 4096;

// Drops both quotes of a doubled pair, not one of them: "dev":"""A1" becomes "dev":"A1". An empty
// text "" would vanish as well, so this serves only as a second attempt, after the text as
// received gave no object.
std::string withoutDoubledQuotes(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

TerminalSocketServer::TerminalSocketServer(CabinetService &cabinets, GateKioskService &gates, QObject *parent)
    : DeviceSocketServer(parent), m_cabinets(cabinets), m_gates(gates)
{
}

bool TerminalSocketServer::onClientConnect(uint32_t handle, IDeviceClient &client)
{
    // A handle that comes back must not continue the half message of its former connection.
    m_streams.insert_or_assign(handle, TerminalMessageFramer());
    core::WriteLog(core::LogKind::Main, client.peerText() + " connect", true, false, "mmRunLog");
    return true;
}

void TerminalSocketServer::onClientGone(uint32_t handle)
{
    const auto stream = m_streams.find(handle);
    if (stream == m_streams.end())
        return;
    core::WriteLog(core::LogKind::Main, "Terminal " + std::to_string(handle) + " disconnect", true, false, "mmRunLog");
    m_streams.erase(stream);
}

void TerminalSocketServer::onClientRead(uint32_t handle, IDeviceClient &client)
{
    auto stream = m_streams.find(handle);
    if (stream == m_streams.end())
        stream = m_streams.emplace(handle, TerminalMessageFramer()).first;
    std::vector<std::string> messages;
    char chunk[READ_CHUNK];
    size_t got = 0;
    // The framer's counter runs over the whole connection, so only its growth during this read is
    // added to m_dropped.
    const uint64_t oversizedBefore = stream->second.oversized();
    // All input is read and framed before a message is handled: a handler may erase this stream,
    // and the iterator is not used after that.
    while ((got = client.read(chunk, READ_CHUNK)) > 0)
        stream->second.feed(std::string_view(chunk, static_cast<size_t>(got)), messages);
    if (stream->second.oversized() != oversizedBefore) {
        m_dropped += stream->second.oversized() - oversizedBefore;
        core::WriteLog(core::LogKind::Main, "Terminal " + client.peerText() + ": message over " +
                                                std::to_string(TerminalMessageFramer::MAX_MESSAGE) + " bytes dropped");
    }
    if (!messages.empty())
        noteFrame(handle);
    for (const std::string &message : messages) {
        // A handler may end the connection (a failed send); stop then.
        if (m_streams.count(handle) == 0)
            break;
        ServerSocketTicket1Message(handle, message);
    }
}

void TerminalSocketServer::send(uint32_t handle, const std::string &bytes)
{
    sendToClient(handle, ByteSpan(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    core::WriteLog(core::LogKind::Main, lang::gbkToUtf8(bytes), false, false, "mmDebug");
}

void TerminalSocketServer::ServerSocketTicket1Message(uint32_t handle, const std::string &bytes)
{
    // An exception ends just this message; the loop in onClientRead goes on with the next.
    try {
        const std::string text = lang::gbkToUtf8(bytes);
        core::WriteLog(core::LogKind::Main, text, false, false, "mmDebug");
        std::optional<core::Json> message = core::parseJson(text);
        if (!message || !message->is_object())
            message = core::parseJson(withoutDoubledQuotes(text));
        if (!message || !message->is_object()) {
            ++m_dropped;
            core::WriteLog(core::LogKind::Main, "Terminal " + std::to_string(handle) + ": not a JSON object, ignored");
            return;
        }
        ++m_handled;
        // msgType is looked for first, so an object with both members goes to the cabinets; one
        // with neither counts as handled and gets no reply.
        if (core::jsonGet(*message, "msgType") != nullptr) {
            m_cabinets.CabinetMessage(*message, [this, handle](const core::Json &reply) {
                send(handle, lang::utf8ToGbk(core::writeCompactJson(reply)));
            });
        } else if (core::jsonGet(*message, "cmd") != nullptr) {
            if (const auto reply = m_gates.GateCmdMessage(*message))
                send(handle, GateKioskService::replyBytes(*reply));
        }
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Main, std::string("ServerSocketTicket1ClientRead: ") + e.what());
    }
}

} // namespace devices
