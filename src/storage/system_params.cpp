// TdmMySQLQY: LoadSystemParams (shop slot 0's system parameters into SysParams and the
// slot) and SetProtocolVersion (head bytes and payload keys). Window thread; the writes
// happen under SharedTables::dataLock because the HTTP server's threads read them.
#include "storage/dm_mysql_qy.h"

#include <cmath>
#include <mutex>

#include "core/clock.h"
#include "core/log.h"
#include "core/shared_tables.h"
#include "core/utils.h"
#include "lang/lang_text.h"

namespace storage {

namespace {

// Fills the shop record of slot 0 and SysParams from the stored parameters, putting a default or a
// limit in place of absent and out-of-range values, and derives the device protocol's head bytes
// and payload key. LoadSystemParams reads through small local getters that fall back to defaults
// without a connection, and stores a few missing values back. SetProtocolVersion takes its version
// from SysParams.UseProtocolV1, so it has to run after the load whose choice it is to apply. Both
// write while holding dataLock.
constexpr int32_t SLOT0 = 0;

struct BalanceName
{
    const char *simplified;
    const char *english;
};
// Indexed by k - 1 for the parameters DisplayNameBal1 to DisplayNameBal5, so the order of the
// pairs decides which balance gets which default name.
constexpr BalanceName BALANCE_NAMES[5] = {
    {"代币", "Coin"}, {"奖票", "Ticket"}, {"门票", "Gate"}, {"积分", "Score"}, {"余额", "Bal."},
};

} // namespace

void TdmMySQLQY::LoadSystemParams()
{
    // With ConnMain closed the table's defaults stand in (not the getters' failure values,
    // which left the shop keys empty and WebPay1 at 0), nothing is written back, a line is
    // logged and SystemParamsLoaded() stays false, so that the next call loads again.
    const bool online = ConnMain.isOpen();
    if (!online)
        core::WriteLog(core::LogKind::Data,
                       "LoadSystemParams: database not connected, defaults in use until the next load", true, true);
    // This getter and the four below test the same online flag, sampled once above, so one load
    // does not switch between stored values and defaults if the connection changes midway.
    auto getInt = [&](const std::string &name, int32_t def) {
        return online ? GetSystemParamInt(SLOT0, false, name, def) : def;
    };
    auto getFloat = [&](const std::string &name, double def) {
        return online ? GetSystemParamFloat(SLOT0, false, name, def) : def;
    };
    auto getDate = [&](const std::string &name, double def) {
        return online ? GetSystemParamDate(SLOT0, false, name, def) : def;
    };
    auto getStr = [&](const std::string &name, const std::string &def) {
        return online ? GetSystemParamStr(SLOT0, false, name, def) : def;
    };
    auto get2 = [&](const std::string &name, const std::string &def) {
        return online ? GetSystemParam2(SLOT0, false, name, def) : def;
    };

    // Held until the method returns, so a reader that takes the same lock sees either the values
    // before this load or the complete new set, not a mixture.
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    core::TShopConfig &shop = m_tables.ShopConfigTable[0];
    SystemParamGlobals &g = SysParams;
    // The whole part of a date-time is the day: 45000.75 becomes 45000.0, midnight of the same
    // date.
    const double today = std::floor(core::NowDateTime());

    if (getStr("Master_no", "").empty())
        SetSystemParamStr(SLOT0, false, "Master_no", shop.ShopCode);
    if (getStr("Master_name", "").empty())
        SetSystemParamStr(SLOT0, false, "Master_name", shop.ShopName);
    std::string company = getStr("Company_name", "");
    // The shop's name serves as the first company name and is stored, so later loads find it in
    // the parameter.
    if (company.empty()) {
        company = shop.ShopName;
        SetSystemParamStr(SLOT0, false, "Company_name", company);
    }
    shop.CompanyName = company;
    // The same parameter name carries two texts: getStr reads the company's name from it and get2
    // the telephone line.
    std::string tel = get2("Company_name", "");
    if (core::trimmedText(tel).empty()) {
        tel = "电话" + m_settings.get(core::installkey::SERVICE_TEL);
        SetSystemParam2(SLOT0, false, "Company_name", tel);
    }
    shop.CompanyTel = tel;

    // A business date of yesterday or before (or none) becomes today; a later one,
    // also one in the future, stays as read.
    const double busy = getDate("Busydate", 0.0);
    // With today at 45000, a stored 44999 gives a difference of 1 and is replaced, while 45000
    // gives 0 and is kept. The new date is stored as well, so memory and database agree.
    if (busy == 0.0 || today - busy >= 1.0) {
        g.BusinessDate = today;
        SetSystemParamQY(SLOT0, false, "Busydate", today);
    } else {
        g.BusinessDate = busy;
    }
    // Only a missing date is filled in here; an old one stays, unlike Busydate above.
    if (getDate("cur_valid", 0.0) == 0.0)
        SetSystemParamQY(SLOT0, false, "cur_valid", today);

    g.UploadGameData = getInt("master_web_gamedata", 0);
    g.WebBarcardUrl = get2("master_web_barcard", "");
    g.WebReceiptUrl = get2("master_web_Receipt", "");
    g.WebOrderPayUrl = get2("master_web_OrderPay", "");
    g.WebPay1 = static_cast<int16_t>(getInt("master_web_Pay1", 1));
    g.WebPay2 = static_cast<int16_t>(getInt("master_web_Pay2", 0));
    g.WebPay3 = static_cast<int16_t>(getInt("master_web_Pay3", 0));
    g.WebPay4 = static_cast<int16_t>(getInt("master_web_Pay4", 0));
    g.WebPay5 = static_cast<int16_t>(getInt("master_web_Pay5", 0));
    // These names were read as integers above; here the text stored under the same names is
    // fetched.
    g.WebPay3Text = getStr("master_web_Pay3", "");
    g.WebPay4Text = getStr("master_web_Pay4", "");
    g.WebPay5Text = getStr("master_web_Pay5", "");
    g.DevicesDownloadFrom = getInt("devices_download_from", 0);

    if (core::trimmedText(shop.CompanyName).empty())
        shop.CompanyName = "公司名称";
    if (core::trimmedText(shop.ShopName).empty())
        shop.ShopName = "分店名称";

    // One parameter holds two settings: its integer is the switch, where just 1 means on, and its
    // float is the count.
    g.QrDownloadEnabled = getInt("BarcodeDownload", 0) == 1 ? 1 : 0;
    const double qrCount = std::trunc(getFloat("BarcodeDownload", 0.0));
    // The fraction is cut off before the range check: 250.9 gives 250, while 0.5 becomes 0 and so
    // falls back to 12, as does 1000 or more.
    g.QrDownloadCount = (qrCount > 0.0 && qrCount < 1000.0) ? static_cast<int32_t>(qrCount) : 12;

    shop.CustomerKey = getStr("CustomerKey", "00000000");
    shop.CustomerNo = get2("CustomerKey", "00000000");
    shop.ShopNo = get2("CustomerShopKey", "0000");
    shop.CustomerId = getStr("CustomerHOShopKey", std::string(32, '0'));
    shop.AppKey = getStr("DevCtrlAppKey", "DevCtrl");
    shop.AppKey2 = get2("DevCtrlAppKey", std::string(32, '0'));

    for (int k = 1; k <= 5; ++k) {
        const BalanceName &pair = BALANCE_NAMES[k - 1];
        // The index is k itself, so entry 0 stays unused. The language-dependent default applies
        // when no name is stored.
        g.BalDisplayName[static_cast<size_t>(k)] =
            getStr("DisplayNameBal" + std::to_string(k), lang::LangTextEx(0, pair.simplified, pair.english));
    }

    const int32_t rate = getInt("face_recognition_rate", 90);
    // Only a lower limit applies: 30 becomes 50, and 90 stays 90.
    g.FaceRecognitionRate = rate < 50 ? 50 : rate;
    g.WifiSignGlyphs = "FFEEDDCCBBAA";
    // Read for its order only: the cache server is off after every load.
    getInt("DevCtrlUseCacheSvr", 1);
    g.UseCacheServer = 0;
    {
        // MemberCache lives in the shared tables and has its own copy of the switch, so both are
        // cleared together.
        std::lock_guard<core::DataLock> guard(m_tables.dataLock);
        m_tables.MemberCache.UseCacheServer = 0;
    }
    g.Btn2Multiple = getInt("DevCtrlUseBtn2Multi", 1);
    g.PayoutType = getInt("DevCtrlPayoutType", 0);
    // Here and in the switches below, a stored number other than 1 counts as off; the default
    // passed to getInt decides for an absent one.
    g.UseProtocolV1 = getInt("DevCtrlUseVersion1", 0) == 1 ? 1 : 0;
    const int32_t tapSeconds = getInt("DisplayTimeTapCard", 3);
    g.TapCardSeconds = tapSeconds <= 0 ? 3 : tapSeconds;
    g.PlayAreaMultiInOut = getInt("PlayAreaMulitInOut", 0) == 1 ? 1 : 0;
    g.PlayAreaSingleEntry = getInt("PlayAreaSingleIn", 1) == 1 ? 1 : 0;
    g.UseCloudMqtt = getInt("UseMqttCloud", 1) == 1 ? 1 : 0;

    // Bit k stands for SellCtrlProperty k. Absent properties count as 1, so an empty store gives
    // 255; with only property 2 set to 0 the mask is 251.
    int32_t mask = 0;
    for (int k = 0; k < 8; ++k) {
        if (getInt("SellCtrlProperty" + std::to_string(k), 1) == 1)
            mask |= 1 << k;
    }
    g.SellCtrlMask = mask;

    const int32_t period = getInt("QueryPeriod", 0);
    // 60 is the minimum: 0 or 45 becomes 60, and 90 stays.
    g.QueryPeriod = period <= 60 ? 60 : period;

    // The text part of the parameter is the switch (Y in either case) and the integer part holds
    // the digits. An integer loses leading zeros, so they are put back: 7 becomes "0007".
    if (core::upperAscii(getStr("InitLeagerpwd", "N")) == "Y") {
        std::string digits = std::to_string(getInt("InitLeagerpwd", 0));
        if (digits.size() < 4)
            digits.insert(0, 4 - digits.size(), '0');
        g.InitLeagerPwd = digits;
    } else {
        g.InitLeagerPwd = "0000";
    }

    ZrqtSettingsRec &z = g.ZrqtSettings;
    // Blank text counts as missing, but a value that is used comes back untrimmed, so blanks
    // around a password survive.
    auto orDefault = [](const std::string &value, const std::string &def) {
        return core::trimmedText(value).empty() ? def : value;
    };
    const std::string wifiName = m_settings.get(core::installkey::DEVICE_WIFI_NAME);
    const std::string wifiPassword = m_settings.get(core::installkey::DEVICE_WIFI_PASSWORD);
    const std::string brokerHost = m_settings.get(core::installkey::LOCAL_BROKER_HOST);
    const std::string brokerLogin = m_settings.get(core::installkey::DEVICE_BROKER_LOGIN);
    const std::string brokerPassword = m_settings.get(core::installkey::SHOP_BROKER_PASSWORD);
    // The installation setting is passed twice: as the getter's default for an absent parameter,
    // and to orDefault for one that is stored blank.
    z.WifiName = orDefault(getStr("ZRQT_WIFI", wifiName), wifiName);
    z.WifiPassword = orDefault(get2("ZRQT_WIFI", wifiPassword), wifiPassword);
    z.BrokerHost = orDefault(getStr("ZRQT_SERVER", brokerHost), brokerHost);
    z.BrokerPort = std::to_string(getInt("ZRQT_SERVER", 1883));
    // A stored port of 0 would give devices an unusable address, so it is replaced by the default
    // too.
    if (z.BrokerPort.empty() || z.BrokerPort == "0")
        z.BrokerPort = "1883";
    z.BrokerLogin = orDefault(getStr("ZRQT_LOGIN", brokerLogin), brokerLogin);
    z.BrokerPassword = orDefault(get2("ZRQT_LOGIN", brokerPassword), brokerPassword);

    std::string deviceUrl = get2("master_web_device", "");
    if (core::trimmedText(deviceUrl).empty()) {
        deviceUrl = "http://" + m_settings.get(core::installkey::MOBILE_WEB_HOST) + "/#/?name=%ID%";
        // Stored with %ID% still in place; the placeholder is not filled in here.
        SetSystemParam2(SLOT0, false, "master_web_device", deviceUrl);
    }
    g.DeviceWebUrl = deviceUrl;

    const double coinPrice = getFloat("Coin_Price", 0.0);
    // Zero and negative prices become 1.0, so code that divides by the coin price does not meet a
    // zero.
    shop.CoinPrice = coinPrice > 0.0 ? coinPrice : 1.0;

    // Set last and only from online, so a load that ran on defaults does not count as done.
    m_systemParamsLoaded = online;
}

void TdmMySQLQY::SetProtocolVersion()
{
    const bool v1 = SysParams.UseProtocolV1 != 0;
    const core::InstallKey &keySetting =
        v1 ? core::installkey::DEV_PAYLOAD_KEY_V1 : core::installkey::DEV_PAYLOAD_KEY_V2;
    // Trimmed and put in upper case before the check, so " 0a1b... " with blanks or small letters
    // is accepted if 16 hex digits remain.
    std::string key = core::upperAscii(core::trimmedText(m_settings.get(keySetting)));
    if (key.size() != 16 || !core::isHexText(key)) {
        core::WriteLog(core::LogKind::Data,
                       std::string("SetProtocolVersion: setting ") + keySetting.section + "/" + keySetting.key +
                           " is not 16 hex digits, the default key is used",
                       true, true);
        // The default belongs to the chosen version's setting, so a bad V1 key falls back to the
        // V1 default and not to that of V2.
        key = keySetting.defaultValue;
    }

    // Taken only after the key is settled, so the settings lookup and the log call run without the
    // lock. Head bytes and keys then change together for readers that hold it.
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    Protocol.SellerHeadByte = v1 ? 0xFA : 0xEA;
    Protocol.MqttHeadByte = v1 ? 0xFB : 0xEB;
    // Built from the byte assigned just above, so that line has to come first: V1 gives four times
    // 0xFB, V2 four times 0xEB.
    Protocol.MqttHeadText = std::string(4, static_cast<char>(Protocol.MqttHeadByte));
    Protocol.V2SyncByte = v1 ? 0xFC : 0xEC;
    Protocol.UxaSyncByte = v1 ? 0xFE : 0xEE;
    Protocol.DevPayloadKeyText = key;
    Protocol.UxaPayloadKeyText = key;
}

} // namespace storage
