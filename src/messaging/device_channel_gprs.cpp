// DeviceChannel::MqttGPRSMsg: frames of GPRS devices from the operator's broker, as hex text
// on "SVR/DATA" + 4 characters, into the V2 ring with channel 11.
#include "messaging/device_channel.h"

#include <algorithm>

#include "devices/channel_code.h"
#include "messaging/mqtt_topic.h"

namespace messaging {

namespace {

constexpr size_t FRAME_HEX_DIGITS = 128;
constexpr size_t GPRS_KIND_LENGTH = 8; // "DATA" + 4 characters
// Counted in hex digits, not bytes: frame byte 8 starts at digit 16, so the id is digits 16..23.
constexpr size_t SOURCE_ID_DIGIT = 16; // frame bytes 8..11
constexpr size_t ID_DIGITS = 8;

} // namespace

void DeviceChannel::MqttGPRSMsg(const std::string &aTopic, const std::string &aMessage)
{
    std::string text = aMessage;
    // Separators go first, so that byte pairs lie side by side and both the test text and the
    // byte-aligned search below can match.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ',' || c == ' '; }), text.end());
    if (text == GPRS_TEST_MESSAGE) {
        cloudLog("Subs OK=" + aTopic);
        return;
    }
    cloudLog("");
    cloudLog("Topic=" + aTopic);
    cloudLog("Message=" + text);

    const std::vector<std::string> levels = mqtt::splitTopicLevels(aTopic);
    // The second level needs "DATA" in front and exactly 8 characters: "SVR/DATA0001" passes,
    // "SVR/DATA/0001" does not.
    if (levels.size() < 2 || levels[1].size() != GPRS_KIND_LENGTH || levels[1].rfind(KIND_DATA, 0) != 0)
        return;
    const size_t at = findHexBytes(text, "ECEC");
    // Whatever precedes the head is dropped, and digits after the 128th are cut off; a shorter
    // rest is discarded below.
    const std::string frame = text.substr(at == std::string::npos ? 0 : at, FRAME_HEX_DIGITS);
    if (frame.size() != FRAME_HEX_DIGITS)
        return;
    const std::string id = frame.substr(SOURCE_ID_DIGIT, ID_DIGITS);
    cloudLog(" from =" + id);
    cloudLog(" Data =" + frame);
    // Tested after logging, so frames dropped during start-up still show in the cloud log.
    if (framesReady())
        QueueDeviceFrame(frame, id, GPRS_SOURCE_BYTE, devices::channelByte(devices::ChannelCode::MqttGprs));
}

} // namespace messaging
