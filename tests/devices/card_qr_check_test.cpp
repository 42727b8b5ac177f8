// The member-card QR check. Check values computed with a Python script of the bit loop and,
// independently, of the reflected table-free CRC-16 (init FFFF, final xor FFFF, polynomial
// ror1(P xor 1)); P = 4002 is CRC-16/USB, whose published check value for "123456789" is B4C8.
#include "devices/card_qr_check.h"

#include <gtest/gtest.h>

#include "core/shop_table.h"

using namespace devices;

TEST(CardCodeCrc16, MatchesTheCrc16UsbCheckValueAndThePythonValues)
{
    struct Row
    {
        const char *hex;
        size_t n;
        uint32_t P;
        const char *expected;
    };
    const Row rows[] = {
        {"313233343536373839", 9, 0x4002, "C8B4"}, // CRC-16/USB check B4C8, low byte first
        {"123456789A", 5, 0x4002, "2FB7"},         {"123456789A", 5, 0x1021, "5DF3"}, {"0000000001", 5, 0x4002, "1A3F"},
        {"FFFFFFFFFF", 5, 0x8408, "C037"},         {"00a1b2c3d4", 5, 0x4002, "088B"}, // lower-case digits
        {"123456789A", 5, 0x7FFF4002, "2FB7"},                                        // only the low 16 bits count
        {"00000000", 5, 0x4002, "DBFF"}, // the missing fifth pair reads as 0
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hex);
        const auto crc = CardCodeCrc16(row.hex, row.n, row.P);
        ASSERT_TRUE(crc.has_value());
        EXPECT_EQ(*crc, row.expected);
    }
    EXPECT_FALSE(CardCodeCrc16("12345G789A", 5, 0x4002).has_value());
}

TEST(CheckCardQrCode, AcceptsTheRequiredFormOnly)
{
    // Check digits (Python): 123456789A under 4002 -> 2215, under 1021 -> 4051;
    // 00A1B2C3D4 under 4002 -> 2187; 00000000B6 under 4002 -> 3113 (reads the same reversed).
    struct Row
    {
        const char *name;
        uint32_t P;
        const char *code;
        uint8_t electronic;
        bool ok;
        const char *message;
    };
    const Row rows[] = {
        {"electronic code, electronic required", 0x4002, "123456789A5122", 1, true, ""},
        {"characters past 14 are ignored", 0x4002, "123456789A5122XYZ", 1, true, ""},
        {"physical code, electronic required", 0x4002, "123456789A2215", 1, false, "请使用电子卡二维码"},
        {"physical code, physical required", 0x4002, "123456789A2215", 0, true, ""},
        {"electronic code, physical required", 0x4002, "123456789A5122", 0, false, "请使用实体卡二维码"},
        {"lower-case card digits", 0x4002, "00a1b2c3d47812", 1, true, ""},
        {"digits that read the same both ways count as reversed", 0x4002, "00000000B63113", 0, false,
         "请使用实体卡二维码"},
        {"wrong digits", 0x4002, "123456789A1234", 1, false, "卡二维码不正确"},
        {"another shop's polynomial gives other digits", 0x1021, "123456789A5122", 1, false, "卡二维码不正确"},
        {"the same card in the other shop", 0x1021, "123456789A1504", 1, true, ""},
        {"shorter than 14 characters", 0x4002, "123456789A512", 1, false, "卡二维码不正确"},
        {"card number only", 0x4002, "123456789A", 1, false, "卡二维码不正确"},
        {"empty", 0x4002, "", 1, false, "卡二维码不正确"},
        {"card number not hexadecimal", 0x4002, "12345G789A5122", 1, false, "卡二维码不正确"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const CardQrCheck check = CheckCardQrCodeWithPoly(row.P, row.code, row.electronic);
        EXPECT_EQ(check.ok, row.ok);
        EXPECT_EQ(check.message, row.message);
    }
}

TEST(CheckCardQrCode, TakesThePolynomialOfTheShopSlot)
{
    core::TShopConfigTable shops{};
    shops[0].SetupCrc = 0x4002;
    shops[3].SetupCrc = 0x00011021; // low 16 bits 1021
    EXPECT_TRUE(CheckCardQrCode(shops, 0, "123456789A5122", 1).ok);
    EXPECT_FALSE(CheckCardQrCode(shops, 3, "123456789A5122", 1).ok);
    EXPECT_TRUE(CheckCardQrCode(shops, 3, "123456789A1504", 1).ok);

    for (const int32_t slot : {-1, 10, 11}) {
        SCOPED_TRACE(slot);
        const CardQrCheck check = CheckCardQrCode(shops, slot, "123456789A5122", 1);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.message, "卡二维码不正确");
    }
}
