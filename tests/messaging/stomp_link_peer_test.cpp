// The STOMP link's sender and receiver against the scripted peer: what a line carries when
// it goes again, a late receipt, the spool's memory of confirmed lines, and the batch of
// received messages that is made durable before the broker hears it was taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "messaging/stomp_link.h"
#include "messaging/stomp_peer.h"
#include "messaging/stomp_queue.h"
#include "support/qt_wait.h"
#include "support/test_support.h"

using testsupport::ScriptedStompPeer;
using Step = ScriptedStompPeer::Step;

namespace {

const std::string NUL(1, '\0');

messaging::StompTimings peerTimings()
{
    messaging::StompTimings t;
    t.activityMs = 60000; // no reconnect for want of traffic
    t.checkMs = 60000;
    t.connectTimeoutMs = 1000;
    t.receiptTimeoutMs = 300;
    t.receiptPatienceMs = 5000;
    t.watchdogMs = 60000;
    return t;
}

std::vector<std::string> framesOf(const ScriptedStompPeer &peer, const std::string &command)
{
    std::vector<std::string> out;
    for (const std::string &frame : peer.frames())
        if (frame.rfind(command + "\n", 0) == 0)
            out.push_back(frame);
    return out;
}

} // namespace

// The connection is lost after the broker took the line and before its receipt came: the
// line goes again on the next connection with the same identity, so that the receiver can
// tell the second copy.
TEST(StompLinkPeer, ALineSentAgainCarriesTheSameIdentity)
{
    ScriptedStompPeer peer(ScriptedStompPeer::Connections{{
        {{Step::Kind::ExpectFrame, "CONNECT"},
         {Step::Kind::Send, ScriptedStompPeer::connected()},
         {Step::Kind::ExpectFrame, "SEND"},
         {Step::Kind::Close, "", 0}},
        {{Step::Kind::ExpectFrame, "CONNECT"},
         {Step::Kind::Send, ScriptedStompPeer::connected()},
         {Step::Kind::ExpectFrame, "SEND"},
         {Step::Kind::Receipt, "", 0},
         {Step::Kind::Silence, "", 3000}},
    }});
    testsupport::TempDir dir;
    messaging::TDMStomp link(dir.path(), peerTimings());
    link.StompLinkStart(false, false, true, false, "u", "p", "127.0.0.1", peer.port());
    link.StompSendToQueue("Q", "{\"c\":\"DevCtrlHandle\",\"r\":\"订单\"}", "2/web_order/1", false);
    ASSERT_TRUE(testsupport::waitFor([&] { return link.queuedLines() == 0; }, 15000));
    const auto sends = framesOf(peer, "SEND");
    ASSERT_EQ(sends.size(), 2u);
    const std::string id = ScriptedStompPeer::header(sends[0], "amqp-message-id");
    EXPECT_EQ(id, "2/web_order/1");
    EXPECT_EQ(ScriptedStompPeer::header(sends[1], "amqp-message-id"), id);
    EXPECT_EQ(ScriptedStompPeer::header(sends[0], "persistent"), "true");

    // A line without a key carries a hash of itself, the same on every send.
    const messaging::StompBufEntry plain{"0Q" + std::string(63, ' ') + "x", ""};
    EXPECT_EQ(messaging::stompLineIdentity(plain), messaging::stompLineIdentity(plain));
    EXPECT_NE(messaging::stompLineIdentity(plain), messaging::stompLineIdentity({plain.line + "y", ""}));
    link.StompLinkStop();
    EXPECT_TRUE(link.waitWorkersEnded(5000));
}

// A receipt that comes later than the receipt time-out on a connection that still lives is
// waited for: the line goes once.
TEST(StompLinkPeer, ALateReceiptOnALiveConnectionIsWaitedFor)
{
    ScriptedStompPeer peer(ScriptedStompPeer::Connections{{
        {{Step::Kind::ExpectFrame, "CONNECT"},
         {Step::Kind::Send, ScriptedStompPeer::connected()},
         {Step::Kind::ExpectFrame, "SEND"},
         {Step::Kind::Silence, "", 1500}, // five receipt time-outs
         {Step::Kind::Receipt, "", 0},
         {Step::Kind::Silence, "", 3000}},
        {{Step::Kind::ExpectFrame, "CONNECT"},
         {Step::Kind::Send, ScriptedStompPeer::connected()},
         {Step::Kind::ExpectFrame, "SEND"},
         {Step::Kind::Receipt, "", 0},
         {Step::Kind::Silence, "", 3000}},
    }});
    testsupport::TempDir dir;
    messaging::TDMStomp link(dir.path(), peerTimings());
    link.StompLinkStart(false, false, true, false, "u", "p", "127.0.0.1", peer.port());
    link.StompSendToQueue("Q", "late");
    ASSERT_TRUE(testsupport::waitFor([&] { return link.queuedLines() == 0; }, 10000));
    testsupport::spin(500);
    EXPECT_EQ(framesOf(peer, "SEND").size(), 1u);
    EXPECT_EQ(framesOf(peer, "CONNECT").size(), 1u);
    link.StompLinkStop();
    EXPECT_TRUE(link.waitWorkersEnded(5000));
}

// A line the broker confirmed is remembered by its key in the spool, also across a restart
// and a rewrite of the file, so that a caller that repeats a step queues it no second time.
TEST(StompQueue, RemembersTheKeysOfConfirmedLinesAcrossARestart)
{
    testsupport::TempDir dir;
    const auto spool = messaging::stompSpoolPath(dir.path(), "127.0.0.1");
    {
        messaging::TBBStrQueue queue(100);
        queue.bindSpool(spool);
        EXPECT_TRUE(queue.StompBufPushOnce("0a", "F/web_order/1"));
        EXPECT_FALSE(queue.StompBufPushOnce("0a", "F/web_order/1")); // queued already
        queue.StompBufPush("0b");
        EXPECT_TRUE(queue.StompBufPushOnce("0c", "F/web_order/3"));
        queue.StompBufDropHead(); // "0a" confirmed
    }
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "journal replayed" : "file rewritten");
        messaging::TBBStrQueue queue(100);
        queue.StompBufLoadFromFile(spool, false);
        queue.bindSpool(spool); // rewrites the file
        EXPECT_TRUE(queue.StompBufKnows("F/web_order/1"));
        EXPECT_FALSE(queue.StompBufPushOnce("0a", "F/web_order/1"));
        EXPECT_FALSE(queue.StompBufPushOnce("0c", "F/web_order/3")); // still queued
        EXPECT_EQ(queue.pending(), 2);
        EXPECT_EQ(queue.StompBufPeekEntry().line, "0b");
    }
    messaging::TBBStrQueue last(100);
    last.StompBufLoadFromFile(spool, false);
    last.StompBufPop();
    const messaging::StompBufEntry head = last.StompBufPeekEntry();
    EXPECT_EQ(head.line, "0c");
    EXPECT_EQ(head.key, "F/web_order/3");
}

// Three messages that arrive together are handed over as one batch; the batch is made
// durable once (on the receiver's thread), before any of them is acknowledged to the broker.
TEST(StompLinkPeer, MessagesThatArriveTogetherAreMadeDurableOnceBeforeTheirAcks)
{
    std::string three;
    for (int i = 1; i <= 3; ++i)
        three += "MESSAGE\ndestination:/queue/ORDERS\nsubscription:sub-0\nmessage-id:m" + std::to_string(i) +
                 "\nack:a" + std::to_string(i) + "\n\norder " + std::to_string(i) + NUL;
    ScriptedStompPeer peer({{Step::Kind::ExpectFrame, "CONNECT"},
                            {Step::Kind::Send, ScriptedStompPeer::connected()},
                            {Step::Kind::ExpectFrame, "SUBSCRIBE"},
                            {Step::Kind::Send, three},
                            {Step::Kind::ExpectFrame, "ACK"},
                            {Step::Kind::ExpectFrame, "ACK"},
                            {Step::Kind::ExpectFrame, "ACK"},
                            {Step::Kind::Silence, "", 3000}});
    testsupport::TempDir dir;
    messaging::TDMStomp link(dir.path(), peerTimings());
    std::vector<std::string> bodies;
    std::vector<size_t> durableAfter; // messages handled when each durable call came
    std::atomic<int> worked{0};
    std::atomic<size_t> acksBeforeWork{0};
    link.events.OnStompMessage = [&](bool, const std::string &body, const std::string &) { bodies.push_back(body); };
    link.events.OnStompDurable = [&]() -> std::function<void()> {
        durableAfter.push_back(bodies.size());
        // Runs on the receiver's thread, before the acknowledgements.
        return [&] {
            acksBeforeWork += framesOf(peer, "ACK").size();
            ++worked;
        };
    };
    link.StompLinkStart(true, false, false, false, "u", "p", "127.0.0.1", peer.port());
    link.StompSubscribe("ORDERS", false);
    ASSERT_TRUE(testsupport::waitFor([&] { return framesOf(peer, "ACK").size() == 3; }, 10000));
    EXPECT_EQ(bodies, (std::vector<std::string>{"order 1", "order 2", "order 3"}));
    EXPECT_EQ(durableAfter, (std::vector<size_t>{3}));
    EXPECT_EQ(worked.load(), 1);
    EXPECT_EQ(acksBeforeWork.load(), 0u);
    const auto acks = framesOf(peer, "ACK");
    EXPECT_EQ(ScriptedStompPeer::header(acks[0], "id"), "a1");
    EXPECT_EQ(ScriptedStompPeer::header(acks[2], "id"), "a3");
    link.StompLinkStop();
    EXPECT_TRUE(link.waitWorkersEnded(5000));
}
