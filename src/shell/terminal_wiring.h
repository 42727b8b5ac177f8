// TerminalWiring: the ticket, partner and order calls and the terminal HTTP server built
// for the running centre, and the hooks that reach them: the scheduler's StartHttpServer
// and StopHttpServer, the ticket and order operations of CentreHooks, and the POS member
// commands of the device MQTT channel.
// Window thread; the HTTP server serves on threads of its own.
#pragma once

#include <memory>

namespace core {
class OrderApiClient;
class TicketApiClient;
} // namespace core
namespace messaging {
struct MemberCommandHooks;
class TerminalHttpApi;
class TerminalHttpServer;
} // namespace messaging

namespace shell {

class Application;
class CentreWiring;

class TerminalWiring
{
public:
    TerminalWiring(Application &centre, CentreWiring &wiring);
    ~TerminalWiring();
    TerminalWiring(const TerminalWiring &) = delete;
    TerminalWiring &operator=(const TerminalWiring &) = delete;

    // The member commands of "SVR/MEMBER/..." messages.
    void fillMemberHooks(messaging::MemberCommandHooks &hooks);

private:
    std::unique_ptr<core::TicketApiClient> m_tickets;
    std::unique_ptr<core::OrderApiClient> m_orders;
    std::unique_ptr<messaging::TerminalHttpApi> m_api;
    std::unique_ptr<messaging::TerminalHttpServer> m_server;
};

} // namespace shell
