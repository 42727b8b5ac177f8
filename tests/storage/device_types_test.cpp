// Get_DeviceName in the system languages.
#include "storage/device_types.h"

#include <gtest/gtest.h>

#include "lang/lang_text.h"

namespace {

// Runs Get_DeviceName over a table of codes and compares the returned text with the expected name
// for the system language in force. Each test first forces a language through useSystemLanguage,
// then does its lookups. The language is state shared by the whole process, so TearDown sets it
// back to 0 for the tests that follow.
class DeviceTypeNames : public ::testing::Test
{
protected:
    void useSystemLanguage(int32_t langId)
    {
        lang::setSystemLangIdForTest(langId);
        // Comes after the new id is set, so a language choice made by an earlier lookup does not
        // carry over.
        lang::resetSelectLangKindForTest();
    }
    void TearDown() override { useSystemLanguage(0); }
};

struct NameRow
{
    int32_t code;
    const char *simplified;
    const char *english;
};

// Rows sit on both edges of the unassigned ranges, such as 10 and 15. From 29 up, and for -1, the
// English system also gets the Chinese text.
const NameRow NAME_ROWS[] = {
    {0, "保留", "New Hardware"},
    {1, "自助存票机", "Auto Ticket Save"},
    {2, "自助存币器", "Auto Token Save"},
    {3, "售币机", "Token Seller"},
    {4, "提币机", "Token Dispenser"},
    {5, "兑币机", "Token Dispenser"},
    {6, "充值机", "Token Recharger"},
    {7, "换/售货机", "Auto Redeem Machine"},
    {8, "闸机", "Turnstile"},
    {9, "碎票机(带收据)", "Ticket Save (Big)"},
    {10, "保留", "New Hardware"},
    {15, "保留", "New Hardware"},
    {16, "读卡器-模拟机", "CR Simulator"},
    {17, "读卡器-礼品机", "CR Pizzle-Out"},
    {18, "读卡器-出票机", "CR Ticket-Out"},
    {19, "读卡器-出币机", "CR Token-Out"},
    {20, "读卡器-推币机", "CR Token-push"},
    {21, "读卡器-数票打印机", "CR Ticket-Printer"},
    {22, "读卡器-出币机(HK)", "CR Token-Out(HK)"},
    {23, "保留", "New Hardware"},
    {27, "保留", "New Hardware"},
    {28, "无线通讯主机", "Wireless Hub"},
    {29, "末知设备", "末知设备"},
    {255, "末知设备", "末知设备"},
    {-1, "末知设备", "末知设备"},
};

TEST_F(DeviceTypeNames, SimplifiedChineseSystem)
{
    useSystemLanguage(lang::LANGID_CHINESE_PRC);
    for (const NameRow &row : NAME_ROWS) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(storage::Get_DeviceName(row.code), row.simplified);
    }
}

TEST_F(DeviceTypeNames, EnglishSystem)
{
    useSystemLanguage(lang::LANGID_ENGLISH_US);
    for (const NameRow &row : NAME_ROWS) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(storage::Get_DeviceName(row.code), row.english);
    }
}

TEST_F(DeviceTypeNames, TraditionalChineseSystemConvertsTheSimplifiedName)
{
    useSystemLanguage(lang::LANGID_CHINESE_TAIWAN);
    EXPECT_EQ(storage::Get_DeviceName(8), "閘機");
    EXPECT_EQ(storage::Get_DeviceName(3), "售幣機");
}

} // namespace
