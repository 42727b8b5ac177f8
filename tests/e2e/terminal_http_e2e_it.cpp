// The terminal HTTP server of the real HznCtrl over loopback with libcurl: every path's signed
// reply (the sign recomputed here from the returned members with Python's flattening rules),
// the code classification, gate passages booked with the cloud stand-in, mobile payments and
// their polls, the shop keys for registered terminals only, and bad input that leaves the
// server serving; the busy reply while more than 50 checks wait for the cloud.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "devsim/wifi_device.h"
#include "e2e_rig.h"
#include "storage/db_query.h"

namespace {

using namespace e2etest;

// Shared by both sides: extraInstallation writes it into the centre's settings and signOk appends
// it to the text it hashes, so the two must take it from here.
constexpr const char *REPLY_KEY = "E2eTerminalReplyKey0123456789abc";
constexpr const char *GATE = "1A2B3C05"; // R005, entry gate
// The id of an order that adjustFixture puts in place, the payment code the cases scan and the key
// for findOrder, whose result is dereferenced unchecked: all three must stay the same text.
constexpr const char *PAY_DIGITS = "134567890123456789";

// ok and status are separate: a refusal such as 400 or 413 still has ok true, because libcurl is
// not told to fail on HTTP errors. When no response arrives at all, ok is false and status is 0.
struct HttpAnswer
{
    long status = 0;
    std::string body;
    bool ok = false; // the exchange completed
};

// libcurl may hand over one body in several pieces, so each call appends. The return value must
// equal the bytes offered; anything less makes libcurl abort the transfer.
size_t collect(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// Each call has its own easy handle and writes only to its own answer, so the busy case can run
// many at once. The first call comes from waitForServer on the test thread, so libcurl's implicit
// global set-up is done before any parallel use.
HttpAnswer post(uint16_t port, const std::string &path, const std::string &body)
{
    HttpAnswer answer;
    CURL *curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer here, so body must live until the exchange is over; as the
    // caller's argument it does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    // Limits the whole exchange, so a hung server gives ok == false instead of a stuck case. It
    // must stay well above the 4 s for which the busy case freezes the cloud.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    answer.ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // The list is not copied by libcurl either, so it may be freed only after the exchange.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

// Lower-case hex, two digits a byte (0x4E gives "4e"), 32 characters in all; signOk compares it
// exactly, so the case of the letters matters.
std::string md5(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i)
        out += std::string{hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

// A text value as the centre's writer writes it: quote, backslash and "/" escaped, control
// characters as they are.
std::string writerForm(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // "a/b" becomes "a\/b". The JSON library's own dump() cannot stand in for this: it leaves
        // "/" alone and escapes control characters, and the sign would differ.
        if (c == '"' || c == '\\' || c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

// The reply sign recomputed from the returned members: name=value pairs in case-insensitive
// name order (texts in the writer's form, numbers as written), "&key=", non-ASCII characters
// hashed as "?".
bool signOk(const nlohmann::json &reply)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // The sign cannot cover itself, so it is left out. Empty texts stay in, as "name=", and
    // numbers go in without quotes, as in "return_code=200".
    for (auto it = reply.begin(); it != reply.end(); ++it)
        if (it.key() != "sign")
            pairs.emplace_back(it.key(), it->is_string() ? writerForm(it->get<std::string>()) : it->dump());
    // The library iterates members in byte order, where "Z" comes before "a", so they need sorting
    // again. Folding to lower case rather than upper matters for "_": it sorts before the
    // lower-case letters but after the upper-case ones, so "a_b" comes before "aab" here.
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
        std::string x = a.first, y = b.first;
        for (auto *s : {&x, &y})
            for (char &c : *s)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return x < y;
    });
    std::string flat;
    for (const auto &[name, value] : pairs)
        flat += (flat.empty() ? "" : "&") + name + "=" + value;
    // The key goes in after the sort, at the end, whatever the member names are.
    flat += std::string("&key=") + REPLY_KEY;
    std::string hashed;
    for (size_t i = 0; i < flat.size();) {
        const auto b = static_cast<unsigned char>(flat[i]);
        if (b < 0x80) {
            hashed += flat[i++];
        } else {
            hashed += '?';
            i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        }
    }
    // contains() has to come first: reply is const, and operator[] on a const object with a
    // missing name is undefined behaviour.
    return reply.contains("sign") && reply["sign"] == md5(hashed);
}

// For the paths whose JSON comes back URL-encoded (getkey and posprint); the sign is checked on
// the decoded members. A "%" with fewer than two characters after it is copied as it is, while one
// followed by text that is no number, such as "%zz", makes std::stoi throw.
std::string urlDecode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size() + 0) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step then passes the "%".
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

// The form in which the cases send tickets and payment codes as Cardid: "13" becomes "3133", so 18
// digits become 36 characters.
std::string hexOfText(const std::string &text)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type is needed: where char is signed, a byte above 0x7F would give a negative
    // index into the digit table.
    for (unsigned char c : text)
        out += std::string{hex[c >> 4], hex[c & 15]};
    return out;
}

class TerminalHttpE2E : public CentreTest
{
protected:
    std::string extraInstallation() override
    {
        // Choosing the port here is a side effect the whole suite depends on: every request goes
        // to m_httpPort, so it must be the number written into the settings below.
        m_httpPort = freeLoopbackPorts(1).at(0);
        // The client id in PosClients has to equal the one the POS case connects with.
        return "\n[TerminalHttp]\nAddress=127.0.0.1\nPort=" + std::to_string(m_httpPort) +
               "\nAllowFrom=127.0.0.0/8\nReplyKey=" + REPLY_KEY + "\n\n[MessagingBroker]\nPosClients=pos-e2e\n";
    }

    void adjustFixture(cloudsim::Fixture &fixture) override
    {
        // One order for each outcome of a scan: query result 0 with status "0" is pending (401), 0
        // with "1" is paid at once (200), and 2 is a failed payment (400).
        for (const auto &[id, s, status] : {std::tuple{PAY_DIGITS, 0, "0"}, std::tuple{"999567890123456789", 0, "1"},
                                            std::tuple{"259567890123456789", 2, "0"}}) {
            // This suite's orders replace the shared fixture's orders of the same number.
            std::erase_if(fixture.orders,
                          [id = std::string(id)](const cloudsim::SimOrder &o) { return o.orderId == id; });
            cloudsim::SimOrder order;
            order.orderId = id;
            order.payQueryS = s;
            order.payStatus = status;
            order.orderPayStatus = 0; // the order-status poll: not paid yet
            fixture.orders.push_back(order);
        }
        // The ticket of the gate and busy cases, which send its number through hexOfText.
        cloudsim::SimMember ticket;
        ticket.memberId = 21;
        ticket.cardNo = "31000000000001";
        ticket.coin = 50;
        fixture.members.push_back(ticket);
    }

    // Waits for the server (step 50 starts it) and answers the first heartbeat.
    void waitForServer()
    {
        const auto deadline = Clock::now() + START_TIMEOUT;
        // Ends early when the centre has died, rather than waiting out the whole start time.
        while (Clock::now() < deadline && m_centre.running()) {
            // Any completed exchange counts, whatever its status: the question is only whether the
            // server answers.
            if (post(m_httpPort, "/face/v1/heart_beat", std::string(R"({"device_id":")") + GATE + "\"}").ok)
                return;
            std::this_thread::sleep_for(200ms);
        }
        // FAIL() leaves only this function, so the cases wrap the call in ASSERT_NO_FATAL_FAILURE;
        // without that they would go on against a server that is not there.
        FAIL() << "the terminal HTTP server did not answer";
    }

    // expectStatus is the HTTP status, not the return_code in the body: a refused card is still
    // HTTP 200 with return_code 400, and its reply is signed like any other.
    nlohmann::json call(const std::string &path, const nlohmann::json &body, long expectStatus = 200)
    {
        const HttpAnswer a = post(m_httpPort, path, body.dump());
        EXPECT_TRUE(a.ok) << path;
        EXPECT_EQ(a.status, expectStatus) << path << " " << a.body;
        // With exceptions off, a body that is not JSON gives a discarded value, so the check below
        // fails and shows the body instead of the parser throwing.
        const auto reply = nlohmann::json::parse(a.body, nullptr, false);
        EXPECT_TRUE(reply.is_object()) << a.body;
        if (reply.is_object()) {
            EXPECT_TRUE(signOk(reply)) << path << " " << a.body;
        }
        return reply;
    }

    nlohmann::json check(const std::string &cardId)
    {
        return call("/face/v1/cardticket_check", {{"device_id", GATE}, {"Cardid", cardId}});
    }

    uint16_t m_httpPort = 0;
};

TEST_F(TerminalHttpE2E, HeartbeatGoodsListAndFixedPathsAnswerSigned)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    nlohmann::json r = call("/face/v1/heart_beat", {{"device_id", GATE}});
    EXPECT_EQ(r["return_code"], 200);
    EXPECT_EQ(r["result_code"], 101);
    EXPECT_EQ(r["device_status"], "online");
    EXPECT_NE(r["device_name"].get<std::string>().find("淘气堡入口闸机 ID=1A2B3C05"), std::string::npos);
    EXPECT_EQ(r["line21text"], "单价(币)");
    EXPECT_TRUE(r.contains("timestamp"));

    // A well-formed id that the shop does not know is answered with a signed reply under HTTP 200;
    // only the codes inside tell the refusal.
    r = call("/face/v1/heart_beat", {{"device_id", "0BADBEEF"}});
    EXPECT_EQ(r["result_code"], 103);
    EXPECT_EQ(r["return_msg"], "device not found");
    EXPECT_EQ(r["device_status"], "unfound");

    r = call("/face/v1/get_goodslist", {{"device_id", GATE}});
    EXPECT_EQ(r["result_code"], 150);
    // Three goods, but the reply has members for at least six: the unused ones are present as
    // empty texts and are part of the signed text.
    EXPECT_EQ(r["goods_num"], 3);
    EXPECT_EQ(r["goods_no_1"], "201");
    EXPECT_EQ(r["goods_name_4"], "");
    EXPECT_EQ(r["goods_coin_6"], "");

    r = call("/face/v1/goods_sale", nlohmann::json::object());
    EXPECT_EQ(r["return_code"], 400);
    EXPECT_EQ(r["return_msg"], "尚没处理此类别请求!");

    r = call("/face/v1/cardticket_getinfo", {{"device_id", GATE}, {"Cardid", "1000000001"}});
    EXPECT_EQ(r["return_msg"], "success");
    EXPECT_EQ(r["ticket_type"], "卡类别");
    // The same request as before, now refused: the first call changed the centre's state, so the
    // order of these two matters.
    r = call("/face/v1/cardticket_getinfo", {{"device_id", GATE}, {"Cardid", "1000000001"}});
    EXPECT_EQ(r["return_msg"], "fail");
    EXPECT_EQ(r["allow_regface"], 0);

    r = call("/face/v1/face_register", {{"device_id", GATE}, {"Cardid", "1000000001"}});
    EXPECT_EQ(r["result_code"], 200);
}

TEST_F(TerminalHttpE2E, CodeClassificationRefusesBadCodesWithoutBooking)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    // Compared again after all rows: an unchanged count shows that the centre refused the codes
    // itself, without asking the cloud.
    const size_t before = m_cloud->requestCount();
    const struct
    {
        const char *cardId;
        const char *message;
    } rows[] = {
        {"ABCDEFGHIJ", "卡号不正确! ABCDEFGHIJ"},
        {"12345", "卡号票号不正确! 12345"},
        {"99999999999999", "票号不正确! 99999999999999"},
        {"20000000020000", "卡二维码不正确"}, // a member QR code whose check digits are wrong
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.cardId);
        const nlohmann::json r = check(row.cardId);
        EXPECT_EQ(r["return_code"], 400);
        EXPECT_EQ(r["result_code"], 400);
        // rfind from position 0 is a prefix test, so the centre may add text after the expected
        // message.
        EXPECT_EQ(r["return_msg"].get<std::string>().rfind(row.message, 0), 0u) << r.dump();
    }
    EXPECT_EQ(m_cloud->requestCount(), before);
}

TEST_F(TerminalHttpE2E, GatePassageBooksMemberCardAndTicketAndRefusesUnknownCards)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    nlohmann::json r = call("/face/v1/face_confirm", {{"device_id", GATE}, {"user_id", "1000000001"}});
    EXPECT_EQ(r["return_code"], 200) << r.dump();
    EXPECT_EQ(r["result_code"], 1); // FaceVer of a device that is not kind 3
    EXPECT_EQ(r["line2title"], "代币：");
    // Exactly one booking so far. The count has to be taken here, before the ticket below passes
    // the same gate.
    EXPECT_EQ(requestsOf("dev_interface", "gate_in").size(), 1u);

    r = check(hexOfText("31000000000001"));
    EXPECT_EQ(r["return_code"], 200) << r.dump();
    EXPECT_EQ(r["result_code"], 150);

    r = call("/face/v1/face_confirm", {{"device_id", GATE}, {"user_id", "1999999999"}});
    EXPECT_EQ(r["return_code"], 400) << r.dump();
    EXPECT_EQ(r["result_code"], 2);
    EXPECT_EQ(r["line21text"], "");
}

TEST_F(TerminalHttpE2E, MobilePaymentPendingPaidFailedAndPolled)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    nlohmann::json r = check(hexOfText(PAY_DIGITS));
    // 401 means the payment is still open: the terminal is expected to poll.
    EXPECT_EQ(r["return_code"], 401) << r.dump();
    EXPECT_EQ(r["return_msg"].get<std::string>().rfind("等待 微信支付 ... ", 0), 0u);

    // Still pending within 60 s; paid once the cloud says so.
    r = call("/face/v1/check_pay_status", {{"device_id", GATE}});
    EXPECT_EQ(r["return_code"], 401) << r.dump();
    m_cloud->withFixture([](cloudsim::Fixture &f) { f.findOrder(PAY_DIGITS)->orderPayStatus = 1; });
    // The other way to poll: the literal text "check_pay_status" sent as the card id asks after
    // the gate's open payment.
    r = check("check_pay_status");
    EXPECT_EQ(r["return_code"], 200) << r.dump();
    EXPECT_EQ(r["line24text"], "30");

    r = check(hexOfText("999567890123456789"));
    EXPECT_EQ(r["return_code"], 200) << r.dump();
    EXPECT_EQ(r["return_msg"], "支付已完成!");
    EXPECT_EQ(r["line1title"], "支付已完成!");

    r = check(hexOfText("259567890123456789"));
    EXPECT_EQ(r["return_code"], 400) << r.dump();
    EXPECT_EQ(r["return_msg"], "支付失败!");
}

TEST_F(TerminalHttpE2E, PaymentPendingPastSixtySecondsIsCancelledAndStaysCancelled)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    EXPECT_EQ(check(hexOfText(PAY_DIGITS))["return_code"], 401);
    // One second past the limit of 60 s; a wait below it would find the payment still pending.
    std::this_thread::sleep_for(61s);
    nlohmann::json r = call("/face/v1/check_pay_status", {{"device_id", GATE}});
    EXPECT_EQ(r["return_msg"], "支付已经取消!") << r.dump();
    // The cloud now reports the order paid: the cancelled payment does not flip.
    m_cloud->withFixture([](cloudsim::Fixture &f) { f.findOrder(PAY_DIGITS)->orderPayStatus = 1; });
    r = call("/face/v1/check_pay_status", {{"device_id", GATE}});
    EXPECT_EQ(r["return_msg"], "支付已经取消!") << r.dump();
}

TEST_F(TerminalHttpE2E, ShopKeysOnlyForARegisteredTerminal)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    // Sent with post, not call, because this path's body must be URL-decoded before it can be
    // parsed.
    HttpAnswer a = post(m_httpPort, "/shopconfig/getkey", R"({"device_id":"0BADBEEF"})");
    nlohmann::json r = nlohmann::json::parse(urlDecode(a.body), nullptr, false);
    EXPECT_EQ(r["return_code"], 400) << a.body;
    EXPECT_FALSE(r.contains("card_read_key"));

    // waitForServer's heartbeat registered the gate at 127.0.0.1.
    a = post(m_httpPort, "/shopconfig/getkey", std::string(R"({"device_id":")") + GATE + "\"}");
    r = nlohmann::json::parse(urlDecode(a.body), nullptr, false);
    ASSERT_TRUE(r.is_object()) << a.body;
    EXPECT_EQ(r["return_code"], 200);
    EXPECT_EQ(r["card_init_key"], "FFFFFFFFFFFF");
    EXPECT_EQ(r["customer_no"].get<std::string>().size(), 8u);
    EXPECT_TRUE(signOk(r));
    // The reply holds the keys: it never reaches the log.
    EXPECT_EQ(readFile(outputFile()).find(r["card_read_key"].get<std::string>() + "\""), std::string::npos);
}

TEST_F(TerminalHttpE2E, BadInputGetsAClearAnswerAndTheServerKeepsServing)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    const size_t before = m_cloud->requestCount();
    HttpAnswer a = post(m_httpPort, "/face/v1/cardticket_check", "not json");
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.body.find("bad request"), std::string::npos);
    // An id that is not hexadecimal is a bad request at HTTP level, unlike the well-formed but
    // unknown 0BADBEEF, which gets HTTP 200 and a signed refusal.
    a = post(m_httpPort, "/face/v1/heart_beat", R"({"device_id":"XYZ"})");
    EXPECT_EQ(a.status, 400);
    a = post(m_httpPort, "/no/such/path", "{}");
    EXPECT_EQ(a.status, 404);
    EXPECT_TRUE(a.body.empty());
    // The size decides here: 413, not the 400 that malformed JSON of a normal length gets.
    a = post(m_httpPort, "/face/v1/heart_beat", std::string(200000, '{'));
    EXPECT_EQ(a.status, 413);

    // A request for a device that is not in the table touches nothing and books nothing.
    nlohmann::json r = call("/face/v1/cardticket_check", {{"device_id", "0BADBEEF"}, {"Cardid", "CC12345678"}});
    EXPECT_EQ(r["return_code"], 400);
    EXPECT_EQ(r["return_msg"], "device not found");
    r = call("/face/v1/cardticket_check", {{"device_id", "0BADBEEF"}, {"Cardid", hexOfText(PAY_DIGITS)}});
    EXPECT_EQ(r["return_msg"], "device not found");
    EXPECT_EQ(m_cloud->requestCount(), before);

    // A client that sends one byte a second is dropped; the others are served meanwhile.
    TcpClient slow;
    ASSERT_TRUE(slow.connectTo(m_httpPort));
    // The blank line that ends the headers is missing, so the request is never complete. Its 44
    // bytes, at one a second, give the server about 44 s to drop the connection.
    const std::string request = "POST /face/v1/heart_beat HTTP/1.1\r\nHost: x\r\n";
    bool dropped = false;
    for (size_t i = 0; i < request.size() && !dropped; ++i) {
        // A send can still succeed just after the server has closed, so the drop may show only one
        // byte later.
        dropped = !slow.sendAll(request.substr(i, 1));
        EXPECT_TRUE(post(m_httpPort, "/face/v1/heart_beat", std::string(R"({"device_id":")") + GATE + "\"}").ok);
        std::this_thread::sleep_for(1s);
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(call("/face/v1/heart_beat", {{"device_id", GATE}})["result_code"], 101);
}

TEST_F(TerminalHttpE2E, TicketPrintCheckReadsTheStoredProcedure)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    // Clears what an aborted earlier run may have left, so the check below finds one row only.
    storage::DbQuery(*m_admin).exec("DELETE FROM web_ticket WHERE ticket_code = 'TP-E2E-1'");
    // Valid from a day before to a day after the database's own clock, so the ticket is in date
    // whenever the case runs.
    storage::DbQuery(*m_admin).exec(
        "INSERT INTO web_ticket (org_id, ticket_code, ticket_name, user_name, valid_from, valid_to) "
        "VALUES (1001, 'TP-E2E-1', '亲子票', '', NOW() - INTERVAL 1 DAY, NOW() + INTERVAL 1 DAY)");
    HttpAnswer a = post(m_httpPort, "/checkticket/posprint", R"({"ticket_code":"TP-E2E-1","check_way":"scan"})");
    nlohmann::json r = nlohmann::json::parse(urlDecode(a.body), nullptr, false);
    ASSERT_TRUE(r.is_object()) << a.body;
    EXPECT_EQ(r["return_code"], 200);
    EXPECT_EQ(r["Line1Text"], "零售");
    EXPECT_EQ(r["Line2Text"], "亲子票");
    EXPECT_TRUE(signOk(r));
    a = post(m_httpPort, "/checkticket/posprint", R"({"ticket_code":"NONE","check_way":"scan"})");
    r = nlohmann::json::parse(urlDecode(a.body), nullptr, false);
    EXPECT_EQ(r["return_code"], 400);
}

// POS messages over the built-in broker: "20" uploads the web_order row and its payment,
// "21" reports the order done; the stand-in checks each digest over the bytes received.
TEST_F(TerminalHttpE2E, PosMemberMessagesCreatePayAndReportOrders)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    storage::DbQuery(*m_admin).exec("DELETE FROM web_order WHERE order_no = 'POS-E2E-1'");
    storage::DbQuery(*m_admin).exec(
        "INSERT INTO web_order (order_no, order_status, goods_lists, order_amount, shop_id) "
        "VALUES ('POS-E2E-1', '1', '可乐 x2', 12.5, 'uuid-e2e')");
    devsim::WifiDeviceOptions options;
    options.port = m_mqttPort;
    options.clientId = "pos-e2e";
    std::unique_ptr<devsim::WifiDevice> pos;
    // pos stays set only after a successful connect and is reset on each failure, so testing the
    // pointer afterwards tests the connection.
    for (const auto until = Clock::now() + START_TIMEOUT; Clock::now() < until;) {
        pos = std::make_unique<devsim::WifiDevice>(devsim::DeviceIdentity{0xFFFF0001}, options);
        if (pos->connect(2s))
            break;
        pos.reset();
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(pos) << "the broker never took the POS in";
    ASSERT_EQ(pos->subscribe("POS/#", 5s), 1);
    std::optional<devsim::MqttDelivery> answer;
    // A "?" published before the centre's own client listens gets no answer, so it is repeated, up
    // to ten times with 3 s each. Only after an answer are the member messages below sure to find
    // a listener.
    for (int attempt = 0; attempt < 10 && !answer; ++attempt) {
        ASSERT_TRUE(pos->publish("SVR/CTRLSET/P1", "?"));
        answer = pos->nextDelivery(3s);
    }
    ASSERT_TRUE(answer) << "the centre's client never answered";

    // Returns a copy of the first recorded request with this path, or nothing after REPLY_TIMEOUT.
    // Requests recorded before the call match too, so the record must be cleared before waiting
    // for a new one.
    const auto waitFor = [this](const std::string &path) -> std::optional<cloudsim::RecordedRequest> {
        const auto until = Clock::now() + REPLY_TIMEOUT;
        while (Clock::now() < until) {
            for (const auto &r : m_cloud->requests())
                if (r.path == path)
                    return r;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    };
    // The third field is the order number and the fourth the payment code, which must come out as
    // auth_code in the payment request.
    ASSERT_TRUE(pos->publish("SVR/MEMBER/P1", "web_order;20;POS-E2E-1;134567890123456789;"));
    const auto created = waitFor("/createposorder");
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->signatureOk) << created->body;
    EXPECT_NE(created->bodyText.find(R"("goods_lists":"可乐 x2")"), std::string::npos) << created->bodyText;
    EXPECT_NE(created->bodyText.find(R"("order_no":"POS-E2E-1")"), std::string::npos);
    const auto paid = waitFor("/payposorder");
    ASSERT_TRUE(paid);
    EXPECT_TRUE(paid->signatureOk) << paid->body;
    EXPECT_NE(paid->bodyText.find(R"("auth_code":"134567890123456789")"), std::string::npos);

    // An order without a web_order row is neither created nor paid.
    m_cloud->clearRequests();
    ASSERT_TRUE(pos->publish("SVR/MEMBER/P1", "web_order;20;POS-NONE;134567890123456789;"));
    // Doubles as a marker: it follows the message for the unknown order on the same connection, so
    // once its status report arrives the earlier message has had its turn. This relies on the
    // centre handling messages in order.
    ASSERT_TRUE(pos->publish("SVR/MEMBER/P1", "x;21;POS-E2E-1;1A2B3C05;"));
    const auto status = waitFor("/updateorderstatus");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signatureOk) << status->body;
    EXPECT_NE(status->bodyText.find(R"("order_no":"POS-E2E-1","order_status":"3")"), std::string::npos);
    for (const auto &r : m_cloud->requests())
        EXPECT_TRUE(r.path != "/createposorder" && r.path != "/payposorder") << r.body;
    storage::DbQuery(*m_admin).exec("DELETE FROM web_order WHERE order_no = 'POS-E2E-1'");
}

} // namespace

// More than 50 card checks waiting for the cloud: the next check gets the busy reply while
// heartbeats are still answered (the waiting bookings hold no lock on the tables), and
// every waiting check is answered once the cloud answers.
TEST_F(TerminalHttpE2E, BusyReplyBeyondFiftyChecksInFlightWhileHeartbeatsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(waitForServer());
    // The smallest number above the limit of 50: all 51 are let through to the cloud, and the
    // check after them is refused.
    constexpr int IN_FLIGHT = 51;
    const std::string ticket = hexOfText("31000000000001");
    m_cloud->freeze(4s); // below the centre's 5 s read time-out
    std::vector<std::future<HttpAnswer>> checks;
    for (int i = 0; i < IN_FLIGHT; ++i)
        checks.push_back(std::async(std::launch::async, [this, ticket] {
            return post(m_httpPort, "/face/v1/cardticket_check",
                        nlohmann::json({{"device_id", GATE}, {"Cardid", ticket}}).dump());
        }));
    // Shorter than the 4 s freeze, so the checks below still run while the cloud holds its
    // answers.
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline && m_cloud->heldAnswers() < static_cast<size_t>(IN_FLIGHT))
        std::this_thread::sleep_for(5ms);
    // Must hold before going on: with fewer checks waiting, the next one would be held as well
    // instead of getting the busy reply.
    ASSERT_EQ(m_cloud->heldAnswers(), static_cast<size_t>(IN_FLIGHT));

    const auto beatStart = Clock::now();
    nlohmann::json r = call("/face/v1/heart_beat", {{"device_id", GATE}});
    EXPECT_EQ(r["result_code"], 101);
    EXPECT_LT(Clock::now() - beatStart, 1s);
    r = check(ticket);
    EXPECT_EQ(r["return_code"], 400);
    // The message ends with the number of checks waiting, which does not include the refused one.
    EXPECT_EQ(r["return_msg"], "系统繁忙, 请稍后再试! " + std::to_string(IN_FLIGHT)) << r.dump();

    m_cloud->thaw();
    for (auto &f : checks) {
        const HttpAnswer a = f.get();
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.status, 200);
        const auto reply = nlohmann::json::parse(a.body, nullptr, false);
        // Only a signed answer is required here, not a successful booking, since all 51 checks use
        // the same ticket.
        EXPECT_TRUE(reply.is_object() && signOk(reply)) << a.body;
    }
    // The waiting checks have been answered and no longer count, so the same ticket gets past the
    // busy limit again.
    r = check(ticket);
    EXPECT_NE(r["return_msg"].get<std::string>().rfind("系统繁忙", 0), 0u) << r.dump();
}
