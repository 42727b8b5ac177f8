// The pay QR image: the layout of the 1352 bytes and what a QR reader makes of it.
#include "devices/qr_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr_decode_util.h"

using namespace devices;

TEST(QrImage, PayUrlReplacesTheFirstPlaceholderOnly)
{
    const struct
    {
        const char *templ, *id, *url;
    } rows[] = {
        {"http://pay.example.com:8301/01/%ID%", "12AB34CD", "http://pay.example.com:8301/01/12AB34CD"},
        {"http://h/%ID%/%ID%", "00000001", "http://h/00000001/%ID%"},
        {"http://h/%id%", "00000001", "http://h/%id%"}, // exact case only
        {"http://h/fixed", "00000001", "http://h/fixed"},
        {"", "00000001", ""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(GetDevicePayURL(r.templ, r.id), r.url) << r.templ;
}

TEST(QrImage, DecodesToTheTextItWasMadeOf)
{
    const std::vector<std::string> texts = {
        "http://pay.example.com:8301/01/12AB34CD", "H",
        "https://m.example.cn/pay/device?sn=1A2B3C4D&shop=HZ010001&t=1", // fills version 4
    };
    for (const auto &text : texts) {
        const QrImage image = MakeDeviceQRImage(text);
        EXPECT_EQ(devicestest::decodeQrImage(image), std::vector<std::string>{text}) << text;
    }
}

TEST(QrImage, EmptyTextShowsNoCodeToDisplay)
{
    EXPECT_EQ(devicestest::decodeQrImage(MakeDeviceQRImage("")), std::vector<std::string>{"no code to display"});
}

TEST(QrImage, LayoutRowsOfThirteenBytesDarkIsZeroTailZero)
{
    const QrImage image = MakeDeviceQRImage("http://pay.example.com:8301/01/12AB34CD");
    for (size_t i = 1300; i < QR_IMAGE_SIZE; ++i)
        ASSERT_EQ(image[i], 0) << i;
    // Version 4 is 33 modules of 3 pixels with a one-module margin: 105 pixels, the window
    // from pixel 1 (columns) and 3 (rows), so the finder pattern's corner is at (2, 0).
    EXPECT_TRUE(qrPixelDark(image, 2, 0));
    EXPECT_FALSE(qrPixelDark(image, 1, 0));
    EXPECT_FALSE(qrPixelDark(image, 0, 0));
    EXPECT_EQ(image[0] & 0xE0, 0xC0); // pixels 0, 1 white (bits 1), pixel 2 dark (bit 0)
    // The bottom rows below the symbol are white.
    for (size_t x = 0; x < QR_IMAGE_WIDTH; ++x)
        EXPECT_FALSE(qrPixelDark(image, x, 99)) << x;
}

TEST(QrImage, DeviceImageUsesIdAndSuffix)
{
    const QrImage image = MakeDevicePayQRImage("http://h:8301/01/%ID%", "0000ABCD", "-7");
    EXPECT_EQ(devicestest::decodeQrImage(image), std::vector<std::string>{"http://h:8301/01/0000ABCD-7"});
}
