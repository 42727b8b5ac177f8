// The V2 frame dispatcher, the echo and the acknowledgements.
#include "devices/v2_dispatch.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "devices/device_lookup.h"
#include "devices/frame_bytes.h"
#include "devices/frame_readers.h"
#include "lang/lang_text.h"

namespace devices {

namespace {

// Carries each V2 frame from the pump to its answer: the status is judged first, then the device
// record is updated and the reply prepared, then the handler for the command byte runs, and its
// true return stores the sequence. The dispatcher holds dataLock while preparing and again while
// storing, but not around the handler. The built-in answers go out through sendReply, which sends
// the V2Reply made in prepareFrame, so that step must come first. Slots up to this constant have
// their age cleared by every new frame.
constexpr int32_t LAST_AGED_SLOT = 1999;

// "%-2.2d %-2.2d ": the command and sub-command of a log line.
std::string commandText(uint8_t command, uint8_t sub)
{
    // Both numbers are decimal with at least two digits: command 4 with sub-command 0x12 gives "04
    // 18 ". The longest text, "255 255 ", fits the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%-2.2d %-2.2d ", command, sub);
    return text;
}

} // namespace

V2Dispatcher::V2Dispatcher(core::SharedTables &tables, FrameReplyBuffers &buffers, FrameSender &sender,
                           DeviceChecks &checks, IMemberCardQuery &cards, const storage::SystemParamGlobals &params,
                           V2DispatchHooks hooks)
    : m_tables(tables)
    , m_buffers(buffers)
    , m_sender(sender)
    , m_checks(checks)
    , m_cards(cards)
    , m_params(params)
    , m_hooks(std::move(hooks))
{
    using namespace std::placeholders;
    // The bound handlers keep this, so a copied dispatcher would still call into the first object.
    // Entries 1, 3, 4 and those above 31 stay empty until registerHandler fills them.
    m_handlers[0] = std::bind(&V2Dispatcher::DoFrame_00, this, _1, _2, _3, _4, _5);
    m_handlers[2] = std::bind(&V2Dispatcher::DoFrame_02, this, _1, _2, _3, _4, _5);
    m_handlers[5] = std::bind(&V2Dispatcher::DoFrame_05, this, _1, _2, _3, _4, _5);
    for (unsigned command = V2_FIRST_ACK_COMMAND; command <= V2_LAST_COMMAND; ++command)
        m_handlers[command] = std::bind(&V2Dispatcher::DoFrame_Ack, this, _1, _2, _3, _4, _5);
}

void V2Dispatcher::registerHandler(uint8_t command, V2CommandHandler handler)
{
    // The table has 256 entries, so a command byte can't index past its end.
    m_handlers[command] = std::move(handler);
}

bool V2Dispatcher::hasHandler(uint8_t command) const
{
    return static_cast<bool>(m_handlers[command]);
}

void V2Dispatcher::ProcessFrameQueue(FrameRings &rings)
{
    // A failure in preparing or handling is caught per frame, so one bad frame does not keep the
    // later ones from being served.
    rings.ProcessFrameQueue([this](const FrameQueue72 &record) { Handle_One_V2_Frame(record); });
}

void V2Dispatcher::Handle_One_V2_Frame(const FrameQueue72 &record)
{
    const uint8_t status = record.tail.status();
    // Leaves before prepareFrame, because the source id of a damaged frame can't be relied on: no
    // device record is touched and no reply is prepared.
    if (status == FRAME_STATUS_CRC_ERROR) {
        ++m_crcErrorCount;
        // Besides the status bar, the log keeps which id the refused frame claimed.
        core::WriteLog(core::LogKind::Data, "Handle_One_V2_Frame CRC ERR " +
                                                commandText(record.frame.command(), record.frame.subCommand()) +
                                                hex8(record.frame.sourceId()));
        refresh();
        show("CRC ERR");
        return;
    }
    if (status != FRAME_STATUS_NEW)
        return;

    const Frame64 &frame = record.frame;
    const uint8_t seq = frame.seq();
    const uint8_t command = frame.command();
    const uint8_t sub = frame.subCommand();
    const uint8_t channel = record.tail.channel();

    Prepared prepared;
    try {
        // Preparing has its own try block, so the log tells its failures from those of the
        // handler, and no handler runs on a half-prepared reply.
        prepared = prepareFrame(record);
    } catch (const std::exception &e) {
        logFrameFailure("Handle_One_V2_Frame perpare ", command, sub, e.what());
        return;
    } catch (...) {
        logFrameFailure("Handle_One_V2_Frame perpare ", command, sub, "unknown error");
        return;
    }

    const V2CommandHandler &handler = m_handlers[command];
    // By now prepareFrame has updated the device record, so a device sending only such commands
    // still counts as heard from; its LastFrameSeq stays as it was.
    if (!handler) {
        // Nothing is answered, but the frame leaves a trace.
        core::WriteLog(core::LogKind::Data,
                       "Handle_One_V2_Frame no handler " + commandText(command, sub) + hex8(frame.sourceId()));
        refresh();
        return;
    }
    try {
        // The sequence is stored after the handler, not before. With LastFrameSeq 6, a frame 7
        // whose handler returns false or throws leaves 6 in place, and the same frame sent again
        // is not taken for a repeat.
        if (handler(record, sub, static_cast<int16_t>(prepared.slot), prepared.repeat, channel))
            storeSequence(prepared.slot, seq);
    } catch (const std::exception &e) {
        logFrameFailure("Handle_One_V2_Frame run ", command, sub, e.what());
        return;
    } catch (...) {
        logFrameFailure("Handle_One_V2_Frame run ", command, sub, "unknown error");
        return;
    }
    refresh();
}

V2Dispatcher::Prepared V2Dispatcher::prepareFrame(const FrameQueue72 &record)
{
    const uint32_t serial = record.frame.sourceId();
    const uint8_t seq = record.frame.seq();
    Prepared prepared;

    // Held until the return, so readers on other threads see the device fields change together;
    // the show and refresh hooks called below run under it too.
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    const DeviceLookup device = FindWifiDeviceByID(m_tables, serial);
    if (!device.found)
        show(lang::SelectLangText("没序列号 ", "Found new SN ") + hex8(serial));
    prepared.slot = device.slot;

    // Comes before the slot test, so that an unknown device also finds a prepared reply when its
    // command is dispatched.
    PrepareV2Reply(m_buffers, record);
    if (prepared.slot < 0)
        return prepared;

    core::TMachRec &rec = m_tables.MachTable[static_cast<size_t>(prepared.slot)];
    if (prepared.slot <= LAST_AGED_SLOT)
        rec.Age = 0;
    // Compared with the sequence of the last handled frame; storeSequence replaces that value only
    // later.
    prepared.repeat = core::IsRepeatFrameSeq(rec.LastFrameSeq, seq);
    if (prepared.repeat)
        refresh();
    // LastSeen moves only when the serial check passes. Clearing Age again matters for slots above
    // LAST_AGED_SLOT, which were skipped above. Channel and ReplyAddr are taken over whatever the
    // check says.
    if (m_checks.CheckDeviceSN(prepared.slot, false, serial, 0, 0)) {
        rec.LastSeen = core::NowDateTime();
        rec.Age = 0;
    }
    rec.Channel = record.tail.channel();
    rec.ReplyAddr = GetReplyAddrText(record);
    return prepared;
}

void V2Dispatcher::storeSequence(int32_t slot, uint8_t seq)
{
    // Unknown devices have slot -1 and no record, and the cast below would turn it into a huge
    // index.
    if (slot < 0)
        return;
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    m_tables.MachTable[static_cast<size_t>(slot)].LastFrameSeq = seq;
}

void V2Dispatcher::sendReply(int16_t slot, bool repeat, uint8_t channel)
{
    auto &reply = m_buffers.V2Reply;
    // In the reply's tail this byte carries the send mark, not the channel, which goes to
    // Send_Frame_V2 as an argument. It is written for a zero result too, so no older mark remains.
    reply.tail.setChannel(reply.frame.result() != 0 ? 1 : 0);
    m_sender.Send_Frame_V2(slot, reply.frame.command(), repeat, channel);
}

void V2Dispatcher::logFrameFailure(const char *stage, uint8_t command, uint8_t sub, const std::string &message)
{
    core::WriteLog(core::LogKind::Data, stage + commandText(command, sub) + message);
}

void V2Dispatcher::show(const std::string &text) const
{
    // Calling an empty std::function would throw, and the hooks may be unset until the window
    // exists.
    if (m_hooks.showMessage)
        m_hooks.showMessage(text);
}

void V2Dispatcher::refresh() const
{
    if (m_hooks.refreshStatusBar)
        m_hooks.refreshStatusBar();
}

bool V2Dispatcher::DoFrame_00(const FrameQueue72 &, uint8_t, int16_t slot, bool repeat, uint8_t channel)
{
    sendReply(slot, repeat, channel);
    return true;
}

bool V2Dispatcher::DoFrame_Ack(const FrameQueue72 &, uint8_t, int16_t slot, bool repeat, uint8_t channel)
{
    // Returning true stores the sequence, so the same frame sent again arrives with the repeat
    // flag set, which is passed on to Send_Frame_V2.
    sendReply(slot, repeat, channel);
    return true;
}

} // namespace devices
