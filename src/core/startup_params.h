// Installation settings (the file "HznCtrl.install.ini" beside the executable, read with our
// own IniFile), StartupParams with SetStartupParams, Decrypt3DesHexText and the stand-in for
// the closed library's Decry3DesHex, with the inverse operations an installer needs.
// Window thread only (start-up and database connections); the crypto functions are
// stateless and may run anywhere. Secrets (passwords, keys) are never logged.
//
// Design note: the enciphered database password.
// - Decry3DesHex(cipherHex, keyHex): cipherHex is the ciphertext as hex digits (either case,
//   a non-zero multiple of 16 digits, at most 255 characters); keyHex is 32 hex digits (a
//   16-byte two-key 3DES key, K1 K2 K1) or 48 digits (three keys). The cipher is DES-EDE in
//   ECB mode with PKCS#7 padding (OpenSSL libcrypto); the result is the plain bytes as upper-case
//   hex, at most 256 characters. A bad digit, length, key or padding throws CipherError.
// - The installation stores the key as its key text: 40 hex digits, the key followed by 8
//   random hex digits, the whole reversed (the data module's ScrambleReverse mode 0; mode 1
//   reverses and drops the last 8 digits). It stores the password as the ciphertext hex
//   reversed (undone by the data module's ReverseString). A password of 8 to 15 bytes gives
//   the usual 32 digits; every 8 bytes more add 16 digits.
// - makeInstallKeyText and encipherInstallPassword produce both values for an installer.
//   Example: key "0123456789ABCDEFFEDCBA9876543210", password "hello": the ciphertext is
//   6507EDAD79479F8B, stored as "B8F97497DADE7056".
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// ---- INI files -------------------------------------------------------------------------

// Sections "[name]" and lines "key=value"; names compare case-insensitively (ASCII), blanks
// around names and values are dropped, a value in double quotes loses them, lines starting
// with ';' or '#' are comments. Later duplicates of a key win.
class IniFile
{
public:
    // False when the file cannot be read; the object is then empty.
    bool load(const std::filesystem::path &path);
    void parse(std::string_view text);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    std::string text() const;
    bool save(const std::filesystem::path &path) const;

private:
    struct Entry
    {
        std::string key;
        std::string value;
    };
    struct Section
    {
        std::string name;
        std::vector<Entry> entries;
    };

    Section *findSection(std::string_view name);
    const Section *findSection(std::string_view name) const;

    std::vector<Section> m_sections;
};

// ---- installation settings -------------------------------------------------------------

constexpr const char *INSTALL_SETTINGS_FILE_NAME = "HznCtrl.install.ini";

// One setting: where it lives and the value it has when the file lacks it.
struct InstallKey
{
    const char *section;
    const char *key;
    const char *defaultValue;
};

// Every installation setting, one line each.
namespace installkey {
inline constexpr InstallKey MAIN_DB_DATA_SOURCE{"MainDatabase", "DataSource", "VankRds"};
inline constexpr InstallKey MAIN_DB_USER{"MainDatabase", "User", "vkctrl"};
inline constexpr InstallKey MAIN_DB_PASSWORD{"MainDatabase", "Password", ""}; // enciphered, see above
inline constexpr InstallKey MAIN_DB_SERVER{"MainDatabase", "Server", "127.0.0.1"};
inline constexpr InstallKey MAIN_DB_NAME{"MainDatabase", "Database", "vank"};
inline constexpr InstallKey MAIN_DB_KEY_TEXT{"MainDatabase", "KeyText", ""}; // 40 hex digits
inline constexpr InstallKey MAIN_DB_PORT{"MainDatabase", "Port", "3306"};
inline constexpr InstallKey CLOUD_PRINT_DB_SERVER{"CloudPrintDatabase", "Server", ""}; // empty: main server
inline constexpr InstallKey CLOUD_PRINT_DB_PASSWORD{"CloudPrintDatabase", "Password", ""};
inline constexpr InstallKey CLOUD_API_HOST{"Cloud", "ApiHost", "http://127.0.0.1:18080"}; // device-control and open API
inline constexpr InstallKey SCRAMBLE_KEY{"Cloud", "ScrambleKey", "5A3C96E1B74D2F08"};     // 8 bytes as 16 hex digits
inline constexpr InstallKey OPEN_API_APP_ID{"OpenApi", "AppId", "hzn-open-0001"};
inline constexpr InstallKey OPEN_API_APP_SECRET{"OpenApi", "AppSecret", "5d41402abc4b2a76b9719d911017c592"}; // secret
inline constexpr InstallKey ID_CARD_REG_SHOP_CODE{"OpenApi", "IdCardRegShopCode",
                                                  ""}; // 8 characters; empty: no registration
// Data module (storage): the cloud print database, and defaults of system parameters.
inline constexpr InstallKey CLOUD_PRINT_DB_PORT{"CloudPrintDatabase", "Port", "3306"};
inline constexpr InstallKey CLOUD_PRINT_DB_USER{"CloudPrintDatabase", "User", "vank_print"};
inline constexpr InstallKey CLOUD_PRINT_DB_NAME{"CloudPrintDatabase", "Database", "drovenil"};
inline constexpr InstallKey MQ_CLOUD_HOST{"MessageQueue", "CloudHost", "127.0.0.1"}; // mq_cloud_host default
inline constexpr InstallKey MQ_CLOUD_PASSWORD_UNSET{"MessageQueue", "CloudPasswordUnset",
                                                    "password"}; // marks mq_cloud_password unset
inline constexpr InstallKey LOCAL_BROKER_HOST{"SystemParamDefaults", "LocalBrokerHost",
                                              "192.168.1.10"}; // mq_shop_host, ZRQT_SERVER
inline constexpr InstallKey DEVICE_WIFI_NAME{"SystemParamDefaults", "DeviceWifiName", "CDFCJNPM"};         // ZRQT_WIFI
inline constexpr InstallKey DEVICE_WIFI_PASSWORD{"SystemParamDefaults", "DeviceWifiPassword", "7391kbTR"}; // secret
inline constexpr InstallKey DEVICE_BROKER_LOGIN{"SystemParamDefaults", "DeviceBrokerLogin", "heclekro"};   // ZRQT_LOGIN
inline constexpr InstallKey SHOP_BROKER_PASSWORD{"SystemParamDefaults", "ShopBrokerPassword", "brundlek"}; // secret
inline constexpr InstallKey SERVICE_TEL{"SystemParamDefaults", "ServiceTel", "400-800-0000"};
inline constexpr InstallKey MOBILE_WEB_HOST{"Cloud", "MobileWebHost", "127.0.0.1:18080"}; // host of master_web_device
inline constexpr InstallKey CARD_READ_KEY{"CardKeys", "ReadKey", "F78DAD2EBF84862A3F1ED89EE0201966"}; // 32 hex digits
inline constexpr InstallKey UXA_CARD_SECTOR_KEY{"CardKeys", "UxaSectorKey", "FFFFFFFFFFFF"};          // 12 hex digits
// Firmware offers: the check value (8 hex digits) and digest text (32 hex digits) every offer carries.
inline constexpr InstallKey FIRMWARE_CHECK_VALUE{"Firmware", "CheckValue", "48A5C3E1"};
inline constexpr InstallKey FIRMWARE_DIGEST_TEXT{"Firmware", "DigestText", "9F86D081884C7D659A2FEAA0C55AD015"};
inline constexpr InstallKey DEV_PAYLOAD_KEY_V1{"DevicePayload", "KeyV1", "010927208619063B"}; // DES key, 16 hex digits
inline constexpr InstallKey DEV_PAYLOAD_KEY_V2{"DevicePayload", "KeyV2", "DAAB10552B53434A"}; // DES key, 16 hex digits
} // namespace installkey

class InstallSettings
{
public:
    InstallSettings() = default;
    explicit InstallSettings(IniFile file);

    // A file that cannot be read gives the defaults; found() tells which.
    static InstallSettings loadFrom(const std::filesystem::path &path);
    static InstallSettings loadBesideExecutable();

    // The file's value, or the key's default when the file lacks the key.
    std::string get(const InstallKey &key) const;
    bool found() const { return m_found; }
    const IniFile &file() const { return m_file; }

private:
    IniFile m_file;
    bool m_found = false;
};

// Folder of the running executable (from /proc/self/exe), or the current folder.
std::filesystem::path executableDir();
std::filesystem::path installSettingsPath();

// ---- StartupParams ---------------------------------------------------------------------

constexpr size_t STARTUP_PARAM_COUNT = 10;

// Entries of StartupParams; 7 to 9 stay empty.
enum class StartupParam : size_t
{
    DataSource = 0, // a label no connection uses
    UserName = 1,
    EncipheredPassword = 2,
    Server = 3,
    Database = 4,
    KeyText = 5,
    Port = 6,
};

struct StartupParamTexts
{
    std::array<std::string, STARTUP_PARAM_COUNT> Texts;

    std::string &operator[](StartupParam entry) { return Texts[static_cast<size_t>(entry)]; }
    const std::string &operator[](StartupParam entry) const { return Texts[static_cast<size_t>(entry)]; }
};

// Fills StartupParams from the main database's installation settings; returns 0.
int SetStartupParams(const InstallSettings &settings, StartupParamTexts &StartupParams);
// The same with the installation settings file beside the executable.
int SetStartupParams(StartupParamTexts &StartupParams);

// ---- 3DES hex texts ----------------------------------------------------------------------

class CipherError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

constexpr size_t DES3_MAX_INPUT_CHARS = 255; // the 256-byte buffers of the interface
constexpr size_t DES3_MAX_OUTPUT_CHARS = 256;

// Stand-in for KVOLib's Decry3DesHex: plain bytes as upper-case hex (design note above).
std::string Decry3DesHex(std::string_view cipherHex, std::string_view keyHex);
// Its inverse: cipher bytes as upper-case hex.
std::string Encry3DesHex(std::string_view plainHex, std::string_view keyHex);

// Deciphers through Decry3DesHex and turns the hex result into bytes (HexStrToStr).
// cipherCopy, when given, receives a copy of cipherHex. Errors throw (CipherError,
// ConvertError).
std::string Decrypt3DesHexText(const std::string &cipherHex, const std::string &keyHex,
                               std::string *cipherCopy = nullptr);
// Inverse of Decrypt3DesHexText: the ciphertext of plain as upper-case hex.
std::string Encrypt3DesHexText(std::string_view plain, std::string_view keyHex);

// For installers and tests: a fresh random key (32 upper-case hex digits), its 40-digit key
// text, and the stored (reversed) enciphered form of a password.
std::string randomInstallKeyHex();
std::string makeInstallKeyText(std::string_view keyHex);
std::string encipherInstallPassword(std::string_view password, std::string_view keyHex);

} // namespace core
