// The device checks of the frame handlers: CheckDeviceSN (does a frame's serial belong to the
// device in a slot) and IsNewTransaction (the repeat guard of card and gate transactions), on
// the device table core::TMachTable.
// Window thread only; the caller holds the table's data lock where other threads may read it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/mach_table.h"

namespace devices {

// Shows a text in the status bar's message panel.
using StatusMessageFn = std::function<void(const std::string &text)>;

// The repeat rule on one device record at the date-time now (days since 1899-12-30): new when
// the trimmed text differs from the trimmed LastTransText, or when three times the whole
// milliseconds since LastTransTime exceed GroupSplitTime (at least 1) x 1000. A new
// transaction stores the text (untrimmed) and now; a repeat changes nothing.
bool IsNewTransaction(core::TMachRec &rec, const std::string &text, double now);

class DeviceChecks
{
public:
    explicit DeviceChecks(core::TMachTable &table, StatusMessageFn showMessage = {});

    // False for a slot of 0 or less. A slot below 2000 that holds a device (ReaderNo not
    // "none"): true for serial 0; true for the device's Sn or its low 24 bits, storing the
    // type and language bytes in DevTypeCode and DevLangCode; any other serial shows
    // "SN Error:" Sn "<>" serial and gives false. Any other slot: false, and a non-zero serial
    // shows "Found new SN " serial. The sign-on flag changes no result.
    bool CheckDeviceSN(int32_t slot, bool signOn = false, uint32_t serial = 0, uint8_t deviceType = 0,
                       uint8_t language = 0);

    // IsNewTransaction of the device in slot at the current local time. A slot outside the
    // table has no record to guard and gives true.
    bool IsNewTransaction(int32_t slot, const std::string &text);

private:
    void show(const std::string &text) const;

    core::TMachTable &m_table;
    StatusMessageFn m_showMessage;
};

} // namespace devices
