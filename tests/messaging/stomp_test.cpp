// STOMP frames, the link's string queue and spool file, and the client against the
// scripted peer (what a real broker will not do on demand).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "messaging/stomp_client.h"
#include "messaging/stomp_frame.h"
#include "messaging/stomp_peer.h"
#include "messaging/stomp_queue.h"
#include "support/test_support.h"

using messaging::StompFrame;
using messaging::StompFrameParser;
using testsupport::ScriptedStompPeer;
using Step = ScriptedStompPeer::Step;

namespace {

// These tests check the STOMP code in layers: frame parsing and encoding as bytes, the queue with
// its spool file, and the client against a scripted peer. The parser cases feed bytes and ask
// next() for a frame, and the queue cases push, drop and reload lines in a temporary directory. In
// the client cases a peer is created first, because its port is needed for connect(), and it
// outlives the client. The NUL constant is joined in as a std::string, since building a string
// from a plain literal would stop at the NUL.
const std::string NUL(1, '\0');

struct ParseCase
{
    const char *name;
    std::string bytes;
    std::string command; // empty: malformed
    std::string body;
    // Compared as a whole and in order, so a row also has to list content-length when the frame
    // carries it.
    std::vector<std::pair<std::string, std::string>> headers;
};

// The well-formed rows come first; those with no command must be refused. Add a row here to have
// it tested both whole and split.
std::vector<ParseCase> parseCases()
{
    // With content-length:5 the body is a, NUL, b, NUL, c, and the sixth byte ends the frame. In
    // the escape row the wire text k\cx:a\nb\\c becomes the name "k:x" and a value with a real
    // newline and one backslash; CONNECTED is exempt and keeps its backslash. The last row has
    // neither body nor NUL, so it must be refused from its header alone.
    return {
        {"plain message",
         "MESSAGE\ndestination:/queue/a\n\nhello" + NUL,
         "MESSAGE",
         "hello",
         {{"destination", "/queue/a"}}},
        {"heart-beats before", "\n\r\n\nRECEIPT\nreceipt-id:7\n\n" + NUL, "RECEIPT", "", {{"receipt-id", "7"}}},
        {"CR LF lines",
         "MESSAGE\r\ndestination:/topic/t\r\n\r\nx" + NUL,
         "MESSAGE",
         "x",
         {{"destination", "/topic/t"}}},
        {"NUL inside a counted body",
         "MESSAGE\ncontent-length:5\n\na" + NUL + "b" + NUL + "c" + NUL,
         "MESSAGE",
         "a" + NUL + "b" + NUL + "c",
         {{"content-length", "5"}}},
        {"no content-length ends at NUL", "MESSAGE\n\nabc" + NUL, "MESSAGE", "abc", {}},
        {"escaped header", "MESSAGE\nk\\cx:a\\nb\\\\c\n\n" + NUL, "MESSAGE", "", {{"k:x", "a\nb\\c"}}},
        {"CONNECTED keeps raw values", "CONNECTED\nserver:a\\cb\n\n" + NUL, "CONNECTED", "", {{"server", "a\\cb"}}},
        {"first repeated header wins", "MESSAGE\nh:1\nh:2\n\n" + NUL, "MESSAGE", "", {{"h", "1"}}},
        {"GBK and UTF-8 bytes pass as bytes",
         "MESSAGE\n\n\xe8\xae\xa2\xb6\xa9" + NUL,
         "MESSAGE",
         "\xe8\xae\xa2\xb6\xa9",
         {}},
        {"NUL in the command", "MES" + NUL + "SAGE\n\nx" + NUL, "", "", {}},
        {"CR inside the command", "MES\rSAGE\n\n" + NUL, "", "", {}},
        {"unknown escape", "MESSAGE\nk:\\t\n\n" + NUL, "", "", {}},
        {"header without colon", "MESSAGE\nbroken\n\n" + NUL, "", "", {}},
        {"content-length not a number", "MESSAGE\ncontent-length:x\n\n" + NUL, "", "", {}},
        {"counted body not followed by NUL", "MESSAGE\ncontent-length:1\n\nab" + NUL, "", "", {}},
        {"content-length above the limit", "MESSAGE\ncontent-length:99999999999\n\n", "", "", {}},
    };
}

} // namespace

TEST(StompFrameParser, ReadsEveryCaseWholeAndSplitAtEveryByte)
{
    for (const ParseCase &row : parseCases()) {
        SCOPED_TRACE(row.name);
        // Whole, then one byte at a time: the same result.
        for (int pass = 0; pass < 2; ++pass) {
            StompFrameParser parser;
            StompFrame frame;
            StompFrameParser::Status status = StompFrameParser::Status::Incomplete;
            if (pass == 0) {
                parser.feed(row.bytes);
                status = parser.next(frame);
            } else {
                for (char c : row.bytes) {
                    parser.feed(std::string_view(&c, 1));
                    status = parser.next(frame);
                    // Stops at the first result that is not Incomplete. A frame reported too early
                    // would have a shortened body and fail the comparison below.
                    if (status != StompFrameParser::Status::Incomplete)
                        break;
                }
            }
            if (row.command.empty()) {
                EXPECT_EQ(status, StompFrameParser::Status::Malformed) << "pass " << pass;
                // A refused input leaves no frame worth comparing.
                continue;
            }
            ASSERT_EQ(status, StompFrameParser::Status::Frame) << "pass " << pass;
            EXPECT_EQ(frame.command, row.command);
            EXPECT_EQ(frame.body, row.body);
            EXPECT_EQ(frame.headers, row.headers);
        }
    }
}

TEST(StompFrameParser, RefusesAnEndlessHeaderBlockAndAnEndlessUncountedBody)
{
    StompFrameParser headers;
    // The header line never ends and passes the limit. The answer must be Malformed and not
    // Incomplete, or a peer that never finishes a frame could make the buffer grow without end.
    headers.feed("MESSAGE\nx:" + std::string(StompFrameParser::MAX_HEADER_BYTES + 1, 'a'));
    StompFrame frame;
    EXPECT_EQ(headers.next(frame), StompFrameParser::Status::Malformed);

    StompFrameParser body;
    // The empty line closes the headers. With no content-length and no NUL the body has no end, so
    // its own limit has to stop it.
    body.feed("MESSAGE\n\n" + std::string(StompFrameParser::MAX_BODY_BYTES + 1, 'a'));
    EXPECT_EQ(body.next(frame), StompFrameParser::Status::Malformed);
}

TEST(StompFrameEncoder, WritesTheBytesOfTheStandard)
{
    // The colon in the value becomes \c, and the count of 3 covers x, NUL and y but not the final
    // NUL.
    StompFrame send{"SEND", {{"destination", "/queue/a:b"}}, "x" + NUL + "y"};
    EXPECT_EQ(messaging::encodeStompFrame(send),
              "SEND\ndestination:/queue/a\\cb\ncontent-length:3\n\nx" + NUL + "y" + NUL);
    // CONNECT is written without escaping, as STOMP 1.2 asks for compatibility with 1.0, so the
    // colon in the login stays as it is.
    StompFrame connect{"CONNECT", {{"login", "a:b"}}, ""};
    EXPECT_EQ(messaging::encodeStompFrame(connect), "CONNECT\nlogin:a:b\n\n" + NUL);
}

TEST(StompQueueLine, LaysOutQueueAndTopicLines)
{
    const std::string dest64(64, 'q');
    // One character for queue or topic and 64 for the destination make 65, so a body of 7
    // characters gives a line of 72. A destination of full width shows that no separator is
    // needed.
    std::string line = messaging::makeStompQueueLine(false, dest64, "{\"a\":1}", "", 0);
    EXPECT_EQ(line.size(), 65 + 7u);
    EXPECT_EQ(line.substr(65), "{\"a\":1}"); // the body starts at character 66
    messaging::StompQueueLine parsed = messaging::parseStompQueueLine(line);
    EXPECT_FALSE(parsed.isTopic);
    EXPECT_EQ(parsed.destination, dest64);

    // The short name "T1" is padded to the same 64 characters. The number then takes the 12
    // characters from offset 65 to 76, which puts the head at 77, directly before the body.
    line = messaging::makeStompQueueLine(true, "T1", "body", "h", 46000.5);
    EXPECT_EQ(line.substr(0, 3), "1T1");
    EXPECT_EQ(line.substr(65, 12), "46000.500000");
    EXPECT_EQ(line.substr(77), "<MQHEAD>h</MQHEAD>body");
    parsed = messaging::parseStompQueueLine(line);
    EXPECT_TRUE(parsed.isTopic);
    EXPECT_DOUBLE_EQ(parsed.queuedAt, 46000.5);

    EXPECT_EQ(messaging::makeStompQueueLine(false, "q", "", "", 0), "");
}

TEST(StompQueue, ClampsTheLimitPopsInOrderAndPutsBackInFront)
{
    // Values outside 100 to 100000 are moved to the nearer end: 50 becomes 100 and 200000 becomes
    // 100000.
    EXPECT_EQ(messaging::TBBStrQueue(50).limit(), 100);
    EXPECT_EQ(messaging::TBBStrQueue(200000).limit(), 100000);

    messaging::TBBStrQueue queue(100);
    EXPECT_EQ(queue.StompBufPop(), "");
    // 250 lines go into a queue whose limit is 100 and none is dropped, so limit() is not a cap on
    // the lines held.
    for (int i = 0; i < 250; ++i)
        queue.StompBufPush("0line" + std::to_string(i));
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(queue.StompBufPop(), "0line" + std::to_string(i)); // passes the compaction point
    queue.StompBufPushFront("0again");
    EXPECT_EQ(queue.StompBufPop(), "0again");
    EXPECT_EQ(queue.StompBufPop(), "0line150");
    // 250 pushed less 150 popped leaves 100; one put back in front and two more popped make 99.
    EXPECT_EQ(queue.pending(), 99);
}

TEST(StompQueue, SpoolKeepsEveryUnsentLineAcrossAnAbruptEnd)
{
    testsupport::TempDir dir;
    const auto spool = messaging::stompSpoolPath(dir.path(), "127.0.0.1");
    {
        messaging::TBBStrQueue queue(100);
        // Bound before the first push, so that the pushes and drops that follow reach the file.
        queue.bindSpool(spool);
        for (int i = 0; i < 5; ++i)
            queue.StompBufPush("0q" + std::to_string(i));
        // Two drops take away 0q0 and 0q1. They have to be recorded as well, or the reload would
        // begin with lines already dealt with.
        queue.StompBufDropHead();
        queue.StompBufDropHead();
        // Dropped without a stop: the journal is all that is left.
    }
    messaging::TBBStrQueue reloaded(100);
    // With true the loader removes the file once it is read, which the next check confirms; the
    // lines then exist in this queue only.
    reloaded.StompBufLoadFromFile(spool, true);
    EXPECT_FALSE(std::filesystem::exists(spool));
    EXPECT_EQ(reloaded.StompBufPop(), "0q2");
    EXPECT_EQ(reloaded.StompBufPop(), "0q3");
    EXPECT_EQ(reloaded.StompBufPop(), "0q4");
    EXPECT_EQ(reloaded.StompBufPop(), "");

    // Saving an empty queue writes an empty file.
    const auto empty = dir.path() / "StompBufs" / "empty.buf";
    reloaded.StompBufSaveToFile(empty);
    EXPECT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST(StompQueue, SpoolFileStaysInsideStompBufsWhateverTheHostText)
{
    const std::filesystem::path base = "/x";
    // Path separators and dot segments in the host must not lead out of the folder. The checks
    // work on the path text alone, so /x need not exist.
    for (const std::string host : {"../../etc/passwd", "a/b", "..", "h\\..\\w", "mq.example.com"}) {
        SCOPED_TRACE(host);
        const auto path = messaging::stompSpoolPath(base, host);
        EXPECT_EQ(path.parent_path(), base / "StompBufs");
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(path.filename().string().rfind("SEND_", 0), 0u);
    }
    // A host name without special characters is kept readable in the file name.
    EXPECT_EQ(messaging::stompSpoolPath(base, "mq.example.com").filename(), "SEND_mq.example.com.buf");
}

namespace {

// One value serves both heart-beat directions, and the default of 0 asks for none.
messaging::StompConnectOptions options(int32_t heartbeatMs = 0)
{
    messaging::StompConnectOptions o;
    o.login = "u";
    o.passcode = "p";
    o.connectTimeoutMs = 2000;
    o.heartbeatSendMs = heartbeatMs;
    o.heartbeatReceiveMs = heartbeatMs;
    return o;
}

} // namespace

TEST(StompClientPeer, ReadsFramesSplitAcrossReadsWithNulAndWithoutLength)
{
    // The count of 3 covers a, NUL and b; the NUL after them ends the frame. A parser that stopped
    // at the first NUL would deliver just "a".
    const std::string split = "MESSAGE\ndestination:/queue/q\nmessage-id:1\ncontent-length:3\n\na" + NUL + "b" + NUL;
    // The closing Silence does not slow the test down: the peer's destructor sets its quit flag,
    // which ends the step early.
    ScriptedStompPeer peer({{Step::Kind::ExpectFrame, "CONNECT"},
                            {Step::Kind::Send, ScriptedStompPeer::connected()},
                            {Step::Kind::SendSplit, split},
                            {Step::Kind::Send, "MESSAGE\ndestination:/queue/q\n\nplain" + NUL},
                            {Step::Kind::Silence, "", 2000}});
    messaging::StompClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", peer.port(), options()));
    // The split frame is 64 bytes long with a pause of 2 ms after each, so it takes at least 128
    // ms, far below this limit.
    auto first = client.receive(3000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "a" + NUL + "b");
    auto second = client.receive(3000);
    ASSERT_TRUE(second);
    // This frame follows directly and has no length, so it is read correctly only if the first one
    // consumed exactly its own bytes.
    EXPECT_EQ(second->body, "plain");
}

TEST(StompClientPeer, EndsTheConnectionOnErrorFramesAndRefusedLogins)
{
    {
        ScriptedStompPeer peer({{Step::Kind::ExpectFrame, "CONNECT"},
                                {Step::Kind::Send, "ERROR\nmessage:Access refused\n\n" + NUL},
                                {Step::Kind::Close, "", 0}});
        messaging::StompClient client;
        EXPECT_FALSE(client.connect("127.0.0.1", peer.port(), options()));
        // The text comes from the message header of the ERROR frame, so the reason for a refusal
        // must reach the caller.
        EXPECT_NE(client.lastError().find("Access refused"), std::string::npos);
    }
    {
        ScriptedStompPeer peer({{Step::Kind::ExpectFrame, "CONNECT"},
                                {Step::Kind::Send, ScriptedStompPeer::connected()},
                                {Step::Kind::Send, "ERROR\nmessage:bad\n\n" + NUL},
                                {Step::Kind::Silence, "", 1000}});
        messaging::StompClient client;
        ASSERT_TRUE(client.connect("127.0.0.1", peer.port(), options()));
        EXPECT_FALSE(client.receive(1000));
        EXPECT_FALSE(client.connected());
    }
}

TEST(StompClientPeer, NoticesSilenceAndHalfOpenSockets)
{
    // Heart-beats agreed but none come: the link counts as lost after twice the interval.
    {
        // Both sides name 200 ms. STOMP takes the larger of the two values for a direction, so 200
        // is agreed and the loss is due after about 400 ms.
        ScriptedStompPeer peer({{Step::Kind::ExpectFrame, "CONNECT"},
                                {Step::Kind::Send, ScriptedStompPeer::connected("200,200")},
                                {Step::Kind::Silence, "", 3000}});
        messaging::StompClient client;
        ASSERT_TRUE(client.connect("127.0.0.1", peer.port(), options(200)));
        EXPECT_EQ(client.heartbeatReceiveMs(), 200);
        // At most 20 rounds of 100 ms, about 2 seconds: well past the 400 ms, yet shorter than the
        // peer's 3 second silence.
        for (int i = 0; i < 20 && client.connected(); ++i)
            client.receive(100);
        EXPECT_FALSE(client.connected());
    }
    // A peer that reads nothing and answers nothing: a send with a receipt is not taken
    // for delivered.
    {
        ScriptedStompPeer peer({{Step::Kind::ExpectFrame, "CONNECT"},
                                {Step::Kind::Send, ScriptedStompPeer::connected()},
                                {Step::Kind::Silence, "", 3000}});
        messaging::StompClient client;
        ASSERT_TRUE(client.connect("127.0.0.1", peer.port(), options()));
        // The system still accepts the bytes for the open socket, so the write alone proves
        // nothing. Only the missing RECEIPT within 300 ms makes the result false.
        EXPECT_FALSE(client.send("/queue/q", "x", {}, 300));
    }
    // A closed socket.
    {
        ScriptedStompPeer peer({{Step::Kind::ExpectFrame, "CONNECT"},
                                {Step::Kind::Send, ScriptedStompPeer::connected()},
                                {Step::Kind::Close, "", 0}});
        messaging::StompClient client;
        ASSERT_TRUE(client.connect("127.0.0.1", peer.port(), options()));
        // The login has succeeded by now, so it is receive() that meets the end of the stream and
        // has to mark the connection as gone.
        EXPECT_FALSE(client.receive(1000));
        EXPECT_FALSE(client.connected());
    }
}
