// MessagingWiring: the messaging window and its centre, created and connected.
#include "shell/messaging_wiring.h"

#include <stdexcept>

#include "core/cloud_http_client.h"
#include "core/service_control.h"
#include "devices/socket_reply_sink.h"
#include "devices/uxa_frames.h"
#include "messaging/messaging_centre.h"
#include "shell/application.h"
#include "shell/centre_wiring.h"
#include "shell/main_scheduler.h"
#include "shell/main_window.h"
#include "shell/mqtt_server_window.h"
#include "shell/terminal_wiring.h"
#include "storage/dm_mysql_qy.h"

namespace shell {

// The services exist before the body runs because the messaging centre built there takes them.
MessagingWiring::MessagingWiring(Application &centre, CentreWiring &wiring, TfrmCtrlMain &window)
    : m_wiring(wiring), m_services(core::makeSystemServiceControl())
{
    storage::TdmMySQLQY *data = centre.storageModule();
    // Thrown before a hook or route is set, so the destructor, which does not run after a throw
    // here, has nothing to undo.
    if (data == nullptr)
        throw std::logic_error("MessagingWiring needs the storage data module");

    m_messaging = std::make_unique<messaging::MessagingCentre>(centre.tables(), wiring.rings(),
                                                               messaging::messagingSourcesOf(*data), *m_services,
                                                               messaging::messagingOptionsFrom(data->settings()));
    messaging::DeviceChannel &channel = m_messaging->channel();

    // The hooks are filled completely and then moved into the centre in one call. They hold raw
    // pointers to the scheduler, the HTTP client and the frame service, which must therefore
    // outlive the centre.
    messaging::DeviceChannelHooks hooks;
    MainScheduler *scheduler = &centre.scheduler();
    hooks.RunCounter = [scheduler] { return scheduler->state().RunCounter; };
    hooks.noteMqttFrame = [scheduler] { scheduler->noteMqttMessage(); };
    core::CloudHttpClient *http = &wiring.cloudHttp();
    hooks.HttpFailCount = [http] { return http->HttpFailCount(); };
    // Kept as a member and released last, after the centre that holds the hooks it filled.
    m_terminal = std::make_unique<TerminalWiring>(centre, wiring);
    m_terminal->fillMemberHooks(hooks.member);
    devices::UxaFrameService *uxa = &wiring.uxaFrames();
    hooks.Handle_Uxa_Frames = [uxa] { uxa->Handle_Uxa_Frames(); };
    m_messaging->setChannelHooks(std::move(hooks));

    // Replies to MQTT devices leave through the channel; socket routes stay with the servers.
    wiring.replySink().setDeviceSender(
        [&channel](const std::string &frameHex, const std::string &idHex, std::string_view kind) {
            // The channel belongs to m_messaging and is captured by reference, so this sender must
            // be cleared before the centre goes.
            channel.SendToDevice(frameHex, idHex, kind);
        });
    channel.setSocketSink(&wiring.replySink());
    wiring.setOnlineMqttDevices(&channel.OnlineMqttDevices());

    // The window registers itself as the centre's view, so the centre has to exist first.
    m_window = std::make_unique<TFMqttServer>(*m_messaging);
    m_window->installHooks(centre.hooks());
    centre.hooks().HttpFailCount.set([http] { return http->HttpFailCount(); });
    m_window->dockInto(window);
}

MessagingWiring::~MessagingWiring()
{
    // The reply sink outlives the channel: drop the route into it first.
    m_wiring.replySink().setDeviceSender({});
    m_wiring.setOnlineMqttDevices(nullptr);
    // The window goes before the centre because its destructor still calls setView on it. As a
    // QWidget it also leaves its parent, so the main window does not delete it again.
    m_window.reset();
    m_messaging.reset();
    m_terminal.reset();
}

} // namespace shell
