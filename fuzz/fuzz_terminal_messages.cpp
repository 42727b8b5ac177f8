// The terminal port's byte stream and messages: the messages found must not depend on how the
// reads split it, none is longer than the cap, and every message found goes through the
// cabinet and gate/kiosk handlers (a store that keeps nothing, no firmware, no devices).
// The first input byte picks the read size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_compact_writer.h"
#include "core/shared_tables.h"
#include "devices/firmware_upgrade.h"
#include "devices/terminal_cabinet.h"
#include "devices/terminal_framing.h"
#include "devices/terminal_gate.h"
#include "lang/codepage.h"

namespace {

class NoStore : public devices::ICabinetStore
{
public:
    bool SaveCabinetLogin(const std::string &, const std::string &, const std::string &, const std::string &,
                          const std::string &, const std::string &, const std::string &, const std::string &,
                          const std::string &, const std::string &, int16_t, int16_t) override
    {
        return true;
    }
    bool SaveCabinetCell(const std::string &, int32_t cellNo, const core::TCabinetCell &) override
    {
        if (cellNo < 0 || cellNo >= core::CABINET_CELL_COUNT)
            std::abort();
        return true;
    }
    bool UpdateCabinetStatus(const std::string &, const devices::CabinetValues &, std::string &) override
    {
        return true;
    }
};

class NoCloud : public devices::ITerminalCloud
{
public:
    int32_t QueryOrderPayStatus(const core::OrderQueryRequest &) override { return -100; }
    int32_t QueryOrder(const core::OrderQueryRequest &, core::OrderQueryResult &) override { return -100; }
    int32_t GetPrintOrder(const core::PrintOrderRequest &, core::PrintOrderResult &) override { return -100; }
    std::string DevInterfaceRequest(int32_t, const std::string &) override { return {}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = data[0] % 70 + 1;
    const std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);

    devices::TerminalMessageFramer whole;
    std::vector<std::string> wholeMessages;
    whole.feed(stream, wholeMessages);
    devices::TerminalMessageFramer split;
    std::vector<std::string> splitMessages;
    for (size_t at = 0; at < stream.size(); at += step)
        split.feed(stream.substr(at, std::min(step, stream.size() - at)), splitMessages);
    if (wholeMessages != splitMessages || whole.pendingBytes() > devices::TerminalMessageFramer::MAX_MESSAGE)
        std::abort();

    static auto *tables = new core::SharedTables();
    static NoStore store;
    static NoCloud cloud;
    static devices::FirmwareStore firmware("/nonexistent-hwUpgrade", 0, std::string(32, '0'));
    static devices::CabinetService cabinets(store, firmware, "/nonexistent-hwUpgrade", "fw.example");
    static devices::GateKioskService gates(*tables, cloud);
    for (const std::string &message : wholeMessages) {
        if (message.size() > devices::TerminalMessageFramer::MAX_MESSAGE)
            std::abort();
        const auto json = core::parseJson(lang::gbkToUtf8(message));
        if (!json || !json->is_object())
            continue;
        if (core::jsonGet(*json, "msgType") != nullptr)
            cabinets.CabinetMessage(*json, [](const core::Json &reply) { (void)core::writeCompactJson(reply); });
        else if (const auto reply = gates.GateCmdMessage(*json))
            (void)devices::GateKioskService::replyBytes(*reply);
    }
    return 0;
}
