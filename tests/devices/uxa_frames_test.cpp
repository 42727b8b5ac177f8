// The Uxa frame family: every command's reply byte for byte, the push result and the push
// frame.
#include "devices/uxa_frames.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatch_test_util.h"

using namespace devices;
using devicestest::Bytes;
using devicestest::makeFrame;
using devicestest::makeRecord;

namespace {

constexpr uint32_t UXA_SN = 0x0A0B0C0D; // slot 1001
constexpr uint32_t UNKNOWN_SN = 0x0F0F0F0F;

// The arguments of one push result callback, kept so that a test can compare them after the
// handler has returned.
struct Report
{
    std::string orderNo, deviceId;
    int32_t transNo, result;
};

// Keeps the frames sent to devices as hex text, in sending order, so that a whole reply can be
// compared as one string.
class RecordingDeviceSink : public devicestest::RecordingSink
{
public:
    void sendToDevice(const std::string &frameHex, const std::string &idHex, std::string_view kind) override
    {
        // kind is a view of text the caller owns, so it is copied into a string that outlives the
        // call.
        deviceSends.push_back({frameHex, idHex, std::string(kind)});
    }
    struct Send
    {
        std::string hex, id, kind;
    };
    std::vector<Send> deviceSends;
};

// Runs the frame service on its own tables and rings, with one known device in slot 1001. Members
// are built in declaration order: uxa stands last because its constructor takes the tables, rings,
// buffers, sender, checks and sync byte above it.
class UxaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core::resetSlotsForLoad(tables->MachTable, false);
        auto &d = dev();
        d = core::TMachRec{};
        d.ReaderNo = "U1001";
        d.Sn = UXA_SN;
        // Not 0, so a test can see a frame from the device set it back to 0.
        d.Age = 50;
        tables->DeviceCount = 1002;
    }

    core::TMachRec &dev() { return tables->MachTable[1001]; }

    // The reply hex sent to the device for a Uxa frame of the given bytes.
    std::string answer(const Bytes &frame, uint32_t replyAddr = 0x00C0FFEE)
    {
        // Earlier sends must go, or the count below would include them.
        sink.deviceSends.clear();
        rings.QueueUxaFrame72(makeRecord(frame, 9, replyAddr), 9);
        uxa.Handle_Uxa_Frames();
        // No send and more than one send both give an empty string, so a comparison with an
        // expected reply fails in either case.
        return sink.deviceSends.size() == 1 ? sink.deviceSends[0].hex : std::string();
    }

    // The type is written into byte 21 after the frame is built, so the CRC is stamped last. A
    // caller that changes further bytes has to stamp again.
    static Bytes uxaFrame(uint32_t sn, uint8_t command, uint8_t sub, uint8_t type = 5)
    {
        Bytes f = makeFrame(sn, 3, command, sub, 0xEE);
        f[21] = type;
        devicestest::stampZlibCrc(f);
        return f;
    }

    static std::string hexOf(const Bytes &b) { return devices::hexText(b); }

    uint8_t uxaSync = 0xEE;
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    std::unique_ptr<FrameRings> rings_ = std::make_unique<FrameRings>();
    FrameRings &rings = *rings_;
    std::unique_ptr<FrameReplyBuffers> buffers = std::make_unique<FrameReplyBuffers>();
    RecordingDeviceSink sink;
    FrameSender sender{*buffers, sink};
    DeviceChecks checks{tables->MachTable};
    std::vector<Report> reports;
    UxaFrameService uxa{*tables,
                        rings,
                        *buffers,
                        sender,
                        checks,
                        uxaSync,
                        {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6},
                        {[this](const std::string &o, const std::string &d, int32_t t, int32_t r) {
                            reports.push_back({o, d, t, r});
                        }}};
};

} // namespace

TEST_F(UxaTest, RepliesByteForByte)
{
    // The six bytes the fixture passes to the service. In the command 1 reply a known device gets
    // them three times; an unknown one gets zeros in the same places.
    const std::string key = "A1 B2 C3 D4 E5 F6";
    // Each reply is the request with the listed offsets overwritten. For command 3 sub 1 the type
    // byte decides: 7 puts 30 bytes at offset 30, 8 puts two bytes at 48, and 5 changes nothing
    // beyond byte 28.
    const struct
    {
        const char *name;
        uint32_t sn;
        uint8_t command, sub, type;
        std::map<size_t, std::string> reply;
    } rows[] = {
        {"command 0 echoes", UXA_SN, 0, 0, 5, {{28, "01"}}},
        {"command 5 echoes", UXA_SN, 5, 3, 5, {{28, "01"}}},
        {"command 9 echoes", UXA_SN, 9, 0, 5, {{28, "01"}}},
        {"command 1 test reply",
         UXA_SN,
         1,
         0,
         5,
         {{28, "01"}, {30, "00 " + key + " 01 " + key + " 55 58 41 20 54 45 53 54 20 31 " + key}}},
        {"command 1 test reply, unknown device: no key",
         UNKNOWN_SN,
         1,
         0,
         5,
         {{28, "01"},
          {30, "00 00 00 00 00 00 00 01 00 00 00 00 00 00 55 58 41 20 54 45 53 54 20 31 00 00 00 00 00 00"}}},
        {"command 1 other sub", UXA_SN, 1, 1, 5, {{28, "01"}}},
        {"command 2 test texts",
         UXA_SN,
         2,
         0,
         5,
         {{28, "01"},
          {30, "4C 69 6E 65 31 20 31 32 33 34 4C 69 6E 65 32 20 32 33 34 35 4C 69 6E 65 33 20 33 34 35 36"}}},
        {"command 3 sub 1, type 7",
         UXA_SN,
         3,
         1,
         7,
         {{28, "01"},
          {30, "43 61 72 64 31 20 31 32 33 34 43 61 72 64 32 20 32 33 34 35 43 61 72 64 33 20 33 34 35 36"}}},
        {"command 3 sub 1, type 8", UXA_SN, 3, 1, 8, {{28, "01"}, {48, "B4 00"}}},
        {"command 3 sub 1, type 5", UXA_SN, 3, 1, 5, {{28, "01"}}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes frame = uxaFrame(r.sn, r.command, r.sub, r.type);
        EXPECT_EQ(answer(frame), hexOf(devicestest::expectedReply(frame, r.reply)));
    }
}

TEST_F(UxaTest, KnownDeviceTakesChannelAndAddressUnknownTouchesNothing)
{
    answer(uxaFrame(UXA_SN, 0, 0), 0x12345678);
    EXPECT_EQ(dev().Age, 0);
    EXPECT_EQ(dev().Channel, 9);
    EXPECT_EQ(dev().ReplyAddr, "12345678");
    // The slot after the known device: an unknown serial must be answered without being entered
    // there.
    const auto before = tables->MachTable[1002].ReaderNo;
    EXPECT_FALSE(answer(uxaFrame(UNKNOWN_SN, 0, 0)).empty());
    EXPECT_EQ(tables->MachTable[1002].ReaderNo, before);
}

TEST_F(UxaTest, DuplicateAndCrcErrorAreDroppedSilently)
{
    for (uint8_t status : {FRAME_STATUS_DUPLICATE, FRAME_STATUS_CRC_ERROR}) {
        sink.deviceSends.clear();
        // Passed straight to the handler, because the status is set on the record and answer() has
        // no parameter for it.
        uxa.Handle_One_Uxa_Frame(makeRecord(uxaFrame(UXA_SN, 0, 0), 9, 1, status));
        EXPECT_TRUE(sink.deviceSends.empty()) << int(status);
    }
}

// The reply goes out and the callback runs whether or not the transaction matches; a match decides
// only whether the push fields are cleared.
TEST_F(UxaTest, PushResultClearsTheMatchingPushAndReports)
{
    const struct
    {
        const char *name;
        // 4464 is the low 16 bits of 70000 (70000 - 65536), so a comparison cut to 16 bits would
        // wrongly clear that row's push.
        int32_t pushTransNo;
        uint8_t result;
        bool cleared;
        int32_t reported;
    } rows[] = {
        {"matching, result 0", 70000, 0, true, 0},
        {"matching, result 1 reports 2", 70000, 1, true, 2},
        {"24-bit match above 65535", 70000, 0, true, 0},
        {"other transaction: kept, still reported", 4464, 0, false, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        reports.clear();
        // Set up again for each row, since a matching row before it has cleared these fields.
        dev().PushBusy = 1;
        dev().PushTransNo = r.pushTransNo;
        dev().PushCardNo = "123456789ABC";
        dev().PushValue1 = 5;
        Bytes frame = uxaFrame(UXA_SN, 3, 7); // transaction 70000 in 23..25
        frame[28] = r.result;
        // Byte 28 changed after uxaFrame had stamped the CRC.
        devicestest::stampZlibCrc(frame);
        const std::string reply = answer(frame);
        EXPECT_FALSE(reply.empty());
        EXPECT_EQ(dev().PushBusy, r.cleared ? 0 : 1);
        EXPECT_EQ(dev().PushCardNo.empty(), r.cleared);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].orderNo, "");
        EXPECT_EQ(reports[0].deviceId, "0A0B0C0D");
        EXPECT_EQ(reports[0].transNo, 70000);
        EXPECT_EQ(reports[0].result, r.reported);
    }
    // An unknown serial has no device record to report for, so the callback must stay silent.
    reports.clear();
    answer(uxaFrame(UNKNOWN_SN, 3, 7));
    EXPECT_TRUE(reports.empty());
}

TEST_F(UxaTest, PushFrameByteForByte)
{
    dev().ReplyAddr = "11223344";
    // The type picks command and sub-command, and 9 gives the same pair as 0. The tail holds the
    // low 16 bits of the transaction, two zero bytes, then the value times 60, low byte first:
    // value 5 gives 300, which is 2C 01.
    const struct
    {
        int32_t type, value, trans;
        const char *commandSub;
        const char *tail; // bytes 39..44
    } rows[] = {
        {0, 5, 70000, "03 07", "70 11 00 00 2C 01"},
        {1, 1, 2, "04 07", "02 00 00 00 3C 00"},
        {2, 0, 3, "04 09", "03 00 00 00 00 00"},
        {9, 2, 4, "03 07", "04 00 00 00 78 00"},
    };
    for (const auto &r : rows) {
        sink.deviceSends.clear();
        uxa.MakePushFrame_Uxa(1001, "", r.value, r.type, r.trans, "123456789ABC", "0A0B0C0D");
        ASSERT_EQ(sink.deviceSends.size(), 1u);
        EXPECT_EQ(sink.deviceSends[0].id, "11223344");
        EXPECT_EQ(sink.deviceSends[0].kind, "UXA");
        // Starts as zeros, so bytes that nothing below writes, such as 28 and 35 to 38, are
        // checked to be zero as well.
        Bytes expect(64, 0);
        const Bytes head = devicestest::bytes("EE EE 40 00 0A 0B 0C 0D FF FF FF FF 01 00 00 00 00 03 00 FF 00 08 00");
        std::copy(head.begin(), head.end(), expect.begin());
        // Here the transaction keeps 24 bits, low byte first: 70000 is 70 11 01, while the tail
        // carries only 70 11.
        expect[23] = static_cast<uint8_t>(r.trans);
        expect[24] = static_cast<uint8_t>(r.trans >> 8);
        expect[25] = static_cast<uint8_t>(r.trans >> 16);
        const Bytes cs = devicestest::bytes(r.commandSub);
        expect[26] = cs[0];
        expect[27] = cs[1];
        const Bytes card = devicestest::bytes("12 34 56 78 9A BC");
        std::copy(card.begin(), card.end(), expect.begin() + 29);
        const Bytes tail = devicestest::bytes(r.tail);
        std::copy(tail.begin(), tail.end(), expect.begin() + 39);
        devicestest::stampZlibCrc(expect);
        EXPECT_EQ(sink.deviceSends[0].hex, hexOf(expect)) << r.type;
    }
}
