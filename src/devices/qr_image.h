// The pay QR image of a device display: GetDevicePayURL, MakeDeviceQRImage and
// MakeDevicePayQRImage. The image is 1352 bytes: 100 rows of 104 pixels, top row first, 13
// bytes a row, the leftmost pixel in the high bit; a dark module is bit 0, white is bit 1;
// bytes 1300..1351 are 0. Rendered in memory with libqrencode (level M, version 4 at least,
// modules of 3 pixels, a one-module margin), the 104 x 100 window centred on the picture.
// Stateless; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace devices {

constexpr size_t QR_IMAGE_SIZE = 1352;
constexpr size_t QR_IMAGE_WIDTH = 104;
constexpr size_t QR_IMAGE_HEIGHT = 100;
constexpr size_t QR_IMAGE_ROW_BYTES = 13;
constexpr size_t QR_MODULE_PIXELS = 3;
constexpr int QR_MIN_VERSION = 4;

using QrImage = std::array<uint8_t, QR_IMAGE_SIZE>;

// The template with its first "%ID%" (exact case) replaced by the id text; a template without
// the placeholder is used unchanged.
std::string GetDevicePayURL(const std::string &urlTemplate, const std::string &deviceIdText);

// The image of any text; an empty text stands for "no code to display".
QrImage MakeDeviceQRImage(const std::string &text);

// The image of the template with "%ID%" replaced by the id text followed by the suffix.
QrImage MakeDevicePayQRImage(const std::string &urlTemplate, const std::string &deviceIdText,
                             const std::string &suffix);

// True when the pixel at (x, y) of an image is dark.
bool qrPixelDark(const QrImage &image, size_t x, size_t y);

} // namespace devices
