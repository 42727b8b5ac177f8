// MqttSettings: the sections SERVER and CLIENT of the settings file named after the
// executable (HznCtrl.ini), read by LoadMqttIni and written by SaveMqttIni. Other sections
// of the file are kept as they are. Window thread (start and end of the run).
//
// | section | key            | default | field             |
// | SERVER  | Port           | 1883    | ServerPort        |
// | SERVER  | "Local Bounce" | 1       | serverLocalBounce |
// | CLIENT  | Port           | 1883    | clientPort (read, not used) |
// | CLIENT  | "Local Bounce" | 0       | clientLocalBounce |
// | CLIENT  | Qos            | 1       | PublishQos        |
// Booleans are written 1/0; a value that is no number keeps the default; a port outside
// 1..65535 and a QoS outside 0..2 keep theirs too.
#pragma once

#include <cstdint>
#include <filesystem>

namespace messaging {

class MqttSettings
{
public:
    int ServerPort = 1883;
    bool serverLocalBounce = true;
    int clientPort = 1883;
    bool clientLocalBounce = false;
    uint8_t PublishQos = 1;

    // Fields the file lacks keep their values. False when the file cannot be read.
    bool LoadMqttIni(const std::filesystem::path &iniPath);
    // Rewrites the two sections in the file, keeping the others. False on a write error.
    bool SaveMqttIni(const std::filesystem::path &iniPath) const;

    // The settings file beside the executable: its name with ".ini".
    static std::filesystem::path defaultPath();
};

} // namespace messaging
