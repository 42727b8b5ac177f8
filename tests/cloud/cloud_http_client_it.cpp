// The cloud HTTP client against the cloud stand-in on loopback: bytes on the wire,
// failures (refused port, error status, read time-out, TLS to a plain peer), the
// failure counter, redirects and reply charsets.
#include <chrono>
#include <thread>

#include "cloud_it_support.h"
#include "core/cloud_http_client.h"
#include "support/test_support.h"

using cloudit::CloudSimTest;

namespace {

const char PREFIX[] = "--SendMassageHttp Error=";

bool isFailureText(const std::string &reply)
{
    // sizeof counts the terminating zero, hence the - 1. The strict comparison asks for a reason
    // after the prefix, so the bare prefix does not pass as a failure text.
    return reply.rfind(PREFIX, 0) == 0 && reply.size() > sizeof PREFIX - 1;
}

} // namespace

TEST_F(CloudSimTest, PostsBodyInCodePage936AsJsonAndReturnsTheReply)
{
    core::CloudHttpClient client;
    // "中" and a character that code page 936 lacks (U+1F600); past curl's 1 KiB Expect limit.
    const std::string tail = std::string(3000, 'x');
    // The "+" and "%41" would turn into a space and "A" if the body were treated as form data;
    // they must arrive as they stand.
    const std::string body = "{\"a\":\"+ %41\xE4\xB8\xAD\xF0\x9F\x98\x80\"}" + tail;
    const std::string reply = client.SendMassageHttp(url("/admin/dev-ctrl"), body);

    // The tail of x makes the body invalid JSON, so the cloud answers s 400. That is still an
    // answered post, which is why the failure count below stays 0.
    EXPECT_EQ(reply, R"({"d":{},"m":"request is not a JSON object","s":400})");
    const auto request = sim->lastRequest();
    ASSERT_TRUE(request);
    // The three UTF-8 bytes E4 B8 AD become D6 D0, and the four bytes of the second character
    // become a single "?" instead of failing the post.
    EXPECT_EQ(testsupport::toSpacedHex(request->body), testsupport::toSpacedHex("{\"a\":\"+ %41\xD6\xD0?\"}" + tail));
    EXPECT_EQ(cloudsim::headerValue(request->headers, "Content-Type"), "application/json");
    EXPECT_EQ(cloudsim::headerValue(request->headers, "Expect"), "");
    EXPECT_EQ(cloudsim::headerValue(request->headers, "Authorization"), "");
    EXPECT_EQ(client.HttpFailCount(), 0);
}

TEST_F(CloudSimTest, FailuresCountUntilASuccessOfEitherTwin)
{
    core::CloudHttpClient client;
    cloudit::LogCapture log;
    const std::string refused = "http://127.0.0.1:" + std::to_string(cloudit::refusedPort()) + "/admin/dev-ctrl";

    const std::string first = client.SendMassageHttp(refused, "{}");
    EXPECT_TRUE(isFailureText(first)) << first;
    // The quiet twin hides the reason from its caller, yet the failure is counted: this is the
    // second of the three expected below.
    EXPECT_EQ(client.SendMassageHttpQuiet(refused, "{}"), "");
    EXPECT_TRUE(isFailureText(client.SendMassageHttp(refused, "{}")));
    EXPECT_EQ(client.HttpFailCount(), 3);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u); // the quiet twin logs too
    for (const auto &line : lines) {
        EXPECT_EQ(line.kind, core::LogKind::Cloud);
        EXPECT_EQ(line.view, "mmMQCloudLog");
        EXPECT_TRUE(isFailureText(line.text)) << line.text;
    }
    // The logged text is the returned text, so the log tells the reason even where the caller got
    // an empty string.
    EXPECT_EQ(lines[0].text, first);

    // From here the count goes 3, 0, 1, 0: a success of the quiet twin clears it, one more failure
    // raises it, and a success of the other twin clears it again.
    EXPECT_NE(client.SendMassageHttpQuiet(url("/admin/dev-ctrl"), "{}"), "");
    EXPECT_EQ(client.HttpFailCount(), 0);
    EXPECT_EQ(client.SendMassageHttpQuiet(refused, "{}"), "");
    EXPECT_EQ(client.HttpFailCount(), 1);
    client.SendMassageHttp(url("/admin/dev-ctrl"), "{}");
    EXPECT_EQ(client.HttpFailCount(), 0);
}

TEST_F(CloudSimTest, ErrorStatusIsAFailureWithItsStatusLine)
{
    struct Row
    {
        int status;
        const char *text;
    } rows[] = {
        {500, "--SendMassageHttp Error=HTTP/1.1 500 Internal Server Error"},
        {404, "--SendMassageHttp Error=HTTP/1.1 404 Not Found"},
    };
    core::CloudHttpClient client;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        // The body alone would read as a success. The HTTP status decides first, so the caller
        // gets the status line and the body is dropped.
        sim->scriptReply({.status = row.status, .body = R"({"s":0,"d":{}})"});
        EXPECT_EQ(client.SendMassageHttp(url("/admin/dev-ctrl"), "{}"), row.text);
    }
    EXPECT_EQ(client.HttpFailCount(), 2);
}

TEST_F(CloudSimTest, ReadTimeOutEndsTheWaitForASilentCloud)
{
    core::CloudHttpClient client;
    // The delay must be longer than the client's 5 s read time-out; with a shorter one this reply
    // would arrive and the post would succeed.
    sim->scriptReply({.body = R"({"s":0})", .delay = std::chrono::seconds(6)});
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = client.SendMassageHttp(url("/admin/dev-ctrl"), "{}");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(reply, "--SendMassageHttp Error=Read timed out.");
    // The lower bound leaves 0.1 s for timer slack. The upper bound lies below the 6 s delay, so
    // it proves that the client gave up by itself.
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 5.5);
    EXPECT_EQ(client.HttpFailCount(), 1);
}

TEST_F(CloudSimTest, PostsOfOneThreadShareOneConnection)
{
    core::CloudHttpClient client;
    core::CloudHttpClient other; // the connection belongs to the thread, not the client
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(client.SendMassageHttpQuiet(url("/admin/dev-ctrl"), "{}"), "");
    EXPECT_NE(other.SendMassageHttpQuiet(url("/admin/dev-ctrl"), "{}"), "");
    // Same client, other thread. The join comes before the requests are read, so this post is
    // surely recorded, and recorded last, as index 4.
    std::thread([&client, this] { client.SendMassageHttpQuiet(url("/admin/dev-ctrl"), "{}"); }).join();

    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_GT(requests[0].remotePort, 0);
    // Indexes 1 and 2 are the first client's later posts and index 3 is the other client's; all
    // must show the port of index 0.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(requests[i].remotePort, requests[0].remotePort) << i;
    EXPECT_NE(requests[4].remotePort, requests[0].remotePort);
}

TEST_F(CloudSimTest, ReadTimeOutHoldsOnAKeptConnectionAndTheLateReplyIsDropped)
{
    core::CloudHttpClient client;
    // Opens the connection that the timed-out post then reuses, so the time-out is tested on a
    // kept connection and not on a fresh one.
    ASSERT_NE(client.SendMassageHttpQuiet(url("/admin/dev-ctrl"), "{}"), "");
    sim->scriptReply({.body = R"({"s":0,"m":"late"})", .delay = std::chrono::seconds(6)});
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = client.SendMassageHttp(url("/admin/dev-ctrl"), "{}");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(reply, "--SendMassageHttp Error=Read timed out.");
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 5.5);

    // The next post gets its own answer on a new connection.
    EXPECT_EQ(client.SendMassageHttp(url("/admin/dev-ctrl"), "{}"), R"({"d":{},"m":"member d missing","s":400})");
    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
    // A changed port shows that the timed-out connection was given up. On the old one the late
    // reply could have been read as the answer to this post.
    EXPECT_NE(requests[2].remotePort, requests[1].remotePort);
    EXPECT_EQ(client.HttpFailCount(), 0);
}

TEST_F(CloudSimTest, PostAfterTheCloudRestartedReconnects)
{
    core::CloudHttpClient client;
    ASSERT_NE(client.SendMassageHttpQuiet(url("/admin/dev-ctrl"), "{}"), "");
    const int port = sim->port();
    sim->stop(); // closes the connection the client keeps
    EXPECT_EQ(client.SendMassageHttpQuiet(url("/admin/dev-ctrl"), "{}"), "");
    // The same port is asked for again, so the address the client already used stays valid and the
    // kept, now dead, connection is really put to the test.
    ASSERT_EQ(sim->start("127.0.0.1", port), port);
    EXPECT_EQ(client.SendMassageHttp(url("/admin/dev-ctrl"), "{}"), R"({"d":{},"m":"member d missing","s":400})");
    EXPECT_EQ(client.HttpFailCount(), 0);
}

TEST_F(CloudSimTest, HttpsAddressKeepsItsSchemeAndFailsAgainstAPlainPeer)
{
    core::CloudHttpClient client;
    for (const std::string scheme : {"https://", "HTTPS://", "HttpS://"}) {
        SCOPED_TRACE(scheme);
        const std::string reply =
            client.SendMassageHttp(scheme + "127.0.0.1:" + std::to_string(sim->port()) + "/admin/dev-ctrl", "{}");
        EXPECT_TRUE(isFailureText(reply)) << reply;
    }
    // Rewritten to plain http the posts would have reached the stand-in.
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(client.HttpFailCount(), 3);
}

TEST_F(CloudSimTest, FollowsRedirectsWithTheSameBody)
{
    core::CloudHttpClient client;
    sim->scriptReply(
        {.status = 307, .body = "", .headers = {{"Location", url("/admin/dev-ctrl")}}, .pathPrefix = "/old"});
    const std::string reply = client.SendMassageHttp(url("/old/dev-ctrl"), "{\"x\":1}");
    EXPECT_EQ(reply, R"({"d":{},"m":"member d missing","s":400})");
    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/admin/dev-ctrl");
    EXPECT_EQ(requests[1].body, "{\"x\":1}");
}

TEST_F(CloudSimTest, ReplyDecodedByTheCharsetOfItsContentType)
{
    using testsupport::fromHex;
    struct Row
    {
        const char *name;
        std::string body;
        const char *contentType;
        std::string text;
    } rows[] = {
        {"gbk", fromHex("22 D6 D0 22"), "application/json;charset=GBK", fromHex("22 E4 B8 AD 22")},
        {"utf-8", fromHex("22 E4 B8 AD 22"), "application/json; charset=utf-8", fromHex("22 E4 B8 AD 22")},
        {"no charset: code page 936", fromHex("22 D6 D0 22"), "application/json", fromHex("22 E4 B8 AD 22")},
        {"iso-8859-1", fromHex("22 E9 22"), "application/json;charset=ISO-8859-1", fromHex("22 C3 A9 22")},
        {"escapes untouched", "\"\\u4e2d\"", "application/json", "\"\\u4e2d\""},
    };
    core::CloudHttpClient client;
    // One character takes two forms here: D6 D0 under GBK or without a charset, E4 B8 AD under
    // UTF-8, both ending as E4 B8 AD. ISO-8859-1 turns E9 into C3 A9. A JSON escape is plain ASCII
    // and is left for the parser.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sim->scriptReply({.body = row.body, .contentType = row.contentType});
        EXPECT_EQ(testsupport::toSpacedHex(client.SendMassageHttp(url("/admin/dev-ctrl"), "{}")),
                  testsupport::toSpacedHex(row.text));
    }
}

TEST_F(CloudSimTest, CounterIsSafeAcrossThreads)
{
    core::CloudHttpClient client;
    const std::string refused = "http://127.0.0.1:" + std::to_string(cloudit::refusedPort()) + "/x";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&client, &refused] {
            for (int i = 0; i < 10; ++i)
                client.SendMassageHttpQuiet(refused, "{}");
        });
    for (auto &thread : threads)
        thread.join();
    // 8 threads with 10 refused posts each make 80. No post succeeds, so nothing resets the count,
    // and a lower number would mean lost increments.
    EXPECT_EQ(client.HttpFailCount(), 80);
}
