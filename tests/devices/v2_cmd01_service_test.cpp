// Command 1 through the dispatcher: every sub-command's reply byte for byte (request with the
// patched offsets, CRC by zlib), the meter store calls, and the device fields it changes.
// Display texts: code page 936 bytes from Python's gbk codec, Big5 from its big5 codec.
#include "devices/v2_cmd01_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "dispatch_test_util.h"
#include "handler_test_fixture.h"
#include "lang/lang_text.h"
#include "support/test_support.h"

using namespace devices;
using devicestest::Bytes;
using devicestest::expectedReply;
using devicestest::makeFrame;
using devicestest::makeRecord;

namespace {

constexpr uint32_t GAME_SN = 0x12345678; // slot 1001
// Belongs to no slot until a row gives it to slot 1001.
constexpr uint32_t GATE666_SN = 0x666000AB;
constexpr uint32_t UNKNOWN_SN = 0x99999999;
// The fixed clock of the fixture; the remark reply prints it as 06/10 06:13:20.
constexpr int64_t NOW = 1718000000; // 2024-06-10 06:13:20 UTC

// The characters' codes, then fill bytes up to width.
std::string ascii(const std::string &text, size_t width = 0, uint8_t fill = 0)
{
    // Builds hex text with a space after each byte, so results can be joined directly: "Hi" with
    // width 4 gives "48 69 00 00 ". Text longer than width is kept whole, not cut.
    std::string out;
    // Two digits, a space and the closing null.
    char two[4];
    size_t n = 0;
    // Unsigned, because a negative char would be widened and print as eight digits instead of two.
    for (unsigned char c : text) {
        std::snprintf(two, sizeof two, "%02X ", c);
        out += two;
        ++n;
    }
    for (; n < width; ++n) {
        std::snprintf(two, sizeof two, "%02X ", fill);
        out += two;
    }
    return out;
}

std::string zeros(size_t n)
{
    return ascii("", n, 0);
}

// Turns each store call into one line of text, so that a row can list its expected calls as
// strings. The unnamed int32_t argument is left out of the line and is therefore not checked.
class FakeMeterStore : public IDeviceMeterStore
{
public:
    void DB_DeviceSaveMeter(const std::string &readerNo, const std::string &ctrlType, int32_t,
                            const std::string &simText, const std::string &locationText, int32_t a, int32_t b,
                            int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, uint32_t serial) override
    {
        calls.push_back(readerNo + "|" + ctrlType + "|" + simText + "|" + locationText + "|" + std::to_string(a) + "," +
                        std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d) + "," +
                        std::to_string(e) + "," + std::to_string(f) + "," + std::to_string(g) + "," +
                        std::to_string(h) + "|" + hex8(serial));
    }
    std::vector<std::string> calls;
};

// Sends frames through a real dispatcher to the command 1 service, with fakes for the meter store,
// the cards and the sink. Rows change params after the service is built and expect the change in
// the reply, so both must keep working on this one object.
class Command1Test : public devicestest::HandlerTest
{
protected:
    Command1Test() : HandlerTest(NOW) {}

    // Also called by hand before each table row, so whatever a row may change has to be put back
    // here.
    void SetUp() override
    {
        HandlerTest::SetUp();
        params = storage::SystemParamGlobals{};
        *state = DeviceServiceState{};
        messages.clear();
        subscriptions.clear();
        auto &d = dev();
        // The trailing space must not reach the device or the meter store: both expect R1001
        // without it.
        d.ReaderNo = "R1001 ";
        d.Sn = GAME_SN;
        d.CtrlType = "P";
        // With 2 the texts go out in code page 936; rows set 1 for English and 3 for Big5.
        d.Lang = 2;
        // The sign-on sends the price in tenths, low byte first, in bytes 31 and 32: 5 becomes 50,
        // which is 32 00.
        d.DfSignalOut = 5;
        d.InCoinSpeed = 3;
        d.OutTicketSpeed = 4;
        d.AutoCredit = 1;
        d.KindCode = "0";
        d.DisplayAngle = 2;
        d.UnitRate = 1.5;
        d.ShortNoText = "0012";
        d.ShortNo = "12";
        d.LastFrameSeq = 0x010203;
        d.Price2 = 1.5;
        d.Price3 = 2.0;
        d.OutCountPot = "1";
        d.OutDrivePot = "0";
        d.AmountBal = 7;
        d.DevKind = 2;
        d.Btn2Multi = 1;
        d.ReaderActive = 1;
        // Six bytes in code page 936, so the 16-byte name field of sub-command 49 ends in ten
        // zeros.
        d.ReaderName = "一号机";
        d.Remark = "Hall";
        // The welcome reply expects the spaces on both sides removed.
        d.WelcomeStr = " Hi ";
        d.Goods2Count = 3;
        d.Goods2Code[0] = "自动";
        // Entry 5 lies beyond the count of 3. Its code is then answered as spaces, but its price
        // is still sent.
        d.Goods2Coin[5] = 2.5;
        // Sub-command 77 sends the first four names in fields of 8 bytes and 78 the fifth,
        // followed by zeros. The space after the second name is trimmed.
        d.BalName = {"代币", "赠币 ", "预存款", "门票", "奖票"};
        // This and DeviceId form the subscription "9/501" expected after a sign-on.
        d.OrgId = 9;
        d.DeviceId = 501;
        d.ShopSlot = 0;
        auto &shop = tables->ShopConfigTable[0];
        shop.CardKey = {1, 2, 3, 4, 5, 6, 0};
        // More than 16 bits: the sign-on carries the low two bytes, low byte first, as 45 23.
        shop.CheckCrc = 0x12345;
        // The shop texts reply has 8 bytes for this name, so it is cut there; the shorter texts
        // after it are filled with spaces.
        shop.CompanyName = "Hzn Games Company";
        shop.ShopName = "店";
        shop.CompanyTel = "0755-1234";
        tables->DeviceCount = 1002;
        params.TapCardSeconds = 3;
        params.WebPay1 = 1;
        params.WebPay3 = 2;
        params.WebPay3Text = "WeChat";
        params.WebPay4Text = "支付宝";
        // The %ID% mark is taken out before the URL is split into halves of 32 bytes. The first
        // half then ends just before the equals sign, and the second is "=&shop=1" with zeros
        // behind it. The bar card URL, in contrast, keeps its mark.
        params.WebOrderPayUrl = "https://pay.example.com/order?id=%ID%&shop=1";
        registerCommand1Handlers(dispatcher, service);
    }
    // Filled from two sides, the device checks and the message hook of the service.
    std::vector<std::string> messages;
    std::vector<std::string> subscriptions;
    DeviceChecks checks{tables->MachTable, [this](const std::string &m) { messages.push_back(m); }};
    devicestest::ScriptedCards cards;
    storage::SystemParamGlobals params;
    FakeMeterStore meters;
    std::unique_ptr<DeviceServiceState> state = std::make_unique<DeviceServiceState>();
    V2Dispatcher dispatcher{*tables, *buffers, sender, checks, cards, params};
    // Only the subscription and message hooks are set. qrImagesServed keeps its default, and the
    // QR row expects no offer from this service.
    Command1Service service{
        *tables,
        *buffers,
        sender,
        checks,
        params,
        meters,
        *state,
        {[this](int32_t org, int32_t id) { subscriptions.push_back(std::to_string(org) + "/" + std::to_string(id)); },
         {},
         {},
         [this](const std::string &m) { messages.push_back(m); }}};
};

} // namespace

TEST_F(Command1Test, RepliesByteForByte)
{
    // Meter request: m1 10, m2 FF FF FF, m3 3, m4 0, location 01 02 0A 0B, SIM 10 bytes.
    const std::string meterRequest = "0A 00 00 FF FF FF 03 00 00 00 00 00 5A 01 02 0A 0B "
                                     "89 86 01 02 03 04 05 06 07 08";
    // Bytes 42 to 59 of the meter reply, after the two status bytes and the four 3-byte meters.
    // They are the same whether the meters are echoed or given back from the device record.
    const std::string meterTail = "14 00 00 01 00 03 07 00 02 01 0A 0A 03 01 01 0F 00 05";
    struct Row
    {
        const char *name;
        uint32_t serial;
        uint8_t sub;
        // Runs after the fixture's SetUp and before the frame is sent, so it adjusts the default
        // device for this row alone.
        std::function<void(core::TMachRec &)> setup;
        // Offset in the frame and the hex bytes to write there; reply works the same way on top of
        // the finished request. An empty reply map means the prepared frame comes back with none
        // of its bytes patched.
        std::map<size_t, std::string> request;
        std::map<size_t, std::string> reply;
        // Whether the device is expected to take over the frame's sequence number.
        bool handled;
        // The exact store calls; an empty list also checks that nothing was stored.
        std::vector<std::string> meterCalls;
    };
    // Gift parameters are split into whole part and tenths: 12.5 is 0C 05. The 2.3 row guards the
    // rounding: in binary floating point 2.3 - 2 is slightly below 0.3, so cutting off ten times
    // that would give 2, not 3. When a device reports zero meters, byte 29 is 1 and the stored
    // meters follow in the order 0, 1, 3, 2: from 5, 6, 7, 8 come 5, 6, 8, 7.
    const Row rows[] = {
        {"sign-on, price from DfSignalOut",
         GAME_SN,
         0,
         {},
         {},
         {{28, "00 12 00 32 00 06 06 04 04 01 02 03 04 05 06 45 23 02 00 00 00 01 02 01 00 0C 00 00 01 02 03 00"}},
         true,
         {}},
        {"sign-on of a Q device: price 0",
         GAME_SN,
         0,
         [](core::TMachRec &d) {
             d.CtrlType = "Q";
             // Not 0, so the zero price in the reply must come from the type Q and not from an
             // empty field.
             d.Price1 = 3.0;
         },
         {},
         {{28, "00 12 06 00 00 06 06 04 04 01 02 03 04 05 06 45 23 02 00 00 00 01 02 01 00 0C 00 00 01 02 03 00"}},
         true,
         {}},
        {"sign-on of a 666 gate reader: code of P, price 1.0",
         GATE666_SN,
         0,
         [](core::TMachRec &d) {
             // Slot 1001 takes the gate serial, so the dispatcher finds the device under it. The
             // price 1.0 goes out as ten tenths, 0A 00.
             d.Sn = GATE666_SN;
             d.CtrlType = "G";
             d.KindCode = "2";
         },
         {},
         {{28, "00 12 00 0A 00 06 06 04 04 01 02 03 04 05 06 45 23 02 00 00 00 00 02 01 00 0C 00 00 01 02 03 00"}},
         true,
         {}},
        {"sign-on with a QR download due but no QR image service: no offer",
         GAME_SN,
         0,
         [this](core::TMachRec &) {
             // The switch and the count alone are not enough: bytes 54 and 55 stay zero.
             params.QrDownloadEnabled = 1;
             params.QrDownloadCount = 4;
         },
         {},
         {{28, "00 12 00 32 00 06 06 04 04 01 02 03 04 05 06 45 23 02 00 00 00 01 02 01 00 0C 00 00 01 02 03 00"}},
         true,
         {}},
        {"refused sign-on of an unknown serial",
         UNKNOWN_SN,
         0,
         {},
         {},
         {{28, "02 CE DE D0 F2 C1 D0 BA C5"}},
         false,
         {}},
        {"meter report stores the new meters",
         GAME_SN,
         1,
         {},
         {{30, meterRequest}},
         {{28, "00 00 " + meterRequest.substr(0, 36) + meterTail}},
         true,
         {"R1001|P|89860102030405060708|01020A0B|0,0,0,0,0,3,0,10|12345678"}},
        {"meter report of zeros gives the stored meters back",
         GAME_SN,
         1,
         [](core::TMachRec &d) { d.Meter = {5, 6, 7, 8, 9, 10}; },
         {{30, "00 00 00 00 00 00 00 00 00 00 00 00 5A 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}},
         {{28, "00 01 05 00 00 06 00 00 08 00 00 07 00 00 " + meterTail}},
         true,
         {"R1001|P|00000000000000000000|00000000|0,0,0,0,0,0,0,0|12345678"}},
        {"gift parameters",
         GAME_SN,
         48,
         [](core::TMachRec &d) { d.GiftParam = {1, 2, 3, 4, 5, 6, 0x0102, 12.5, 3.25, 0.7, 1, 0, 9}; },
         {},
         {{28, "00 01 02 03 04 05 06 02 01 0C 05 03 02 00 07 01 00 09"}},
         true,
         {}},
        {"gift parameters: the tenths of 2.3, 8.2 and 4.9 are 3, 2 and 9",
         GAME_SN,
         48,
         [](core::TMachRec &d) { d.GiftParam = {1, 2, 3, 4, 5, 6, 0x0102, 2.3, 8.2, 4.9, 1, 0, 9}; },
         {},
         {{28, "00 01 02 03 04 05 06 02 01 02 03 08 02 04 09 01 00 09"}},
         true,
         {}},
        {"short number, reader number and name",
         GAME_SN,
         49,
         {},
         {},
         {{28, "00"}, {30, "20 20 31 32 " + ascii("R1001", 10) + "D2 BB BA C5 BB FA " + zeros(10)}},
         true,
         {}},
        // Reader numbers are device texts too: code page 936, or Big5 for language 3.
        {"reader number 读卡R8 in code page 936",
         GAME_SN,
         49,
         [](core::TMachRec &d) { d.ReaderNo = "读卡R8"; },
         {},
         {{28, "00"}, {30, "20 20 31 32 B6 C1 BF A8 52 38 00 00 00 00 D2 BB BA C5 BB FA " + zeros(10)}},
         true,
         {}},
        {"reader number 读卡R8 in Big5",
         GAME_SN,
         49,
         [](core::TMachRec &d) {
             d.ReaderNo = "读卡R8";
             // A single letter, so the name field is one byte and fifteen zeros.
             d.ReaderName = "R";
             d.Lang = 3;
         },
         {},
         {{28, "00"}, {30, "20 20 31 32 C5 AA A5 64 52 38 00 00 00 00 52 " + zeros(15)}},
         true,
         {}},
        {"short number asked with byte 28 = 1: prepared frame", GAME_SN, 49, {}, {{28, "01"}}, {}, true, {}},
        {"remark with the clock",
         GAME_SN,
         50,
         {},
         {},
         {{28, "00 " + ascii("Hall", 16, ' ') + ascii("06/10 06:13:20")}},
         true,
         {}},
        {"welcome text", GAME_SN, 50, {}, {{28, "01"}}, {{28, "00 " + ascii("Hi", 31)}}, true, {}},
        {"goods list B count", GAME_SN, 64, {}, {}, {{28, "00 03 0C"}}, true, {}},
        {"goods entry 0, automatic item, traditional",
         GAME_SN,
         65,
         [](core::TMachRec &d) { d.Lang = 3; },
         {},
         {{28, "A6 DB B0 CA " + ascii("", 12, ' ') + "AA F9 B2 BC A9 CE B9 F4 " + zeros(8)}},
         true,
         {}},
        {"goods entry 5 of 3, English",
         GAME_SN,
         70,
         [](core::TMachRec &d) { d.Lang = 1; },
         {},
         {{28, ascii("", 16, ' ') + ascii("2.5Coin", 16)}},
         true,
         {}},
        {"goods entry 1, simplified price with the coin word",
         GAME_SN,
         66,
         [](core::TMachRec &d) {
             // Sub-command 65 plus n asks for goods entry n, so 66 reads index 1. A whole price is
             // written without decimals: 3 gives "3" and the coin word, where 2.5 keeps its
             // fraction.
             d.Goods2Code[1] = "Car";
             d.Goods2Coin[1] = 3;
         },
         {},
         {{28, ascii("Car", 16, ' ') + "33 B1 D2 " + zeros(13)}},
         true,
         {}},
        {"balance names 0..3",
         GAME_SN,
         77,
         {},
         {},
         {{28, "B4 FA B1 D2 00 00 00 00 D4 F9 B1 D2 00 00 00 00 D4 A4 B4 E6 BF EE 00 00 C3 C5 C6 B1 00 00 00 00"}},
         true,
         {}},
        {"balance names 4..7, traditional",
         GAME_SN,
         78,
         [](core::TMachRec &d) { d.Lang = 3; },
         {},
         {{28, "BC FA B2 BC " + zeros(28)}},
         true,
         {}},
        {"shop texts",
         GAME_SN,
         80,
         {},
         {},
         {{28, ascii("Hzn Game") + "B5 EA " + ascii("", 6, ' ') + ascii("0755-1234", 16, ' ')}},
         true,
         {}},
        {"bar card URL not set, first half",
         GAME_SN,
         81,
         {},
         {},
         {{28, ascii("Please set the system parameter ")}},
         true,
         {}},
        {"bar card URL not set, second half", GAME_SN, 82, {}, {}, {{28, ascii("master_web_barcard ", 32)}}, true, {}},
        {"bar card URL second half keeps %ID%",
         GAME_SN,
         82,
         [this](core::TMachRec &) { params.WebBarcardUrl = "http://bar.example.com/card/page?id=%ID%"; },
         {},
         {{28, ascii("?id=%ID%", 32)}},
         true,
         {}},
        {"query not served", GAME_SN, 83, {}, {}, {{28, "01 " + zeros(31)}}, true, {}},
        {"pay switches and texts",
         GAME_SN,
         96,
         {},
         {},
         {{28, "00 01 00 02 00 00 00 00 " + ascii("WeChat", 8, ' ') + "D6 A7 B8 B6 B1 A6 20 20 " + ascii("", 8, ' ')}},
         true,
         {}},
        {"order pay URL first half without %ID%",
         GAME_SN,
         97,
         {},
         {},
         {{28, ascii("https://pay.example.com/order?id")}},
         true,
         {}},
        {"order pay URL second half", GAME_SN, 98, {}, {}, {{28, ascii("=&shop=1", 32)}}, true, {}},
        {"sub-command 99", GAME_SN, 99, {}, {}, {{28, "00 00"}}, true, {}},
        {"sub-command 44: prepared frame", GAME_SN, 44, {}, {}, {}, true, {}},
        {"sub-command 100: prepared frame", GAME_SN, 100, {}, {}, {}, true, {}},
        {"sub-command 243: prepared frame", GAME_SN, 243, {}, {}, {}, true, {}},
        {"meter report of an unknown device: prepared frame", UNKNOWN_SN, 1, {}, {}, {}, true, {}},
    };
    // Raised before each frame, so rows have different sequence numbers. As a single byte it
    // cannot equal the 0x010203 that SetUp stores, which lets the check below tell a taken number
    // from an untouched one.
    uint8_t seq = 0x40;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share one fixture object; without this a row would inherit the language, meters or
        // parameters of the row before.
        SetUp();
        if (row.setup)
            row.setup(dev());
        meters.calls.clear();
        // The check for exactly one send must count this row alone.
        sink.sends.clear();
        Bytes frame = makeFrame(row.serial, ++seq, 1, row.sub);
        for (const auto &[offset, hex] : row.request) {
            const Bytes patch = devicestest::bytes(hex);
            for (size_t i = 0; i < patch.size(); ++i)
                frame.at(offset + i) = patch[i];
        }
        // After the patches, since they change bytes the CRC covers.
        devicestest::stampZlibCrc(frame);
        // Read after the row's setup, which may replace device fields.
        const int32_t seqBefore = dev().LastFrameSeq;
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        // Stops the whole test rather than the row, because the next line reads the first send.
        ASSERT_EQ(sink.sends.size(), 1u);
        EXPECT_EQ(devicestest::spaced(sink.sends[0].bytes), devicestest::spaced(expectedReply(frame, row.reply)));
        EXPECT_EQ(meters.calls, row.meterCalls);
        // An unknown serial has no slot of its own, so there is no sequence number to compare.
        if (row.serial == GAME_SN || row.serial == GATE666_SN) {
            EXPECT_EQ(dev().LastFrameSeq, row.handled ? seq : seqBefore);
        }
    }
}

// With a QR image service the sign-on offers the download (6220 big-endian in bytes 54..55).
TEST_F(Command1Test, SignOnOffersTheQrDownloadOnlyWithAQrImageService)
{
    Command1Hooks hooks;
    hooks.qrImagesServed = true;
    Command1Service withQr{*tables, *buffers, sender, checks, params, meters, *state, hooks};
    // SetUp has already registered the fixture's service for these commands. The test relies on
    // this second registration taking its place, with one reply sent and not two.
    registerCommand1Handlers(dispatcher, withQr);
    params.QrDownloadEnabled = 1;
    params.QrDownloadCount = 4;
    Bytes frame = makeFrame(GAME_SN, 5, 1, 0);
    devicestest::stampZlibCrc(frame);
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    ASSERT_EQ(sink.sends.size(), 1u);
    // 0x18 * 256 + 0x4C = 6144 + 76 = 6220.
    EXPECT_EQ(sink.sends[0].bytes.at(54), 0x18);
    EXPECT_EQ(sink.sends[0].bytes.at(55), 0x4C);
}

TEST_F(Command1Test, SignOnSubscribesAndSetsTheDeviceFlags)
{
    // Set beforehand, so the first sign-on shows the flag being kept and the second shows it being
    // cleared.
    dev().OutputsPushed = 1;
    Bytes frame = makeFrame(GAME_SN, 5, 1, 0);
    frame[29] = 1; // keeps its outputs
    devicestest::stampZlibCrc(frame);
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    EXPECT_EQ(dev().OrderActive, 1);
    EXPECT_EQ(dev().OutputsPushed, 1);
    // Compares the full list, so a second subscription from one sign-on would fail too.
    EXPECT_EQ(subscriptions, std::vector<std::string>{"9/501"});

    frame = makeFrame(GAME_SN, 6, 1, 0);
    frame[29] = 0; // lost them
    devicestest::stampZlibCrc(frame);
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    EXPECT_EQ(dev().OutputsPushed, 0);

    // Any handled command 1 frame other than a sign-on would do here; sub-command 48 shows that
    // OrderActive does not outlast the sign-on.
    dispatcher.Handle_One_V2_Frame(makeRecord(makeFrame(GAME_SN, 7, 1, 48)));
    EXPECT_EQ(dev().OrderActive, 0);

    dispatcher.Handle_One_V2_Frame(makeRecord(makeFrame(UNKNOWN_SN, 8, 1, 0)));
    // Needed before back(), which is undefined on an empty vector.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "无序列号 99999999");
}

TEST_F(Command1Test, MeterReportKeepsLocationAndMeters)
{
    // Unlike the table rows, the fourth meter is 4 here, so its place in the device record can be
    // told from the empty ones.
    Bytes frame = makeFrame(GAME_SN, 5, 1, 1);
    const Bytes patch = devicestest::bytes("0A 00 00 FF FF FF 03 00 00 04 00 00 5A 01 02 0A 0B "
                                           "89 86 01 02 03 04 05 06 07 08");
    std::copy(patch.begin(), patch.end(), frame.begin() + 30);
    devicestest::stampZlibCrc(frame);
    // Starts at 1 so that the meter report can be seen to clear it.
    dev().OrderActive = 1;
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    EXPECT_EQ(dev().BaseLocation, "01020A0B");
    EXPECT_EQ(dev().SimcardCcid, "89860102030405060708");
    // The third and fourth meters are stored in swapped places: 3 goes to index 3 and 4 to index
    // 2. The second, FF FF FF, is stored as 0.
    EXPECT_EQ(dev().Meter, (std::array<int32_t, 6>{10, 0, 4, 3, 0, 0}));
    EXPECT_EQ(dev().OrderActive, 0);

    dev().CtrlType = "C";
    // Cleared so that the values of the first report cannot pass for those of the second.
    dev().Meter = {};
    // Byte 3 is the sequence number; the second report gets a new one, as a new frame would.
    frame[3] = 6;
    // Bytes 43 to 46 are the location.
    std::fill(frame.begin() + 43, frame.begin() + 47, 0);
    devicestest::stampZlibCrc(frame);
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    EXPECT_EQ(dev().BaseLocation, "01020A0B"); // "00000000" keeps the last location
    // For type C the fourth and third meters go to indexes 4 and 5 instead, and 2 and 3 stay 0.
    EXPECT_EQ(dev().Meter, (std::array<int32_t, 6>{10, 0, 0, 0, 4, 3}));
}
