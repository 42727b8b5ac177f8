// devsim's order load in small against the real HznCtrl: the shop's first reader, played as
// a GPRS reader on the GPRS port or as a WiFi reader on the centre's own MQTT broker, takes
// a run of cloud orders published to the shop's queue; every order is acknowledged once,
// carried out once and reported done once (result 3 to the stand-in's device-control API),
// and the run counts its order to its reader's kind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "devsim/order_load.h"
#include "devsim/wifi_device.h"
#include "stomp_e2e_rig.h"
#include "storage/db_query.h"

namespace {

using namespace e2etest;

constexpr int ORDERS = 12;

class OrderLoadE2e : public StompCentreTest, public ::testing::WithParamInterface<bool>
{
protected:
    // With the cloud link on, the broker listens on the shop's broker port (a system
    // parameter): the case's own free port.
    std::string extraSettings() override
    {
        storage::DbQuery(*m_admin).exec("INSERT INTO system_params (param_name, param_type, value_string, org_id) "
                                        "VALUES ('mq_shop_port', 'C', ?, ?)",
                                        {std::to_string(m_mqttPort), SHOP_ORG_ID});
        return {};
    }
    // Once the centre's broker takes a device in (one the shop does not know).
    bool brokerTakesDevices()
    {
        devsim::WifiDeviceOptions options;
        options.port = m_mqttPort;
        return waitUntil(
            [&] {
                devsim::WifiDevice probe(devsim::DeviceIdentity{0x0C0FFEE2}, options);
                return probe.connect(2s);
            },
            START_TIMEOUT);
    }
    // Results 3 of this run's orders that the stand-in took, signature checked.
    size_t httpDone()
    {
        size_t n = 0;
        for (const cloudsim::RecordedRequest &r : requestsOf("DevCtrlHandle", "web_order")) {
            const nlohmann::json inner = nlohmann::json::parse(r.innerText, nullptr, false);
            n += inner.is_object() && inner.value("v_result", 0) == 3 && r.signatureOk;
        }
        return n;
    }
};

TEST_P(OrderLoadE2e, EveryOrderIsCarriedOutAndReportedOnce)
{
    const bool wifi = GetParam();
    TcpClient gprs;
    ASSERT_TRUE(connectGprs(gprs));
    if (wifi) {
        ASSERT_TRUE(brokerTakesDevices()) << "the broker never took a client in";
    }

    devsim::OrderLoadOptions o;
    o.gprsPort = m_gprsPort;
    o.stompPort = brokerPort();
    o.stompUser = login().login;
    o.stompPassword = login().passcode;
    o.shopQueue = shopQueue().substr(std::string("/queue/").size());
    o.signKey = m_signKey;
    o.orgId = SHOP_ORG_ID;
    o.devices = 1;
    o.firstSerial = DEVICE_SN;
    o.firstReaderId = 101;
    o.orders = ORDERS;
    o.rate = 10;
    o.threads = 1;
    o.quietSeconds = 6;
    o.maxWaitSeconds = 60;
    o.wifi = wifi ? 1 : 0;
    o.mqttPort = m_mqttPort;
    const devsim::OrderLoadFigures f = devsim::runOrderLoad(o);

    EXPECT_EQ(f.signedOn, 1);
    EXPECT_EQ(f.published, static_cast<uint64_t>(ORDERS));
    EXPECT_EQ(f.ackOnce, static_cast<uint64_t>(ORDERS)) << "acknowledged once";
    EXPECT_EQ(f.doneOnce, static_cast<uint64_t>(ORDERS)) << "carried out once";
    EXPECT_EQ(f.result4, 0u);
    EXPECT_EQ(f.badSignatures, 0u);
    EXPECT_EQ(f.unmatchedPushes, 0u);
    EXPECT_EQ(httpDone() + f.result3Queue, static_cast<size_t>(ORDERS)) << "reported done once";
    const devsim::ReaderKindFigures &kind = wifi ? f.wifi : f.gprs;
    const devsim::ReaderKindFigures &other = wifi ? f.gprs : f.wifi;
    EXPECT_EQ(kind.signedOn, 1);
    EXPECT_EQ(kind.orders, static_cast<uint64_t>(ORDERS));
    EXPECT_EQ(kind.doneOnce, static_cast<uint64_t>(ORDERS));
    EXPECT_GT(kind.maxUs, 0u);
    EXPECT_EQ(other.readers, 0);
    EXPECT_EQ(other.orders, 0u);
}

INSTANTIATE_TEST_SUITE_P(GprsOrWifi, OrderLoadE2e, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &info) {
    return std::string(info.param ? "Wifi" : "Gprs");
});

} // namespace
