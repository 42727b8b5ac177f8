// MqttDevicePayload, DeviceConfigBlock and the POS text helpers against byte tables computed
// outside our code (device_payload_vectors.h) and OpenSSL's DES.
#include <gtest/gtest.h>

#include "device_payload_vectors.h"
#include "messaging/device_channel_payload.h"
#include "openssl_des.h"
#include "support/test_support.h"

using namespace messaging;
using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// Removes blanks and leaves the case of the digits alone, so the tables must use the same case as
// the text they are compared with.
std::string hexOf(const std::string &spaced)
{
    std::string out;
    for (char c : spaced) {
        if (c != ' ')
            out.push_back(c);
    }
    return out;
}

TEST(MqttDevicePayload, HeadBytesDecideWherePayloadStarts)
{
    struct Case
    {
        const char *message;
        uint8_t head;
        bool found;
        const char *payload;
    };
    // Two, three or four head bytes in a row are accepted, and they must open the message: "78 EB
    // EB EB 12" has three of them too late. The payload starts right after the run. With "EB EB"
    // the last byte does not count, which leaves one match and so no head.
    const Case cases[] = {
        {"EB EB EB EB 78 56 34 12 AA", 0xEB, true, "78 56 34 12 AA"},
        {"EB EB EB 78 56 34 12", 0xEB, true, "78 56 34 12"},
        {"EB EB 78 56 34 12", 0xEB, true, "78 56 34 12"},
        {"EB 78 56 34 12", 0xEB, false, ""},
        {"78 EB EB EB 12", 0xEB, false, ""},
        {"FB FB FB FB 01 02 03 04", 0xFB, true, "01 02 03 04"},
        {"EB EB EB EB 01 02 03 04", 0xFB, false, ""},
        // Only bytes before the last one count: three bytes give two matches, no payload.
        {"EB EB EB", 0xEB, true, ""},
        {"EB EB", 0xEB, false, ""},
        {"", 0xEB, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const MqttDevicePayload p = MqttDevicePayload::decode(fromHex(c.message), c.head);
        EXPECT_EQ(p.headFound, c.found);
        EXPECT_EQ(toSpacedHex(p.payload), c.payload);
    }
}

TEST(MqttDevicePayload, DeviceIdIsTheFirstFourBytesReversed)
{
    // The id travels least significant byte first: 78 56 34 12 reads "12345678". The ciphertext
    // begins after these four bytes, so here it is empty.
    const MqttDevicePayload p = MqttDevicePayload::decode(fromHex("EBEBEBEB 78563412"), 0xEB);
    EXPECT_EQ(p.deviceId, "12345678");
    EXPECT_TRUE(p.cipher.empty());
    // Three bytes are too few for an id, and the result is an empty text rather than a partial
    // one.
    EXPECT_TRUE(MqttDevicePayload::decode(fromHex("EBEBEBEB 785634"), 0xEB).deviceId.empty());
}

TEST(MqttDevicePayload, SourceByteIsByte76WithoutTopBitOr127)
{
    // Four id bytes and 72 bytes of ciphertext fill positions 0 to 75 of the payload, which puts
    // the source byte at 76. Clearing the top bit turns 85 into 05 and leaves 33 as it is. Without
    // the byte the value is 127.
    const std::string body = fromHex("78563412") + fromHex(mqtttest::V2_CIPHER_KEY_V2);
    const std::string head = fromHex("EBEBEBEB");
    EXPECT_EQ(MqttDevicePayload::decode(head + body, 0xEB).sourceByte, 127);
    EXPECT_EQ(MqttDevicePayload::decode(head + body + fromHex("85"), 0xEB).sourceByte, 0x05);
    EXPECT_EQ(MqttDevicePayload::decode(head + body + fromHex("33"), 0xEB).sourceByte, 0x33);
    // The source byte is not part of the ciphertext.
    EXPECT_EQ(MqttDevicePayload::decode(head + body + fromHex("85"), 0xEB).cipher, fromHex(mqtttest::V2_CIPHER_KEY_V2));
}

TEST(MqttDevicePayload, PayloadIsCutAt1024Bytes)
{
    // Of the 1100 bytes after the head, 1024 are kept. Less the four id bytes that leaves 1020,
    // and 1016 is the largest multiple of the 8-byte DES block within it.
    const std::string message = fromHex("EBEBEBEB") + std::string(1100, '\x01');
    const MqttDevicePayload p = MqttDevicePayload::decode(message, 0xEB);
    EXPECT_EQ(p.payload.size(), 1024u);
    EXPECT_EQ(p.cipher.size(), 1016u);
}

TEST(MqttDevicePayload, DeciphersTheFrameUnderEachKey)
{
    struct Case
    {
        const char *head;
        uint8_t headByte;
        const char *key;
        const char *cipher;
        const char *frame;
    };
    // Each row pairs a head byte with its key: EB with KEY_V2 and FB with KEY_V1. The last row
    // also has a head of just two bytes, so the id and the ciphertext sit two positions earlier.
    const Case cases[] = {
        {"EBEBEBEB", 0xEB, mqtttest::KEY_V2, mqtttest::V2_CIPHER_KEY_V2, mqtttest::V2_FRAME},
        {"FBFBFBFB", 0xFB, mqtttest::KEY_V1, mqtttest::V2_CIPHER_KEY_V1, mqtttest::V2_FRAME},
        {"EBEB", 0xEB, mqtttest::KEY_V2, mqtttest::UXA_CIPHER_KEY_V2, mqtttest::UXA_FRAME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::string message = fromHex(c.head) + fromHex("78563412") + fromHex(c.cipher) + fromHex("01");
        const MqttDevicePayload p = MqttDevicePayload::decode(message, c.headByte);
        ASSERT_TRUE(p.headFound);
        EXPECT_EQ(p.deviceId, "12345678");
        // With true the wrapping bytes are taken off and the frame alone comes back, as hex text
        // and not as bytes.
        EXPECT_EQ(decipherDeviceFrame(c.key, p.cipher, true), hexOf(c.frame));
    }
}

TEST(MqttDevicePayload, PlainFormKeepsTheWrappingBytes)
{
    // Switched to the plain form, the same ciphertext gives the wrapping bytes too.
    const std::string plain = decipherDeviceFrame(mqtttest::KEY_V2, fromHex(mqtttest::V2_CIPHER_KEY_V2), false);
    // 4 wrapping bytes, the 64-byte frame and 4 more make up the 72 bytes of ciphertext, so the
    // whole plain text has 144 digits.
    EXPECT_EQ(plain, "11223344" + hexOf(mqtttest::V2_FRAME) + "55667788");
}

// Deciphering with OpenSSL instead of decipherDeviceFrame keeps a mistake shared by our two
// directions from cancelling itself out.
TEST(MqttDevicePayload, EncodedMessageDeciphersWithOpenSsl)
{
    struct Case
    {
        std::string head;
        const char *key;
        std::string frame;
    };
    const std::string longFrame(290, '\x5A'); // a Frame_V3 long reply
    const Case cases[] = {
        {fromHex("EBEBEBEB"), mqtttest::KEY_V2, fromHex(mqtttest::V2_FRAME)},
        {fromHex("FBFBFBFB"), mqtttest::KEY_V1, fromHex(mqtttest::V2_FRAME)},
        {fromHex("EBEBEBEB"), mqtttest::KEY_V2, longFrame},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        SCOPED_TRACE(c.frame.size());
        const std::string message = encodeDeviceMessage(c.head, c.key, c.frame, true);
        ASSERT_EQ(message.substr(0, 4), c.head);
        // Rounds up to whole DES blocks: 290 gives 297 / 8 = 37 blocks, or 296 bytes, and the
        // message has 4 + 296 + 8 = 308. A frame of 64 bytes needs no padding.
        const size_t padded = (c.frame.size() + 7) / 8 * 8;
        ASSERT_EQ(message.size(), 4 + padded + 8);
        const std::string plain = mqtttest::opensslDesDecrypt(c.key, message.substr(4));
        ASSERT_EQ(plain.size(), padded + 8);
        EXPECT_EQ(toSpacedHex(plain.substr(4, c.frame.size())), toSpacedHex(c.frame));
        // The zero padding lies between the frame and the closing wrapping bytes: 6 bytes for the
        // 290-byte frame. For 64 bytes two empty texts are compared.
        EXPECT_EQ(plain.substr(4 + c.frame.size(), padded - c.frame.size()),
                  std::string(padded - c.frame.size(), '\0'));
    }
}

TEST(DeviceConfigBlock, FieldsAtTheirOffsetsZeroPadded)
{
    // Head and Mqtt_Port are not set here, so the expected block also pins down their default
    // values.
    DeviceConfigFields fields;
    fields.Wifi_SSID = "CDFCJNPM";
    fields.Wifi_Psw = "7391kbTR";
    fields.Mqtt_Server = "192.168.1.10";
    fields.Mqtt_User = "heclekro";
    fields.Mqtt_Psw = "brundlek";
    const DeviceConfigBlock block = BuildDeviceConfigBlock(fields);
    EXPECT_EQ(toSpacedHex(std::string(block.begin(), block.end())), toSpacedHex(fromHex(mqtttest::CONFIG_BLOCK)));
}

TEST(DeviceConfigBlock, FieldWiderThanItsSlotIsNamed)
{
    struct Case
    {
        // A pointer to member lets a row choose the one field it overwrites. The other fields keep
        // their defaults, which must fit for the "" rows to pass.
        std::string DeviceConfigFields::*field;
        std::string text;
        const char *found; // "" when every field fits
    };
    // The answer names the field, its length and the width of its slot. Mqtt_Port and Wifi_Psw are
    // tried on both sides of their limit: 4 characters fit and 5 do not, 12 fit and 13 do not.
    const Case cases[] = {
        {&DeviceConfigFields::Mqtt_Port, "18830", "Mqtt_Port (5 > 4)"},
        {&DeviceConfigFields::Mqtt_Port, "1883", ""},
        {&DeviceConfigFields::Head, "EEEEX", "Head (5 > 4)"},
        {&DeviceConfigFields::Wifi_SSID, "ABCDEFGHI", "Wifi_SSID (9 > 8)"},
        {&DeviceConfigFields::Wifi_Psw, "123456789012", ""},
        {&DeviceConfigFields::Wifi_Psw, "1234567890123", "Wifi_Psw (13 > 12)"},
        {&DeviceConfigFields::Mqtt_Server, "mqtt.example-operator.cn", "Mqtt_Server (24 > 20)"},
        {&DeviceConfigFields::Mqtt_User, "heclekro1", "Mqtt_User (9 > 8)"},
        {&DeviceConfigFields::Mqtt_Psw, "brundlek1", "Mqtt_Psw (9 > 8)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DeviceConfigFields fields;
        fields.*c.field = c.text;
        EXPECT_EQ(checkDeviceConfigFields(fields), c.found);
    }
}

TEST(PosTexts, PosSellerCommandIsOneSellerPayOutFrame)
{
    struct Case
    {
        std::string hex;
        bool accepted;
    };
    // An accepted text is exactly 16 hex digits, headed by FAFA or by the second argument twice,
    // here EAEA. The third byte then decides: 02, 82 and 00 pass, while 01 and 03 are refused.
    const Case cases[] = {
        {"FAFA020001030000", true},    // pay out 1 coin
        {"EAEA820003020000", true},    // pay-out variant, the V2 seller head
        {"fafa000000000000", true},    // acknowledgement, lower-case digits
        {"FAFA030000000003", false},   // handshake reply
        {"FAFA010000000000", false},   // error reply
        {"FAEA020001030000", false},   // mixed head
        {"EBEB020001030000", false},   // not a seller head
        {"FAFA0200010300", false},     // 7 bytes
        {"FAFA02000103000000", false}, // 9 bytes
        {"FAFA02000103000Z", false},   // not hex
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(isPosSellerCommand(c.hex, 0xEA), c.accepted);
    }
}

TEST(PosTexts, MemberFieldsEndAtTheirSemicolon)
{
    struct Case
    {
        const char *text;
        std::array<std::string, 4> fields;
    };
    // A field counts once its semicolon has come. That is why "phone" is lost without a closing
    // one, and why "card;0" yields the card alone. What follows the fourth semicolon is ignored.
    const Case cases[] = {
        {"card;2;code;phone;", {"card", "2", "code", "phone"}},
        {"card;2;code;phone", {"card", "2", "code", ""}},
        {"card;0", {"card", "", "", ""}},
        {";;;;", {"", "", "", ""}},
        {"a;7;b;c;d;e", {"a", "7", "b", "c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitMemberFields(c.text), c.fields);
    }
}

TEST(PosTexts, SetupRecordGivesTheIdBeforeTheTail)
{
    struct Case
    {
        const char *payload;
        const char *id;
    };
    // The record must open with FEFE, and the id is the four bytes in front of the tail of eight
    // zero bytes and FEFE. Bytes between the opening and the id, or after the tail, do no harm:
    // row two still gives "DDCCBBAA". With seven zero bytes there is no tail and the id is empty.
    // An id of zeros is returned as "00000000", so it differs from no record at all.
    const Case cases[] = {
        {"FEFE 78563412 0000000000000000 FEFE", "12345678"},
        {"FEFE 0102 AABBCCDD 0000000000000000 FEFE 99", "DDCCBBAA"},
        {"FEFE 00000000 0000000000000000 FEFE", "00000000"},
        {"FFFE 78563412 0000000000000000 FEFE", ""},
        {"FEFE 78563412 00000000000000 FEFE", ""},
        {"FEFE", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(setupRecordDeviceId(fromHex(c.payload)), c.id);
    }
}

TEST(PosTexts, SellerFrameTextFromFirstAlignedFafa)
{
    // FAFA must start at an even digit, where a byte begins. In the second text the FAFA at digit
    // 1 is passed over and the one at digit 6 is used. From there 16 digits are taken; without any
    // FAFA the first 16 are, and a shorter text is returned whole.
    EXPECT_EQ(sellerFrameText("0011FAFA030000000003AABB"), "FAFA030000000003");
    EXPECT_EQ(sellerFrameText("0FAFA0FAFA1122334455667788"), "FAFA112233445566");
    EXPECT_EQ(sellerFrameText("00112233445566778899"), "0011223344556677");
    EXPECT_EQ(sellerFrameText("FAFA01"), "FAFA01");
}

} // namespace
