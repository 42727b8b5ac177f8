// The cloud command link's message handling without a broker: signature check, the pushes
// and their replies, payment notices and member updates.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "core/base64.h"
#include "core/json_compact_writer.h"
#include "core/request_sign.h"
#include "core/shared_tables.h"
#include "lang/codepage.h"
#include "messaging/cloud_command_link.h"
#include "support/test_support.h"

namespace {

// Used both as the shop's SignKey and as the default key of envelope(), so an envelope built
// without a key argument passes the signature check.
const char *KEY = "0123456789abcdef0123456789abcdef";

// Builds a message as the cloud sends it. The order counts: the inner JSON is turned into GBK,
// then into Base64, and the signature is made over that Base64 text, so d has to be final before k
// is computed.
std::string envelope(const std::string &command, const std::string &innerUtf8, const std::string &key = KEY, int s = 0)
{
    const std::string d = core::Base64Encode(lang::utf8ToGbk(innerUtf8));
    core::Json e = core::Json::object();
    core::jsonSet(e, "c", command);
    core::jsonSet(e, "d", d);
    core::jsonSet(e, "k", core::SignCloudRequestKey(d, key));
    core::jsonSet(e, "s", s);
    return core::writeCompactJson(e);
}

struct LinkRig
{
    core::SharedTables tables;
    testsupport::TempDir dir;
    // One entry per statement: the SQL text and its parameters as text, in placeholder order.
    std::vector<std::pair<std::string, std::vector<std::string>>> sql;
    std::vector<std::string> devCtrl;
    // Declared last, so it is built after the tables, the directory and the recording vectors its
    // hooks write to, and is destroyed before them.
    messaging::CloudCommandLink link;

    LinkRig() : link(tables, dir.path(), hooks())
    {
        tables.ShopConfigTable[0].SignKey = KEY;
        tables.ShopConfigTable[0].MqReply0 = "REPLY0";
        // Puts index 1001, the machine filled in below, just under the device count. Its Id 501 is
        // the reader id used in the result reports.
        tables.DeviceCount = 1002;
        tables.MachTable[1001].Id = 501;
        tables.MachTable[1001].ReaderNo = "R1";
    }
    // No runAside hook is set, so a result post is made within the call itself, and the test of
    // result 3 can look at devCtrl straight afterwards.
    messaging::CloudLinkHooks hooks()
    {
        messaging::CloudLinkHooks h;
        h.execSql = [this](const std::string &text, const std::vector<storage::DbValue> &params) {
            std::vector<std::string> values;
            for (const auto &p : params)
                values.push_back(p.toText());
            sql.emplace_back(text, values);
            return true;
        };
        h.devCtrlRequest = [this](const std::string &command, const std::string &inner) {
            devCtrl.push_back(command + " " + inner);
            // Stands for a post the cloud accepted; AsideRig also has an answer for a failed one.
            return std::string("{\"s\":0}");
        };
        return h;
    }
};

} // namespace

TEST(CloudCommandLink, CarriesOutOnlyEnvelopesSignedWithTheShopKey)
{
    auto rigHolder = std::make_unique<LinkRig>(); // the tables are large
    LinkRig &rig = *rigHolder;
    const std::string inner = "{\"member_id\":9,\"member_type\":\"金卡\"}";
    // The same command and content as the accepted envelope below; just the key differs, so an
    // empty sql shows the signature check at work.
    rig.link.HandleCloudStompMsg("Q", envelope("DevCtrlUpdMember", inner, "ffffffffffffffffffffffffffffffff"));
    EXPECT_TRUE(rig.sql.empty());
    rig.link.HandleCloudStompMsg("Q", envelope("DevCtrlUpdMember", inner, KEY, 1)); // s 1: ignored
    EXPECT_TRUE(rig.sql.empty());
    rig.link.HandleCloudStompMsg("Q", envelope("devctrlupdmember", inner)); // any letter case
    ASSERT_EQ(rig.sql.size(), 1u);
    // Only the columns the message carries; the GBK text arrives as UTF-8.
    EXPECT_EQ(rig.sql[0].first, "update com2_member set upd_time=now(), member_type=? where member_id=?");
    // In the order of the placeholders, member_type then member_id; the JSON number 9 shows as "9"
    // because the hook records parameters as text.
    EXPECT_EQ(rig.sql[0].second, (std::vector<std::string>{"金卡", "9"}));
}

TEST(CloudCommandLink, PlainTextsAndTableRequests)
{
    auto rigHolder = std::make_unique<LinkRig>(); // the tables are large
    LinkRig &rig = *rigHolder;
    // This and the next message are bare words, not JSON envelopes, and carry no signature.
    rig.link.HandleCloudStompMsg("LINK_0001", "LINK");
    rig.link.HandleCloudStompMsg("Q", "TEST_Subs");
    EXPECT_EQ(rig.link.LinkMissCount(), 0);
    rig.link.HandleCloudStompMsg("Q", envelope("DevCtrlGetTable", "{}"));
    EXPECT_EQ(rig.link.DevRefreshByMQ, 1);
}

TEST(CloudCommandLink, PaymentNoticesSetThePaymentState)
{
    struct Row
    {
        int status;
        uint8_t pending;
        uint8_t known;
    };
    // Status 0 sets pending, 1 sets known and clears pending, 2 clears both. Both flags start at
    // 7, a value none of these writes, so the last row shows that status 3 leaves them untouched.
    for (const Row row : {Row{0, 1, 0}, Row{1, 0, 1}, Row{2, 0, 0}, Row{3, 7, 7}}) {
        SCOPED_TRACE(row.status);
        auto rigHolder = std::make_unique<LinkRig>(); // the tables are large
        LinkRig &rig = *rigHolder;
        // The notice names no machine; it is found by its order_sn, which has to equal this
        // OrderCode.
        rig.tables.MachTable[1001].OrderCode = "SN1";
        rig.tables.MachTable[1001].PayPending = 7;
        rig.tables.MachTable[1001].PayStatusKnown = 7;
        rig.link.HandleCloudStompMsg("Q", envelope("DevCtrlOrderNotify", "{\"order_sn\":\"SN1\",\"pay_status\":" +
                                                                             std::to_string(row.status) + "}"));
        EXPECT_EQ(rig.tables.MachTable[1001].PayPending, row.pending);
        EXPECT_EQ(rig.tables.MachTable[1001].PayStatusKnown, row.known);
    }
}

TEST(CloudCommandLink, RepliesCarryTheGivenMembersAndResultThreeGoesToTheApi)
{
    // The first argument picks the form: 0 gives order_sn with web_order, 1 gives trans_id with
    // open_order. The order number must stay a quoted string: 20261219120000123456 is above
    // 18446744073709551615, the largest unsigned 64-bit value.
    EXPECT_EQ(messaging::CloudCommandLink::replyInnerJson(0, 7, 501, 3, "20261219120000123456", 2, 1000),
              "{\"datime\":1000,\"goods_id\":3,\"order_sn\":\"20261219120000123456\",\"org_id\":7,\"reader_id\":501,"
              "\"result\":2,\"trans_sort\":\"web_order\"}");
    EXPECT_EQ(messaging::CloudCommandLink::replyInnerJson(1, 7, 501, 3, "88", 4, 1000),
              "{\"datime\":1000,\"goods_id\":3,\"org_id\":7,\"reader_id\":501,\"result\":4,\"trans_id\":\"88\","
              "\"trans_sort\":\"open_order\"}");
    // The request to the API differs from the queued reply: its names begin with v_, and the
    // number goes out as both v_order_sn and v_trans_id.
    EXPECT_EQ(messaging::CloudCommandLink::resultRequestJson(1, 7, 501, 3, "88", 3, 1000),
              "{\"v_datime\":1000,\"v_goods_id\":3,\"v_order_sn\":\"88\",\"v_org_id\":7,\"v_reader_id\":501,"
              "\"v_result\":3,\"v_trans_id\":\"88\",\"v_trans_sort\":\"open_order\"}");
    auto rigHolder = std::make_unique<LinkRig>(); // the tables are large
    LinkRig &rig = *rigHolder;
    rig.link.ReportDevCtrlResult(0, 7, 1, 501, 3, "", "123", 3);
    ASSERT_EQ(rig.devCtrl.size(), 1u);
    // rfind with position 0 looks at the start of the text only, so this is a "starts with" check;
    // the rest holds the current time and isn't compared.
    EXPECT_EQ(rig.devCtrl[0].rfind("DevCtrlHandle {", 0), 0u);
    rig.link.ReportDevCtrlResult(0, 7, 1, 0, 3, "", "123", 3); // reader id 0: nothing
    EXPECT_EQ(rig.devCtrl.size(), 1u);
}

namespace {

// The result posts handed aside, run when the test says.
struct AsideRig
{
    core::SharedTables tables;
    testsupport::TempDir dir;
    std::vector<std::string> posted;
    // Read when a post runs, not when the result is reported, so a test can let one post succeed
    // and the next fail.
    bool failPosts = false;
    // Work and completion of each post, in the order the link handed them over.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> aside;
    std::unique_ptr<messaging::CloudCommandLink> link;

    AsideRig()
    {
        tables.ShopConfigTable[0].SignKey = KEY;
        tables.ShopConfigTable[0].MqReply0 = "REPLY0";
        messaging::CloudLinkHooks h;
        h.devCtrlRequest = [this](const std::string &, const std::string &inner) {
            posted.push_back(inner);
            // The failure text is not JSON; the link takes it as a failed post and queues the
            // result instead.
            return failPosts ? std::string("--SendMassageHttp Error=refused") : std::string("{\"s\":0}");
        };
        h.runAside = [this](std::function<void()> work, std::function<void()> done) {
            aside.emplace_back(std::move(work), std::move(done));
        };
        link = std::make_unique<messaging::CloudCommandLink>(tables, dir.path(), h);
        // Set before the link is created. Nothing accepts connections on this port, so queued
        // replies stay with the link and end up in the spool.
        link->setPort(testsupport::refusedPort());
        link->CreateCloudStomp("127.0.0.1", "user", "", "password");
    }
    // Plays the pool's part on the test thread: first the post, then its completion, which is
    // where the link acts on the outcome.
    void runAside(size_t i)
    {
        aside.at(i).first();
        aside.at(i).second();
    }
    // The replies the link had queued, from its spool (written when it stops).
    std::vector<std::string> spooledResults()
    {
        // This ends the link for the rest of the test, so results reported later are not part of
        // the picture. The file is read after it, as the replies are written on stopping.
        link->StopCloudLink();
        std::vector<std::string> results;
        std::ifstream in(dir.path() / "StompBufs" / "SEND_127.0.0.1.buf");
        std::string line;
        while (std::getline(in, line)) {
            // The marker is 5 characters long, so the value starts at at + 5 and runs to the next
            // quote, which Base64 never contains. For "d":"QUJD" at position 0 it starts at 5, the
            // quote is at 9, and the length is 9 - 5 - 0 = 4.
            const size_t at = line.find("\"d\":\"");
            if (at == std::string::npos)
                continue;
            const std::string d = line.substr(at + 5, line.find('"', at + 5) - at - 5);
            // Undoes the packing in reverse order: Base64, then GBK to UTF-8, then JSON.
            const std::optional<core::Json> inner = core::parseJson(lang::gbkToUtf8(core::Base64Decode(d)));
            if (inner)
                results.push_back(core::jsonValueText(*core::jsonGet(*inner, "order_sn")) + "=" +
                                  core::jsonValueText(*core::jsonGet(*inner, "result")));
        }
        return results;
    }
};

} // namespace

TEST(CloudCommandLink, ResultThreeIsPostedAsideAndQueuedOnlyWhenThePostFails)
{
    auto rig = std::make_unique<AsideRig>();
    rig->link->ReportDevCtrlResult(0, 7, 1, 501, 3, "", "20261219120000000001", 3);
    rig->link->ReportDevCtrlResult(0, 7, 1, 501, 3, "", "20261219120000000002", 3);
    // The caller (the window thread) does not wait for the cloud.
    EXPECT_TRUE(rig->posted.empty());
    ASSERT_EQ(rig->aside.size(), 2u);
    // Both posts count as out until their completion has run, even though neither has started.
    EXPECT_EQ(rig->link->resultPostsOut(), 2u);
    rig->runAside(0);
    rig->failPosts = true;
    rig->runAside(1);
    EXPECT_EQ(rig->posted.size(), 2u);
    EXPECT_EQ(rig->link->resultPostsOut(), 0u);
    // Results other than 3 are queued at once.
    rig->link->ReportDevCtrlResult(0, 7, 1, 501, 3, "", "20261219120000000003", 4);
    // The first result is missing because its post succeeded. The second was queued when its post
    // failed, the third when it was reported, hence this order.
    EXPECT_EQ(rig->spooledResults(), (std::vector<std::string>{"20261219120000000002=3", "20261219120000000003=4"}));
}

TEST(CloudCommandLink, AResultPostNotMadeWhenTheLinkStopsIsQueuedInsteadNeverBoth)
{
    auto rig = std::make_unique<AsideRig>();
    rig->link->ReportDevCtrlResult(0, 7, 1, 501, 3, "", "20261219120000000001", 3);
    ASSERT_EQ(rig->aside.size(), 1u);
    // The stop takes back the post that has not run and queues its result, so the count of posts
    // out drops to 0 although the closures are still held in aside.
    EXPECT_EQ(rig->spooledResults(), (std::vector<std::string>{"20261219120000000001=3"}));
    EXPECT_EQ(rig->link->resultPostsOut(), 0u);
    rig->runAside(0); // the pool gets to it after the stop: no post, nothing queued again
    EXPECT_TRUE(rig->posted.empty());
}

TEST(CloudCommandLink, AResultIsSettledOnlyOnceTheCloudOrTheSpoolHasIt)
{
    auto rig = std::make_unique<AsideRig>();
    int posted = 0, queued = 0, stopped = 0;
    // The last argument is called when the result is settled. Each report has its own counter, so
    // the test can tell which was settled, when, and whether it happened twice.
    rig->link->ReportDevCtrlResult(0, 7, 1, 501, 3, "", "20261219120000000001", 3, [&posted] { ++posted; });
    rig->link->ReportDevCtrlResult(0, 7, 1, 501, 3, "", "20261219120000000002", 4, [&queued] { ++queued; });
    rig->link->ReportDevCtrlResult(0, 7, 1, 501, 3, "", "20261219120000000003", 3, [&stopped] { ++stopped; });
    // A result 4 is in the spool at once; a result 3 only once its post has ended.
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(posted, 0);
    // Entry 0 belongs to the first report. The second has no entry, since a result 4 is never
    // posted, so entry 1 below belongs to the third.
    rig->runAside(0);
    EXPECT_EQ(posted, 1);
    // A post the stop takes back is settled by the stop, and not again by the pool.
    EXPECT_EQ(rig->spooledResults(), (std::vector<std::string>{"20261219120000000002=4", "20261219120000000003=3"}));
    EXPECT_EQ(stopped, 1);
    rig->runAside(1);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(posted, 1);
}

TEST(CloudCommandLink, RestartsKeepOnlyTheStoppedLinksThatMayStillRun)
{
    const uint16_t port = testsupport::refusedPort();
    auto rigHolder = std::make_unique<LinkRig>(); // the tables are large
    LinkRig &rig = *rigHolder;
    rig.link.setPort(port);
    // Were stopped links kept without limit, the count would reach 5 after the last round.
    for (int round = 0; round < 5; ++round) {
        rig.link.CreateCloudStomp("127.0.0.1", "user", "Q", "password");
        rig.link.StopCloudLink();
        // Waiting for the link to end means that what is still kept afterwards is not a link that
        // is merely slow to finish.
        ASSERT_TRUE(rig.link.waitLinkEnded(10000));
        // One is allowed, since the link stopped last may still be held; those of earlier rounds
        // must be gone.
        EXPECT_LE(rig.link.stoppedLinksKept(), 1u);
    }
}
