// CheckDeviceSN and IsNewTransaction over the device table.
#include "devices/device_checks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/clock.h"
#include "lang/lang_text.h"
#include "support/test_support.h"

using namespace devices;

namespace {

// Dates here are counted in days, so a span in milliseconds times MS can be added to T0. Near
// 45000 a double resolves about 7e-12 day, under a microsecond, so the sums are not exact but
// still tell 1000 ms from 1001 ms.
constexpr double MS = 1.0 / 86400000.0; // one millisecond in days
constexpr double T0 = 45000.5;          // a date-time

// Slot 1001 is the one occupied slot of the table, and what the checks report ends up in messages
// in order of arrival, so a test can demand an exact text or silence.
class DeviceCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The expected texts are English, and the language is shared state outside the fixture. It
        // is pinned before a test and put back in TearDown, or the Chinese test would change the
        // texts for those that follow.
        lang::setSystemLangIdForTest(lang::LANGID_ENGLISH_US);
        lang::resetSelectLangKindForTest();
        for (auto &rec : *table)
            rec.ReaderNo = core::FREE_SLOT_READER_NO;
        auto &dev = (*table)[1001];
        dev.ReaderNo = "R1001";
        // The high byte is not zero, so a match of the full serial and a match of its low 24 bits
        // are different cases.
        dev.Sn = 0xAB123456;
    }
    void TearDown() override
    {
        lang::setSystemLangIdForTest(0);
        lang::resetSelectLangKindForTest();
    }

    // Must stay above checks, as must messages: members are built in the order of declaration, and
    // checks takes a reference to the table and a callback that appends to messages.
    std::unique_ptr<core::TMachTable> table = std::make_unique<core::TMachTable>();
    std::vector<std::string> messages;
    DeviceChecks checks{*table, [this](const std::string &text) { messages.push_back(text); }};
};

} // namespace

// A serial passes if it is 0, equals the stored one, or equals its low 24 bits with a zero high
// byte: AB123456 masked with 00FFFFFF is 00123456. 01123456 has the same low bits but fails,
// because its high byte is set and differs. A free slot never passes; it is reported as new unless
// the serial is 0.
TEST_F(DeviceCheck, AcceptsTheSerialOfTheDeviceInTheSlot)
{
    struct Case
    {
        const char *name;
        int32_t slot;
        uint32_t serial;
        bool result;
        const char *message; // empty: none
    } cases[] = {
        {"own serial", 1001, 0xAB123456, true, ""},
        {"low 24 bits only", 1001, 0x00123456, true, ""},
        {"serial 0", 1001, 0, true, ""},
        {"other serial", 1001, 0x00123457, false, "SN Error:AB123456<>00123457"},
        {"other high byte", 1001, 0x01123456, false, "SN Error:AB123456<>01123456"},
        {"free slot", 1002, 0xAB123456, false, "Found new SN AB123456"},
        {"free slot serial 0", 1002, 0, false, ""},
        {"slot -1", -1, 0xAB123456, false, ""},
        {"slot 0", 0, 0, false, ""},
        {"slot 2000", 2000, 0x11, false, "Found new SN 00000011"},
        {"slot past the table", 5000, 0x11, false, "Found new SN 00000011"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so messages of earlier rows would otherwise be counted
        // again.
        messages.clear();
        EXPECT_EQ(checks.CheckDeviceSN(c.slot, false, c.serial, 0, 0), c.result);
        if (std::string(c.message).empty())
            EXPECT_TRUE(messages.empty());
        else
            EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
}

TEST_F(DeviceCheck, SlotBelow2000OnlyAndTheSignOnFlagChangesNothing)
{
    (*table)[2000].ReaderNo = "R2000";
    (*table)[2000].Sn = 5;
    // Slot 2000 holds a device with exactly this serial, so the refusal can come only from the
    // slot number.
    EXPECT_FALSE(checks.CheckDeviceSN(2000, false, 5));
    EXPECT_FALSE(checks.CheckDeviceSN(2000, true, 5));
    EXPECT_TRUE(checks.CheckDeviceSN(1001, true, 0xAB123456));
    EXPECT_FALSE(checks.CheckDeviceSN(1001, true, 7));
}

TEST_F(DeviceCheck, StoresTypeAndLanguageOnlyForAMatchingSerial)
{
    auto &dev = (*table)[1001];
    // The serial matches by its low 24 bits, which is enough for type and language to be stored.
    EXPECT_TRUE(checks.CheckDeviceSN(1001, true, 0x123456, 21, 3));
    EXPECT_EQ(dev.DevTypeCode, 21);
    EXPECT_EQ(dev.DevLangCode, 3);
    // Serial 0 is accepted but identifies no device, so 9 and 9 are not stored. The refused serial
    // on the next line stores nothing either, and 21 and 3 remain.
    EXPECT_TRUE(checks.CheckDeviceSN(1001, false, 0, 9, 9));
    EXPECT_FALSE(checks.CheckDeviceSN(1001, false, 1, 8, 8));
    EXPECT_EQ(dev.DevTypeCode, 21);
    EXPECT_EQ(dev.DevLangCode, 3);
}

TEST_F(DeviceCheck, MessagesFollowTheSystemLanguage)
{
    // The fixture built checks before this change, so the texts below show that the language is
    // looked up after construction, not fixed by it.
    lang::setSystemLangIdForTest(lang::LANGID_CHINESE_PRC);
    lang::resetSelectLangKindForTest();
    checks.CheckDeviceSN(1001, false, 1);
    checks.CheckDeviceSN(1500, false, 0xABCDEF01);
    EXPECT_EQ(messages, (std::vector<std::string>{"序列号不正确:AB123456<>00000001", "没序列号 ABCDEF01"}));
}

// A repeat is accepted once three times the elapsed milliseconds exceeds the split time in
// milliseconds. For split 2, 666 gives 1998, not above 2000, while 667 gives 2001. A split below 1
// is taken as 1, so 333 gives 999 and is refused, 334 gives 1002 and is accepted.
TEST(IsNewTransaction, RepeatWindowIsAThirdOfTheSplitTime)
{
    struct Case
    {
        const char *name;
        int16_t split;
        std::string lastText;
        std::string text;
        double elapsedMs;
        bool fresh;
    } cases[] = {
        {"other card", 3, "CARD1", "CARD2", 0, true},
        {"same card at once", 3, "CARD1", "CARD1", 0, false},
        {"same card after exactly 1000 ms", 3, "CARD1", "CARD1", 1000, false},
        {"same card after 1001 ms", 3, "CARD1", "CARD1", 1001, true},
        {"split 0 counts as 1: 333 ms", 0, "CARD1", "CARD1", 333, false},
        {"split 0 counts as 1: 334 ms", 0, "CARD1", "CARD1", 334, true},
        {"negative split counts as 1", -5, "CARD1", "CARD1", 334, true},
        {"split 2: 666 ms", 2, "CARD1", "CARD1", 666, false},
        {"split 2: 667 ms", 2, "CARD1", "CARD1", 667, true},
        {"texts compared trimmed", 3, " CARD1\t", "CARD1  ", 10, false},
        {"inner blanks count", 3, "CARD 1", "CARD1", 10, true},
        {"clock set back", 3, "CARD1", "CARD1", -5000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new record per row, because an accepted transaction overwrites the text and time it is
        // compared with.
        core::TMachRec rec;
        rec.GroupSplitTime = c.split;
        rec.LastTransText = c.lastText;
        rec.LastTransTime = T0;
        const double now = T0 + c.elapsedMs * MS;
        EXPECT_EQ(IsNewTransaction(rec, c.text, now), c.fresh);
        // An accepted transaction replaces both fields, a refused one leaves both alone. The
        // window therefore runs from the last accepted transaction.
        if (c.fresh) {
            EXPECT_EQ(rec.LastTransText, c.text);
            EXPECT_EQ(rec.LastTransTime, now);
        } else {
            EXPECT_EQ(rec.LastTransText, c.lastText);
            EXPECT_EQ(rec.LastTransTime, T0);
        }
    }
}

TEST(IsNewTransaction, BySlotUsesTheLocalClock)
{
    auto table = std::make_unique<core::TMachTable>();
    DeviceChecks checks(*table);
    testsupport::FixedClock clock(1700000000);
    auto &rec = (*table)[1001];
    rec.GroupSplitTime = 3;
    EXPECT_TRUE(checks.IsNewTransaction(1001, "CARD1"));
    EXPECT_EQ(rec.LastTransTime, core::NowDateTime());
    EXPECT_FALSE(checks.IsNewTransaction(1001, "CARD1"));
    clock.advance(1);
    EXPECT_FALSE(checks.IsNewTransaction(1001, "CARD1")); // 1000 ms: 3000 is not above 3000
    // Two seconds after the accepted call, 6000 is above 3000. Had the refused call at one second
    // restarted the window, only 1000 ms would have passed and this call would be refused too.
    clock.advance(1);
    EXPECT_TRUE(checks.IsNewTransaction(1001, "CARD1"));
    // No record outside the table: nothing to guard.
    EXPECT_TRUE(checks.IsNewTransaction(-1, "CARD1"));
    EXPECT_TRUE(checks.IsNewTransaction(2001, "CARD1"));
}
