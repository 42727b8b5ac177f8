// The pay QR image of a device display, rendered in memory.
#include "devices/qr_image.h"

#include <memory>

#include <qrencode.h>

namespace devices {

namespace {

// Builds a device's pay URL and draws it as a QR code into a one-bit-per-pixel image. The text is
// encoded by libqrencode, then each pixel of the fixed window is mapped back to the module under
// it and written with setPixel.
constexpr const char *ID_PLACEHOLDER = "%ID%";
constexpr const char *EMPTY_TEXT = "no code to display";
constexpr int MARGIN_MODULES = 1;

struct QrCodeFree
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

void setPixel(QrImage &image, size_t x, size_t y, bool dark)
{
    const size_t at = y * QR_IMAGE_ROW_BYTES + x / 8;
    // The leftmost pixel takes the high bit: x = 10 is bit 0x20 of the row's second byte.
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
    if (dark)
        image[at] &= static_cast<uint8_t>(~bit);
    else
        image[at] |= bit;
}

} // namespace

std::string GetDevicePayURL(const std::string &urlTemplate, const std::string &deviceIdText)
{
    std::string url = urlTemplate;
    const size_t at = url.find(ID_PLACEHOLDER);
    if (at != std::string::npos)
        url.replace(at, std::char_traits<char>::length(ID_PLACEHOLDER), deviceIdText);
    return url;
}

QrImage MakeDeviceQRImage(const std::string &text)
{
    QrImage image{};
    const std::string content = text.empty() ? std::string(EMPTY_TEXT) : text;
    // A null code, when encoding fails, gives 0 modules and an all-white picture.
    std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeString(content.c_str(), QR_MIN_VERSION, QR_ECLEVEL_M, QR_MODE_KANJI, 1));
    const int modules = code ? code->width : 0;
    // The symbol picture: the modules and a margin, 3 pixels each; the window is centred on it
    // (offsets truncated toward zero, pixels outside the picture white).
    const int picture = (modules + 2 * MARGIN_MODULES) * static_cast<int>(QR_MODULE_PIXELS);
    // Version 4 has 33 modules, so the picture is 35 * 3 = 105 pixels, left is 1 and top is 3.
    // Pixel x = 2 then has px = 3 and falls on module 0.
    const int left = (picture - static_cast<int>(QR_IMAGE_WIDTH) + 1) / 2;
    const int top = (picture - static_cast<int>(QR_IMAGE_HEIGHT) + 1) / 2;
    for (size_t y = 0; y < QR_IMAGE_HEIGHT; ++y) {
        for (size_t x = 0; x < QR_IMAGE_WIDTH; ++x) {
            const int px = static_cast<int>(x) + left;
            const int py = static_cast<int>(y) + top;
            bool dark = false;
            if (code && px >= 0 && py >= 0) {
                const int mx = px / static_cast<int>(QR_MODULE_PIXELS) - MARGIN_MODULES;
                const int my = py / static_cast<int>(QR_MODULE_PIXELS) - MARGIN_MODULES;
                // data holds one byte per module, row by row; its lowest bit is the colour.
                if (mx >= 0 && my >= 0 && mx < modules && my < modules)
                    dark = (code->data[my * modules + mx] & 1) != 0;
            }
            // White pixels must be written too, since the image starts as zeros and a zero bit is
            // dark.
            setPixel(image, x, y, dark);
        }
    }
    return image;
}

QrImage MakeDevicePayQRImage(const std::string &urlTemplate, const std::string &deviceIdText, const std::string &suffix)
{
    return MakeDeviceQRImage(GetDevicePayURL(urlTemplate, deviceIdText + suffix));
}

bool qrPixelDark(const QrImage &image, size_t x, size_t y)
{
    return (image[y * QR_IMAGE_ROW_BYTES + x / 8] & (0x80u >> (x % 8))) == 0;
}

} // namespace devices
