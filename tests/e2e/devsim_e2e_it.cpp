// The device simulator against the real HznCtrl: a demo card reader signs on and plays a
// member card through the devsim library, and a small load of simulated readers loses no
// frame. Reply bytes are checked against the frame layouts, the requests against zlib's
// CRC-32. A simulated WiFi device is reached again after its broker (a private mosquitto)
// restarts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "devsim/gprs_device.h"
#include "devsim/load_driver.h"
#include "devsim/wifi_device.h"
#include "e2e_rig.h"
#include "support/test_support.h"

namespace {

using namespace e2etest;

Frame bytesOf(const devsim::Frame_V2 &frame)
{
    return Frame(frame.bytes.begin(), frame.bytes.end());
}

// The request as a device sends it: head fields by the layout and a CRC that zlib agrees with.
void expectDeviceRequest(const Frame &request, uint8_t command, uint8_t sub)
{
    ASSERT_EQ(request.size(), 64u);
    EXPECT_EQ(request[0], 0xEC);
    EXPECT_EQ(request[1], 0xEC);
    EXPECT_EQ(request[2], 0x40);
    EXPECT_EQ(hexOf(std::string(request.begin() + 4, request.begin() + 12)), "00 00 00 01 1A 2B 3C 01");
    EXPECT_EQ(request[17] & 0x01, 0x01);
    EXPECT_EQ(request[26], command);
    EXPECT_EQ(request[27], sub);
    Frame stamped = request;
    stampCrc(stamped);
    EXPECT_EQ(hexOf(wire(stamped)), hexOf(wire(request)));
}

class DevsimE2E : public CentreTest
{
protected:
    bool connectDevice(devsim::GprsDevice &device)
    {
        TcpClient probe;
        return connectGprs(probe) && device.connect("127.0.0.1", m_gprsPort, 5s);
    }

    // The centre's start-up jobs hold its window thread for a while after the port opens
    // (the broker start waits); a load is measured once five echoes in a row come back fast.
    bool waitUntilResponsive()
    {
        devsim::GprsDevice device(devsim::DeviceIdentity{0x4C0E2E00});
        if (!connectDevice(device))
            return false;
        int fast = 0;
        const auto deadline = e2etest::Clock::now() + 30s;
        while (fast < 5 && e2etest::Clock::now() < deadline) {
            const devsim::Exchange ex = device.echo(REPLY_TIMEOUT);
            fast = ex.reply && ex.latency < 100ms ? fast + 1 : 0;
            std::this_thread::sleep_for(200ms);
        }
        return fast == 5;
    }
};

// Demo reader R001 (control type T, price 2, in_coin_speed 40 loaded as 20, ticket speed 20) signs on, reports
// its meters and plays member card 1000000001 (coin 100, bonus 5): the booking takes 2 coins.
TEST_F(DevsimE2E, ReaderSignsOnAndPlaysMemberCard)
{
    devsim::GprsDevice device(devsim::DeviceIdentity{DEVICE_SN}, 0x31);
    ASSERT_TRUE(connectDevice(device)) << device.error();

    const uint32_t meters[4] = {100, 20, 5, 1};
    const auto steps = device.signOn(REPLY_TIMEOUT, meters);
    ASSERT_EQ(steps.size(), 2u) << device.error();
    const Frame signOn = bytesOf(steps[0].request);
    ASSERT_NO_FATAL_FAILURE(expectDeviceRequest(signOn, 1, 0));
    ASSERT_TRUE(steps[0].reply.has_value());
    const Frame reply = bytesOf(*steps[0].reply);
    const Frame head = replyHead(signOn);
    EXPECT_EQ(hexOf(std::string(reply.begin(), reply.begin() + 28)),
              hexOf(std::string(head.begin(), head.begin() + 28)));
    EXPECT_EQ(reply[28], 0);          // signed on
    EXPECT_EQ(reply[29], signOn[29]); // the device's byte kept
    EXPECT_EQ(reply[30], 1);          // control code of "T"
    EXPECT_EQ(hexOf(std::string(reply.begin() + 31, reply.begin() + 37)), "14 00 28 28 14 14"); // price x10, speeds
    EXPECT_EQ(hexOf(std::string(reply.begin() + 56, reply.begin() + 60)), "00 00 08 00");       // LastFrameSeq 8
    ASSERT_TRUE(steps[1].reply.has_value());
    ASSERT_NO_FATAL_FAILURE(expectDeviceRequest(bytesOf(steps[1].request), 1, 1));
    EXPECT_EQ(steps[1].reply->result(), 0);

    const devsim::Exchange tap = device.tap(MEMBER_CARD, REPLY_TIMEOUT);
    const Frame tapRequest = bytesOf(tap.request);
    ASSERT_NO_FATAL_FAILURE(expectDeviceRequest(tapRequest, 3, 1));
    EXPECT_EQ(hexOf(std::string(tapRequest.begin() + 29, tapRequest.begin() + 34)), "10 00 00 00 01");
    ASSERT_TRUE(tap.reply.has_value()) << device.error();
    const Frame played = bytesOf(*tap.reply);

    const auto bookings = requestsOf("dev_interface", "in_coin");
    ASSERT_EQ(bookings.size(), 1u);
    const auto inner = nlohmann::json::parse(bookings[0].innerText);
    EXPECT_EQ(inner.value("v_card_num", ""), MEMBER_CARD);
    EXPECT_EQ(played[28], 0);
    EXPECT_EQ(played[30], 0); // mode "0": coins
    // number = balance 98 + second balance 5; rest = the remaining value the stand-in returned
    Frame expected(64, 0);
    putLe(expected, 31, 3, 98 + 5);
    putLe(expected, 34, 3, inner.value("v_num", 0));
    EXPECT_EQ(hexOf(std::string(played.begin() + 31, played.begin() + 37)),
              hexOf(std::string(expected.begin() + 31, expected.begin() + 37)));
    // "币=" + balance + "+" + second balance, blank-padded to 11 bytes (币 is B1 D2 in GBK).
    EXPECT_EQ(hexOf(std::string(played.begin() + 49, played.end() - 4)), "B1 D2 3D 39 38 2B 35 20 20 20 20");
}

// Twenty readers, an echo each every 500 ms for 5 s: every frame answered once.
TEST_F(DevsimE2E, SmallEchoLoadLosesNothing)
{
    ASSERT_TRUE(waitUntilResponsive());
    devsim::LoadOptions options;
    options.port = m_gprsPort;
    options.devices = 20;
    options.intervalMs = 500;
    options.seconds = 5;
    options.threads = 2;
    options.firstSerial = 0x4C0E2E01;
    const devsim::LoadFigures figures = devsim::runLoad(options);
    EXPECT_EQ(figures.connected, 20);
    EXPECT_EQ(figures.sent, 200u);
    EXPECT_EQ(figures.answered, figures.sent);
    EXPECT_EQ(figures.lost, 0u);
    EXPECT_EQ(figures.duplicates, 0u);
    EXPECT_EQ(figures.unmatched, 0u);
    EXPECT_TRUE(figures.clean());
}

// Flat out (each device's next frame as soon as its last is answered) and in bursts (every
// device connecting and sending at the same instant) below the receive ring's 1,024 frames:
// every frame answered once.
TEST_F(DevsimE2E, FlatOutAndBurstLoadsBelowTheRingLoseNothing)
{
    ASSERT_TRUE(waitUntilResponsive());
    for (const devsim::Pace pace : {devsim::Pace::FlatOut, devsim::Pace::Burst}) {
        SCOPED_TRACE(devsim::paceName(pace));
        devsim::LoadOptions options;
        options.port = m_gprsPort;
        options.devices = 50;
        options.intervalMs = 500;
        options.seconds = 2;
        options.threads = 2;
        options.firstSerial = 0x4C0E2F01;
        options.pace = pace;
        const devsim::LoadFigures figures = devsim::runLoad(options);
        EXPECT_TRUE(figures.clean());
        EXPECT_EQ(figures.answered, figures.sent);
        EXPECT_EQ(figures.duplicates, 0u);
        EXPECT_EQ(figures.unmatched, 0u);
        if (pace == devsim::Pace::Burst)
            EXPECT_EQ(figures.sent, 200u); // four bursts of 50
        else
            EXPECT_GT(figures.sent, 200u);
    }
}

// The self-service machine R002 withdraws coins and the entry gate R005 admits the member by
// the card's electronic QR code, each through devsim's frames.
TEST_F(DevsimE2E, SelfServiceMachineAndGate)
{
    devsim::GprsDevice machine(devsim::DeviceIdentity{0x1A2B3C02}, 0x41);
    ASSERT_TRUE(connectDevice(machine)) << machine.error();
    const devsim::Exchange withdrawn = machine.exchange(
        devsim::withdrawFrame(machine.identity(), machine.nextSeq(), machine.nextTransNo(), MEMBER_CARD, 4),
        REPLY_TIMEOUT);
    EXPECT_EQ(withdrawn.request.command(), 4);
    EXPECT_EQ(withdrawn.request.subCommand(), 1);
    ASSERT_TRUE(withdrawn.reply.has_value()) << machine.error();
    EXPECT_EQ(withdrawn.reply->result(), 0);
    EXPECT_EQ(withdrawn.reply->le24(30), 96u); // coins left on the card
    EXPECT_EQ(requestsOf("dev_interface", "exch_coin").size(), 1u);

    devsim::GprsDevice gate(devsim::DeviceIdentity{0x1A2B3C05}, 0x51);
    ASSERT_TRUE(connectDevice(gate)) << gate.error();
    const devsim::Exchange entered = gate.exchange(
        devsim::gateFrame(gate.identity(), gate.nextSeq(), gate.nextTransNo(), MEMBER_CARD), REPLY_TIMEOUT);
    ASSERT_TRUE(entered.reply.has_value()) << gate.error();
    EXPECT_EQ(entered.reply->result(), 0) << devsim::describeReply(*entered.reply);
    const auto booked = requestsOf("dev_interface", "gate_in");
    ASSERT_EQ(booked.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(booked[0].innerText).value("v_card_num", ""), MEMBER_CARD);
}

// The load driver's self-service action over the seeded coin machine R004 and entry gate
// R005: every frame answered once, one booking per transaction answered with success.
TEST_F(DevsimE2E, SmallSelfServiceLoadBooksEveryTransaction)
{
    ASSERT_TRUE(waitUntilResponsive());
    m_cloud->withFixture([](cloudsim::Fixture &f) {
        cloudsim::SimMember second = *f.findMember(MEMBER_CARD);
        second.cardNo = "1000000002";
        second.memberId = 15;
        f.members.push_back(second);
    });
    devsim::LoadOptions options;
    options.port = m_gprsPort;
    options.devices = 2;
    options.intervalMs = 1000; // past the gate's repeat window for the same card
    options.seconds = 5;
    options.threads = 1;
    options.action = devsim::Action::SelfService;
    options.firstSerial = 0x1A2B3C04;
    options.firstCard = 1000000001;
    const devsim::LoadFigures figures = devsim::runLoad(options);
    EXPECT_TRUE(figures.clean());
    EXPECT_EQ(figures.answered, figures.sent);
    EXPECT_EQ(figures.duplicates, 0u);
    EXPECT_EQ(figures.refused, 0u);
    EXPECT_EQ(requestsOf("dev_interface", "exch_coin").size() + requestsOf("dev_interface", "gate_in").size(),
              figures.answered);
}

// A broker of its own (mosquitto, daemonised) on a loopback port, stopped and started again.
class PrivateMosquitto
{
public:
    explicit PrivateMosquitto(const std::filesystem::path &dir) : m_dir(dir), m_port(freeLoopbackPorts(1).at(0))
    {
        std::ofstream conf(m_dir / "mosquitto.conf");
        conf << "listener " << m_port << " 127.0.0.1\nallow_anonymous true\n"
             << "pid_file " << (m_dir / "mosquitto.pid").string() << "\n";
        // As root mosquitto would switch to the user "mosquitto", who cannot write the folder.
        if (::getuid() == 0)
            conf << "user root\n";
    }
    ~PrivateMosquitto() { stop(); }
    uint16_t port() const { return m_port; }

    bool start()
    {
        const std::string command = "mosquitto -d -c " + (m_dir / "mosquitto.conf").string();
        if (std::system(command.c_str()) != 0)
            return false;
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            TcpClient probe;
            if (probe.connectTo(m_port))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void stop()
    {
        std::ifstream file(m_dir / "mosquitto.pid");
        pid_t pid = 0;
        if (!(file >> pid) || pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        std::filesystem::remove(m_dir / "mosquitto.pid");
    }

private:
    std::filesystem::path m_dir;
    uint16_t m_port;
};

// A WiFi device whose broker restarts connects again and is again reached on its own topic
// (a clean session loses the subscription with the connection).
TEST(DevsimWifiDevice, SubscribesAgainAfterTheBrokerRestarts)
{
    testsupport::TempDir dir;
    PrivateMosquitto broker(dir.path());
    ASSERT_TRUE(broker.start());
    devsim::WifiDeviceOptions options;
    options.port = broker.port();
    devsim::WifiDevice device(devsim::DeviceIdentity{0x4C0E2E10}, options);
    ASSERT_TRUE(device.connect(5s)) << device.error();
    // One message from a fresh client; true once the device has it on its own topic.
    const auto reached = [&](const std::string &text) {
        devsim::WifiDeviceOptions sender = options;
        sender.clientId = "sender-" + text;
        devsim::WifiDevice pub(devsim::DeviceIdentity{0}, sender);
        if (!pub.connect(2s) || !pub.publish("DVES/" + device.idText(), text))
            return false;
        const std::optional<std::string> got = device.nextMessage(1s);
        return got && *got == text;
    };
    EXPECT_TRUE(reached("before"));

    broker.stop();
    ASSERT_TRUE(broker.start());
    bool again = false;
    for (int attempt = 0; attempt < 20 && !again; ++attempt)
        again = reached("after-" + std::to_string(attempt));
    EXPECT_TRUE(again);
}

} // namespace
