// Get_DeviceName: the display name of a device-type code (byte 21 of a sign-on frame), in
// the system language through lang::SelectLangText.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace storage {

struct DeviceTypeName
{
    const char *simplified;
    const char *english;
};

// The name pair of a code; codes outside 0..28 give "末知设备" in both texts.
DeviceTypeName deviceTypeName(int32_t code);

std::string Get_DeviceName(int32_t code);

} // namespace storage
