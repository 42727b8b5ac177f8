// The terminal port's framing, the battery-cabinet messages and the gate and kiosk commands.
#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/mach_table.h"
#include "core/shared_tables.h"
#include "devices/firmware_upgrade.h"
#include "devices/terminal_cabinet.h"
#include "devices/terminal_framing.h"
#include "devices/terminal_gate.h"
#include "lang/codepage.h"
#include "lang/lang_text.h"
#include "support/test_support.h"

namespace devices {
namespace {

// ---- framing ----------------------------------------------------------------------------

std::vector<std::string> frame(const std::vector<std::string> &reads, TerminalMessageFramer &framer)
{
    // The framer belongs to the caller and keeps an unfinished message between reads, while this
    // list gathers the messages completed by these reads; one read may add none or several.
    std::vector<std::string> messages;
    for (const std::string &read : reads)
        framer.feed(read, messages);
    return messages;
}

TEST(TerminalMessageFramer, CutsSplitAndMergedMessagesWhereverTheReadsSplit)
{
    // The string value holds braces and an escaped quote. Counting braces inside strings would end
    // the message at "a}", and taking the escaped quote as the string's end would miscount the
    // rest.
    const std::string a = R"({"msgType":110,"devId":"C1","s":"a}b{c\"}"})";
    // Nested objects: the message ends where the outermost brace closes, not at the first closing
    // brace.
    const std::string b = R"({"cmd":"Heartbeat","dev":"00000001","x":{"y":[1,{"z":2}]}})";
    // Line ends and blanks before, between and after the messages are not part of them.
    const std::string stream = "\r\n" + a + " \n" + b + "\n";
    // Both ends are included, so at cut 0 and at the full length one of the two reads is empty and
    // must change nothing.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // A new framer for each cut, so nothing left from one split can help or harm the next.
        TerminalMessageFramer framer;
        const auto messages = frame({stream.substr(0, cut), stream.substr(cut)}, framer);
        ASSERT_EQ(messages.size(), 2U) << "cut at " << cut;
        EXPECT_EQ(messages[0], a);
        EXPECT_EQ(messages[1], b);
    }
    // One byte per read.
    TerminalMessageFramer framer;
    std::vector<std::string> bytes;
    for (const char c : stream)
        bytes.emplace_back(1, c);
    EXPECT_EQ(frame(bytes, framer), (std::vector<std::string>{a, b}));
}

TEST(TerminalMessageFramer, OversizedMessageIsDroppedAndTheNextOneStillComes)
{
    TerminalMessageFramer framer;
    // With 6 characters before the filling and 2 after it, the message is 8 characters longer than
    // MAX_MESSAGE.
    const std::string big = "{\"x\":\"" + std::string(TerminalMessageFramer::MAX_MESSAGE, 'a') + "\"}";
    // The size limit is passed in the second read, and the end of the big message has to be
    // recognised even though its content is dropped; otherwise the next message would be lost or
    // cut.
    const auto messages = frame({big.substr(0, 5000), big.substr(5000), R"({"cmd":"a"})"}, framer);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], R"({"cmd":"a"})");
    EXPECT_EQ(framer.oversized(), 1U);
    // Nothing of the dropped message stays in the buffer.
    EXPECT_EQ(framer.pendingBytes(), 0U);
}

TEST(TerminalMessageFramer, FirstPairOf01And02StandsForOneAndAQuote)
{
    TerminalMessageFramer framer;
    // {"devId":"C1\x01\x02,"txnNo":"5"} : the cabinet's 01 02 replaces `1"`; a second pair stays.
    const std::string sent = std::string("{\"devId\":\"C") + "\x01" + "\x02" + ",\"t\":\"a\x01\x02\"}";
    // The first read has 12 characters: 11 up to the C and then the 01. The pair is thus split
    // between the reads and must still be recognised.
    const auto messages = frame({sent.substr(0, 12), sent.substr(12)}, framer);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], std::string("{\"devId\":\"C1\",\"t\":\"a\x01\x02\"}"));
}

// ---- cabinets ---------------------------------------------------------------------------

struct SavedCell
{
    // One call of SaveCabinetCell, kept in the order of the calls.
    std::string cabinet;
    int32_t cell;
    core::TCabinetCell values;
};

class FakeCabinetStore : public ICabinetStore
{
public:
    bool SaveCabinetLogin(const std::string &cabinetNo, const std::string &, const std::string &verCtrl,
                          const std::string &, const std::string &, const std::string &, const std::string &,
                          const std::string &, const std::string &, const std::string &, int16_t,
                          int16_t devType) override
    {
        // Noted before the result is chosen, so a sign-on that fails to be stored is listed as
        // well. "CAB2/3/2" means cabinet CAB2, control version 3, device type 2.
        logins.push_back(cabinetNo + "/" + verCtrl + "/" + std::to_string(devType));
        return !failLogin;
    }
    bool SaveCabinetCell(const std::string &cabinetNo, int32_t cellNo, const core::TCabinetCell &cell) override
    {
        cells.push_back({cabinetNo, cellNo, cell});
        return true;
    }
    bool UpdateCabinetStatus(const std::string &cabinetNo, const CabinetValues &v, std::string &) override
    {
        // Holds the last status update only; an earlier one is overwritten.
        statusOf = cabinetNo;
        values = v;
        return true;
    }
    std::vector<std::string> logins;
    std::vector<SavedCell> cells;
    std::string statusOf;
    CabinetValues values;
    bool failLogin = false;
};

class CabinetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core::logger().clear();
        // The store must exist before the service, which takes a reference to it. Both work in the
        // same temporary folder.
        store = std::make_unique<FirmwareStore>(folder.path(), 0, std::string(32, '0'));
        service = std::make_unique<CabinetService>(db, *store, folder.path(), "fw.example");
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next message. The service is already built by then and so has to read the settings later
    // than its construction.
    void writeIni(const std::string &text) { std::ofstream(folder.path() / "version.ini") << text; }
    // Passes one message to the service and returns the replies in the order of the callback. The
    // list may be empty, so callers that take element 0 need a message that is answered. The text
    // must be valid JSON, as the parse result is used unchecked.
    std::vector<core::Json> send(const std::string &json)
    {
        std::vector<core::Json> replies;
        service->CabinetMessage(*core::parseJson(json), [&replies](const core::Json &r) { replies.push_back(r); });
        return replies;
    }
    // Declared first and so destroyed last: the folder outlasts the store and the service, and the
    // service goes before the store it refers to.
    testsupport::TempDir folder;
    FakeCabinetStore db;
    std::unique_ptr<FirmwareStore> store;
    std::unique_ptr<CabinetService> service;
};

TEST_F(CabinetTest, SignOnAnswersOwnVersionsUnlessListedAndListsEndAtTheFirstGap)
{
    // list02 is missing, so reading the list stops after list01 and CAB3 is not taken as listed.
    writeIni("[APP]\nversion=1500\n[BMS]\nversion=2500\n[BMS_Ctrl]\nversion=3500\n"
             "[upgrade_devId]\nlist01=CAB1\nlist03=CAB3\n");
    struct Case
    {
        const char *devId, *verCtl, *verApp, *verReader;
        int64_t app, ctrl, reader;
    };
    // The cabinet's own versions are converted in the order control, app, reader. In the fourth
    // row "x" fails at once and all three are 0; in the fifth, control gives 1 before "y" stops
    // app and reader.
    const Case cases[] = {
        {"CAB1", "105", "", "7", 1500, 2500, 3500}, // listed: the settings' versions
        {"CAB2", "105", "", "7", 0, 105, 7},        // not listed: its own, empty as 0
        {"CAB3", "105", "2", "7", 2, 105, 7},       // after the gap: not listed
        {"CAB2", "x", "2", "7", 0, 0, 0},           // the first non-number stops the rest
        {"CAB2", "1", "y", "7", 0, 1, 0},
    };
    for (const Case &c : cases) {
        const auto replies = send(std::string(R"({"msgType":110,"devId":")") + c.devId + R"(","verCtl":")" + c.verCtl +
                                  R"(","verApp":")" + c.verApp + R"(","verReader":")" + c.verReader +
                                  R"(","devIdVank":"V","txnNo":"T9"})");
        ASSERT_EQ(replies.size(), 1U) << c.devId;
        const core::Json &r = replies[0];
        EXPECT_EQ(r["verApp"], c.app) << c.devId << c.verCtl << c.verApp;
        EXPECT_EQ(r["verCtrl"], c.ctrl) << c.devId << c.verCtl;
        EXPECT_EQ(r["verReader"], c.reader) << c.devId << c.verCtl;
    }
    // The whole text is compared, so the key order, the types and the defaults are fixed: the keys
    // are sorted, a missing version is 0 and a missing devIdVank is empty.
    EXPECT_EQ(core::writeCompactJson(send(R"({"msgType":110,"devId":"CAB2","verCtl":"3","txnNo":"T1"})")[0]),
              R"({"devId":"CAB2","devIdVank":"","lat":"234.5678","lng":"123.4567","msgType":111,"result":1,)"
              R"("txnNo":"T1","verApp":0,"verCtrl":3,"verReader":0})");
    // The stored login carries the version as the text that was sent, and device type 2.
    EXPECT_EQ(db.logins.back(), "CAB2/3/2");
}

TEST_F(CabinetTest, SignOnThatCannotBeStoredIsNotAnswered)
{
    // Without a stored login no reply goes out at all, not even one with an error result.
    db.failLogin = true;
    EXPECT_TRUE(send(R"({"msgType":110,"devId":"CAB1"})").empty());
}

TEST_F(CabinetTest, StatusIsAnsweredThenCellsAndCabinetValuesAreStored)
{
    // Attributes of one door are merged into one cell, and some ids hold values of the whole
    // cabinet, whatever door they name. The voltage is the two characters after the first four of
    // the text: "ABCD48XYZ" gives "48", "ABCD4" gives "4" and "ABCD" gives an empty text.
    const auto replies =
        send(R"({"msgType":310,"devId":"CAB7","txnNo":"9","attrList":[)"
             R"({"doorId":"3","id":"02113001","value":41},)"
             R"({"doorId":"5","id":"02104001","value":"1"},{"doorId":"5","id":"02104001","value":"2"},)"
             R"({"doorId":"5","id":"02106001","value":"ABCD48XYZ"},)"
             R"({"doorId":"6","id":"02106001","value":"ABCD"},)"
             R"({"doorId":"7","id":"02106001","value":"ABCD4"},)"
             R"({"doorId":"17","id":"02104001","value":"9"},{"doorId":"-1","id":"02104001"},)"
             R"({"doorId":"x","id":"02105001","value":"-70"},)"
             R"({"id":"02111001","value":"113.1"}]})");
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0]["msgType"], 311);
    EXPECT_EQ(replies[0]["verApp"], 0);
    ASSERT_EQ(db.cells.size(), 4U); // cells 3, 5, 6, 7; 17, -1 and x name no cell
    EXPECT_EQ(db.cells[0].cell, 3);
    // Cell 3 is stored although its one attribute is a cabinet value, so its status stays empty.
    EXPECT_EQ(db.cells[0].values.BatStatus, "");
    EXPECT_EQ(db.cells[1].cell, 5);
    // The status was sent twice for this door, and the later value wins.
    EXPECT_EQ(db.cells[1].values.BatStatus, "2");
    EXPECT_EQ(db.cells[1].values.BatVoltage, "48");
    EXPECT_EQ(db.cells[2].values.BatVoltage, "");
    EXPECT_EQ(db.cells[3].values.BatVoltage, "4");
    EXPECT_EQ(db.statusOf, "CAB7");
    // 41 was sent as a number and is stored as text; -70 came with the unusable door "x" and is
    // still taken. The two values that were not sent stay empty.
    EXPECT_EQ(db.values, (CabinetValues{"41", "-70", "", "113.1", ""}));
}

TEST_F(CabinetTest, BlocksMatchTheFileAndBadSizesReadNothing)
{
    // The size is no multiple of the block size: 5000 = 2 * 2047 + 906, so the last of the three
    // blocks is a short one. The filling repeats every 256 bytes, which 2047 is no multiple of, so
    // a block read from the wrong place would not match.
    std::vector<uint8_t> file(5000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 7 + 3);
    // The stream is a temporary and closes with the statement, so the file is complete before the
    // first block is asked for.
    std::ofstream(folder.path() / "BMS_test.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    std::string whole;
    // Block numbers start at 0. The hex text of the blocks is joined and compared with the whole
    // file, which would reveal gaps and overlaps.
    for (int64_t id = 0; id < 3; ++id) {
        const auto r = send(R"({"msgType":910,"devId":"C","devIdVank":"V","fileType":1,"blockSize":2047,"blockId":)" +
                            std::to_string(id) + "}")[0];
        EXPECT_EQ(r["blockQty"], 3);
        whole += r["data"].get<std::string>();
        // dataSize counts file bytes; the hex text in data is twice as long, 4094 characters for a
        // full block.
        EXPECT_EQ(r["dataSize"], id < 2 ? 2047 : 5000 - 2 * 2047);
        // The key in this reply ends with a blank, and terminals get it spelled that way.
        EXPECT_TRUE(core::jsonGet(r, "devId ") != nullptr);
    }
    std::string expected;
    for (const uint8_t b : file) {
        static const char *digits = "0123456789ABCDEF";
        // High half first, in capitals: the first byte, 3, becomes "03".
        expected += digits[b >> 4];
        expected += digits[b & 15];
    }
    EXPECT_EQ(whole, expected);
    // 2048 is one more than the size accepted above, so the limit lies at 2047. Bad requests are
    // still answered, with no data.
    for (const char *bad : {R"("blockSize":0,"blockId":1)", R"("blockSize":2048,"blockId":0)",
                            R"("blockSize":-5,"blockId":0)", R"("blockSize":100,"blockId":-1)"}) {
        const auto r = send(std::string(R"({"msgType":910,"fileType":1,)") + bad + "}")[0];
        EXPECT_EQ(r["dataSize"], 0) << bad;
        EXPECT_EQ(r["data"], "") << bad;
    }
    // Only BMS_test.bin was written to the folder; file type 3 finds nothing there and reports no
    // blocks.
    EXPECT_EQ(send(R"({"msgType":910,"fileType":3,"blockSize":100,"blockId":0})")[0]["blockQty"], 0);
}

TEST_F(CabinetTest, LinksUnknownTypesAndTheDownloadHost)
{
    // The links are made of the host given in SetUp and fixed paths. The writer escapes each slash
    // as \/, which JSON parsers read as a plain slash.
    EXPECT_EQ(core::writeCompactJson(send(R"({"msgType":920,"devId":"C","txnNo":"1"})")[0]),
              R"({"devId ":"C","devIdVank":"","fileApp":"http:\/\/fw.example\/bat_cab\/vank_bat.apk",)"
              R"("fileCtrl":"http:\/\/fw.example\/bat_cab\/BMS_test.bin",)"
              R"("fileReader":"http:\/\/fw.example\/bat_cab\/BMS_CTLtest.bin","msgType":921,"result":1,)"
              R"("txnNo":"1"})");
    // Without a host the links are empty texts, not addresses with the host left out.
    service->setDownloadHost("");
    EXPECT_EQ(send(R"({"msgType":920})")[0]["fileApp"], "");
    // 111 is the type of a sign-on reply; received as a request it is ignored.
    EXPECT_TRUE(send(R"({"msgType":111})").empty());
}

// ---- gates and kiosks -------------------------------------------------------------------

class FakeTerminalCloud : public ITerminalCloud
{
public:
    int32_t QueryOrderPayStatus(const core::OrderQueryRequest &request) override
    {
        // Requests are kept so that a test can check both what was asked and that nothing was
        // asked.
        payQueries.push_back(request);
        return payResult;
    }
    int32_t QueryOrder(const core::OrderQueryRequest &request, core::OrderQueryResult &result) override
    {
        orderQueries.push_back(request);
        // The result is filled whatever code is returned, so a refusal has to come from the code
        // and not from missing values.
        result.OtAmount = 2.5;
        result.OtTime = 30;
        return orderResult;
    }
    int32_t GetPrintOrder(const core::PrintOrderRequest &, core::PrintOrderResult &result) override
    {
        result.OrgName = "乐园";
        result.PayType = "微信";
        return 0;
    }
    std::string DevInterfaceRequest(int32_t, const std::string &inner) override
    {
        // Stores the inner JSON text as it was handed over; the reply is whatever statusReply
        // holds at the time.
        statusRequests.push_back(inner);
        return statusReply;
    }
    std::vector<core::OrderQueryRequest> payQueries;
    std::vector<core::OrderQueryRequest> orderQueries;
    std::vector<std::string> statusRequests;
    int32_t payResult = 0;
    int32_t orderResult = 0;
    // With this default the payment counts as not made. A paid order needs s = 0 and a pay_status
    // of 1 in the JSON text held by d.
    std::string statusReply = R"({"s":1})";
};

class GateTest : public ::testing::Test
{
protected:
    // Terminals send these serial numbers as eight hex digits, here "0A0B0C01", in the dev field.
    static constexpr uint32_t KIOSK_A = 0x0A0B0C01;
    static constexpr uint32_t KIOSK_B = 0x0A0B0C02;

    void SetUp() override
    {
        // A global setting that stays in force beyond this fixture; 936 is the GBK code page.
        lang::ReaderCodePage = 936;
        core::resetSlotsForLoad(tables->MachTable, false);
        for (int slot : {1001, 1002}) {
            core::TMachRec &d = tables->MachTable[static_cast<size_t>(slot)];
            d = core::TMachRec{};
            d.ReaderNo = "K" + std::to_string(slot);
            d.Sn = slot == 1001 ? KIOSK_A : KIOSK_B;
            d.Id = slot;
            d.Lang = 2;
            // More than the nine goods a terminal shows, so the limit can be seen at work.
            d.GoodsCount = 12;
            // Good i has the id 100 + i and the price 2.5 * (i + 1). ComboID 101 is therefore i =
            // 1, the second good, at 5.
            for (size_t i = 0; i < 12; ++i) {
                d.GoodsId[i] = static_cast<int32_t>(100 + i);
                d.GoodsCode[i] = "套餐" + std::to_string(i + 1);
                d.GoodsName[i] = "P" + std::to_string(i + 1);
                d.GoodsMoney[i] = 2.5 * static_cast<double>(i + 1);
            }
        }
        tables->DeviceCount = 1003;
        service = std::make_unique<GateKioskService>(*tables, cloud);
    }
    // A command that gets no reply gives a null Json. The reply's language kind is dropped here,
    // as the texts are compared before their conversion.
    core::Json cmd(const std::string &json)
    {
        const auto reply = service->GateCmdMessage(*core::parseJson(json));
        return reply ? reply->object : core::Json();
    }
    core::TMachRec &dev(int slot) { return tables->MachTable[static_cast<size_t>(slot)]; }

    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    FakeTerminalCloud cloud;
    std::unique_ptr<GateKioskService> service;
};

TEST_F(GateTest, UnknownTerminalAndCaseOfCommandNames)
{
    // A serial number found in no slot is answered with an error; silence is kept for unknown
    // commands.
    EXPECT_EQ(core::writeCompactJson(cmd(R"({"cmd":"Heartbeat","dev":"FFFFFFFF"})")),
              R"({"MS":"设备ID不存在","result":401})");
    const core::Json r = cmd(R"({"cmd":"hEaRtBeAt","dev":"0A0B0C01","sn":7})");
    // The command is matched without regard to case and comes back in its standard spelling, under
    // a key that ends with a blank.
    EXPECT_EQ(r["cmd "], "Heartbeat");
    EXPECT_EQ(r["Quantity"], "9");
    // The number sent as sn returns as text.
    EXPECT_EQ(r["sn"], "7");
    EXPECT_EQ(r["sign"].get<std::string>().size(), 8U);
    EXPECT_EQ(dev(1001).Age, 0);
    EXPECT_TRUE(cmd(R"({"cmd":"Nothing","dev":"0A0B0C01"})").is_null());
}

TEST_F(GateTest, ComboPagesLimitTheGoodsToNine)
{
    core::Json r = cmd(R"({"cmd":"LoadCombo789","dev":"0A0B0C01"})");
    // The quantity is that of before the cut, while the list itself ends at N9.
    EXPECT_EQ(r["Quantity"], "12");
    EXPECT_EQ(r["N9"], "套餐9");
    EXPECT_TRUE(core::jsonGet(r, "N10") == nullptr);
    // Loading the page changes the shared table: the slot keeps nine goods from here on, and later
    // commands see the smaller number.
    EXPECT_EQ(dev(1001).GoodsCount, 9);
    // Fewer goods than the page reaches: the list then ends with the last good, and no empty N6 is
    // added.
    dev(1002).GoodsCount = 5;
    r = cmd(R"({"cmd":"LoadCombo456","dev":"0A0B0C02"})");
    EXPECT_EQ(r["N5"], "套餐5");
    // The numbering runs through the whole list and does not restart per page, so C4 is the fourth
    // good's id, 100 + 3.
    EXPECT_EQ(r["C4"], "103");
    EXPECT_TRUE(core::jsonGet(r, "N6") == nullptr);
    r = cmd(R"({"cmd":"LoadCombo123","dev":"0A0B0C02"})");
    EXPECT_EQ(r["P3"], "P3");
}

TEST_F(GateTest, PurchaseAndPaymentStateStayWithTheirTerminal)
{
    // The good costs 2.5 * 2 = 5, and two of them cost 10.
    core::Json r = cmd(R"({"cmd":"BuyCombo","dev":"0A0B0C01","ComboID":101,"ComboQty":2})");
    EXPECT_EQ(r["Line3"], "单价:5");
    EXPECT_EQ(r["Line4"], "总价:10");
    // Terminal B orders an unknown good. Its quantity, 3, is still remembered for B and reappears
    // in its CheckPay below, with an empty name.
    cmd(R"({"cmd":"BuyCombo","dev":"0A0B0C02","ComboID":999,"ComboQty":3})");
    // A member code settles nothing: refused, and no terminal's CheckPay succeeds from it.
    r = cmd(R"({"cmd":"PayCode","dev":"0A0B0C02","ComboID":101,"ComboQty":2,"msg":"1234567890"})");
    EXPECT_EQ(r["msg"], "支付失败");
    EXPECT_TRUE(cloud.payQueries.empty());
    r = cmd(R"({"cmd":"CheckPay","dev":"0A0B0C01"})");
    // The cloud's default status reply decides this, not the code that terminal B has just sent.
    EXPECT_EQ(r["msg"], "Fail");
    EXPECT_TRUE(cmd(R"({"cmd":"PayCode","dev":"0A0B0C01","msg":"123456789012"})").is_null());

    // A mobile payment: the cloud's pay status decides, and each terminal shows its own purchase.
    r = cmd(R"({"cmd":"paycode","dev":"0A0B0C01","ComboID":101,"ComboQty":2,"msg":"123456789012345678"})");
    EXPECT_EQ(r["Line5"], "等待支付");
    ASSERT_EQ(cloud.payQueries.size(), 1U);
    EXPECT_EQ(cloud.payQueries[0].RecordSort, "gate_in");
    EXPECT_EQ(cloud.payQueries[0].GoodsAmt, 5.0);
    // Set by hand to stand for a payment under way, so the same unpaid status now gives "Paying"
    // and not "Fail".
    dev(1001).PayPending = 1;
    EXPECT_EQ(cmd(R"({"cmd":"CheckPay","dev":"0A0B0C01"})")["msg"], "Paying");
    // The value of d is JSON text inside a JSON string, so it has to be parsed a second time to
    // reach pay_status.
    cloud.statusReply = R"({"s":0,"d":"{\"pay_status\":1}"})";
    r = cmd(R"({"cmd":"CheckPay","dev":"0A0B0C01"})");
    EXPECT_EQ(r["msg"], "Succeed");
    EXPECT_EQ(r["Print"], "1");
    EXPECT_EQ(r["Line1"], "套餐2");
    EXPECT_EQ(r["Line4"], "总价10");
    // The status reply is the same for both terminals, but the lines come from B's own purchase
    // and not from the one A has just paid.
    r = cmd(R"({"cmd":"CheckPay","dev":"0A0B0C02"})");
    EXPECT_EQ(r["Line1"], "");
    EXPECT_EQ(r["Line2"], "3");
    // The latest request must name the terminal that asked, here B.
    const core::Json inner = *core::parseJson(cloud.statusRequests.back());
    EXPECT_EQ(inner["v_reader_no"], "0A0B0C02");
    EXPECT_EQ(inner["v_record_sort"], "gate_in");
}

TEST_F(GateTest, ScannedCodesAreCheckedWithTheCloudOrRefused)
{
    struct Case
    {
        const char *cmd, *code;
        // What the fake cloud returns; it has no effect in rows where the cloud is not asked.
        int32_t cloudResult;
        const char *msg; // "" : no reply
        bool asksCloud;
    };
    // The length of the code decides first: 5 and 14 digits go to the cloud, 10 and 18 are refused
    // without asking, and 8 get no reply. The cloud's 0, -1 and -2 then give "Succeed", "Fail" and
    // "Paycheck", while -100 gives no reply.
    const Case cases[] = {
        {"ScanCode", "12345", 0, "Succeed", true},
        {"ScanCode", "12345", -1, "Fail", true},
        {"ScanCodeExit", "12345", -2, "Paycheck", true},
        {"ScanCode", "12345", -100, "", true},
        {"ScanCode", "12345678901234", -1, "Fail", true}, // a ticket code: checked, not admitted
        {"ScanCodeExit", "12345678901234", 0, "Succeed", true},
        {"ScanCode", "1234567890", 0, "Fail", false}, // member code: refused
        {"ScanCode", "123456789012345678", 0, "Fail", false},
        {"ScanCodeExit", "123456789012345678", 0, "Fail", false},
        {"ScanCode", "12345678", 0, "", false},
    };
    for (const Case &c : cases) {
        cloud.orderResult = c.cloudResult;
        // The fake's list grows over all rows, so the difference shows whether this row asked.
        const size_t before = cloud.orderQueries.size();
        const core::Json r = cmd(std::string(R"({"cmd":")") + c.cmd + R"(","dev":"0A0B0C01","msg":")" + c.code + "\"}");
        EXPECT_EQ(cloud.orderQueries.size() - before, c.asksCloud ? 1U : 0U) << c.cmd << " " << c.code;
        if (*c.msg == 0) {
            EXPECT_TRUE(r.is_null()) << c.cmd << " " << c.code;
            continue;
        }
        EXPECT_EQ(r["msg"], c.msg) << c.cmd << " " << c.code;
    }
    EXPECT_EQ(cloud.orderQueries[0].RecordSort, "ticket");
    // Still the code of the last row that asked the cloud; the refused and ignored codes after it
    // did not replace it.
    EXPECT_EQ(dev(1001).OrderCode, "12345678901234");
}

TEST_F(GateTest, RepliesGoOutInTheTerminalsCodePage)
{
    const core::Json r = cmd(R"({"cmd":"Print","dev":"0A0B0C01"})");
    EXPECT_EQ(r["Line2"], "乐园");
    // The request had no sn, and the reply leaves the key out where it could have sent an empty
    // one.
    EXPECT_TRUE(core::jsonGet(r, "sn") == nullptr);
    GateReply reply{r, 2};
    // Kind 2 is sent as GBK, so the expected text is converted and searched for as bytes.
    EXPECT_NE(GateKioskService::replyBytes(reply).find(lang::utf8ToGbk("支付方式：微信")), std::string::npos);
    reply.langKind = 3;
    // Kind 3 is sent as Big5 with the characters changed from simplified to traditional. Decoded
    // back to UTF-8, the simplified name must be gone and the traditional one present.
    EXPECT_EQ(lang::big5ToUtf8(GateKioskService::replyBytes(reply)).find("乐园"), std::string::npos);
    EXPECT_NE(lang::big5ToUtf8(GateKioskService::replyBytes(reply)).find("樂園"), std::string::npos);
}

} // namespace
} // namespace devices
