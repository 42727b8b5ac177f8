// MqttSettings: LoadMqttIni and SaveMqttIni over core::IniFile.
#include "messaging/mqtt_settings.h"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "core/startup_params.h"

namespace messaging {

namespace {

// Moves the broker and client options between an ini file and five fields. Loading assigns a field
// once its text has passed a strict parse and, for ports and the QoS, a range test, so whatever
// the field held before acts as the default. Saving loads the file first, overwrites its own keys
// and writes the result back, which carries foreign keys along. Both directions share the names
// below, so these fix the file format.
constexpr const char *SECTION_SERVER = "SERVER";
constexpr const char *SECTION_CLIENT = "CLIENT";
constexpr const char *KEY_PORT = "Port";
constexpr const char *KEY_LOCAL_BOUNCE = "Local Bounce";
constexpr const char *KEY_QOS = "Qos";

// The whole text must be one decimal number that fits a long: "1883" passes, while "1883x", "+5"
// and an overflowing value give nullopt, just like a missing or empty key.
std::optional<long> readNumber(const core::IniFile &file, const char *section, const char *key)
{
    const std::optional<std::string> text = file.value(section, key);
    if (!text || text->empty())
        return std::nullopt;
    long value = 0;
    const char *end = text->data() + text->size();
    const auto [ptr, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

void readPort(const core::IniFile &file, const char *section, int &port)
{
    const std::optional<long> value = readNumber(file, section, KEY_PORT);
    if (value && *value >= 1 && *value <= 65535)
        port = static_cast<int>(*value);
}

// A number decides first, and any non-zero one, such as 2 or -1, means true. Other words, such as
// "yes", leave flag as it was.
void readBool(const core::IniFile &file, const char *section, const char *key, bool &flag)
{
    if (const std::optional<long> value = readNumber(file, section, key)) {
        flag = *value != 0;
        return;
    }
    // Files written by other tools may say true/false.
    const std::optional<std::string> text = file.value(section, key);
    if (text == "true" || text == "True" || text == "TRUE")
        flag = true;
    else if (text == "false" || text == "False" || text == "FALSE")
        flag = false;
}

} // namespace

bool MqttSettings::LoadMqttIni(const std::filesystem::path &iniPath)
{
    core::IniFile file;
    if (!file.load(iniPath))
        return false;
    readPort(file, SECTION_SERVER, ServerPort);
    readBool(file, SECTION_SERVER, KEY_LOCAL_BOUNCE, serverLocalBounce);
    readPort(file, SECTION_CLIENT, clientPort);
    readBool(file, SECTION_CLIENT, KEY_LOCAL_BOUNCE, clientLocalBounce);
    const std::optional<long> qos = readNumber(file, SECTION_CLIENT, KEY_QOS);
    // Tested before the cast, since 257 would otherwise wrap to 1 in a uint8_t.
    if (qos && *qos >= 0 && *qos <= 2)
        PublishQos = static_cast<uint8_t>(*qos);
    return true;
}

bool MqttSettings::SaveMqttIni(const std::filesystem::path &iniPath) const
{
    core::IniFile file;
    file.load(iniPath); // a missing file starts empty
    file.setValue(SECTION_SERVER, KEY_PORT, std::to_string(ServerPort));
    file.setValue(SECTION_SERVER, KEY_LOCAL_BOUNCE, serverLocalBounce ? "1" : "0");
    file.setValue(SECTION_CLIENT, KEY_PORT, std::to_string(clientPort));
    file.setValue(SECTION_CLIENT, KEY_LOCAL_BOUNCE, clientLocalBounce ? "1" : "0");
    // to_string takes the uint8_t as an int, so QoS 1 is written as the digit 1.
    file.setValue(SECTION_CLIENT, KEY_QOS, std::to_string(PublishQos));
    return file.save(iniPath);
}

std::filesystem::path MqttSettings::defaultPath()
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty())
        return core::executableDir() / "HznCtrl.ini";
    return exe.parent_path() / (exe.stem().string() + ".ini");
}

} // namespace messaging
