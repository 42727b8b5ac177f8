// The Uxa frame family.
#include "devices/uxa_frames.h"

#include <exception>

#include "core/log.h"
#include "core/mach_table.h"
#include "core/utils.h"
#include "devices/device_lookup.h"

namespace devices {

namespace {

// Copies the characters as they are, without a length check or padding, so the caller picks texts
// that fit. A ten-character text at offset 30 fills bytes 30 to 39.
void putText(Frame_Uxa &f, size_t offset, std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i)
        f.set(offset + i, static_cast<uint8_t>(text[i]));
}

// Index 0 of the table is not a device, and a negative slot stands for a failed lookup; both count
// as unknown.
bool knownSlot(const core::SharedTables &tables, int32_t slot)
{
    return slot >= 1 && slot < static_cast<int32_t>(tables.MachTable.size());
}

} // namespace

// uxaSyncByte is held by reference, so it must outlive the service, and a later change of it shows
// in the next push. The sector key is copied.
UxaFrameService::UxaFrameService(core::SharedTables &tables, FrameRings &rings, FrameReplyBuffers &buffers,
                                 FrameSender &sender, DeviceChecks &checks, const uint8_t &uxaSyncByte,
                                 CardSectorKey sectorKey, UxaHooks hooks)
    : m_tables(tables)
    , m_rings(rings)
    , m_buffers(buffers)
    , m_sender(sender)
    , m_checks(checks)
    , m_uxaSync(uxaSyncByte)
    , m_sectorKey(sectorKey)
    , m_hooks(std::move(hooks))
{
}

void UxaFrameService::Handle_Uxa_Frames()
{
    try {
        FrameQueue72 record;
        // A std::exception from one record is caught and logged in Handle_One_Uxa_Frame, so the
        // loop goes on; anything else thrown ends this pass.
        while (m_rings.DequeueUxaFrame72(record))
            Handle_One_Uxa_Frame(record);
    } catch (...) {
        // the next frame starts a new pass
    }
}

void UxaFrameService::Handle_One_Uxa_Frame(const FrameQueue72 &record)
{
    if (record.tail.status() != FRAME_STATUS_NEW)
        return;
    try {
        const uint32_t serial = record.frame.sourceId();
        const uint8_t command = record.frame.command();
        const uint8_t sub = record.frame.subCommand();
        const uint8_t channel = record.tail.channel();
        // Held until after the send, so the slot stays valid throughout, and the hook called by
        // pushResult also runs under this lock.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        const int32_t slot = FindWifiDeviceByID(m_tables, serial).slot;
        if (slot >= 1 && slot <= 1999)
            m_tables.MachTable[slot].Age = 0;
        // MakePushFrame_Uxa later reads the reply address stored here, so a device that fails the
        // check cannot redirect pushes.
        if (m_checks.CheckDeviceSN(slot)) {
            auto &dev = m_tables.MachTable[slot];
            dev.Channel = channel;
            dev.ReplyAddr = record.tail.replyAddrText();
        }
        // Must come before the command methods: they overwrite only their own bytes, and a command
        // or sub-command without a branch goes out as prepared here.
        PrepareUxaReply(m_buffers, record);
        if (command == 1)
            command1(sub, slot);
        else if (command == 2)
            command2(sub);
        else if (command == 3)
            command3(record, sub, slot);
        m_sender.Send_Frame_Uxa(channel);
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Data, std::string("Handle_One_Uxa_Frame ") + e.what());
    }
}

void UxaFrameService::command1(uint8_t sub, int32_t slot)
{
    if (sub != 0)
        return;
    auto &f = m_buffers.UxaWork.frame;
    f.set(30, 0);
    f.set(37, 1);
    // The card sector key goes only to a device of the table; others read zeros.
    const bool known = knownSlot(m_tables, slot) && m_checks.CheckDeviceSN(slot);
    // The key lands in bytes 31 to 36, 38 to 43 and 54 to 59; the text written afterwards takes 44
    // to 53 between them, so nothing overlaps.
    for (size_t i = 0; i < m_sectorKey.size(); ++i) {
        const uint8_t b = known ? m_sectorKey[i] : 0;
        f.set(31 + i, b);
        f.set(38 + i, b);
        f.set(54 + i, b);
    }
    putText(f, 44, "UXA TEST 1");
}

void UxaFrameService::command2(uint8_t sub)
{
    if (sub != 0)
        return;
    auto &f = m_buffers.UxaWork.frame;
    putText(f, 30, "Line1 1234");
    putText(f, 40, "Line2 2345");
    putText(f, 50, "Line3 3456");
}

void UxaFrameService::command3(const FrameQueue72 &record, uint8_t sub, int32_t slot)
{
    auto &f = m_buffers.UxaWork.frame;
    if (sub == 1) {
        const uint8_t type = record.frame.deviceType();
        if (type == 7) {
            putText(f, 30, "Card1 1234");
            putText(f, 40, "Card2 2345");
            putText(f, 50, "Card3 3456");
        } else if (type == 8) {
            f.set(48, 180);
            f.set(49, 0);
        }
    } else if (sub == 7) {
        // Command 3 with sub-command 7 is also what MakePushFrame_Uxa sends for push type 0; here
        // the device returns it with a result.
        pushResult(record, slot);
    }
}

void UxaFrameService::pushResult(const FrameQueue72 &record, int32_t slot)
{
    if (!m_checks.CheckDeviceSN(slot))
        return;
    const uint8_t result = record.frame.result();
    const std::string serialText = core::snHexText(record.frame.sourceId());
    const uint32_t trans = record.frame.transNo();
    // The pending push is cleared only by its own answer. A stored number 0x1234567 matches a
    // received 0x234567; an answer to another transaction leaves the push pending.
    auto &dev = m_tables.MachTable[slot];
    // The frame carries 24 bits of the transaction number.
    if (trans == (static_cast<uint32_t>(dev.PushTransNo) & 0xFFFFFFu)) {
        dev.PushBusy = 0;
        dev.PushCardNo.clear();
        dev.PushTransNo = 0;
        dev.PushType = 0;
        dev.PushValue1 = 0;
        dev.PushValue2 = 0;
        dev.PushResend = 0;
    }
    // Reported even when the number did not match the pending push. The frame has no order number,
    // so that text is empty, and a nonzero result becomes 2.
    if (m_hooks.reportOrderResult)
        m_hooks.reportOrderResult(std::string(), serialText, static_cast<int32_t>(trans), result == 0 ? 0 : 2);
}

void UxaFrameService::MakePushFrame_Uxa(int32_t slot, const std::string &, int32_t value, int32_t pushType,
                                        int32_t transNo, const std::string &cardNoText, const std::string &deviceIdText)
{
    auto &push = m_buffers.UxaPush;
    auto &f = push.frame;
    uint32_t deviceId = 0;
    parseHex8(deviceIdText, deviceId);
    f.setPushHead(m_uxaSync, deviceId);
    f.set(22, 0);
    f.setTransNo(transNo);
    // Type 0 keeps command 3, sub 7; type 1 gives 4 and 7; type 2 gives 4 and 9.
    uint8_t command = 3, sub = 7;
    if (pushType == 1)
        command = 4;
    else if (pushType == 2)
        command = 4, sub = 9;
    f.setCommand(command);
    f.setSubCommand(sub);
    f.setResult(0);
    // Twelve hex digits make the six card bytes. Longer text is cut, and bytes that are missing or
    // cannot be converted go out as 0.
    const auto card = core::hexToBytes(cardNoText.substr(0, 12));
    for (size_t i = 0; i < 6; ++i)
        f.set(29 + i, card && i < card->size() ? static_cast<uint8_t>((*card)[i]) : 0);
    f.fill(35, 4, 0);
    f.setLe16(39, transNo & 0xFFFF);
    // Widened before multiplying so that the product cannot overflow 32 bits. A value of 10 is
    // sent as 600; the two bytes can hold values up to 1092.
    f.setLe16(43, static_cast<int64_t>(value) * 60);
    f.fill(45, 15, 0);
    uint32_t addr = 0;
    std::string replyAddr;
    {
        // Held just long enough to copy the address; an unknown slot leaves it empty.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        if (knownSlot(m_tables, slot))
            replyAddr = m_tables.MachTable[slot].ReplyAddr;
    }
    parseHex8(replyAddr, addr);
    push.tail.setReplyAddr(addr);
    m_sender.Push_Frame_Uxa(9);
}

} // namespace devices
