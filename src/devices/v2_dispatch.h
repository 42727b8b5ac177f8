// V2Dispatcher: the V2 frame dispatcher Handle_One_V2_Frame with the frame pump entry
// ProcessFrameQueue, the per-frame device bookkeeping, the handler table by command byte and
// the information commands DoFrame_00 (echo), DoFrame_02 (member card query, in
// v2_cmd02_card_query.cpp), DoFrame_05 (display test, v2_cmd05_display_samples.cpp) and the
// acknowledgements of commands 6..31. Commands 1, 3 and 4 are registered by their handlers.
// Window thread only (the scheduler's pump); device fields are written under
// SharedTables::dataLock, which the HTTP server's threads take to read them.
//
// Per frame: a CRC error is counted ("CRC ERR", and logged), a duplicate or superseded frame
// dropped.
// The device is the slot whose Sn is the frame's source id, or -1; for a known slot Age := 0,
// LastSeen := now, Channel and ReplyAddr := the frame's, and the repeat flag is the frame's
// sequence against the low byte of LastFrameSeq (never a repeat before the device's first
// handled frame since the load, core::FRAME_SEQ_AT_LOAD). V2Reply := the request with the reply head.
// The command's handler runs with (record, sub-command, slot, repeat, channel); only when it
// returns true does the sequence become LastFrameSeq, so a device that repeats an unhandled
// frame is served again. A command without a handler is logged and not answered. An unknown
// device (slot -1) is dispatched too, and no device record is read or written for it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/shared_tables.h"
#include "devices/device_checks.h"
#include "devices/frame_record.h"
#include "devices/frame_reply.h"
#include "devices/frame_ring.h"
#include "devices/frame_send.h"
#include "devices/member_card_query.h"
#include "storage/system_params.h"

namespace devices {

// A command handler: (request record, sub-command, device slot or -1, repeat flag, channel
// code) -> handled. True makes the dispatcher store the frame's sequence as LastFrameSeq.
// V2Reply holds the prepared reply when it starts; it sends its own answer.
using V2CommandHandler =
    std::function<bool(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel)>;

constexpr uint8_t V2_LAST_COMMAND = 31; // commands above have no handler
constexpr uint8_t V2_FIRST_ACK_COMMAND = 6;

// The card last queried with success by command 2 sub-command 0, and its numbers.
struct LastCardQuery
{
    std::string CardNo;
    double Coins = 0.0;
    double Bonus = 0.0;
    double Third = 0.0;
    int32_t Count = 0;
    int32_t GateValue = 0;
};

// The main window's reactions.
struct V2DispatchHooks
{
    StatusMessageFn showMessage;            // the status bar's message panel
    std::function<void()> refreshStatusBar; // Refresh_StatusBar
};

class V2Dispatcher
{
public:
    // params gives BalDisplayName for the gate labels of command 2.
    V2Dispatcher(core::SharedTables &tables, FrameReplyBuffers &buffers, FrameSender &sender, DeviceChecks &checks,
                 IMemberCardQuery &cards, const storage::SystemParamGlobals &params, V2DispatchHooks hooks = {});
    // The window's reactions, once the window exists.
    void setHooks(V2DispatchHooks hooks) { m_hooks = std::move(hooks); }

    // One record taken from the V2 ring. Never throws: a failure while preparing
    // ("Handle_One_V2_Frame perpare ") or inside the handler ("Handle_One_V2_Frame run ") is
    // logged with the command and sub-command, and the sequence is not stored.
    void Handle_One_V2_Frame(const FrameQueue72 &record);

    // The frame pump: every waiting V2 frame through Handle_One_V2_Frame, in arrival order.
    void ProcessFrameQueue(FrameRings &rings);

    // Installs the handler of a command byte (commands 1, 3 and 4 come from their own files;
    // a built-in handler may be replaced). An empty handler removes it.
    void registerHandler(uint8_t command, V2CommandHandler handler);
    bool hasHandler(uint8_t command) const;

    // Frames with a CRC error seen; only grows.
    uint32_t CrcErrorCount() const { return m_crcErrorCount; }
    const LastCardQuery &lastCardQuery() const { return m_lastCardQuery; }

    // The information commands, with the handler signature.
    bool DoFrame_00(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel);
    bool DoFrame_02(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel);
    bool DoFrame_05(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel);
    // Commands 6..31: the prepared reply, as the echo.
    bool DoFrame_Ack(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel);

private:
    struct Prepared
    {
        int32_t slot = -1;
        bool repeat = false;
    };
    Prepared prepareFrame(const FrameQueue72 &record);
    void storeSequence(int32_t slot, uint8_t seq);
    // The send mark (record byte 65 := 1 when result byte 28 is not 0), then Send_Frame_V2.
    void sendReply(int16_t slot, bool repeat, uint8_t channel);
    void logFrameFailure(const char *stage, uint8_t command, uint8_t sub, const std::string &message);
    void show(const std::string &text) const;
    void refresh() const;

    // Command 2 (v2_cmd02_card_query.cpp).
    struct CardDevice;
    CardDevice cardDevice(int16_t slot);
    bool cardPassword(const FrameQueue72 &record, const std::string &card, const CardDevice &device);
    bool cardNumbers(const std::string &card, const CardDevice &device);
    bool cardQuery(const std::string &card, const CardDevice &device);

    core::SharedTables &m_tables;
    FrameReplyBuffers &m_buffers;
    FrameSender &m_sender;
    DeviceChecks &m_checks;
    IMemberCardQuery &m_cards;
    const storage::SystemParamGlobals &m_params;
    V2DispatchHooks m_hooks;
    std::array<V2CommandHandler, 256> m_handlers;
    uint32_t m_crcErrorCount = 0;
    LastCardQuery m_lastCardQuery;
};

} // namespace devices
