// The host identity: adapter MAC, suffix, host IDs.
#include "shell/host_id.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/request_sign.h"

namespace shell {

namespace {

// Works out the ID by which this installation is known: the MD5 of the adapter's MAC digits and a
// suffix taken from the executable's name. A valid ID in the settings takes precedence over the
// computed one. slotHostIds then derives further IDs from the result by replacing its last four
// characters. The same machine must get the same ID at each start, so changes to the adapter
// choice, the digits' case or the suffix would alter existing IDs.
constexpr int ARPHRD_ETHER_TYPE = 1;
constexpr size_t HOST_ID_DIGITS = 32;

// A missing or unreadable file gives an empty string, which the callers treat as no match. The
// trimming also removes a carriage return.
std::string firstLine(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// "aa:bb:cc:dd:ee:ff" -> "AABBCCDDEEFF"; empty for anything that is not six bytes.
std::string macDigits(const std::string &address)
{
    std::string digits;
    for (size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        // Positions 2, 5, 8, 11 and 14 must hold the colons, the others hex digits.
        if (i % 3 == 2) {
            if (c != ':')
                return {};
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The length is checked too, because a trailing colon would leave twelve digits in 18
    // characters.
    if (digits.size() != 12 || address.size() != 17)
        return {};
    // An all-zero address counts as none, so GetMacAddress goes on to the next adapter.
    if (digits == "000000000000")
        return {};
    return digits;
}

bool isPhysicalEthernet(const std::filesystem::path &entry)
{
    std::error_code error;
    // In sysfs, interfaces without hardware behind them, such as loopback or bridges, have no
    // "device" entry. The error_code form keeps a failed lookup from throwing.
    if (!std::filesystem::exists(entry / "device", error))
        return false;
    return firstLine(entry / "type") == std::to_string(ARPHRD_ETHER_TYPE);
}

std::string lowerAscii(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isHostIdText(const std::string &text)
{
    return text.size() == HOST_ID_DIGITS &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::filesystem::path runningExecutable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

} // namespace

std::string GetMacAddress(const std::filesystem::path &netDir)
{
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    // An unreadable directory sets error and ends the loop without an exception; no entries then
    // means an empty MAC.
    for (std::filesystem::directory_iterator it(netDir, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    // Directory order is not fixed, so sorting makes the choice repeatable. Names compare as text:
    // "eth10" comes before "eth2".
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.filename().string() < b.filename().string(); });
    for (const auto &entry : entries) {
        if (!isPhysicalEthernet(entry))
            continue;
        const std::string mac = macDigits(firstLine(entry / "address"));
        if (!mac.empty())
            return mac;
    }
    return {};
}

std::string hostIdSuffix(const std::filesystem::path &executable)
{
    std::string name = lowerAscii(executable.filename().string());
    // "Shell2.EXE" is lowered and cut to "shell2", which gives "F2F2". Without the cut the last
    // character would be "e" and the suffix empty.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    if (name.empty())
        return {};
    // Copies whose names end in 1, 2 or 3 get different IDs on one machine. Just the last
    // character counts, so "app12" also gives "F2F2".
    switch (name.back()) {
    case '1':
        return "F1F1";
    case '2':
        return "F2F2";
    case '3':
        return "F3F3";
    default:
        return {};
    }
}

std::string ComputeHostId(const std::string &mac, const std::string &suffix)
{
    return core::MD5Hex(mac + suffix);
}

std::string LocalHostId(const core::InstallSettings &settings, const std::filesystem::path &netDir,
                        const std::filesystem::path &executable)
{
    const std::string fixed = settings.get(hostidkey::HOST_ID);
    // Lower-cased so that the case typed in the settings does not change the ID.
    if (isHostIdText(fixed))
        return lowerAscii(fixed);
    // A malformed value is logged and passed over; an empty one is the normal case and stays
    // silent.
    if (!fixed.empty())
        core::WriteLog(core::LogKind::Main, "Host/HostId is not 32 hex digits; the adapter's host ID is used", true,
                       true);
    const std::filesystem::path exe = executable.empty() ? runningExecutable() : executable;
    return ComputeHostId(GetMacAddress(netDir), hostIdSuffix(exe));
}

core::THostIdTable slotHostIds(const std::string &hostId)
{
    core::THostIdTable ids;
    ids[0] = hostId;
    // A 32-digit ID leaves a stem of 28, and slots 1..9 append "0002" to "0010", keeping the
    // length. An ID of four characters or fewer has no stem, so those slots hold the number alone.
    const std::string stem = hostId.size() > 4 ? hostId.substr(0, hostId.size() - 4) : std::string();
    for (int i = 1; i <= 9; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%-4.4d", i + 1);
        ids[static_cast<size_t>(i)] = stem + number;
    }
    return ids;
}

} // namespace shell
