// The Uxa frame family: Handle_Uxa_Frames / Handle_One_Uxa_Frame (commands 1 to 3 answered,
// the others echoed) and the Uxa push MakePushFrame_Uxa. Uxa frames come over the centre's
// MQTT broker and are handled as soon as they are queued.
// Window thread only; device fields are written under SharedTables::dataLock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/shared_tables.h"
#include "devices/device_checks.h"
#include "devices/frame_reply.h"
#include "devices/frame_ring.h"
#include "devices/frame_send.h"

namespace devices {

using CardSectorKey = std::array<uint8_t, 6>;

struct UxaHooks
{
    // ReportOrderResult(order number, device id text, transaction number, result code).
    std::function<void(const std::string &orderNo, const std::string &deviceIdText, int32_t transNo,
                       int32_t resultCode)>
        reportOrderResult;
};

class UxaFrameService
{
public:
    // sectorKey: the card sector key of the command 1 test reply (an installation setting).
    UxaFrameService(core::SharedTables &tables, FrameRings &rings, FrameReplyBuffers &buffers, FrameSender &sender,
                    DeviceChecks &checks, const uint8_t &uxaSyncByte, CardSectorKey sectorKey, UxaHooks hooks = {});

    // Every record of the Uxa ring through Handle_One_Uxa_Frame.
    void Handle_Uxa_Frames();
    void Handle_One_Uxa_Frame(const FrameQueue72 &record);

    // Builds UxaPush for the device in slot and sends it on channel 9. Push type 0 coin insert,
    // 1 withdrawal, 2 card issue.
    void MakePushFrame_Uxa(int32_t slot, const std::string &orderNo, int32_t value, int32_t pushType, int32_t transNo,
                           const std::string &cardNoText, const std::string &deviceIdText);

private:
    void command1(uint8_t sub, int32_t slot);
    void command2(uint8_t sub);
    void command3(const FrameQueue72 &record, uint8_t sub, int32_t slot);
    void pushResult(const FrameQueue72 &record, int32_t slot);

    core::SharedTables &m_tables;
    FrameRings &m_rings;
    FrameReplyBuffers &m_buffers;
    FrameSender &m_sender;
    DeviceChecks &m_checks;
    const uint8_t &m_uxaSync;
    CardSectorKey m_sectorKey;
    UxaHooks m_hooks;
};

} // namespace devices
