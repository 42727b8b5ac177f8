// The values the data module loads from the parameter store and the protocol version:
// SystemParamGlobals (BusinessDate, QrDownloadCount, TapCardSeconds, ZrqtSettings,
// DeviceWebUrl, ...), ProtocolGlobals (SellerHeadByte, MqttHeadByte, MqttHeadText,
// V2SyncByte, UxaSyncByte, DevPayloadKeyText, UxaPayloadKeyText) and MqSettingsRec.
// Owned by TdmMySQLQY and written on the window thread (LoadSystemParams,
// SetProtocolVersion, the settings tab); the HTTP server's threads read them under
// SharedTables::dataLock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace storage {

// ZrqtSettings: what WiFi devices are configured with.
struct ZrqtSettingsRec
{
    std::string WifiName;
    std::string WifiPassword;
    std::string BrokerHost;
    std::string BrokerPort; // decimal text
    std::string BrokerLogin;
    std::string BrokerPassword;
};

// The globals of TdmMySQLQY::LoadSystemParams. Initial values are those before the
// first load.
struct SystemParamGlobals
{
    double BusinessDate = 0.0; // date-time (days since 1899-12-30)
    int32_t UploadGameData = 0;
    int32_t DevicesDownloadFrom = 0;
    int32_t FaceRecognitionRate = 0;
    int32_t Btn2Multiple = 0;
    int32_t PayoutType = 0;
    int32_t TapCardSeconds = 0;
    int32_t QrDownloadCount = 0;
    int32_t SellCtrlMask = 0;
    int32_t QueryPeriod = 0;
    int16_t WebPay1 = 0;
    int16_t WebPay2 = 0;
    int16_t WebPay3 = 0;
    int16_t WebPay4 = 0;
    int16_t WebPay5 = 0;
    std::string WebBarcardUrl; // master_web_barcard
    std::string WebReceiptUrl;
    std::string WebOrderPayUrl;
    std::string WebPay3Text;
    std::string WebPay4Text;
    std::string WebPay5Text;
    std::string WifiSignGlyphs;
    std::array<std::string, 6> BalDisplayName; // entries 1..5 are used
    std::string InitLeagerPwd;                 // from InitLeagerpwd: 4 digits
    uint8_t QrDownloadEnabled = 0;
    uint8_t UseCacheServer = 1; // on from the window's creation until the first load
    uint8_t UseProtocolV1 = 0;
    uint8_t PlayAreaMultiInOut = 1;
    uint8_t PlayAreaSingleEntry = 1;
    uint8_t UseCloudMqtt = 0;
    ZrqtSettingsRec ZrqtSettings;
    std::string DeviceWebUrl; // with the placeholder "%ID%"
};

// Head bytes and payload keys of the chosen device protocol version (V2 until the first
// SetProtocolVersion).
struct ProtocolGlobals
{
    uint8_t SellerHeadByte = 0xEA;
    uint8_t MqttHeadByte = 0xEB;
    std::string MqttHeadText = std::string(4, static_cast<char>(0xEB));
    uint8_t V2SyncByte = 0xEC;
    uint8_t UxaSyncByte = 0xEE;
    std::string DevPayloadKeyText; // 16 upper-case hex digits
    std::string UxaPayloadKeyText; // the same key
};

// MqSettings: the message-queue settings of one shop, from the "mq_" keys.
struct MqSettingsRec
{
    std::string CloudHost;     // mq_cloud_host
    std::string CloudPort;     // mq_cloud_port
    std::string CloudLogin;    // mq_cloud_login
    std::string CloudPassword; // mq_cloud_password
    std::string QueueShop;     // mq_queue_shop
    std::string QueueSend;     // mq_queue_send
    std::string ShopHost;      // mq_shop_host
    std::string ShopPort;      // mq_shop_port
    std::string ShopLogin;     // mq_shop_login
    std::string ShopPassword;  // mq_shop_password
};

} // namespace storage
