// The cloud side of the member jobs: MemberSync with the card pay-password check
// (CheckCardPassword, VerifyCardPassword) and the device status report (ReportDevStatus,
// ReportDevStatusTimer) with the rebuild of OnlineMqttDevices; the switched-off member hooks
// (MemberSyncTimer, PublishMemberBalance, UpdateCloudMember, SyncShopUser,
// UploadMembersToCloud, UploadDataToCloud, UploadTableToCloud).
// Threads: the window thread; the tables are read under dataLock, the cloud is asked outside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_object_map.h"

namespace core {

class ICloudHttp;
struct SharedTables;
struct TShopConfig;

// A device counts for the status report when heard less than this long ago, and for the
// online MQTT list when heard less than ONLINE_MQTT_SECONDS ago with a reply address.
constexpr int64_t DEV_STATUS_SECONDS = 120;
constexpr int64_t ONLINE_MQTT_SECONDS = 80;

// Record ids (Id) of the devices of slots 1001..2000 heard less than 120 s before now
// (a date-time), joined by ","; empty when none.
std::string ReportedDeviceIds(const SharedTables &tables, double now);
// Pairs of lines, in slot order: the trimmed ReplyAddr and Sn as 8 upper-case hex digits,
// for the devices of slots 1001..2000 heard less than 80 s before now whose trimmed
// ReplyAddr is neither empty nor "00000000".
std::vector<std::string> BuildOnlineMqttDevices(const SharedTables &tables, double now);

// The inner objects of the two cloud requests.
Json BuildCheckPasswordInner(const TShopConfig &shop, int32_t readerId, uint32_t readerSn, const std::string &cardNo,
                             const std::string &password, int64_t now);
Json BuildDevStatusInner(const TShopConfig &shop, const std::string &readerList, int64_t now);
// True only for a reply whose s is present and 0 and whose d holds check_status 1.
bool CheckPasswordAccepted(const std::string &replyText);

class MemberSync
{
public:
    MemberSync(SharedTables &tables, ICloudHttp &http, std::string cloudApiHost);

    // Asks the cloud ("dev_interface", "check_password") for the shop of the device in slot
    // whether password is the card's pay password (sent as the MD5 of the trimmed text).
    // A slot that holds no loaded device (outside 1001 .. DeviceCount - 1, or a free slot)
    // is refused without a request or any record read (the original read the device record
    // of any slot it got). Cloud failures give false.
    bool CheckCardPassword(const std::string &cardNo, const std::string &password, int32_t slot);
    bool VerifyCardPassword(const std::string &cardNo, const std::string &password, int32_t slot)
    {
        return CheckCardPassword(cardNo, password, slot);
    }

    // Posts the record ids of the devices heard in the last 120 s ("DevCtrlAPI",
    // "dev_status", shop slot 0; the reply is not read), then replaces onlineMqttDevices
    // (owned by the device MQTT channel) with BuildOnlineMqttDevices. With no such device
    // nothing is posted and the list stays as it is; false then.
    bool ReportDevStatus(std::vector<std::string> &onlineMqttDevices);
    bool ReportDevStatusTimer(std::vector<std::string> &onlineMqttDevices)
    {
        return ReportDevStatus(onlineMqttDevices);
    }

private:
    SharedTables &m_tables;
    ICloudHttp &m_http;
    std::string m_cloudApiHost;
};

// Switched-off member hooks. The first three act only while the messaging window's
// member-cloud switch is on, and nothing turns it on; the others are empty.
inline void MemberSyncTimer() {}
inline void PublishMemberBalance(const std::string & /*cardNo*/) {}
inline void UpdateCloudMember(const std::string & /*memberJson*/) {}
inline void SyncShopUser(const std::string & /*userJson*/) {}
inline void UploadMembersToCloud() {}
inline void UploadDataToCloud() {}
// tableName "web_member"; memberId empty for the whole table.
inline void UploadTableToCloud(const std::string & /*tableName*/, const std::string & /*memberId*/) {}

} // namespace core
