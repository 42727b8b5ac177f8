// The device check and the repeat guard.
#include "devices/device_checks.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "core/clock.h"
#include "core/utils.h"
#include "devices/frame_bytes.h"
#include "lang/lang_text.h"

namespace devices {

namespace {

// Decides whether a frame's serial belongs to the device in a slot, and whether a transaction is
// new or a repeat. Both work on the shared device table: a matching serial updates the device's
// type and language codes, and a new transaction becomes the one later calls are compared with.
constexpr int32_t CHECKED_SLOT_LIMIT = 2000;
constexpr double MS_PER_DAY = 86400000.0;

// Whole milliseconds between two date-times; rounded to the microsecond first so that a
// whole second held in days does not come out as 999 ms.
int64_t wholeMillisecondsBetween(double a, double b)
{
    // The absolute difference makes a clock that was set back count as elapsed time too.
    const double micros = std::round(std::fabs(a - b) * MS_PER_DAY * 1000.0);
    return static_cast<int64_t>(micros / 1000.0);
}

} // namespace

bool IsNewTransaction(core::TMachRec &rec, const std::string &text, double now)
{
    const int64_t split = rec.GroupSplitTime < 1 ? 1 : rec.GroupSplitTime;
    bool fresh = core::trimmedText(text) != core::trimmedText(rec.LastTransText);
    // With GroupSplitTime 10 the same text is a repeat up to 3333 ms (9999) and new from 3334 ms
    // (10002). Repeats do not move LastTransTime, so the span runs from the last accepted
    // transaction.
    if (!fresh)
        fresh = 3 * wholeMillisecondsBetween(now, rec.LastTransTime) > split * 1000;
    if (fresh) {
        rec.LastTransText = text;
        rec.LastTransTime = now;
    }
    return fresh;
}

DeviceChecks::DeviceChecks(core::TMachTable &table, StatusMessageFn showMessage)
    : m_table(table), m_showMessage(std::move(showMessage))
{
}

bool DeviceChecks::CheckDeviceSN(int32_t slot, bool /*signOn*/, uint32_t serial, uint8_t deviceType, uint8_t language)
{
    if (slot <= 0)
        return false;
    if (slot < CHECKED_SLOT_LIMIT) {
        core::TMachRec &rec = m_table[static_cast<size_t>(slot)];
        if (rec.ReaderNo != core::FREE_SLOT_READER_NO) {
            // Serial 0 passes without touching the stored type and language.
            if (serial == 0)
                return true;
            // A device with Sn 0x12345678 also answers to 0x00345678, but not to another high
            // byte.
            if (serial == rec.Sn || serial == (rec.Sn & 0x00FFFFFFu)) {
                rec.DevTypeCode = deviceType;
                rec.DevLangCode = language;
                return true;
            }
            show(lang::SelectLangText("序列号不正确:", "SN Error:") + hex8(rec.Sn) + "<>" + hex8(serial));
            return false;
        }
    }
    if (serial != 0)
        show(lang::SelectLangText("没序列号 ", "Found new SN ") + hex8(serial));
    return false;
}

bool DeviceChecks::IsNewTransaction(int32_t slot, const std::string &text)
{
    if (slot < 0 || slot >= core::MACH_TABLE_SIZE)
        return true;
    // The namespace is needed because the member of the same name hides the free function.
    return devices::IsNewTransaction(m_table[static_cast<size_t>(slot)], text, core::NowDateTime());
}

void DeviceChecks::show(const std::string &text) const
{
    if (m_showMessage)
        m_showMessage(text);
}

} // namespace devices
