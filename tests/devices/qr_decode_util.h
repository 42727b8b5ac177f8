// Decodes a device's 104 x 100 QR image with zbar, as a phone would read it from the display:
// the image on a white field (the display's surround), each pixel drawn 3 x 3.
#pragma once

#include <zbar.h>

#include <string>
#include <vector>

#include "devices/qr_image.h"

namespace devicestest {

using namespace zbar;

// Draws the packed image enlarged into an 8-bit gray picture, has zbar look for QR codes in it and
// returns their texts, or an empty list when nothing is found.
inline std::vector<std::string> decodeQrImage(const devices::QrImage &image)
{
    constexpr size_t border = 16, scale = 3;
    // 104 pixels and two borders of 16 make 136, times 3 is 408; the height gives 396.
    const size_t w = (devices::QR_IMAGE_WIDTH + 2 * border) * scale;
    const size_t h = (devices::QR_IMAGE_HEIGHT + 2 * border) * scale;
    std::vector<unsigned char> gray(w * h, 255);
    for (size_t y = 0; y < devices::QR_IMAGE_HEIGHT; ++y)
        for (size_t x = 0; x < devices::QR_IMAGE_WIDTH; ++x)
            if (devices::qrPixelDark(image, x, y))
                for (size_t dy = 0; dy < scale; ++dy)
                    for (size_t dx = 0; dx < scale; ++dx)
                        gray[((y + border) * scale + dy) * w + (x + border) * scale + dx] = 0;

    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    // ZBAR_NONE addresses every symbology, so switching all off must come before switching QR on.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t *zimage = zbar_image_create();
    zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimage, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // Without a cleanup handler zbar doesn't free the pixels; gray owns them and must outlive the
    // image.
    zbar_image_set_data(zimage, gray.data(), gray.size(), nullptr);
    std::vector<std::string> texts;
    if (zbar_scan_image(scanner, zimage) > 0)
        for (const zbar_symbol_t *s = zbar_image_first_symbol(zimage); s != nullptr; s = zbar_symbol_next(s))
            texts.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    // Symbols belong to the image, so their texts are copied before this.
    zbar_image_destroy(zimage);
    zbar_image_scanner_destroy(scanner);
    return texts;
}

} // namespace devicestest
