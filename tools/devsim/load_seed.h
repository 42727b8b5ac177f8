// The data of a load run: SQL that adds N card readers (and one game machine each) to a
// shop's device table, and a cloud stand-in fixture with the load's member cards added.
// Serials and cards follow the load driver's numbering (LoadOptions firstSerial/firstCard).
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace devsim {

struct LoadSeedOptions
{
    int devices = 999;
    int orgId = 1001;
    uint32_t firstSerial = 0x4C000001;
    // Ids of the load's rows: devices_info.device_id and devices_info_reader.id from here.
    int firstDeviceId = 100001;
    // The shop's other readers are marked deleted, so that all N fit the device table's
    // 999 slots beside nothing else (the load database only).
    bool hideOthers = false;
    // Self-service machines and gates instead of card readers: even readers coin machines
    // ("C"), odd ones entry gates ("G").
    bool selfService = false;
};

// INSERT statements (and the optional UPDATE) for the device tables.
std::string loadSeedSql(const LoadSeedOptions &options);

// The stand-in's fixture file text with `members` member cards firstCard, firstCard + 1, ...
// appended (coin balance `coins` each, member ids from 800001) and, with a host id, that
// host bound to the shop orgId for the automatic login. Throws std::runtime_error when the
// base fixture cannot be read or parsed.
std::string loadFixtureJson(const std::string &baseFixturePath, int members, uint64_t firstCard, double coins,
                            const std::string &hostId = {}, int orgId = 1001);

} // namespace devsim
