// The host identity of the login: GetMacAddress (the adapter MAC from /sys/class/net),
// the executable-name suffix, the host ID of HostIdTable[0] and the slot host IDs
// HostIdTable[1..9], with the installation setting that fixes the host ID.
// Stateless apart from reading the file system; window thread in practice.
//
// Design note: which adapter.
// - The entries of the net folder are taken in byte order of their names. The first one
//   that is a physical Ethernet-type adapter gives the MAC: it has a "device" link (a
//   virtual interface - bridge, veth, tun, docker, bond, vlan - has none), its "type" is
//   1 (ARPHRD_ETHER; wired and wireless alike) and its "address" is six bytes that are not
//   all zero. Loopback ("lo", type 772) is left out by the type rule.
// - Examples: {docker0, enp3s0, lo, wlp2s0} gives enp3s0; {br0, lo, veth1a} gives none.
// - No such adapter: an empty MAC text, so the host ID is the MD5 of the suffix alone.
// - A moved installation keeps its cloud binding by setting Host/HostId to the ID shown
//   on the old computer; a value that is not 32 hex digits is ignored (logged once).
#pragma once

#include <filesystem>
#include <string>

#include "core/shop_table.h"
#include "core/startup_params.h"

namespace shell {

namespace hostidkey {
inline constexpr core::InstallKey HOST_ID{"Host", "HostId", ""}; // 32 hex digits; empty: from the MAC
} // namespace hostidkey

constexpr const char *SYS_CLASS_NET = "/sys/class/net";

// The MAC of the first physical adapter under netDir as 12 upper-case hex digits without
// separators; empty when there is none.
std::string GetMacAddress(const std::filesystem::path &netDir = SYS_CLASS_NET);

// The text appended to the MAC for a second, third or fourth copy of the centre on one
// computer: the executable's file name (an ".exe" ending ignored, letter case ignored)
// ending in "1", "2" or "3" gives "F1F1", "F2F2" or "F3F3"; any other name "".
std::string hostIdSuffix(const std::filesystem::path &executable);

// MD5Hex of mac + suffix: 32 lower-case hex digits.
std::string ComputeHostId(const std::string &mac, const std::string &suffix);

// The host ID of this installation: the setting when it holds 32 hex digits (lower-cased),
// else ComputeHostId of the adapter MAC and the executable's suffix.
std::string LocalHostId(const core::InstallSettings &settings, const std::filesystem::path &netDir = SYS_CLASS_NET,
                        const std::filesystem::path &executable = {});

// HostIdTable: [0] the host ID, [1..9] the host ID less its last 4 characters followed by
// 2..10 as four digits ("0002" .. "0010"); [10] empty.
core::THostIdTable slotHostIds(const std::string &hostId);

} // namespace shell
