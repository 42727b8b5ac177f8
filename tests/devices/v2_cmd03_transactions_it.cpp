// Command 3 card plays booked with the cloud stand-in through the data module: the refusal and
// the missing answer shown on the device, and a repeated frame answered from the stored result.
#include "devices/v2_cmd03_transactions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud_shop_util.h"
#include "cloudsim/cloud_sim.h"
#include "core/cloud_http_client.h"
#include "core/log.h"
#include "core/shared_tables.h"
#include "core/startup_params.h"
#include "dispatch_test_util.h"
#include "lang/lang_text.h"
#include "storage/dm_mysql_qy.h"
#include "support/test_support.h"

using namespace devices;
using devicestest::Bytes;
using devicestest::expectedReply;
using devicestest::makeFrame;
using devicestest::makeRecord;

namespace {

constexpr int32_t ORG_ID = 424301;
constexpr int32_t DEV_ID = 424302;
constexpr const char *SIGN_KEY = "SK-cmd03-17";
constexpr const char *ACCESS_TOKEN = "tok-cmd03-17";
constexpr uint32_t GAME_SN = 0x12345678;

// The fixture runs the real booking path: the dispatcher hands a frame to the service, whose
// bookings go through the data module over HTTP to a simulator on this host. Slot 1001 is the
// device the frames address.
class Command3It : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lang::ReaderCodePage = 936;
        // The simulator must be listening before setCloud below builds the address from its port.
        ASSERT_GT(sim.start(), 0);
        devicestest::bindCloudShop(sim, tables->ShopConfigTable[0], ORG_ID, DEV_ID, SIGN_KEY, ACCESS_TOKEN);
        core::resetSlotsForLoad(tables->MachTable, false);
        core::TMachRec &d = tables->MachTable[1001];
        d.ReaderNo = "R1001";
        d.Id = 9101;
        d.Sn = GAME_SN;
        d.DeviceNo = "D1001";
        d.CtrlType = "P";
        d.Lang = 2;
        d.Price1 = 1.0;
        d.AutoCredit = 1;
        d.DfSignalOut = 1;
        d.ShopSlot = 0;
        // The count is one more than the slot index, so that slot 1001 lies within it.
        tables->DeviceCount = 1002;
        dm.setCloud(client, "127.0.0.1:" + std::to_string(sim.port()));
        registerCommand3Handlers(dispatcher, service);
    }
    void TearDown() override { lang::ReaderCodePage = 0; }

    // A card tap (button 0) with the sequence; what went out.
    Bytes tap(uint8_t seq, Bytes &frame)
    {
        frame = makeFrame(GAME_SN, seq, 3, 1);
        // Byte 36 carries the button. Patching it makes the CRC stale, so the stamp has to follow
        // the patch.
        frame[36] = 0;
        devicestest::stampZlibCrc(frame);
        sink.sends.clear();
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        // An empty result stands for no send as well as for more than one, so a comparison with an
        // expected reply fails in both cases.
        return sink.sends.size() == 1 ? sink.sends[0].bytes : Bytes{};
    }

    // Members are built in this order and hold references to earlier ones: the data module to the
    // tables, the bookings to the data module, the service to the bookings. Reordering them would
    // bind references to objects not yet built.
    cloudsim::CloudSim sim{cloudsim::Fixture::fromFile(CLOUDSIM_FIXTURE)};
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    core::CloudHttpClient client;
    storage::TdmMySQLQY dm{*tables, core::InstallSettings()};
    DmCommand3Bookings bookings{dm};
    std::unique_ptr<FrameReplyBuffers> buffers = std::make_unique<FrameReplyBuffers>();
    devicestest::RecordingSink sink;
    FrameSender sender{*buffers, sink};
    DeviceChecks checks{tables->MachTable};
    devicestest::ScriptedCards cards;
    storage::SystemParamGlobals params;
    V2Dispatcher dispatcher{*tables, *buffers, sender, checks, cards, params};
    Command3Service service{*tables, *buffers, sender, checks, params, bookings};
};

} // namespace

TEST_F(Command3It, RefusalAndMissingAnswerAreShownOnTheDevice)
{
    struct Row
    {
        const char *name;
        bool stopCloud;
        std::string reply;
    };
    // The row that stops the cloud has to stay last, because the loop does not start the simulator
    // again.
    const Row rows[] = {
        {"cloud refusal -2", false, "02 D3 E0 B6 EE B2 BB D7 E3"}, // "余额不足"
        {"no cloud answer", true, "64 C4 A9 D6 AA B4 ED CE F3"},   // 100, "末知错误"
    };
    // The reply carries the size of the negative result: -2 from the cloud becomes status byte 02
    // at offset 28, followed by the text.
    sim.onTransSort("in_coin", [](const cloudsim::DevCtrlContext &) {
        return cloudsim::SimReply{0, "", {{"v_return", -2}}};
    });
    uint8_t seq = 0x20;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.stopCloud)
            sim.stop();
        // Both rows tap the same card. Without this the second tap could be refused as too fast,
        // with status 01, before any booking is tried.
        tables->MachTable[1001].LastTransText.clear();
        Bytes frame;
        const Bytes sent = tap(++seq, frame);
        EXPECT_EQ(devicestest::spaced(sent), devicestest::spaced(expectedReply(frame, {{28, row.reply}})));
    }
}

TEST_F(Command3It, RepeatedFrameIsAnsweredFromTheStoredResult)
{
    sim.onTransSort("in_coin", [](const cloudsim::DevCtrlContext &) {
        return cloudsim::SimReply{0, "", {{"v_return", 0}, {"v_coin_qty1", 30}, {"v_coin_qty2", 0}}};
    });
    Bytes frame;
    const Bytes first = tap(0x30, frame);
    // This must stop the test on an empty reply, since byte 28 is read next.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[28], 0);
    const size_t requests = sim.requestCount();
    ASSERT_GT(requests, 0u);

    // The device did not hear the answer and sends the same frame after the repeat window.
    tables->MachTable[1001].LastTransText.clear();
    // Sequence 0x30 again makes the frame identical to the first. The unchanged request count
    // proves that the cloud was not asked twice, and the equal bytes that the device still gets
    // its full answer.
    const Bytes again = tap(0x30, frame);
    EXPECT_EQ(sim.requestCount(), requests);
    EXPECT_EQ(devicestest::spaced(again), devicestest::spaced(first));
}
