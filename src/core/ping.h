// PingHost: one ICMP echo to a dotted IPv4 address, the access-point scan's check.
// Uses an unprivileged ICMP datagram socket, else a raw socket. Blocks its caller for up to
// the 50 ms time-out; no shared state, any thread.
#pragma once

#include <string>

namespace core {

constexpr int PING_TIMEOUT_MS = 50;

// True when an echo reply with the payload "Hello" came back from the address within the
// time-out. Only dotted IPv4 text is accepted (no name look-up); false when no ICMP socket
// can be opened.
bool PingHost(const std::string &address);

// Whether this process can open an ICMP socket at all (datagram or raw).
bool icmpSocketAvailable();

} // namespace core
