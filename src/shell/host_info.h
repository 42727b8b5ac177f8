// Host information of the main window's creation: GetLocalIP, GetComputerNameText,
// GetPublicIP and GetIPLocation with the cutting of their replies, and the log file
// names of the run.
// Window thread (the two HTTP requests block it, before the message loop runs).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/startup_params.h"

namespace shell {

// Installation values of the two host-information requests; empty addresses send nothing.
namespace hostkey {
inline constexpr core::InstallKey PUBLIC_IP_URL{"HostInfo", "PublicIpUrl", ""};
inline constexpr core::InstallKey IP_LOCATION_HOST{"HostInfo", "IpLocationHost", ""};
inline constexpr core::InstallKey IP_LOCATION_KEY{"HostInfo", "IpLocationKey", ""}; // 32 letters and digits
} // namespace hostkey

// A synchronous GET: the reply body, empty on any failure.
using HttpGetFunction = std::function<std::string(const std::string &url)>;
// GET through Qt Network with a local event loop, 5 s time-out.
std::string qtHttpGet(const std::string &url);

// The last IPv4 address the host name resolves to, dotted; empty on failure.
std::string GetLocalIP();
// The computer name (at most 100 characters); empty on failure.
std::string GetComputerNameText();

// The text between the first "<h2>" and the first "</h2>"; empty when there is none.
std::string publicIpOfReply(const std::string &reply);
// "\u" escapes decoded, then province (from 12 characters after "province": to 2 before
// "city":) followed by city (from 8 after "city": to 2 before "district":); empty when a
// marker is missing or the cut is not well formed.
std::string ipLocationOfReply(const std::string &reply);

// "http://" + host + "/location/ip?ak=" + key
std::string ipLocationUrl(const std::string &host, const std::string &accessKey);
std::string GetPublicIP(const std::string &url, const HttpGetFunction &get);
std::string GetIPLocation(const std::string &url, const HttpGetFunction &get);

// One network adapter (TAdapterInfo).
struct TAdapterInfo
{
    int32_t AdapterIndex = 0; // 1 for the first adapter
    std::string Description;
    std::string IpAddress;
    std::string IpMask;
    std::string Gateway; // not known to the interface list: empty
    std::string MacAddress;
    bool DhcpEnabled = false;
    std::string DhcpServer;
    bool usbOrWireless = false; // the device hangs on a USB bus or is a wireless interface
};

// The adapters of the system in its order, loopback left out.
std::vector<TAdapterInfo> GetAdapterInfoList();
// The address bytes as two upper-case hex digits each, joined by "-".
std::string FormatMacAddress(const unsigned char *bytes, size_t count);
// The items of cbbWIFIConn: Description + " || " + IpAddress + " || " + IpMask of every USB
// or wireless adapter.
std::vector<std::string> adapterListItems(const std::vector<TAdapterInfo> &adapters);

// The six log file names ("log/Ctrl_Log_run" + "yymm" + ".log", ...), kept for the log
// routine, which writes no file.
std::array<std::string, 6> logFileNames(const std::string &yymm);

} // namespace shell
