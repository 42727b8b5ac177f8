// CentreWiring: the services of the running centre and the CentreHooks they fill.
#include "shell/centre_wiring.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "core/cloud_http_client.h"
#include "core/log.h"
#include "core/member_sync.h"
#include "core/dev_ctrl_request.h"
#include "core/open_api_client.h"
#include "core/shared_tables.h"
#include "core/startup_params.h"
#include "core/utils.h"
#include "devices/cashier_link.h"
#include "devices/coin_seller.h"
#include "devices/device_checks.h"
#include "devices/firmware_upgrade.h"
#include "devices/frame_reply.h"
#include "devices/frame_ring.h"
#include "devices/frame_send.h"
#include "devices/member_card_query.h"
#include "devices/qr_download.h"
#include "devices/seller_socket_server.h"
#include "devices/socket_reply_sink.h"
#include "devices/socket_server_ctrl.h"
#include "devices/socket_server_gprs.h"
#include "devices/socket_servers.h"
#include "devices/terminal_cabinet.h"
#include "devices/terminal_gate.h"
#include "devices/terminal_socket_server.h"
#include "devices/uxa_frames.h"
#include "devices/v2_cmd01_service.h"
#include "devices/v2_cmd03_transactions.h"
#include "devices/v2_cmd04_service.h"
#include "devices/v2_dispatch.h"
#include "messaging/cloud_command_link.h"
#include "messaging/order_push.h"
#include "shell/application.h"
#include "shell/built_in_hooks.h"
#include "shell/login_dialog.h"
#include "storage/dm_mysql_qy.h"
#include "storage/table_download.h"

namespace shell {

namespace {

// Runs in the constructor's initialiser list, before any service exists, so a centre on another
// data module fails here with nothing half built. Past this point m_db is a reference that needs
// no null test.
storage::TdmMySQLQY &storageOf(Application &centre)
{
    storage::TdmMySQLQY *module = centre.storageModule();
    if (module == nullptr)
        throw std::logic_error("CentreWiring needs the storage data module");
    return *module;
}

// Gathers the four listening ports of one start. setServersActive writes the same four fields back
// after opening, so a port added here needs its counterpart there.
devices::DeviceSocketPorts portsOf(const IniSettings &settings)
{
    devices::DeviceSocketPorts ports;
    ports.SocketTcpPort = settings.SocketTcpPort;
    ports.SocketGprsPort = settings.SocketGprsPort;
    ports.SocketSellPort = settings.SocketSellPort;
    ports.SocketTicketPort = settings.SocketTicketPort;
    return ports;
}

devices::ControllerLineSettings controllerLinesOf(const IniSettings &settings)
{
    devices::ControllerLineSettings lines;
    lines.Tcp1Addr = settings.TcpAddr[0];
    lines.Tcp2Addr = settings.TcpAddr[1];
    lines.Tcp3Addr = settings.TcpAddr[2];
    lines.Tcp4Addr = settings.TcpAddr[3];
    lines.UseTcpPortNum = settings.UseTcpPortNum;
    return lines;
}

// The installation's firmware check value: 8 hex digits; other text gives 0 (logged).
uint32_t firmwareCheckValueOf(const std::string &text)
{
    // The zero set here is the value that goes on when the text is refused. For example,
    // "0000001F" gives 31, while "1F" is too short, is logged and leaves 0.
    uint32_t value = 0;
    if (!devices::parseHex8(text, value))
        core::WriteLog(core::LogKind::Main, "Firmware/CheckValue is not 8 hex digits; offers carry 0");
    return value;
}

// The Uxa card sector key: 12 hex digits; other text gives FF FF FF FF FF FF (logged).
devices::CardSectorKey sectorKeyOf(const std::string &text)
{
    devices::CardSectorKey key;
    // The fallback is filled in first, so the early return below gives a complete key.
    key.fill(0xFF);
    // The length is tested before decoding, so the copy loop below finds a byte for each place of
    // the key. "0123456789AB" becomes 01 23 45 67 89 AB; a text of 10 digits is never decoded.
    const auto bytes = text.size() == 12 ? core::hexToBytes(text) : std::nullopt;
    if (!bytes) {
        core::WriteLog(core::LogKind::Main, "CardKeys/UxaSectorKey is not 12 hex digits; the factory key is used");
        return key;
    }
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>((*bytes)[i]);
    return key;
}

// A list of the data module as the texts of a grid; a closed list gives no rows.
GridRows gridRowsOf(const storage::TdmMySQLQY::DeviceList &list)
{
    GridRows grid;
    // A closed list gives neither columns nor rows, whereas an open list without rows still gives
    // its column names, so a grid can show its headings.
    if (!list.open)
        return grid;
    grid.columns = list.rows.columns();
    for (const storage::DbRow &row : list.rows) {
        std::vector<std::string> texts;
        // One text for each column of the row, in column order, so texts[i] belongs under
        // columns[i].
        texts.reserve(row.size());
        for (size_t i = 0; i < row.size(); ++i)
            texts.push_back(row[i].toText());
        grid.rows.push_back(std::move(texts));
    }
    return grid;
}
// What the ticket calls give while no ticket service is wired: the ticket is refused.
constexpr int32_t TICKET_SERVICE_MISSING = -2;
// With four posts running, a fifth waits in the pool's queue until a thread is free.
constexpr int CLOUD_POST_THREADS = 4;

} // namespace

// Builds the services from the bottom up, because most take references to ones made earlier. The
// hook lambdas capture only the wiring and look a member up when they are called, so they may name
// a service created further down; none of them may run before that service exists. Destruction
// follows the reverse of the member order in the header, not the order used here.
CentreWiring::CentreWiring(Application &centre) : m_centre(centre), m_db(storageOf(centre))
{
    core::SharedTables &tables = centre.tables();
    const core::InstallSettings &install = m_db.settings();
    // Read once for the services made here. The devCtrlRequest hook further down reads the setting
    // again on each call instead.
    const std::string cloudHost = install.get(core::installkey::CLOUD_API_HOST);

    m_http = std::make_unique<core::CloudHttpClient>();
    m_db.setCloud(*m_http, cloudHost);
    m_openApi =
        std::make_unique<core::OpenApiClient>(*m_http, cloudHost, install.get(core::installkey::OPEN_API_APP_ID),
                                              install.get(core::installkey::OPEN_API_APP_SECRET));
    m_db.setCardSnLookup(
        [this](const std::string &serial, int32_t orgId) { return m_openApi->CardSnToCardNo(serial, orgId); });
    m_memberSync = std::make_unique<core::MemberSync>(tables, *m_http, cloudHost);

    m_rings = std::make_unique<devices::FrameRings>();
    m_buffers = std::make_unique<devices::FrameReplyBuffers>();
    m_ctrl = std::make_unique<devices::CtrlSocketServer>();
    m_gprs = std::make_unique<devices::GprsSocketServer>(*m_rings);
    // Received data only notes an event with the scheduler. The frames themselves are handled
    // later, when the ProcessFrameQueue hook runs the dispatcher over the rings.
    m_gprs->setRxNotify([this] { m_centre.scheduler().noteSocketEvent(); });
    // Frames are pumped as soon as the event loop comes round; calls still waiting when the
    // wiring goes are dropped with the GPRS server.
    devices::GprsSocketServer *context = m_gprs.get();
    // The zero-delay timer returns to the caller first and runs the call from the event loop.
    // Tying it to the server object also fixes the thread it runs on. The pointer is captured by
    // value, so the lambda does not reach through the wiring.
    m_centre.scheduler().setFramePoster(
        [context](std::function<void()> call) { QTimer::singleShot(0, context, std::move(call)); });
    m_servers = std::make_unique<devices::SocketServers>(*m_ctrl, *m_gprs);
    // The sink holds plain pointers to both servers. They are declared before it in the class and
    // so are destroyed after it; keep that order when moving members.
    m_replySink = std::make_unique<devices::SocketReplySink>(m_ctrl.get(), m_gprs.get());
    m_sender = std::make_unique<devices::FrameSender>(*m_buffers, *m_replySink);
    m_checks = std::make_unique<devices::DeviceChecks>(tables.MachTable);
    m_cards = std::make_unique<devices::StorageMemberCardQuery>(m_db, *m_memberSync);
    m_dispatcher =
        std::make_unique<devices::V2Dispatcher>(tables, *m_buffers, *m_sender, *m_checks, *m_cards, m_db.SysParams);
    m_tableDownload = std::make_unique<storage::TableDownload>(tables, m_db.ConnMain, *m_http, cloudHost,
                                                               install.get(storage::tablekey::TABLE_API_KEY));

    // Order push to devices and the cloud command link (STOMP) that feeds it.
    messaging::OrderPushHooks pushHooks;
    pushHooks.getOrderNoByTrans = [this](const std::string &serial, const std::string &transHex) {
        return m_db.GetOrderNoByTrans(serial, transHex);
    };
    // The cloud link is created further down, after the order push that owns this hook. It is
    // looked up at call time, which is why resultsReady tests the pointer before results are sent.
    pushHooks.reportDevCtrlResult = [this](int32_t kind, int32_t org, int32_t dev, int32_t reader, int32_t goods,
                                           const std::string &serial, const std::string &orderNo, int16_t result,
                                           std::function<void()> settled) {
        m_cloudLink->ReportDevCtrlResult(kind, org, dev, reader, goods, serial, orderNo, result, std::move(settled));
    };
    pushHooks.reportDevCtrlFail = [this](int32_t kind, int32_t org, int32_t dev, int32_t reader, int32_t goods,
                                         const std::string &serial, const std::string &orderNo) {
        m_cloudLink->ReportDevCtrlFail(kind, org, dev, reader, goods, serial, orderNo);
    };
    // The resend job runs 20 steps after a push at the latest; a device's own frame goes
    // again no sooner than 20 steps after it went out, nor 50 steps after its last resend.
    pushHooks.pushed = [this] { m_centre.scheduler().pushMade(); };
    // Results left over from the centre before go once the link (and its spool) stands.
    pushHooks.resultsReady = [this] { return m_cloudLink && m_cloudLink->CloudStomp() != nullptr; };
    // The Uxa service is made later still, so a push for such a device can be built only once the
    // constructor has passed that point.
    pushHooks.makePushFrameUxa = [this](int32_t slot, const std::string &orderNo, int32_t count, int32_t pushType,
                                        int32_t transNo, const std::string &cardNo, const std::string &devSn) {
        m_uxa->MakePushFrame_Uxa(slot, orderNo, count, pushType, transNo, cardNo, devSn);
    };
    messaging::OrderPushTimings pushTimings;
    // The scheduler counts in steps and the order push in milliseconds. One step is the timer
    // interval times the ticks per step, so with an interval of 100 ms and 2 ticks, for example,
    // 20 steps would be 4000 ms.
    constexpr int32_t STEP_MS = MainScheduler::TIMER_INTERVAL_MS * MainScheduler::TICKS_PER_STEP;
    pushTimings.resendFirstMs = MainScheduler::PUSH_GUARD_STEPS * STEP_MS;
    pushTimings.resendNextMs = MainScheduler::WEB_ORDER_SAVE_STEPS * STEP_MS;
    // The order push receives the list pointer as it stands now, which is the wiring's own list. A
    // later change must reach both places, as setOnlineMqttDevices does.
    m_orderPush = std::make_unique<messaging::OrderPush>(tables, *m_buffers, *m_sender, m_onlineMqttDevices,
                                                         std::move(pushHooks), pushTimings);
    std::string spoolFolder = install.get(messaging::cloudlinkkey::SPOOL_FOLDER);
    // Without a configured folder the journal and the link's spool go to the program's own
    // directory. Both use this one variable, so they stay together.
    if (spoolFolder.empty())
        spoolFolder = QCoreApplication::applicationDirPath().toStdString();
    // The orders in flight beside the link's spool: a restart or a kill loses none of them.
    m_orderJournal = std::make_unique<messaging::OrderJournal>(messaging::orderJournalPath(spoolFolder));
    // A plain pointer: the journal is declared before the order push in the class, so it outlives
    // its user.
    m_orderPush->setJournal(m_orderJournal.get());

    messaging::CloudLinkHooks linkHooks;
    linkHooks.devCtrlRequest = [this](const std::string &command, const std::string &inner) {
        core::TShopConfig shop;
        {
            // The shop row is copied under the lock and the lock is released before the request.
            // Holding it during a cloud call would stall everyone else who needs the tables until
            // the cloud answers.
            std::lock_guard<core::DataLock> lock(m_centre.tables().dataLock);
            shop = m_centre.tables().ShopConfigTable[0];
        }
        return core::DevCtrlRequest(*m_http, m_db.settings().get(core::installkey::CLOUD_API_HOST), shop, command,
                                    inner);
    };
    // The result posts wait for the cloud on threads of their own, at most a few at a time;
    // what they bring back is applied on the window thread.
    m_cloudPosts = std::make_unique<QThreadPool>();
    m_cloudPosts->setMaxThreadCount(CLOUD_POST_THREADS);
    // The time is in milliseconds: a pool thread without work for 30 seconds ends, and a new one
    // is started when the next post comes.
    m_cloudPosts->setExpiryTimeout(30000);
    // The pool goes (waiting for its posts) before the GPRS server, which takes the answers
    // to the window thread.
    linkHooks.runAside = [this](std::function<void()> work, std::function<void()> done) {
        QObject *context = m_gprs.get();
        m_cloudPosts->start([work = std::move(work), done = std::move(done), context] {
            work();
            // The queued connection is what moves the call to the other thread; a direct one would
            // run done here on the pool thread. Calls still queued when the context object is
            // destroyed are dropped by Qt.
            QMetaObject::invokeMethod(context, done, Qt::QueuedConnection);
        });
    };
    linkHooks.execSql = [this](const std::string &sql, const std::vector<storage::DbValue> &params) {
        return m_db.ExecSQL(sql, params);
    };
    linkHooks.downloadMemberTables = [this](int32_t memberId) { m_tableDownload->DownloadMemberTables(memberId, 0); };
    // Only raises a flag in the scheduler's state; the refresh itself does not run inside this
    // call.
    linkHooks.requestDeviceRefresh = [this] { m_centre.scheduler().state().DevRefreshByMQ = true; };
    m_cloudLink = std::make_unique<messaging::CloudCommandLink>(tables, spoolFolder, std::move(linkHooks));
    // Closes the circle between the two: the push reaches the link through its hooks, the link
    // reaches the push through this pointer. The link is declared after the push, so it goes first
    // and the pointer stays good for its whole life.
    m_cloudLink->setOrderPush(m_orderPush.get());
    m_cloudLink->setFallbackLogin(install.get(messaging::cloudlinkkey::CLOUD_FALLBACK_LOGIN));
    // atoi gives 0 for text that does not start with a number, which the range test then turns
    // into the default. "61614" is used as it is, while "abc", "0" and "70000" all give 61613. The
    // test comes before the cast because 70000 would otherwise be cut to 4464.
    const int stompPort = std::atoi(install.get(messaging::cloudlinkkey::CLOUD_STOMP_PORT).c_str());
    m_cloudLink->setPort(static_cast<uint16_t>(stompPort > 0 && stompPort < 65536 ? stompPort : 61613));

    // Sign-on and command 1 with its QR images and firmware blocks, card-reader transactions of
    // command 3, the Uxa frames. Order results and output pushes go to the order push.
    devices::DeviceServiceState &deviceState = centre.scheduler().state();
    m_meterStore = std::make_unique<devices::DmDeviceMeterStore>(m_db);
    m_bookings = std::make_unique<devices::DmCommand3Bookings>(m_db);
    m_qr = std::make_unique<devices::QrDownloadService>(tables, *m_buffers, m_db.SysParams, deviceState);
    m_qrControls = std::make_unique<devices::QrDownloadControls>(tables, m_db.SysParams);
    // This store serves both the firmware service for devices and the cabinet service further
    // down, so the two offer files from the same folder.
    m_firmwareStore = std::make_unique<devices::FirmwareStore>(
        core::executableDir() / devices::FIRMWARE_FOLDER,
        firmwareCheckValueOf(install.get(core::installkey::FIRMWARE_CHECK_VALUE)),
        install.get(core::installkey::FIRMWARE_DIGEST_TEXT));
    m_firmware = std::make_unique<devices::FirmwareService>(*m_firmwareStore, *m_buffers, *m_sender);
    devices::Command1Hooks command1Hooks;
    command1Hooks.subscribeDevQueue = [this](int32_t orgId, int32_t deviceId) {
        m_cloudLink->SubscribeDevQueue(orgId, deviceId);
    };
    // Command 1 hands over both kinds of request through this one hook and the sub-command
    // decides: a firmware offer request goes to the firmware service with its full record, and any
    // other sub-command goes to the QR service, which needs only the sub-command and the slot.
    command1Hooks.qrOrFirmware = [this](const devices::FrameQueue72 &record, uint8_t sub, int16_t slot) {
        if (sub == devices::SUB_FIRMWARE_OFFER_REQUEST)
            m_firmware->offer(record);
        else
            m_qr->handle(sub, slot);
    };
    command1Hooks.firmwareBlock = [this](const devices::FrameQueue72 &record, int16_t, uint8_t channel) {
        m_firmware->block(record, channel);
    };
    command1Hooks.qrImagesServed = true; // m_qr answers the piece requests
    m_command1 = std::make_unique<devices::Command1Service>(tables, *m_buffers, *m_sender, *m_checks, m_db.SysParams,
                                                            *m_meterStore, deviceState, command1Hooks);
    devices::UxaHooks uxaHooks;
    // The Uxa frames, command 3 and command 4 report order results to the same order push, so an
    // order is settled in one place whichever way the device answered.
    uxaHooks.reportOrderResult = [this](const std::string &orderNo, const std::string &deviceIdText, int32_t transNo,
                                        int32_t result) {
        m_orderPush->ReportOrderResult(orderNo, deviceIdText, transNo, result);
    };
    m_uxa = std::make_unique<devices::UxaFrameService>(
        tables, *m_rings, *m_buffers, *m_sender, *m_checks, m_db.Protocol.UxaSyncByte,
        sectorKeyOf(install.get(core::installkey::UXA_CARD_SECTOR_KEY)), std::move(uxaHooks));
    devices::Command3Hooks command3Hooks;
    command3Hooks.reportOrderResult = [this](const std::string &orderNo, const std::string &deviceIdText,
                                             int32_t transNo, int32_t result) {
        m_orderPush->ReportOrderResult(orderNo, deviceIdText, transNo, result);
    };
    command3Hooks.pushCtrlFrame = [this](int16_t slot, const std::string &deviceIdText,
                                         const core::ByteList16 &outBytes) {
        m_orderPush->PushCtrlFrame_V2(slot, deviceIdText, outBytes);
    };
    // The host is captured as a copy because the local variable is gone by the time a device
    // reports its inputs.
    command3Hooks.reportInputs = [this, cloudHost](int16_t slot, const std::string &json) {
        devices::ReportInputsToCloud(m_centre.tables(), *m_http, cloudHost, slot, json);
    };
    m_command3 = std::make_unique<devices::Command3Service>(tables, *m_buffers, *m_sender, *m_checks, m_db.SysParams,
                                                            *m_bookings, command3Hooks);
    // Self-service machines and gates of command 4; the order report goes to the order push,
    // the ticket calls to the ticket service of the terminal wiring.
    devices::Command4Hooks command4Hooks;
    command4Hooks.reportOrderResult = [this](const std::string &orderNo, const std::string &deviceIdText,
                                             int32_t transNo, int32_t result) {
        m_orderPush->ReportOrderResult(orderNo, deviceIdText, transNo, result);
    };
    // The ticket calls of the terminal wiring; a refusal while it has not filled them.
    command4Hooks.consumeTicket = [this](const std::string &code, const std::string &deviceId, int32_t eventType) {
        auto &hook = m_centre.hooks().ConsumeTicket;
        return hook.available() ? hook(code, deviceId, eventType) : TICKET_SERVICE_MISSING;
    };
    command4Hooks.checkTicket = [this](const std::string &code, const std::string &deviceId, int32_t eventType) {
        auto &hook = m_centre.hooks().CheckTicket;
        return hook.available() ? hook(code, deviceId, eventType) : TICKET_SERVICE_MISSING;
    };
    // The ticket calls give a number, this one a yes or no: a missing service reads as false, the
    // same as a report that did not succeed.
    command4Hooks.reportTicketUse = [this](const std::string &key, const std::string &deviceId, int32_t allow,
                                           int32_t left, int32_t eventType) {
        auto &hook = m_centre.hooks().ReportTicketUse;
        return hook.available() && hook(key, deviceId, allow, left, eventType);
    };
    m_bookings4 = std::make_unique<devices::DmCommand4Bookings>(m_db);
    m_command4 = std::make_unique<devices::Command4Service>(tables, *m_buffers, *m_sender, *m_checks, m_db.SysParams,
                                                            *m_bookings4, command4Hooks);

    // The terminal port and the coin-seller desk port; the cashier link is never opened.
    m_cabinetStore = std::make_unique<devices::DmCabinetStore>(m_db);
    // The download host is not known yet at this point; applyTerminalAndDeskSettings sets it at
    // each start of the servers.
    m_cabinets = std::make_unique<devices::CabinetService>(
        *m_cabinetStore, *m_firmwareStore, core::executableDir() / devices::FIRMWARE_FOLDER, std::string());
    m_terminalCloud = std::make_unique<devices::DmTerminalCloud>(m_db, tables, *m_http, cloudHost);
    m_gates = std::make_unique<devices::GateKioskService>(tables, *m_terminalCloud);
    m_terminal = std::make_unique<devices::TerminalSocketServer>(*m_cabinets, *m_gates);
    m_desks = std::make_unique<devices::CoinSellerDesks>();
    m_seller = std::make_unique<devices::SellerSocketServer>(*m_desks);
    m_cashier = std::make_unique<devices::CashierLink>(centre.settings().KRNSocketAddr, centre.settings().KRNSockePort);
    m_servers->setSellerServer(m_seller.get());
    m_servers->setTerminalServer(m_terminal.get());
    m_servers->setCashierLinkClose([this] { m_cashier->close(); });

    // The handlers are registered before fillHooks makes ProcessFrameQueue callable, so the
    // dispatcher does not meet a frame of these commands without a handler.
    devices::registerCommand1Handlers(*m_dispatcher, *m_command1);
    devices::registerCommand3Handlers(*m_dispatcher, *m_command3);
    devices::registerCommand4Handlers(*m_dispatcher, *m_command4);
    fillHooks();
}

// Runs only when the constructor has finished, so the services used here exist. The order matters:
// the hooks go first so that the shell cannot call into a service that is being closed, then the
// link stops, then the device servers.
CentreWiring::~CentreWiring()
{
    clearHooks();
    // The link's workers close their sockets by themselves; give them a moment to end
    // before the process does, without waiting on a broker that is gone.
    m_cloudLink->StopCloudLink();
    // The wait ends after 2000 ms at the latest, whether or not the workers have finished.
    m_cloudLink->waitLinkEnded(2000);
    m_servers->SocketServersSetActive(false);
    m_terminal->closeServer();
}

// Passing null goes back to the wiring's own list, so the pointer can be followed without a test.
// A list given here stays with its owner and must live until it is replaced or the wiring is gone.
void CentreWiring::setOnlineMqttDevices(std::vector<std::string> *list)
{
    m_onlineMqttDevices = list != nullptr ? list : &m_ownOnlineMqttDevices;
    m_orderPush->setOnlineList(m_onlineMqttDevices);
}

// Opening reads the settings afresh, so changes take effect at the next start of the servers. Each
// value is handed over before the ports open, so that the first connection already meets the new
// limits. Closing only shuts the servers and changes no setting.
void CentreWiring::setServersActive(bool open)
{
    if (open) {
        IniSettings &settings = m_centre.settings();
        m_ctrl->setControllerLines(controllerLinesOf(settings));
        uint8_t sync = 0;
        {
            // SetProtocolVersion (run with every connection) writes the head bytes under the lock.
            std::lock_guard<core::DataLock> lock(m_centre.tables().dataLock);
            sync = m_db.Protocol.V2SyncByte;
        }
        // Both sides need the same sync byte: the GPRS server for what arrives and the order push
        // for the frames it builds. It is set before restoreDevices, which brings back pushes that
        // may go out again.
        m_gprs->setV2SyncByte(sync);
        m_orderPush->setV2SyncByte(sync);
        // The device table is loaded: the pushes in flight when the last centre ended.
        m_orderPush->restoreDevices();
        m_orderPush->setSignalOutByParam(m_db.SysParams.DevicesDownloadFrom == 1);
        // A negative setting counts as 0 here and in the per-address limits: -5 becomes 0, and 300
        // stays 300 seconds.
        m_gprs->setIdleTimeout(std::chrono::seconds(std::max(0, settings.GprsIdleSeconds)));
        m_gprs->setMaxClientsPerPeer(std::max(0, settings.MaxLinksPerAddress));
        m_ctrl->setMaxClientsPerPeer(std::max(0, settings.MaxLinksPerAddress));
        applyTerminalAndDeskSettings(settings);
        m_servers->setPorts(portsOf(settings));
        // The ports must be set before this call. It may change them when two clash, so the
        // numbers in use are read back afterwards.
        m_servers->SocketServersSetActive(true);
        // The clash rule's changes stay in the settings, as they stay in the window's fields.
        const devices::DeviceSocketPorts &used = m_servers->ports();
        settings.SocketTcpPort = used.SocketTcpPort;
        settings.SocketGprsPort = used.SocketGprsPort;
        settings.SocketSellPort = used.SocketSellPort;
        settings.SocketTicketPort = used.SocketTicketPort;
    } else {
        m_servers->SocketServersSetActive(false);
    }
}

// Called before the servers open, on each start. The peer list and limits are replaced each time,
// but the desk table only when the desks differ, because replacing it would lose pay-outs in
// progress.
void CentreWiring::applyTerminalAndDeskSettings(const IniSettings &settings)
{
    devices::DeviceSocketServer::PeerAllowList allowed;
    std::string bad;
    if (!devices::DeviceSocketServer::parsePeerAllowList(settings.TerminalDeskAllowList, allowed, bad)) {
        // A list that cannot be read admits nobody rather than everybody.
        core::WriteLog(core::LogKind::Main, "NetworkTCP/TerminalDeskAllowList: \"" + bad +
                                                "\" is no address or subnet; the terminal and desk ports admit nobody");
        allowed = {{QHostAddress(QStringLiteral("0.0.0.0")), 32}};
    }
    m_terminal->setAllowedPeers(allowed);
    m_seller->setAllowedPeers(allowed);
    m_terminal->setMaxClientsPerPeer(std::max(0, settings.MaxLinksPerAddress));
    m_seller->setMaxClientsPerPeer(std::max(0, settings.MaxLinksPerAddress));
    m_cabinets->setDownloadHost(settings.CabinetDownloadHost);

    std::vector<devices::SellerDeskIdentity> desks;
    for (const std::string &line : settings.SellerDesks) {
        devices::SellerDeskIdentity desk;
        // A line that cannot be read is skipped and the others still count. With three lines of
        // which the second is bad, the third becomes desk 1, counting from 0.
        if (devices::ParseSellerDeskLine(line, desk))
            desks.push_back(desk);
        else
            core::WriteLog(core::LogKind::Main, "SellerDesks: \"" + line + "\" is not name,remark,address,id; skipped");
    }
    // The table is rebuilt only when the desks changed, so open pay-outs survive a restart
    // of the servers.
    bool same = desks.size() == m_desks->knownCount();
    for (size_t i = 0; same && i < desks.size(); ++i) {
        const devices::TCoinSeller &known = m_desks->desk(static_cast<int32_t>(i));
        same = known.Name == desks[i].Name && known.Remark == desks[i].Remark && known.Ip == desks[i].Ip &&
               known.IdText == desks[i].IdText;
    }
    if (!same)
        m_desks->setDesks(desks);
    {
        // Done after the possible rebuild and whether or not there was one, so a head byte changed
        // by a new connection reaches a kept table too.
        std::lock_guard<core::DataLock> lock(m_centre.tables().dataLock);
        m_desks->setHeadByte(m_db.Protocol.SellerHeadByte);
    }
}

// Connects the shell to the services. The lambdas capture the wiring, so each hook set here needs
// its reset in clearHooks; one left behind would call into a destroyed object.
void CentreWiring::fillHooks()
{
    CentreHooks &hooks = m_centre.hooks();
    hooks.ReloadMachineData.set([this](int32_t flag) { m_db.ReloadMachineData(flag != 0); });
    hooks.SocketServersSetActive.set([this](bool open) { setServersActive(open); });
    hooks.CommSetActive.set([this](bool open) { m_servers->CommSetActive(open); });
    hooks.SellerIdleTick.set([this] { m_desks->SellerIdleTick(); });
    hooks.CheckSellerLinks.set([this] { m_desks->CheckSellerLinks(); });
    hooks.LinkedDeskNames.set([this] { return m_desks->linkedDeskNames(); });
    // The flush follows the dispatcher in the same call, so device logs left by this pass need not
    // wait for the next one.
    hooks.ProcessFrameQueue.set([this] {
        m_dispatcher->ProcessFrameQueue(*m_rings);
        m_db.FlushDeviceLogs();
    });
    // The list pointer is followed at each run, so a list set later through setOnlineMqttDevices
    // is used without filling the hook again.
    hooks.ReportDevStatusTimer.set([this] { m_memberSync->ReportDevStatusTimer(*m_onlineMqttDevices); });
    hooks.SyncWebMember.set([this] { m_db.SyncWebMember(std::string()); });
    hooks.RefreshMemberFile.set(
        [this](const std::string &cardNo, bool fullReload) { m_db.RefreshMemberFile(cardNo, fullReload); });
    // The hook asks for devices only, the download asks whether to take the rest as well, hence
    // the negation: devicesOnly true passes false.
    hooks.DownloadShopTables.set(
        [this](int32_t slot, bool devicesOnly) { m_tableDownload->DownloadShopTables(!devicesOnly, slot); });
    // No member download exists; the call is kept for its place in the start sequence.
    hooks.DownloadMemberTables.set([this](int32_t slot, bool) { m_tableDownload->DownloadMemberTables(0, slot); });
    hooks.HttpFailCount.set([this] { return m_http->HttpFailCount(); });
    hooks.ShowLogin.set(makeShowLogin(m_centre, *m_http));
    hooks.StartCloudLink.set([this](bool on) { m_cloudLink->StartCloudLink(on); });
    hooks.LinkMissCount.set([this] { return m_cloudLink->LinkMissCount(); });
    hooks.ProcessPushOrderQueue.set([this] { m_orderPush->ProcessPushOrderQueue(); });
    hooks.SaveWebOrder.set([this] { m_orderPush->SaveWebOrder(); });
    hooks.CheckOrderTimeout.set([this] { m_orderPush->CheckOrderTimeout(); });
    // The query leaves its result in the data module's list, which is turned into texts at once.
    // The caller gets a copy of its own that a later query cannot change.
    hooks.GetAllDeviceInfo.set([this](const std::string &order) {
        m_db.GetAllDeviceInfo(order);
        return gridRowsOf(m_db.qryAllDevice);
    });
    hooks.LoadListMqttSN2MachSN.set([this](const std::string &order) {
        m_db.LoadListMqttSN2MachSN(order);
        return gridRowsOf(m_db.qryMqttMach);
    });
    // The test pushes: not by pulses, ten resends, a local order.
    hooks.PushTestOrder.set([this](const std::string &orderNo, const std::string &devSn, const std::string &cardNo,
                                   int32_t transNo, int32_t pushType, double amount, int32_t count) {
        return m_orderPush->V2_PushOrderToTask(orderNo, devSn, cardNo, transNo, pushType, amount, count, 0, 10,
                                               std::string(), 1, std::string(), 0);
    });
    // Returns a copy of the list, not a reference, so the caller may keep it while the status
    // report rebuilds the original.
    hooks.OnlineMqttDevices.set([this] { return *m_onlineMqttDevices; });
    hooks.PushCtrlFrame.set([this](int32_t slot, const std::string &devSn, const std::array<uint8_t, 16> &bytes) {
        m_orderPush->PushCtrlFrame_V2(slot, devSn, bytes);
    });
    hooks.SubscribeDevQueue.set(
        [this](int32_t orgId, int32_t deviceId) { m_cloudLink->SubscribeDevQueue(orgId, deviceId); });
    hooks.DownloadCloudTable.set(
        [this](const std::string &table) { return m_tableDownload->DownloadCloudTables(0, {table}, true); });
    // The organisation number is taken under the lock, and the look-up runs after the lock is
    // released, since it may wait for the cloud.
    hooks.CardSnToCardNo.set([this](const std::string &serial) {
        int32_t orgId = 0;
        {
            std::lock_guard<core::DataLock> lock(m_centre.tables().dataLock);
            orgId = m_centre.tables().ShopConfigTable[0].OrgId;
        }
        return m_openApi->CardSnToCardNo(serial, orgId);
    });
    fillBuiltInHooks(hooks, m_centre.data());
}

// Undoes fillHooks, and also the frame poster that the constructor set directly. Assigning an
// empty function makes a hook unavailable, which callers can test with available().
void CentreWiring::clearHooks()
{
    CentreHooks &hooks = m_centre.hooks();
    hooks.ReloadMachineData.set({});
    hooks.SocketServersSetActive.set({});
    hooks.CommSetActive.set({});
    hooks.ProcessFrameQueue.set({});
    hooks.SellerIdleTick.set({});
    hooks.CheckSellerLinks.set({});
    hooks.LinkedDeskNames.set({});
    // The poster must go as well: it holds a plain pointer to the GPRS server, which is destroyed
    // soon after this.
    m_centre.scheduler().setFramePoster({});
    hooks.ReportDevStatusTimer.set({});
    hooks.SyncWebMember.set({});
    hooks.RefreshMemberFile.set({});
    hooks.DownloadShopTables.set({});
    hooks.DownloadMemberTables.set({});
    hooks.HttpFailCount.set({});
    hooks.ShowLogin.set({});
    hooks.StartCloudLink.set({});
    hooks.LinkMissCount.set({});
    hooks.ProcessPushOrderQueue.set({});
    hooks.SaveWebOrder.set({});
    hooks.CheckOrderTimeout.set({});
    hooks.GetAllDeviceInfo.set({});
    hooks.LoadListMqttSN2MachSN.set({});
    hooks.PushTestOrder.set({});
    hooks.OnlineMqttDevices.set({});
    hooks.PushCtrlFrame.set({});
    hooks.SubscribeDevQueue.set({});
    hooks.DownloadCloudTable.set({});
    hooks.CardSnToCardNo.set({});
    clearBuiltInHooks(hooks);
}

} // namespace shell
