// SellerSocketServer: the coin-seller desk port ServerSocketSeller (SocketSellPort, 48003)
// and Timer_Seller (3000 ms, switched by the reader). Each connection's bytes are cut at the
// head pairs of the desk frames (0xEA EA, or FA FA): a unit runs from a head pair to the next
// one, or to the end of a read once it holds a whole frame; fewer bytes wait for the next
// read; bytes before the first head pair are dropped. Each unit goes to
// CoinSellerDesks::read. Window thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <QTimer>

#include "devices/coin_seller.h"
#include "devices/socket_server_base.h"

namespace devices {

class SellerSocketServer : public DeviceSocketServer
{
    Q_OBJECT

public:
    static constexpr int TIMER_SELLER_MS = 3000;
    static constexpr size_t MAX_PENDING = 256;

    explicit SellerSocketServer(CoinSellerDesks &desks, QObject *parent = nullptr);

    bool timerSellerOn() const { return m_timer.isActive(); }

protected:
    bool onClientConnect(uint32_t handle, IDeviceClient &client) override;
    void onClientRead(uint32_t handle, IDeviceClient &client) override;
    void onClientGone(uint32_t handle) override;

private:
    CoinSellerDesks &m_desks;
    QTimer m_timer;
    std::unordered_map<uint32_t, std::string> m_pending;
};

} // namespace devices
