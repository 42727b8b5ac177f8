// The device look-ups the frame handlers share: FindWifiDeviceByID and FindWifiDeviceBySN (the
// device slot of a serial), GetCtrlTypeCode, GetWifiSignalLevel and GetWifiSignalGlyph.
// The scans only read the device table: the window thread calls them freely, other threads
// (the HTTP server's) hold SharedTables::dataLock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/shared_tables.h"

namespace devices {

struct DeviceLookup
{
    bool found = false;
    int32_t slot = -1;
    std::string name; // the device's ReaderNo
};

// The first of slots 1001..DeviceCount (at most 2000) whose Sn equals serial; not found gives
// slot -1 and an empty name. A free slot (ReaderNo "none") is no device and never matches, so
// a frame with serial 0 does not land on the free slot after the last device.
DeviceLookup FindWifiDeviceByID(const core::SharedTables &tables, uint32_t serial);

// The same scan comparing the text with Sn written as eight upper-case hex digits.
DeviceLookup FindWifiDeviceBySN(const core::SharedTables &tables, std::string_view snText);

// "P" 0; "T", "AT" 1; "C", "AC" 2; "G" 3; "E" 4; "O" 5; "Q" 6; "I" 7; "M" 8; "B" 9; "X" 10;
// "S" 11; anything else 99.
int32_t GetCtrlTypeCode(std::string_view ctrlType);

// 0 for 0..30, 1 for 31..50, 2 for 51..75, 3 for 76..100, 4 for 101..127, 5 for 128..255.
int32_t GetWifiSignalLevel(uint8_t value);

// The glyph pair for the signal from the 12-character WifiSignGlyphs text padded with 16
// blanks: characters 3-4 for 0..30, 5-6, 7-8, 9-10, 11-12 for the next levels and 13-14 for
// 128..255 (two blanks from the padding); the first character is the high byte.
uint16_t GetWifiSignalGlyph(const std::string &wifiSignGlyphs, uint8_t value);

} // namespace devices
