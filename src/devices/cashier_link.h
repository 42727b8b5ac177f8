// CashierLink: the client link ClientSocketKRN to the external cashier and ticket system
// (settings KRNSocketAddr and KRNSockePort of [KRNSocket], default "0.0.0.0" and 8400), and
// the message shape KrnMessage: "{{", a 16-bit total length (payload + 8), a 16-bit class and
// a 16-bit type, then the payload (at most 16,376 bytes), numbers little-endian.
// The centre never opens this link: it is inactive from the start, the socket servers' close
// only closes it, and KrnSendMessage sends nothing and reports success. So no connection is
// made and nothing is sent or received; the settings are kept and not applied.
// Window thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devices {

struct KrnMessage
{
    static constexpr size_t HEAD = 8;
    static constexpr size_t MAX_PAYLOAD = 16376;

    uint16_t msgClass = 0;
    uint16_t msgType = 0;
    std::string payload;

    // The wire bytes; no value when the payload is too long.
    std::optional<std::string> encode() const;
    // One message from the start of bytes; no value when the bytes hold none (yet). used
    // receives the number of bytes it spans.
    static std::optional<KrnMessage> decode(std::string_view bytes, size_t &used);
};

class CashierLink
{
public:
    CashierLink(std::string address, int32_t port) : m_address(std::move(address)), m_port(port) {}

    const std::string &address() const { return m_address; }
    int32_t port() const { return m_port; }
    bool active() const { return false; }

    // SocketServersSetActive(false): closes the link (it is never open).
    void close() {}
    // Sends nothing; reports success.
    bool KrnSendMessage(const KrnMessage &) { return true; }

private:
    std::string m_address;
    int32_t m_port;
};

} // namespace devices
