// The device look-ups of the frame handlers.
#include "devices/device_lookup.h"

#include <algorithm>
#include <array>
#include <utility>

#include "devices/frame_bytes.h"

namespace devices {

namespace {

// Finds devices in the shared table by serial number and turns controller type letters and Wi-Fi
// signal values into codes and glyphs. Both searches go through one scan that skips free slots,
// stops at the first match, and returns a default result when nothing fits. The glyph is picked by
// the signal level.
template <class Match> DeviceLookup scanDevices(const core::SharedTables &tables, Match match)
{
    // The last slot is included, and the cap applies even when DeviceCount is larger.
    const int32_t last = std::min(tables.DeviceCount, core::LAST_RESET_SLOT);
    for (int32_t slot = core::FIRST_DEVICE_SLOT; slot <= last; ++slot) {
        const core::TMachRec &rec = tables.MachTable[static_cast<size_t>(slot)];
        if (rec.ReaderNo != core::FREE_SLOT_READER_NO && match(rec))
            return {true, slot, rec.ReaderNo};
    }
    return {};
}

constexpr size_t GLYPH_PADDING = 16;

} // namespace

DeviceLookup FindWifiDeviceByID(const core::SharedTables &tables, uint32_t serial)
{
    return scanDevices(tables, [serial](const core::TMachRec &rec) { return rec.Sn == serial; });
}

DeviceLookup FindWifiDeviceBySN(const core::SharedTables &tables, std::string_view snText)
{
    // The text must equal what hex8 produces, character for character.
    return scanDevices(tables, [snText](const core::TMachRec &rec) { return hex8(rec.Sn) == snText; });
}

// Letters are matched exactly, case included; an empty or unknown type gives 99.
int32_t GetCtrlTypeCode(std::string_view ctrlType)
{
    static constexpr std::array<std::pair<std::string_view, int32_t>, 14> CODES = {{
        {"P", 0},
        {"T", 1},
        {"AT", 1},
        {"C", 2},
        {"AC", 2},
        {"G", 3},
        {"E", 4},
        {"O", 5},
        {"Q", 6},
        {"I", 7},
        {"M", 8},
        {"B", 9},
        {"X", 10},
        {"S", 11},
    }};
    for (const auto &[letters, code] : CODES)
        if (letters == ctrlType)
            return code;
    return 99;
}

// Upper bounds are inclusive: 50 is level 1, 51 is level 2, and 128 to 255 give level 5.
int32_t GetWifiSignalLevel(uint8_t value)
{
    if (value <= 30)
        return 0;
    if (value <= 50)
        return 1;
    if (value <= 75)
        return 2;
    if (value <= 100)
        return 3;
    if (value <= 127)
        return 4;
    return 5;
}

uint16_t GetWifiSignalGlyph(const std::string &wifiSignGlyphs, uint8_t value)
{
    // Level 5 reads indexes 12 and 13, so 16 added spaces keep even an empty text long enough; it
    // then gives 0x2020.
    const std::string padded = wifiSignGlyphs + std::string(GLYPH_PADDING, ' ');
    // Level 0 takes characters 3-4: the first pair of the text is never used.
    const size_t first = 2 + 2 * static_cast<size_t>(GetWifiSignalLevel(value));
    // The cast to an unsigned byte stops a character above 0x7F from spreading its sign into the
    // result. Value 60 is level 2 and takes indexes 6 and 7.
    const auto high = static_cast<uint8_t>(padded[first]);
    const auto low = static_cast<uint8_t>(padded[first + 1]);
    return static_cast<uint16_t>(high << 8 | low);
}

} // namespace devices
