// MessagingWiring: the messaging window TFMqttServer and its MessagingCentre (broker,
// clients, device MQTT channel) created for the running centre, docked into the main
// window and connected to the scheduler, the receive rings and the reply routing.
// Window thread. Created after the main window and CentreWiring, destroyed before them.
#pragma once

#include <memory>

namespace core {
class IServiceControl;
}
namespace messaging {
class MessagingCentre;
}

namespace shell {

class Application;
class CentreWiring;
class TFMqttServer;
class TerminalWiring;
class TfrmCtrlMain;

class MessagingWiring
{
public:
    MessagingWiring(Application &centre, CentreWiring &wiring, TfrmCtrlMain &window);
    ~MessagingWiring();
    MessagingWiring(const MessagingWiring &) = delete;
    MessagingWiring &operator=(const MessagingWiring &) = delete;

private:
    CentreWiring &m_wiring;
    std::unique_ptr<core::IServiceControl> m_services;
    std::unique_ptr<messaging::MessagingCentre> m_messaging;
    std::unique_ptr<TFMqttServer> m_window;
    std::unique_ptr<TerminalWiring> m_terminal;
};

} // namespace shell
