// DeviceChannel: the dispatcher of the local client's messages, the ring hand-over and the
// reply sender. The POS kinds and the GPRS client's messages are in device_channel_pos.cpp
// and device_channel_gprs.cpp.
#include "messaging/device_channel.h"

#include <algorithm>
#include <exception>

#include "core/log.h"
#include "core/utils.h"
#include "devices/frame_record.h"
#include "devices/frame_ring.h"
#include "devices/channel_code.h"
#include "messaging/mqtt_topic.h"
#include "storage/system_params.h"

namespace messaging {

namespace {

void logChannel(const std::string &text)
{
    core::WriteLog(core::LogKind::Mqtt, text);
}

// Bytes 0..63 of a ring record from the hex text: pair i into byte i, a single last digit
// by its value, missing digits 0. False on a character that is not a hex digit.
bool frameBytesFromHex(const std::string &hex, devices::FrameQueue72 &record)
{
    // Text longer than two digits per frame byte is cut here without an error. Shorter text leaves
    // the remaining bytes untouched, so they are 0 only because the callers pass a zeroed record.
    const size_t digits = std::min(hex.size(), 2 * devices::FRAME_V2_SIZE);
    for (size_t i = 0; i < digits; i += 2) {
        const int high = core::hexDigitValue(hex[i]);
        if (high < 0)
            return false;
        int value = high;
        // With an odd number of digits the last one has no partner and is stored as a low nibble:
        // "A5F" gives the bytes 0xA5 and 0x0F, not 0xA5 and 0xF0.
        if (i + 1 < digits) {
            const int low = core::hexDigitValue(hex[i + 1]);
            if (low < 0)
                return false;
            value = high * 16 + low;
        }
        record.frame.bytes[i / 2] = static_cast<uint8_t>(value);
    }
    return true;
}

} // namespace

DeviceChannel::DeviceChannel(core::SharedTables &tables, devices::FrameRings &rings,
                             const storage::ProtocolGlobals &protocol)
    : m_tables(tables), m_rings(rings), m_protocol(protocol)
{
}

// ---- receive -------------------------------------------------------------------------------

void DeviceChannel::MqttClientMsg(const std::string &aTopic, const std::string &aMessage, mqtt::Qos aQos,
                                  bool /*aRetained*/)
{
    // An exception from decoding or from a handler ends this message only: it is logged with its
    // topic and does not reach the MQTT client that made the call.
    try {
        const std::vector<std::string> levels = mqtt::splitTopicLevels(aTopic);
        if (levels.empty() || levels[0] != TOPIC_SVR)
            return;
        // Missing topic levels become empty strings, so a topic with only the first level matches
        // no kind below instead of reading past the end of the list.
        const std::string kind = levels.size() > 1 ? levels[1] : std::string();
        const std::string target = levels.size() > 2 ? levels[2] : std::string();
        const MqttDevicePayload payload = MqttDevicePayload::decode(aMessage, m_protocol.MqttHeadByte);
        // A setup message is left out of the seen ids because handleSetup takes the device id from
        // inside the payload, not from deviceId.
        if (kind != KIND_SETUP && !payload.deviceId.empty())
            addSeenId(payload.deviceId);

        // What a handler receives depends on the kind: the sale result and member kinds work on
        // the undecoded message and the third topic level, the control kind on that level alone,
        // and the rest on the decoded payload.
        if (kind == KIND_SETUP)
            handleSetup(payload);
        else if (kind == KIND_SELLRES)
            handleSellRes(target, aMessage, aQos);
        else if (kind == KIND_MEMBER)
            handleMember(target, aMessage);
        else if (kind == KIND_CTRLSET)
            handleCtrlSet(target);
        else if (kind == KIND_DATA2 || kind == KIND_UXA || kind == KIND_SELL)
            handleDeviceKind(kind, payload, aQos);
        // "DATA", "POSORDER" and other kinds: the id is recorded, nothing else.
    } catch (const std::exception &e) {
        logChannel("MqttClientMsg " + aTopic + " " + e.what());
    }
}

// Deciphers the payload once with the key of its kind and then branches. The device id is
// required, since each branch uses it as a list entry, a reply address or part of a topic.
void DeviceChannel::handleDeviceKind(std::string_view kind, const MqttDevicePayload &payload, mqtt::Qos qos)
{
    if (payload.deviceId.empty()) {
        logChannel("MqttClientMsg: a " + std::string(kind) + " message without device payload");
        return;
    }
    // SendToDevice makes the same choice of key for the opposite direction, so the two must be
    // changed together.
    const std::string &key = kind == KIND_UXA ? m_protocol.UxaPayloadKeyText : m_protocol.DevPayloadKeyText;
    const std::string frame = decipherDeviceFrame(key, payload.cipher, m_settings.WrappedCipher);
    const std::string &id = payload.deviceId;

    if (kind == KIND_DATA2) {
        // The first message of a device appends two entries, its id and then characters 16 to 23
        // of the frame text, which are bytes 8 to 11. Later messages do not refresh that pair. The
        // min keeps substr from throwing when the frame is shorter than 16 characters; the second
        // entry is then empty, but it is still added so that the pairs stay aligned.
        if (onlineSourceOf(id) == nullptr) {
            m_onlineMqttDevices.push_back(id);
            m_onlineMqttDevices.push_back(frame.substr(std::min<size_t>(16, frame.size()), 8));
        }
        // A frame that arrives before the run counter is high enough is dropped, not held back;
        // the device has been entered in the online list by then.
        if (framesReady())
            QueueDeviceFrame(frame, id, payload.sourceByte, devices::channelByte(devices::ChannelCode::TcpWifi));
    } else if (kind == KIND_UXA) {
        if (framesReady())
            QueueUxaFrame(frame, id);
        // The topic is registered even when the frame was not queued, so the device can already be
        // picked for a configuration send.
        addPrivateTopic(id);
    } else if (kind == KIND_SELL) {
        // The hook is an extra for frames holding this byte sequence; the frame text is published
        // below in either case.
        if (findHexBytes(frame, "FAFA030000000003") != std::string::npos && m_hooks.SellerReportHook)
            m_hooks.SellerReportHook(id);
        publishLocal(TOPIC_POS_SELLRES_PREFIX + id, sellerFrameText(frame), qos, m_settings.PublishRetain);
    }
}

void DeviceChannel::handleSetup(const MqttDevicePayload &payload)
{
    const std::string id = setupRecordDeviceId(payload.payload);
    if (id.empty())
        return;
    // Selecting the asking device and switching PublicOption off go together: a later
    // btnSendCFGClick with a tag other than 2 then goes to this device instead of the public
    // topic.
    m_selectedPrivate = addPrivateTopic(id);
    PublicOption = false;
    logChannel("SVR/SETUP from device " + id);
    // The answer goes to the asking device's own topic only, never to the public one.
    sendConfigTo(TOPIC_DEVICE_PREFIX + id);
}

bool DeviceChannel::QueueDeviceFrame(const std::string &frameHex, const std::string &idHex, uint8_t source,
                                     uint8_t channel)
{
    // The braces zero the record, which frameBytesFromHex relies on for short frames.
    devices::FrameQueue72 record{};
    uint32_t id = 0;
    // Both texts are parsed before anything is queued, so a bad digit in the id also discards a
    // good frame and the ring never gets a half-filled record.
    if (!frameBytesFromHex(frameHex, record) || !devices::parseHex8(idHex, id)) {
        logChannel("QueueDeviceFrame: not a hex frame or id from " + idHex);
        return false;
    }
    record.tail.setReplyAddr(id);
    record.tail.setSourceByte(source);
    // The record is complete, tail included, before it enters the ring, and the hook runs after
    // that, so it is told only of frames already handed over.
    m_rings.QueueFrame72(record, channel);
    if (m_hooks.noteMqttFrame)
        m_hooks.noteMqttFrame();
    return true;
}

bool DeviceChannel::QueueUxaFrame(const std::string &frameHex, const std::string &idHex)
{
    devices::FrameQueue72 record{};
    uint32_t id = 0;
    if (!frameBytesFromHex(frameHex, record) || !devices::parseHex8(idHex, id)) {
        logChannel("QueueUxaFrame: not a hex frame or id from " + idHex);
        return false;
    }
    record.tail.setReplyAddr(id);
    // Unlike QueueDeviceFrame, this sets no source byte and takes no channel from the caller: the
    // channel is fixed to TcpWifi.
    m_rings.QueueUxaFrame72(record, devices::channelByte(devices::ChannelCode::TcpWifi));
    // The handler is called right after the hand-over, on the same thread, so it runs before the
    // caller goes on to add the private topic.
    if (m_hooks.Handle_Uxa_Frames)
        m_hooks.Handle_Uxa_Frames();
    return true;
}

bool DeviceChannel::framesReady() const
{
    // Without a RunCounter hook the answer is false, so no device frame is queued. The counter
    // must exceed RUN_COUNTER_READY; being equal is not enough.
    return m_hooks.RunCounter && m_hooks.RunCounter() > RUN_COUNTER_READY;
}

// ---- send ----------------------------------------------------------------------------------

void DeviceChannel::SendToDevice(const std::string &frameHex, const std::string &idHex, std::string_view kind)
{
    // With AutoReply off every reply is dropped here without a log line, whatever its kind.
    if (!m_settings.AutoReply)
        return;
    const mqtt::Qos qos = static_cast<mqtt::Qos>(m_settings.PublishQos);
    const std::string topic = TOPIC_DEVICE_PREFIX + idHex;
    if (kind == devices::SEND_KIND_DATA1) {
        // This kind leaves through the GPRS client as a fixed head followed by the hex text
        // itself, not enciphered here and never retained. The other kinds are turned into bytes,
        // encoded and sent by the local client.
        publishGprs(topic, GPRS_REPLY_HEAD + frameHex, qos, false);
        return;
    }
    const std::string &key =
        kind == devices::SEND_KIND_UXA ? m_protocol.UxaPayloadKeyText : m_protocol.DevPayloadKeyText;
    // The wrapped form is always used for replies, while configMessage follows the WrappedCipher
    // setting.
    const std::string message = encodeDeviceMessage(m_protocol.MqttHeadText, key, core::HexStrToStr(frameHex), true);
    publishLocal(topic, message, qos, m_settings.PublishRetain);
}

void DeviceChannel::sendToControllerLine(int line, devices::ByteSpan bytes)
{
    // Without a sink the bytes are dropped silently.
    if (m_socketSink != nullptr)
        m_socketSink->sendToControllerLine(line, bytes);
}

void DeviceChannel::sendToClientSocket(int server, uint32_t handle, devices::ByteSpan bytes)
{
    if (m_socketSink != nullptr)
        m_socketSink->sendToClientSocket(server, handle, bytes);
}

bool DeviceChannel::publishLocal(const std::string &topic, const std::string &message, mqtt::Qos qos, bool retain)
{
    // An unset link and a link that returns false are treated alike: one log line and a false
    // result, with no retry or queue here.
    if (!m_links.local || !m_links.local(topic, message, qos, retain)) {
        logChannel("Publish to " + topic + " failed: the local client is not connected");
        return false;
    }
    return true;
}

bool DeviceChannel::publishGprs(const std::string &topic, const std::string &message, mqtt::Qos qos, bool retain)
{
    if (!m_links.gprs || !m_links.gprs(topic, message, qos, retain)) {
        logChannel("Publish to " + topic + " failed: the GPRS client is not connected");
        return false;
    }
    return true;
}

void DeviceChannel::cloudLog(const std::string &line)
{
    if (m_hooks.cloudLog)
        m_hooks.cloudLog(line);
}

// ---- configuration block -------------------------------------------------------------------

void DeviceChannel::loadConfigFields(const storage::ZrqtSettingsRec &zrqt)
{
    // An empty stored value keeps what the field already holds, so a setting that was never filled
    // in does not wipe a default.
    const auto take = [](std::string &box, const std::string &value) {
        if (!value.empty())
            box = value;
    };
    take(m_configFields.Wifi_SSID, zrqt.WifiName);
    take(m_configFields.Wifi_Psw, zrqt.WifiPassword);
    take(m_configFields.Mqtt_Server, zrqt.BrokerHost);
    take(m_configFields.Mqtt_Port, zrqt.BrokerPort);
    take(m_configFields.Mqtt_User, zrqt.BrokerLogin);
    take(m_configFields.Mqtt_Psw, zrqt.BrokerPassword);
}

void DeviceChannel::btnApplyCFGClick(storage::ZrqtSettingsRec *zrqt)
{
    // The check returns the name of the field that does not fit, and an empty text means that all
    // fit.
    const std::string tooLong = checkDeviceConfigFields(m_configFields);
    m_configValid = tooLong.empty();
    // A refused configuration leaves an empty block, and m_configValid stops both senders from
    // publishing it until a later apply succeeds.
    m_configBlock = m_configValid ? BuildDeviceConfigBlock(m_configFields) : DeviceConfigBlock{};
    if (!m_configValid)
        logChannel("Device configuration refused: " + tooLong + " does not fit its field");
    if (zrqt == nullptr)
        return;
    zrqt->WifiName = m_configFields.Wifi_SSID;
    zrqt->WifiPassword = m_configFields.Wifi_Psw;
    zrqt->BrokerHost = m_configFields.Mqtt_Server;
    zrqt->BrokerPort = m_configFields.Mqtt_Port;
    zrqt->BrokerLogin = m_configFields.Mqtt_User;
    zrqt->BrokerPassword = m_configFields.Mqtt_Psw;
}

std::string DeviceChannel::configMessage() const
{
    // Building the string from the iterators keeps zero bytes inside the block, where a conversion
    // from a C string would stop at the first one.
    const std::string block(m_configBlock.begin(), m_configBlock.end());
    return encodeDeviceMessage(m_protocol.MqttHeadText, m_protocol.DevPayloadKeyText, block, m_settings.WrappedCipher);
}

void DeviceChannel::sendConfigTo(const std::string &topic)
{
    if (!m_configValid) {
        logChannel("Device configuration to " + topic + " not sent: the configuration is refused");
        return;
    }
    publishLocal(topic, configMessage(), static_cast<mqtt::Qos>(m_settings.PublishQos), m_settings.PublishRetain);
}

void DeviceChannel::btnSendCFGClick(int tag)
{
    if (!m_configValid) {
        logChannel("Device configuration not sent: the configuration is refused");
        return;
    }
    const mqtt::Qos qos = static_cast<mqtt::Qos>(m_settings.PublishQos);
    // The message does not depend on the receiver, so it is encoded once and reused for every
    // topic.
    const std::string message = configMessage();
    // Tag 2 sends to each known private topic and ignores both PublicOption and the selection.
    // With other tags the public option wins over the selected device.
    if (tag == 2) {
        for (const std::string &id : m_privateTopics)
            publishLocal(TOPIC_DEVICE_PREFIX + id, message, qos, m_settings.PublishRetain);
        return;
    }
    if (PublicOption) {
        publishLocal(TopicPub, message, qos, m_settings.PublishRetain);
        return;
    }
    // The selection is -1 when nothing is chosen; nothing is then sent.
    if (m_selectedPrivate >= 0 && static_cast<size_t>(m_selectedPrivate) < m_privateTopics.size())
        publishLocal(TOPIC_DEVICE_PREFIX + m_privateTopics[static_cast<size_t>(m_selectedPrivate)], message, qos,
                     m_settings.PublishRetain);
}

// ---- lists ---------------------------------------------------------------------------------

void DeviceChannel::addSeenId(const std::string &id)
{
    // The list stays sorted and free of duplicates because the insertion point is the result of
    // the binary search: adding "B" to "A", "C" puts it between them, and adding it again changes
    // nothing. Appending elsewhere would break the search.
    const auto at = std::lower_bound(m_seenDataIds.begin(), m_seenDataIds.end(), id);
    if (at == m_seenDataIds.end() || *at != id)
        m_seenDataIds.insert(at, id);
}

int DeviceChannel::addPrivateTopic(const std::string &id)
{
    // This list keeps its order of arrival, unlike the seen ids, because its indexes are handed
    // out and kept in m_selectedPrivate. With "B", "A" in the list, adding "A" returns 1 and
    // adding "C" returns 2; sorting would make a stored index point to another device.
    const auto at = std::find(m_privateTopics.begin(), m_privateTopics.end(), id);
    if (at != m_privateTopics.end())
        return static_cast<int>(at - m_privateTopics.begin());
    m_privateTopics.push_back(id);
    return static_cast<int>(m_privateTopics.size() - 1);
}

void DeviceChannel::selectPrivateTopic(int index)
{
    // An index outside the list clears the selection instead of keeping the old one.
    m_selectedPrivate = (index >= 0 && static_cast<size_t>(index) < m_privateTopics.size()) ? index : -1;
}

const std::string *DeviceChannel::onlineSourceOf(const std::string &id) const
{
    // Ids are at the even positions and their values right after them, so the step of two keeps a
    // value from being mistaken for an id. The returned pointer refers into the vector and must
    // not be kept past the next addition.
    for (size_t i = 0; i + 1 < m_onlineMqttDevices.size(); i += 2) {
        if (m_onlineMqttDevices[i] == id)
            return &m_onlineMqttDevices[i + 1];
    }
    return nullptr;
}

} // namespace messaging
