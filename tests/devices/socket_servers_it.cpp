// The controller and GPRS ports over real loopback sockets: frames from GPRS clients reach the
// V2 ring and their replies the client that sent them; bad clients disturb no other; only the
// controller lines in use stay connected; the ports open and close together; idle GPRS
// clients are closed and one peer address holds a bounded number of connections.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/log.h"
#include "devices/channel_code.h"
#include "devices/socket_reply_sink.h"
#include "devices/socket_server_ctrl.h"
#include "devices/socket_server_gprs.h"
#include "devices/socket_servers.h"
#include "devices/v2_dispatch.h"
#include "dispatch_test_util.h"
#include "support/qt_wait.h"

using namespace devices;
using devicestest::Bytes;
using devicestest::expectedReply;
using devicestest::makeFrame;

namespace {

// Runs both device ports, the frame ring, the dispatcher and the reply sink against real TCP
// clients on loopback. A client writes bytes, the event loop runs until the GPRS port has cut them
// into frames and put them into the V2 ring, and the test then calls ProcessFrameQueue, which
// sends the replies back through the sink. As the ring is drained by that explicit call, the
// number of waiting frames can be checked between receiving and answering. Ports and clients work
// by socket events, so a check must follow a wait for the state it needs.
constexpr uint32_t GAME_SN = 0x12345678;
constexpr uint32_t GATE_SN = 0x0000ABCD;
// Upper limit for a state that is expected to come; settle() is the counterpart for states that
// must not come.
constexpr int WAIT_MS = 5000;

// False means the time ran out with the condition still unmet, so callers wrap the call in
// ASSERT_TRUE or EXPECT_TRUE.
bool waitFor(const std::function<bool()> &done, int timeoutMs = WAIT_MS)
{
    return testsupport::waitFor(done, timeoutMs);
}

// Lets queued socket events run for a while (to see that nothing happens).
void settle(int ms = 150)
{
    // The condition is false on every check, so the wait lasts its full time, and the timeout
    // result is the expected one and is dropped.
    waitFor([] { return false; }, ms);
}

QByteArray qbytes(const Bytes &b)
{
    // The explicit length keeps zero bytes inside a frame, and QByteArray copies the data, so a
    // temporary Bytes may be passed.
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

QByteArray qtext(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// Writes a frame as a client in text mode would send it: two hex digits per byte, with the blanks
// of the spaced form taken out.
std::string hexText(const Bytes &frame)
{
    std::string out;
    for (char c : devicestest::spaced(frame))
        if (c != ' ')
            out.push_back(c);
    return out;
}

// Success means that the TCP connection stands on the client's side. The server learns of it when
// its event loop runs, which is why tests wait for clientCount() before they rely on a client
// being registered.
std::unique_ptr<QTcpSocket> connectTo(uint16_t port, const char *fromAddress = nullptr)
{
    auto socket = std::make_unique<QTcpSocket>();
    // The source address must be bound before connecting, as it is the peer address the server
    // will see. Port 0 lets the system pick the source port.
    if (fromAddress)
        socket->bind(QHostAddress(QString::fromLatin1(fromAddress)), 0);
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(WAIT_MS));
    return socket;
}

void send(QTcpSocket &socket, const QByteArray &data)
{
    socket.write(data);
    // write() puts the bytes in Qt's buffer; flushing passes on what the system takes now, so
    // successive sends are not simply held back until the event loop runs.
    socket.flush();
}

// The next n bytes a client receives.
std::string readBytes(QTcpSocket &socket, qint64 n)
{
    // A timeout is recorded as a failure but does not end the test; the read below then returns
    // fewer bytes and the caller's comparison fails as well.
    EXPECT_TRUE(waitFor([&] { return socket.bytesAvailable() >= n; })) << "waiting for " << n << " bytes";
    // Takes exactly one reply's worth and leaves the rest buffered, so repeated calls check
    // several replies in the order of their arrival.
    const QByteArray got = socket.read(n);
    return testsupport::toSpacedHex(got.toStdString());
}

std::string spaced(const Bytes &b)
{
    return devicestest::spaced(b);
}

// A centre with both ports on loopback, the ring, the dispatcher and the reply routing.
class SocketCentre : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core::logger().clear();
        // The table is reset before the two slots are filled; done afterwards, the reset would
        // work on the devices just entered.
        core::resetSlotsForLoad(tables->MachTable, false);
        tables->MachTable[1001].ReaderNo = "R1001";
        tables->MachTable[1001].Sn = GAME_SN;
        tables->MachTable[1002].ReaderNo = "R1002";
        tables->MachTable[1002].Sn = GATE_SN;
        // One above the highest slot filled here, 1002.
        tables->DeviceCount = 1003;
        // The address has to be set before openOn, which starts listening. The controller port
        // stays closed until a test opens it, as most tests use the GPRS port alone.
        ctrl.setListenAddress(QHostAddress::LocalHost);
        gprs.setListenAddress(QHostAddress::LocalHost);
        std::string error;
        // Port 0 asks the system for a free port, so runs side by side do not collide; gprsPort()
        // tells which one it became.
        ASSERT_TRUE(gprs.openOn(0, error)) << error;
        gprs.setRxNotify([this] { ++rxNotices; });
    }

    uint16_t gprsPort() const { return gprs.serverPort(); }
    size_t waiting() const { return rings->V2FrameRing.waiting(); }

    // The members below are built in the order of their declaration and hold references or
    // pointers to earlier ones: the GPRS port to the rings, the sink to both ports, the sender to
    // the buffers and the sink, the dispatcher to nearly all. Moving one above what it uses would
    // hand it an object that is not built yet.
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    std::unique_ptr<FrameRings> rings = std::make_unique<FrameRings>();
    std::unique_ptr<FrameReplyBuffers> buffers = std::make_unique<FrameReplyBuffers>();
    CtrlSocketServer ctrl;
    GprsSocketServer gprs{*rings};
    // One sink serves both ports; the channel byte of a reply decides whether it goes to a
    // controller line or to a GPRS client.
    SocketReplySink sink{&ctrl, &gprs};
    FrameSender sender{*buffers, sink};
    DeviceChecks checks{tables->MachTable};
    devicestest::ScriptedCards cards;
    storage::SystemParamGlobals params;
    V2Dispatcher dispatcher{*tables, *buffers, sender, checks, cards, params};
    int rxNotices = 0;
};

} // namespace

TEST_F(SocketCentre, GprsReplyGoesBackToTheClientThatSentTheFrame)
{
    auto a = connectTo(gprsPort());
    auto b = connectTo(gprsPort());
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 2; }));

    // A sends bytes in two writes; B sends hex text.
    const Bytes frameA = makeFrame(GAME_SN, 1, 0, 0);
    const Bytes frameB = makeFrame(GATE_SN, 2, 6, 1);
    // B's whole frame arrives between the two parts of A's. Bytes must therefore be collected per
    // client: in a common buffer, B's text would land after byte 23 of A's frame and spoil both.
    send(*a, qbytes(Bytes(frameA.begin(), frameA.begin() + 23)));
    settle(50);
    send(*b, qtext(hexText(frameB) + "\r\n"));
    settle(50);
    send(*a, qbytes(Bytes(frameA.begin() + 23, frameA.end())));
    ASSERT_TRUE(waitFor([&] { return waiting() == 2; }));
    // A lower bound, so several notices for one frame would pass too.
    EXPECT_GE(rxNotices, 2);

    const std::vector<uint32_t> handles = gprs.clientHandles();
    ASSERT_EQ(handles.size(), 2u);
    // Zero stands for "no socket" where CtrlLineSocket is checked further down, so no client may
    // be given it as a handle.
    EXPECT_NE(handles[0], 0u);
    EXPECT_NE(handles[0], handles[1]);
    // The checks on this slot hold for either client's frame, so they do not depend on which of
    // the two was completed first.
    const FrameQueue72 &first = rings->V2FrameRing.slot(rings->V2FrameRing.readIndex());
    EXPECT_EQ(first.tail.channel(), channelByte(ChannelCode::TcpGprs));
    EXPECT_EQ(first.tail.sourceByte(), 0);
    EXPECT_EQ(first.tail.status(), FRAME_STATUS_NEW);

    dispatcher.ProcessFrameQueue(*rings);
    EXPECT_EQ(readBytes(*a, 64), spaced(expectedReply(frameA)));
    EXPECT_EQ(readBytes(*b, 64), spaced(expectedReply(frameB))); // as bytes, though B sent text
    // Time for a second or misrouted reply to show up; without it the zero counts below could be
    // read too early.
    settle();
    EXPECT_EQ(a->bytesAvailable(), 0);
    EXPECT_EQ(b->bytesAvailable(), 0);
    // Slot 1002 carries GATE_SN, so B's frame was matched to its device by serial number and the
    // channel was noted there.
    EXPECT_EQ(tables->MachTable[1002].Channel, 10);
}

TEST_F(SocketCentre, EveryFrameOfOneWriteIsQueuedAndAnswered)
{
    auto client = connectTo(gprsPort());
    std::vector<Bytes> frames;
    // Five bytes in front of the first frame that belong to none; the port has to skip them and
    // still find all three frames behind them.
    QByteArray burst("noise");
    for (uint8_t i = 0; i < 3; ++i) {
        // These serial numbers are not those of the two devices set up, and the frames are queued
        // and answered all the same.
        frames.push_back(makeFrame(0x2000 + i, i, 7, 0));
        burst += qbytes(frames.back());
    }
    send(*client, burst);
    ASSERT_TRUE(waitFor([&] { return waiting() == 3; }));
    dispatcher.ProcessFrameQueue(*rings);
    for (const Bytes &f : frames)
        EXPECT_EQ(readBytes(*client, 64), spaced(expectedReply(f)));
}

TEST_F(SocketCentre, FramesSplitOverManyWritesAndMergedInOneAreEachQueuedOnce)
{
    auto client = connectTo(gprsPort());
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1); // one segment per write
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 1; }));
    std::vector<Bytes> frames;
    for (uint8_t i = 0; i < 5; ++i)
        frames.push_back(makeFrame(0x3000 + i, i, 7, 0));

    // The first frame a byte at a time, the event loop running between the writes.
    for (size_t i = 0; i < frames[0].size(); ++i) {
        send(*client,
             qbytes(Bytes(frames[0].begin() + static_cast<long>(i), frames[0].begin() + static_cast<long>(i) + 1)));
        // The loop runs after bytes 8, 16, 24 and so on, so the server meets the frame in many
        // small reads and has to keep the unfinished part between them.
        if (i % 8 == 7)
            settle(5);
    }
    ASSERT_TRUE(waitFor([&] { return waiting() == 1; }));
    // Two whole frames and the head of a third in one write; the rest of it and a fourth
    // frame in pieces of five bytes; the fifth frame alone.
    Bytes merged = frames[1];
    merged.insert(merged.end(), frames[2].begin(), frames[2].end());
    // The ten bytes at the end must stay in the client's stream after the two whole frames before
    // them have been taken out.
    merged.insert(merged.end(), frames[3].begin(), frames[3].begin() + 10);
    send(*client, qbytes(merged));
    settle(20);
    Bytes rest(frames[3].begin() + 10, frames[3].end());
    rest.insert(rest.end(), frames[4].begin(), frames[4].end());
    // The pieces are cut without regard to where one frame ends and the next begins; min() keeps
    // the last, possibly shorter, piece within the data.
    for (size_t at = 0; at < rest.size(); at += 5)
        send(*client, qbytes(Bytes(rest.begin() + static_cast<long>(at),
                                   rest.begin() + static_cast<long>(std::min(at + 5, rest.size())))));
    ASSERT_TRUE(waitFor([&] { return waiting() == 5; }));
    // The wait above ends as soon as five frames are there; a frame queued twice would show only
    // after this pause.
    settle(50);
    EXPECT_EQ(waiting(), 5u);
    EXPECT_EQ(gprs.framesQueued(), 5u);

    dispatcher.ProcessFrameQueue(*rings);
    for (const Bytes &f : frames)
        EXPECT_EQ(readBytes(*client, 64), spaced(expectedReply(f)));
}

TEST_F(SocketCentre, BadClientsDisturbNoOther)
{
    auto good = connectTo(gprsPort());
    auto half = connectTo(gprsPort());
    auto noisy = connectTo(gprsPort());
    auto hexFlood = connectTo(gprsPort());
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 4; }));

    // Half a frame, then the client goes: the half frame goes with it.
    const Bytes halfFrame = makeFrame(GATE_SN, 3, 0, 0);
    // The first 30 bytes go out and are given time to arrive, so that the port really holds an
    // unfinished frame when the client leaves.
    send(*half, qbytes(Bytes(halfFrame.begin(), halfFrame.begin() + 30)));
    settle(50);
    half->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 3; }));

    // Random bytes and a long hex text without a frame.
    std::mt19937 random(7);
    QByteArray junk(256 * 1024, '\0');
    // The remainder lies between 0x00 and 0xEB, so the byte 0xEC, of which the head in the hex
    // flood is made, cannot occur by chance.
    for (char &c : junk)
        c = static_cast<char>(random() % 0xEC); // never a sync byte
    send(*noisy, junk);
    send(*hexFlood, QByteArray("ECEC") + QByteArray(512 * 1024, '0'));

    const Bytes frame = makeFrame(GAME_SN, 4, 0, 0);
    send(*good, qbytes(frame));
    // Zero bytes to write means that the system has taken the data, not that the server has read
    // it, hence the pause that follows.
    ASSERT_TRUE(waitFor([&] { return noisy->bytesToWrite() == 0 && hexFlood->bytesToWrite() == 0; }));
    settle(300);
    // The hex flood yields one frame of zeros after its head (a CRC error); the rest is dropped.
    ASSERT_EQ(waiting(), 2u);
    dispatcher.ProcessFrameQueue(*rings);
    EXPECT_EQ(readBytes(*good, 64), spaced(expectedReply(frame)));
    EXPECT_EQ(dispatcher.CrcErrorCount(), 1u);
    // Good, noisy and hexFlood are still connected: data that makes no valid frame does not by
    // itself close a client.
    EXPECT_EQ(gprs.clientCount(), 3u);
}

TEST_F(SocketCentre, NothingOfAClientStaysOnceItHasGone)
{
    // Rounds of clients that each leave a frame and the head of the next behind, half of them
    // closing in order and half aborting: the port keeps nothing of any of them.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 40; ++i)
            clients.push_back(connectTo(gprsPort()));
        ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 40; }));
        for (size_t i = 0; i < clients.size(); ++i) {
            Bytes bytes = makeFrame(0x4000 + static_cast<uint32_t>(i), static_cast<uint8_t>(round), 7, 0);
            const Bytes next = makeFrame(0x4000 + static_cast<uint32_t>(i), static_cast<uint8_t>(round + 1), 7, 0);
            // Twenty bytes of a second frame stay unfinished in the client's stream, so there is
            // something to be released when the client goes.
            bytes.insert(bytes.end(), next.begin(), next.begin() + 20);
            send(*clients[i], qbytes(bytes));
        }
        ASSERT_TRUE(waitFor([&] { return waiting() == 40; }));
        // One stream per connected client, counted apart from the clients so that a stream left
        // behind by a closed one would be noticed below.
        EXPECT_EQ(gprs.streamCount(), 40u);
        for (size_t i = 0; i < clients.size(); ++i) {
            if (i % 2 == 0)
                clients[i]->disconnectFromHost();
            else
                clients[i]->abort();
        }
        ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 0; }));
        EXPECT_EQ(gprs.streamCount(), 0u);
        // The queued frames outlive their senders. They must be taken out without a receiver for
        // the replies, and the ring must be empty for the next round to count 40 again.
        dispatcher.ProcessFrameQueue(*rings);
        EXPECT_EQ(waiting(), 0u);
    }
}

TEST_F(SocketCentre, AFullRingRefusesFramesAndTheLogSaysSo)
{
    auto client = connectTo(gprsPort());
    QByteArray burst;
    // Nine frames more than the ring has slots. It holds one frame less than its slots, so with S
    // slots (S + 9) - (S - 1) = 10 frames are refused.
    for (uint32_t i = 0; i < FRAME_RING_SLOTS + 9; ++i)
        burst += qbytes(makeFrame(0x5000 + i, static_cast<uint8_t>(i), 7, 0));
    send(*client, burst);
    // framesQueued() counts refused frames too, so this total shows that the whole burst has been
    // handled.
    ASSERT_TRUE(waitFor([&] { return gprs.framesQueued() == FRAME_RING_SLOTS + 9; }));
    EXPECT_EQ(waiting(), FRAME_RING_SLOTS - 1);
    EXPECT_EQ(rings->V2FrameRing.refusedCount(), 10u);
    bool logged = false;
    // rfind with position 0 compares the start of the text only, which makes it a prefix test.
    for (const core::LogLine &line : core::logger().lines())
        logged = logged || line.text.rfind("V2 receive ring full: ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(SocketCentre, ReplyForAClientThatHasGoneIsDroppedAndHandlesAreNotReused)
{
    auto gone = connectTo(gprsPort());
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 1; }));
    // Kept before the client leaves, because the queued frame carries this handle and the reply
    // will be addressed to it.
    const uint32_t goneHandle = gprs.clientHandles().at(0);
    send(*gone, qbytes(makeFrame(GAME_SN, 5, 0, 0)));
    ASSERT_TRUE(waitFor([&] { return waiting() == 1; }));
    gone->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 0; }));

    auto next = connectTo(gprsPort());
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 1; }));
    // If the newcomer got the old handle, the reply still pending for the departed client would be
    // delivered to it.
    EXPECT_NE(gprs.clientHandles().at(0), goneHandle);

    dispatcher.ProcessFrameQueue(*rings);
    settle();
    EXPECT_EQ(next->bytesAvailable(), 0);
    // Sending to a handle that no longer exists reports failure.
    EXPECT_FALSE(gprs.sendToClient(goneHandle, Bytes(4, 1)));
}

TEST_F(SocketCentre, OnlyTheControllerLinesInUseStayConnected)
{
    struct Row
    {
        const char *name;
        QHostAddress listen;
        // Lines count from 1, so the value 1 admits the first address alone and 2 admits the first
        // two.
        int16_t linesInUse;
        const char *from;
        bool kept;
    };
    const Row rows[] = {
        {"line 1 in use", QHostAddress(QHostAddress::LocalHost), 1, "127.0.0.1", true},
        {"line 2 beyond the lines in use", QHostAddress(QHostAddress::LocalHost), 1, "127.0.0.2", false},
        {"line 2 in use", QHostAddress(QHostAddress::LocalHost), 2, "127.0.0.2", true},
        {"no line of that address", QHostAddress(QHostAddress::LocalHost), 4, "127.0.0.9", false},
        {"no line in use", QHostAddress(QHostAddress::LocalHost), 0, "127.0.0.1", false},
        {"dual-stack port, IPv4-mapped peer", QHostAddress(QHostAddress::Any), 1, "127.0.0.1", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ctrl.setListenAddress(row.listen);
        // The blanks around the first address must not hinder the match, and the empty third line
        // names no peer.
        ctrl.setControllerLines({" 127.0.0.1 ", "127.0.0.2", "", "127.0.0.4", row.linesInUse});
        std::string error;
        ASSERT_TRUE(ctrl.openOn(0, error)) << error;
        auto client = connectTo(ctrl.serverPort(), row.from);
        if (row.kept) {
            ASSERT_TRUE(waitFor([&] { return ctrl.clientCount() == 1; }));
            // A client that is turned away is also connected for a moment, so the state is looked
            // at again after a pause.
            settle();
            EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
            EXPECT_EQ(ctrl.clientCount(), 1u);
        } else {
            // The TCP connection is made first and then closed by the server, so refusal shows as
            // a later disconnect and not as a failed connect.
            EXPECT_TRUE(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
            EXPECT_EQ(ctrl.clientCount(), 0u);
        }
        // Closed at the end of each row, since the next row opens the port again with its own
        // address and lines.
        ctrl.closeServer();
    }
}

TEST_F(SocketCentre, ControllerLineRepliesGoToTheLineLastHeardFrom)
{
    ctrl.setControllerLines({"127.0.0.1", "127.0.0.2", "", "", 2});
    std::string error;
    ASSERT_TRUE(ctrl.openOn(0, error)) << error;
    auto line2 = connectTo(ctrl.serverPort(), "127.0.0.2");
    ASSERT_TRUE(waitFor([&] { return ctrl.clientCount() == 1; }));
    EXPECT_EQ(ctrl.CtrlLineSocket(2), 0u); // not heard from yet

    // The length is given because the data is binary: 2 bytes 0xFB and 10 characters make 12.
    send(*line2, QByteArray("\xFB\xFB line data", 12));
    ASSERT_TRUE(waitFor([&] { return ctrl.CtrlLineSocket(2) != 0; }));
    EXPECT_EQ(waiting(), 0u); // what lines send is not queued

    const Bytes frame = makeFrame(GAME_SN, 6, 0, 0);
    // The reply is prepared once in the shared buffers; the two sends below differ only in the
    // channel byte, which picks the line.
    PrepareV2Reply(*buffers, devicestest::makeRecord(frame, 6));
    sender.Send_Frame_V2(1001, 0, false, channelByte(ChannelCode::Tcp2));
    EXPECT_EQ(readBytes(*line2, 64), spaced(expectedReply(frame)));
    sender.Send_Frame_V2(1001, 0, false, channelByte(ChannelCode::Tcp1)); // line 1 has no socket
    settle();
    EXPECT_EQ(line2->bytesAvailable(), 0);

    line2->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return ctrl.clientCount() == 0; }));
    // A line whose client has left falls back to 0, so later replies are not aimed at a closed
    // socket.
    EXPECT_EQ(ctrl.CtrlLineSocket(2), 0u);
}

TEST_F(SocketCentre, ServersOpenTogetherWithTheClashRuleAndCloseTogether)
{
    // SetUp has opened this port already; here SocketServers has to open both.
    gprs.closeServer();
    // A free port whose successor is free too: the clash rule moves the GPRS port there.
    int32_t port = 0;
    // Both probes are closed at the end of each pass, which frees the two ports for the servers
    // below. After 50 passes without a pair, port stays 0 and the test stops.
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
        QTcpServer probe;
        QTcpServer next;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        // Port 65535 has no successor, so it is passed over before 1 is added.
        if (probe.serverPort() < 65535 && next.listen(QHostAddress::Any, static_cast<quint16>(probe.serverPort() + 1)))
            port = static_cast<int32_t>(probe.serverPort());
    }
    ASSERT_NE(port, 0);

    SocketServers servers(ctrl, gprs);
    // Both servers are given the same number; the controller keeps it and GPRS moves to the next,
    // so 5000 and 5000 would become 5000 and 5001.
    servers.setPorts({port, port, 48003, 23462});
    servers.SocketServersSetActive(true);
    EXPECT_EQ(servers.ports().SocketGprsPort, port + 1);
    ASSERT_TRUE(ctrl.isListening());
    EXPECT_EQ(ctrl.serverPort(), port);
    ASSERT_TRUE(gprs.isListening());
    EXPECT_EQ(gprs.serverPort(), port + 1);

    auto client = connectTo(static_cast<uint16_t>(port + 1));
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 1; }));
    servers.SocketServersSetActive(false);
    EXPECT_FALSE(ctrl.isListening());
    EXPECT_FALSE(gprs.isListening());
    // Closing the ports also disconnects the clients they hold.
    EXPECT_TRUE(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }));

    // A port that cannot be opened is logged; the other server still opens.
    QTcpServer squatter;
    // This socket stays open to the end of the test, so the GPRS port cannot listen on the same
    // number.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    // Leaves in the log only what this second activation writes.
    core::logger().clear();
    servers.setPorts({port, static_cast<int32_t>(squatter.serverPort()), 48003, 23462});
    servers.SocketServersSetActive(true);
    EXPECT_TRUE(ctrl.isListening());
    EXPECT_FALSE(gprs.isListening());
    bool logged = false;
    for (const auto &line : core::logger().lines())
        logged = logged || (line.kind == core::LogKind::Data && line.text.rfind("SocketServerGPRSSetActive ", 0) == 0);
    EXPECT_TRUE(logged);
    servers.SocketServersSetActive(false);
}

// Counts the log lines that begin with the prefix, since the log was last cleared.
size_t logCount(const std::string &prefix)
{
    size_t count = 0;
    for (const auto &line : core::logger().lines())
        count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

TEST_F(SocketCentre, GprsClientsWithoutFramesAreClosedAfterTheIdleTime)
{
    using namespace std::chrono_literals;
    gprs.setIdleTimeout(400ms);
    auto silent = connectTo(gprsPort());
    auto talker = connectTo(gprsPort());
    auto junk = connectTo(gprsPort());
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 3; }));
    const Bytes frame = makeFrame(GAME_SN, 5, 0, 0);
    QElapsedTimer timer;
    timer.start();
    // For 1.2 s: one frame every 150 ms from the talker; bytes that make no frame from junk.
    while (timer.elapsed() < 1200) {
        // Sent at about 0, 150, ... 1050 ms, which makes 8 frames; the check at the end asks for 7
        // to allow for slow timers. The gaps stay well below the 400 ms limit.
        send(*talker, qbytes(frame));
        // Received bytes alone do not count as activity: junk sends as often as the talker and is
        // closed like the silent client.
        send(*junk, QByteArray(10, '\x55'));
        settle(150);
    }
    EXPECT_EQ(silent->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(junk->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(talker->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(gprs.clientCount(), 1u);
    // One line each for the silent and the junk client.
    EXPECT_EQ(logCount("Idle:127.0.0.1/"), 2u);
    // The talker is still served: each of its frames reached the ring.
    EXPECT_GE(gprs.framesQueued(), 7u);
}

TEST_F(SocketCentre, OnePeerAddressHoldsAtMostTheCapOfConnections)
{
    gprs.setMaxClientsPerPeer(3);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 5; ++i)
        clients.push_back(connectTo(gprsPort()));
    // The two clients over the cap get their connection first and lose it when the server has
    // counted them.
    ASSERT_TRUE(waitFor([&] { return clients[3]->state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(waitFor([&] { return clients[4]->state() == QAbstractSocket::UnconnectedState; }));
    settle();
    EXPECT_EQ(gprs.clientCount(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(clients[static_cast<size_t>(i)]->state(), QAbstractSocket::ConnectedState) << i;
    // Two clients were refused within the same second, yet one line is written.
    EXPECT_EQ(logCount("Refused:127.0.0.1 has 3 connections"), 1u); // one line a second

    // Another address is not counted with it; a closed connection frees its place.
    auto other = connectTo(gprsPort(), "127.0.0.2");
    settle();
    EXPECT_EQ(other->state(), QAbstractSocket::ConnectedState);
    clients[0]->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return gprs.clientCount() == 3; }));
    auto again = connectTo(gprsPort());
    settle();
    EXPECT_EQ(again->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(gprs.clientCount(), 4u);
}

TEST_F(SocketCentre, PeersOutsideTheAllowListAreClosedAtOnce)
{
    DeviceSocketServer::PeerAllowList allowed;
    std::string bad;
    // Entries may be separated by semicolons or commas, with blanks around them, and may be
    // ranges, IPv4 or IPv6 addresses.
    ASSERT_TRUE(DeviceSocketServer::parsePeerAllowList("10.0.0.0/8; 127.0.0.1 ,::1", allowed, bad));
    gprs.setAllowedPeers(allowed);
    auto stranger = connectTo(gprsPort(), "127.0.0.2");
    auto known = connectTo(gprsPort());
    ASSERT_TRUE(waitFor([&] { return stranger->state() == QAbstractSocket::UnconnectedState; }));
    settle();
    EXPECT_EQ(known->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(gprs.clientCount(), 1u);
    EXPECT_EQ(logCount("Refused:127.0.0.2 is not on the allow-list"), 1u);

    // An empty list admits every peer; an entry that is no address is named.
    gprs.setAllowedPeers({});
    auto later = connectTo(gprsPort(), "127.0.0.2");
    settle();
    EXPECT_EQ(later->state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(DeviceSocketServer::parsePeerAllowList("127.0.0.1, shop-pc", allowed, bad));
    EXPECT_EQ(bad, "shop-pc");
    // An IPv4 prefix has at most 32 bits, so 40 makes the entry invalid.
    EXPECT_FALSE(DeviceSocketServer::parsePeerAllowList("10.0.0.0/40", allowed, bad));
}
