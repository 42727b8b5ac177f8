// MemberSync: the pay-password check and the device status report through the cloud.
#include "core/member_sync.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>

#include "core/clock.h"
#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/member_cache.h"
#include "core/request_sign.h"
#include "core/shared_tables.h"

namespace core {

namespace {

using Lock = std::lock_guard<core::DataLock>;

constexpr double SECONDS_PER_DAY = 86400.0;

// The limit itself is excluded: for 60 seconds, an age of 59999 ms is in and 60000 ms is out. A
// LastSeen later than now gives a negative age and counts as heard.
bool heardWithin(const TMachRec &device, double now, int64_t seconds)
{
    // Whole milliseconds, so that a device heard exactly at the limit is not in by a rounding error.
    const auto ageMs = std::llround((now - device.LastSeen) * SECONDS_PER_DAY * 1000.0);
    return ageMs < seconds * 1000;
}

std::string hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

} // namespace

// Takes no lock, so the caller must hold dataLock, as ReportDevStatus does. LastSeen alone decides
// which slots are reported; two devices with ids 12 and 15 give "12,15".
std::string ReportedDeviceIds(const SharedTables &tables, double now)
{
    std::string ids;
    for (int slot = FIRST_DEVICE_SLOT; slot <= LAST_RESET_SLOT; ++slot) {
        const TMachRec &device = tables.MachTable[static_cast<size_t>(slot)];
        if (!heardWithin(device, now, DEV_STATUS_SECONDS))
            continue;
        if (!ids.empty())
            ids += ',';
        ids += std::to_string(device.Id);
    }
    return ids;
}

// The result is a flat list of pairs, address first and serial second, so its size is even and a
// reader must step by two. Like ReportedDeviceIds it needs dataLock held by the caller.
std::vector<std::string> BuildOnlineMqttDevices(const SharedTables &tables, double now)
{
    std::vector<std::string> lines;
    for (int slot = FIRST_DEVICE_SLOT; slot <= LAST_RESET_SLOT; ++slot) {
        const TMachRec &device = tables.MachTable[static_cast<size_t>(slot)];
        if (!heardWithin(device, now, ONLINE_MQTT_SECONDS))
            continue;
        const std::string address = trimMemberText(device.ReplyAddr);
        if (address.empty() || address == "00000000")
            continue;
        lines.push_back(address);
        lines.push_back(hex8(device.Sn));
    }
    return lines;
}

Json BuildCheckPasswordInner(const TShopConfig &shop, int32_t readerId, uint32_t readerSn, const std::string &cardNo,
                             const std::string &password, int64_t now)
{
    Json inner = Json::object();
    jsonSet(inner, "v_trans_sort", "check_password");
    jsonSet(inner, "v_record_sort", "card");
    jsonSet(inner, "v_radar_id", shop.DevId);
    jsonSet(inner, "v_datime", now);
    jsonSet(inner, "v_reader_id", readerId);
    jsonSet(inner, "v_reader_no", hex8(readerSn));
    jsonSet(inner, "v_member_id", 0);
    jsonSet(inner, "v_card_num", cardNo);
    jsonSet(inner, "v_card_media", 0);
    // Only the MD5 of the password goes into the request. It is trimmed first, so blanks around
    // the typed text do not change the hash; cardNo is sent just as it was passed.
    jsonSet(inner, "v_password", MD5Hex(trimMemberText(password)));
    jsonSet(inner, "v_org_id", shop.OrgId);
    return inner;
}

Json BuildDevStatusInner(const TShopConfig &shop, const std::string &readerList, int64_t now)
{
    Json inner = Json::object();
    jsonSet(inner, "v_trans_sort", "dev_status");
    jsonSet(inner, "v_record_sort", "");
    jsonSet(inner, "v_datime", now);
    jsonSet(inner, "v_org_id", shop.OrgId);
    jsonSet(inner, "v_dev_id", shop.DevId);
    jsonSet(inner, "reader_list", readerList);
    return inner;
}

// Both levels must agree: "s" has to be 0 and "check_status" inside the data has to be 1. A reply
// that cannot be parsed or lacks one of these parts counts as a refusal.
bool CheckPasswordAccepted(const std::string &replyText)
{
    const std::optional<Json> reply = ParseDevCtrlReply(replyText);
    if (!reply)
        return false;
    const Json *status = jsonGet(*reply, "s");
    if (!status || jsonAsInteger(*status) != 0)
        return false;
    const std::optional<Json> data = replyData(*reply);
    if (!data)
        return false;
    const Json *checkStatus = jsonGet(*data, "check_status");
    return checkStatus && jsonAsInteger(*checkStatus) == 1;
}

// Keeps references to tables and http, so both must outlive this object; the host text is its own
// copy.
MemberSync::MemberSync(SharedTables &tables, ICloudHttp &http, std::string cloudApiHost)
    : m_tables(tables), m_http(http), m_cloudApiHost(std::move(cloudApiHost))
{
}

bool MemberSync::CheckCardPassword(const std::string &cardNo, const std::string &password, int32_t slot)
{
    // Copies filled under dataLock, so that the slow HTTP call below runs without the lock and
    // other threads can go on using the tables.
    TShopConfig shop;
    int32_t readerId = 0;
    uint32_t readerSn = 0;
    {
        Lock lock(m_tables.dataLock);
        // Loaded devices sit in slots 1001 .. DeviceCount - 1.
        if (slot < FIRST_DEVICE_SLOT || slot > LAST_DEVICE_SLOT || slot >= m_tables.DeviceCount)
            return false;
        const TMachRec &device = m_tables.MachTable[static_cast<size_t>(slot)];
        // ShopSlot is checked here because it indexes ShopConfigTable next, and a slot without a
        // shop holds -1.
        if (device.ReaderNo == FREE_SLOT_READER_NO || device.ShopSlot < 0 ||
            device.ShopSlot >= static_cast<int32_t>(SHOP_TABLE_SIZE))
            return false;
        shop = m_tables.ShopConfigTable[static_cast<size_t>(device.ShopSlot)];
        readerId = device.Id;
        readerSn = device.Sn;
    }
    const Json inner = BuildCheckPasswordInner(shop, readerId, readerSn, cardNo, password, UnixNow());
    try {
        return CheckPasswordAccepted(
            DevCtrlRequest(m_http, m_cloudApiHost, shop, "dev_interface", writeCompactJson(inner)));
    } catch (const std::exception &e) {
        WriteLog(LogKind::Cloud, std::string("CheckCardPassword ") + e.what(), true, true);
        // A failed request gives the same false as a wrong password; only the log line tells them
        // apart.
        return false;
    }
}

bool MemberSync::ReportDevStatus(std::vector<std::string> &onlineMqttDevices)
{
    TShopConfig shop;
    std::string ids;
    {
        Lock lock(m_tables.dataLock);
        ids = ReportedDeviceIds(m_tables, NowDateTime());
        // With no device heard lately nothing is sent, and onlineMqttDevices keeps what the caller
        // had in it.
        if (ids.empty())
            return false;
        // One report covers the devices of all shops, and it goes out under the configuration of
        // shop slot 0.
        shop = m_tables.ShopConfigTable[0];
    }
    const Json inner = BuildDevStatusInner(shop, ids, UnixNow());
    try {
        // The reply is not looked at. An exception is only logged, and the method still builds the
        // device list and returns true.
        DevCtrlRequest(m_http, m_cloudApiHost, shop, "DevCtrlAPI", writeCompactJson(inner));
    } catch (const std::exception &e) {
        WriteLog(LogKind::Cloud, std::string("ReportDevStatus ") + e.what(), true, true);
    }
    // The lock was free during the request, so the table and the clock are read afresh: the list
    // shows the devices as they are now, not as they were when ids was built.
    Lock lock(m_tables.dataLock);
    onlineMqttDevices = BuildOnlineMqttDevices(m_tables, NowDateTime());
    return true;
}

} // namespace core
