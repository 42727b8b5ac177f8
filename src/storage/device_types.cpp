// Get_DeviceName and its table of device-type names.
#include "storage/device_types.h"

#include "lang/lang_text.h"

namespace storage {

namespace {

// Stands for the codes in range that NAMED_CODES lacks; a row added there takes precedence.
constexpr DeviceTypeName RESERVED{"保留", "New Hardware"}; // 0, 10..15, 23..27
constexpr DeviceTypeName UNKNOWN{"末知设备", "末知设备"};
// Keep this at the highest code in NAMED_CODES: with a row for 30 added and this left at 28, code
// 29 would come out as unknown.
constexpr int32_t LAST_CODE = 28;

struct NamedCode
{
    int32_t code;
    DeviceTypeName name;
};

// The search is linear and the first match wins, so order is free but a repeated code would hide
// its later row.
constexpr NamedCode NAMED_CODES[] = {
    {1, {"自助存票机", "Auto Ticket Save"}},
    {2, {"自助存币器", "Auto Token Save"}},
    {3, {"售币机", "Token Seller"}},
    {4, {"提币机", "Token Dispenser"}},
    {5, {"兑币机", "Token Dispenser"}},
    {6, {"充值机", "Token Recharger"}},
    {7, {"换/售货机", "Auto Redeem Machine"}},
    {8, {"闸机", "Turnstile"}},
    {9, {"碎票机(带收据)", "Ticket Save (Big)"}},
    {16, {"读卡器-模拟机", "CR Simulator"}},
    {17, {"读卡器-礼品机", "CR Pizzle-Out"}},
    {18, {"读卡器-出票机", "CR Ticket-Out"}},
    {19, {"读卡器-出币机", "CR Token-Out"}},
    {20, {"读卡器-推币机", "CR Token-push"}},
    {21, {"读卡器-数票打印机", "CR Ticket-Printer"}},
    {22, {"读卡器-出币机(HK)", "CR Token-Out(HK)"}},
    {28, {"无线通讯主机", "Wireless Hub"}},
};

} // namespace

// For example, 8 gives the turnstile, 12 the reserved name, and 29 or -1 the unknown one.
DeviceTypeName deviceTypeName(int32_t code)
{
    for (const NamedCode &named : NAMED_CODES) {
        if (named.code == code)
            return named.name;
    }
    return code >= 0 && code <= LAST_CODE ? RESERVED : UNKNOWN;
}

std::string Get_DeviceName(int32_t code)
{
    const DeviceTypeName name = deviceTypeName(code);
    return lang::SelectLangText(name.simplified, name.english);
}

} // namespace storage
