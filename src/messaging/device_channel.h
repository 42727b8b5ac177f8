// DeviceChannel: the centre's side of the device MQTT channel. The dispatcher of the local
// client's messages (MqttClientMsg), the GPRS client's messages (MqttGPRSMsg), the hand-over
// of device frames to the receive rings (QueueDeviceFrame, QueueUxaFrame), the reply sender
// (SendToDevice, as devices::IFrameReplySink), the POS answers (PublishSellResult,
// SendCloudLinkedToPos), the device configuration block (btnApplyCFGClick, btnSendCFGClick)
// and the lists SeenDataIds, OnlineMqttDevices and the private topic list.
// Window thread only: called from the MQTT clients' events; the lists and rings are not locked.
//
// Frames reach the V2 ring with channel 9 (the centre's broker) or 11 (the operator's broker)
// and the device id as reply address; a reply sent on channel 9 goes back enciphered on the
// local client, on channel 11 as "EBEBEBEB" + hex text on the GPRS client, both on "DVES/" +
// the id. Device frames that arrive while the scheduler's RunCounter is 30 or less are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/frame_reply_sink.h"
#include "messaging/device_channel_payload.h"
#include "messaging/mqtt_protocol.h"

namespace core {
struct SharedTables;
}
namespace devices {
struct FrameRings;
}
namespace storage {
struct ProtocolGlobals;
struct ZrqtSettingsRec;
} // namespace storage

namespace messaging {

// Publishes on one client: (topic, message, QoS, retain) -> accepted.
using PublishFunction = std::function<bool(const std::string &, const std::string &, mqtt::Qos, bool)>;

struct DeviceChannelLinks
{
    PublishFunction local; // MqttClient, the centre's broker
    PublishFunction gprs;  // MqttGPRS, the operator's broker
};

// Member command 7: the card SMS request in the order the call takes it.
struct CardSmsRequest
{
    std::string cardNo;    // field 1
    std::string phone;     // field 4
    std::string smsText;   // characters 7..36 of field 3
    std::string loginKind; // "NoCardLogin"
    std::string checkCode; // characters 1..6 of field 3
    std::string ShopCode;  // shop slot 0
    std::string time;      // "yyyy-mm-dd hh:nn:ss"
    std::string ShopUuid;
    std::string ShopNo;
    std::string CustomerNo;
};

// What member messages ("SVR/MEMBER/...") hand on; an unset operation is skipped.
struct MemberCommandHooks
{
    std::function<void(const std::string &memberJson)> UpdateCloudMember; // "0"
    std::function<void(const std::string &f1, const std::string &f4, const std::string &f3)>
        SendMemberBind;                                                                                   // "2", "12"
    std::function<void(const std::string &cardNo, const std::string &f4)> PublishMemberBalance;           // "5", "6"
    std::function<void(const CardSmsRequest &request)> SendCardSms;                                       // "7"
    std::function<void(const std::string &userJson)> SyncShopUser;                                        // "11"
    std::function<void(const std::string &f1, const std::string &f3, const std::string &f4)> PosOrderPay; // "20"
    std::function<void(const std::string &orderNo, const std::string &deviceId, int32_t state)>
        ReportOrderStatus; // "21"
};

// The operations of other parts of the centre that the channel calls.
struct DeviceChannelHooks
{
    std::function<uint32_t()> RunCounter;    // the scheduler's step count copy; unset: 0
    std::function<void()> noteMqttFrame;     // RxCountdown := 2
    std::function<void()> Handle_Uxa_Frames; // drains the Uxa ring at once
    std::function<void(const std::string &id)> SellerReportHook;
    std::function<void(const std::string &deskId, const std::string &hex)> SendSellerCmdByID;
    std::function<void(const std::string &ip, const std::string &hex)> SendSellerCmdByIP;
    std::function<bool()> LinkFlag;                        // the cloud queue link is up; unset: no such link
    std::function<int32_t()> HttpFailCount;                // unset: 0
    std::function<void(const std::string &line)> cloudLog; // mmMQCloudLog
    MemberCommandHooks member;
};

struct DeviceChannelSettings
{
    uint8_t PublishQos = 1;
    bool PublishRetain = false;
    // "Random": the wrapped cipher for received frames, the configuration block and test
    // sends (replies and SELLRES forwards always use it).
    bool WrappedCipher = true;
    // "自动回复  无线设备": SendToDevice sends only while set.
    bool AutoReply = true;
};

class DeviceChannel : public devices::IFrameReplySink
{
public:
    static constexpr uint32_t RUN_COUNTER_READY = 30; // frames pass once RunCounter is above
    static constexpr uint8_t GPRS_SOURCE_BYTE = 100;

    DeviceChannel(core::SharedTables &tables, devices::FrameRings &rings, const storage::ProtocolGlobals &protocol);

    void setLinks(DeviceChannelLinks links) { m_links = std::move(links); }
    void setHooks(DeviceChannelHooks hooks) { m_hooks = std::move(hooks); }
    // The links of the socket servers (controller lines, GPRS port) for the other two routes
    // of IFrameReplySink; not owned. Without one those routes send nothing.
    void setSocketSink(devices::IFrameReplySink *sink) { m_socketSink = sink; }
    DeviceChannelSettings &settings() { return m_settings; }
    const DeviceChannelSettings &settings() const { return m_settings; }

    // ---- receive ----
    // OnMsg of the local client.
    void MqttClientMsg(const std::string &aTopic, const std::string &aMessage, mqtt::Qos aQos, bool aRetained);
    // OnMsg of the GPRS client.
    void MqttGPRSMsg(const std::string &aTopic, const std::string &aMessage);

    // A frame as a ring record: bytes 0..63 from the first 128 hex digits (missing digits give
    // 0), the id as reply address, the source byte; then RxCountdown := 2. False when the hex
    // text or the id is not hex (nothing queued).
    bool QueueDeviceFrame(const std::string &frameHex, const std::string &idHex, uint8_t source, uint8_t channel);
    // The same into the Uxa ring (channel 9), then Handle_Uxa_Frames.
    bool QueueUxaFrame(const std::string &frameHex, const std::string &idHex);

    // ---- send ----
    // TFMqttServer.SendToDevice: kind "DATA1" on the GPRS client as "EBEBEBEB" + hex text, not
    // retained; any other kind enciphered (key 1 for "UXA", else key 0) with the head on the
    // local client; "DVES/" + id, PublishQos.
    void SendToDevice(const std::string &frameHex, const std::string &idHex, std::string_view kind);
    void PublishSellResult(const std::string &deskId, const std::string &frameHex);
    void SendCloudLinkedToPos(const std::string &pos, bool linked);

    // ---- IFrameReplySink ----
    void sendToControllerLine(int line, devices::ByteSpan bytes) override;
    void sendToClientSocket(int server, uint32_t handle, devices::ByteSpan bytes) override;
    void sendToDevice(const std::string &frameHex, const std::string &idHex, std::string_view kind) override
    {
        SendToDevice(frameHex, idHex, kind);
    }

    // ---- configuration block ----
    // The hidden configuration boxes; filled from ZrqtSettings where those are not empty.
    DeviceConfigFields &ConfigFields() { return m_configFields; }
    void loadConfigFields(const storage::ZrqtSettingsRec &zrqt);
    // Builds the block from the boxes and writes the box texts back into zrqt (when given).
    // A box text wider than its field is refused and logged: no block is sent until the
    // boxes fit (a cut port or password would send devices to the wrong broker).
    void btnApplyCFGClick(storage::ZrqtSettingsRec *zrqt = nullptr);
    const DeviceConfigBlock &ConfigBlock() const { return m_configBlock; }
    bool configBlockValid() const { return m_configValid; }
    // Tag 1: the public topic when PublicOption is set, else "DVES/" + the selected private
    // entry. Tag 2 ("Send All"): "DVES/" + every entry of the private list.
    void btnSendCFGClick(int tag);
    bool PublicOption = false;
    std::string TopicPub = TOPIC_GROUP_DEVICES;

    // ---- lists ----
    const std::vector<std::string> &SeenDataIds() const { return m_seenDataIds; }
    std::vector<std::string> &SeenDataIdsRef() { return m_seenDataIds; }
    // Pairs: device id, then the frame's source id (8 hex digits).
    std::vector<std::string> &OnlineMqttDevices() { return m_onlineMqttDevices; }
    const std::vector<std::string> &OnlineMqttDevices() const { return m_onlineMqttDevices; }
    // The entry after id in OnlineMqttDevices (an id position), or none.
    const std::string *onlineSourceOf(const std::string &id) const;
    // cbbTopicPri and its selection (-1 none).
    const std::vector<std::string> &PrivateTopics() const { return m_privateTopics; }
    int selectedPrivateTopic() const { return m_selectedPrivate; }
    void selectPrivateTopic(int index);

private:
    void handleDeviceKind(std::string_view kind, const MqttDevicePayload &payload, mqtt::Qos qos);
    void handleSetup(const MqttDevicePayload &payload);
    void handleSellRes(const std::string &target, const std::string &hex, mqtt::Qos qos);
    void handleMember(const std::string &target, const std::string &message);
    void handleCtrlSet(const std::string &target);
    bool isShopDevice(const std::string &idHex) const;
    void sendConfigTo(const std::string &topic);
    void addSeenId(const std::string &id);
    int addPrivateTopic(const std::string &id);
    bool framesReady() const;
    bool publishLocal(const std::string &topic, const std::string &message, mqtt::Qos qos, bool retain);
    bool publishGprs(const std::string &topic, const std::string &message, mqtt::Qos qos, bool retain);
    void cloudLog(const std::string &line);
    std::string configMessage() const;

    core::SharedTables &m_tables;
    devices::FrameRings &m_rings;
    const storage::ProtocolGlobals &m_protocol;
    DeviceChannelLinks m_links;
    DeviceChannelHooks m_hooks;
    devices::IFrameReplySink *m_socketSink = nullptr;
    DeviceChannelSettings m_settings;
    DeviceConfigFields m_configFields;
    DeviceConfigBlock m_configBlock{};
    bool m_configValid = false;
    std::vector<std::string> m_seenDataIds;
    std::vector<std::string> m_onlineMqttDevices;
    std::vector<std::string> m_privateTopics;
    int m_selectedPrivate = -1;
};

} // namespace messaging
