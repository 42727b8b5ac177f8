// The coin-seller desk port.
#include "devices/seller_socket_server.h"

#include "core/log.h"

namespace devices {

namespace {

// Collects each desk connection's bytes in m_pending, cuts them into units at the head pairs and
// passes each unit to the desks. The desks answer through the send function wired in the
// constructor, and switch the timer that drives TimerSellerTick through the other.
constexpr size_t READ_CHUNK = 1024;

bool isHeadPair(const std::string &data, size_t at)
{
    if (at + 1 >= data.size())
        return false;
    const auto a = static_cast<uint8_t>(data[at]);
    const auto b = static_cast<uint8_t>(data[at + 1]);
    return a == b && (a == 0xEA || a == 0xFA);
}

} // namespace

SellerSocketServer::SellerSocketServer(CoinSellerDesks &desks, QObject *parent)
    : DeviceSocketServer(parent), m_desks(desks)
{
    m_timer.setInterval(TIMER_SELLER_MS);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Qt does not support exceptions leaving a slot, so they end here.
        try {
            m_desks.TimerSellerTick();
        } catch (const std::exception &e) {
            core::WriteLog(core::LogKind::Main, std::string("Timer_Seller: ") + e.what());
        }
    });
    m_desks.setSend([this](uint32_t handle, const uint8_t *bytes, size_t size) {
        return sendToClient(handle, ByteSpan(bytes, size));
    });
    m_desks.setTimerSwitch([this](bool on) {
        if (on)
            m_timer.start();
        else
            m_timer.stop();
    });
}

bool SellerSocketServer::onClientConnect(uint32_t handle, IDeviceClient &client)
{
    m_pending[handle].clear();
    core::WriteLog(core::LogKind::Main, "Connect:" + client.peerText());
    m_desks.accept(handle, client.peerAddress().toString().toStdString());
    return true;
}

void SellerSocketServer::onClientGone(uint32_t handle)
{
    m_pending.erase(handle);
    m_desks.gone(handle);
}

void SellerSocketServer::onClientRead(uint32_t handle, IDeviceClient &client)
{
    // The reference holds for the whole call: a connection closed while its handler runs is
    // reported to onClientGone only after the handler returns.
    std::string &data = m_pending[handle];
    char chunk[READ_CHUNK];
    size_t got = 0;
    while ((got = client.read(chunk, READ_CHUNK)) > 0)
        data.append(chunk, static_cast<size_t>(got));
    const std::string address = client.peerAddress().toString().toStdString();
    try {
        while (!data.empty()) {
            size_t start = 0;
            while (start < data.size() && !isHeadPair(data, start))
                ++start;
            // The search ended without a pair, so only a last byte that could open one is kept.
            if (start == data.size() && !data.empty() &&
                (static_cast<uint8_t>(data.back()) == 0xEA || static_cast<uint8_t>(data.back()) == 0xFA))
                start = data.size() - 1; // the first byte of a head pair may wait
            data.erase(0, start);
            if (data.size() < 2 || !isHeadPair(data, 0))
                break;
            size_t next = 2;
            while (next < data.size() && !isHeadPair(data, next))
                ++next;
            // With no further head pair the unit must hold at least sizeof(SellerFrame8) bytes.
            // When a next pair was found, the unit ends there even if it is shorter.
            if (next == data.size() && data.size() < sizeof(SellerFrame8))
                break; // the rest of the frame comes with a later read
            noteFrame(handle);
            m_desks.read(handle, address, reinterpret_cast<const uint8_t *>(data.data()), next);
            // The next pair, if any, moves to the front and the loop cuts again.
            data.erase(0, next);
        }
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Main, std::string("ServerSocketSellerClientRead: ") + e.what());
    }
    // Whatever is still held above 256 bytes is thrown away whole, which bounds the memory of a
    // connection.
    if (data.size() > MAX_PENDING)
        data.clear();
}

} // namespace devices
