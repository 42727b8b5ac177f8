// SQL and fixture text of the load runs.
#include "devsim/load_seed.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "devsim/load_driver.h"

namespace devsim {

// Device id, reader id and the reader's device_id are the same number, firstDeviceId + i, so each
// load game has one load reader of its own.
std::string loadSeedSql(const LoadSeedOptions &o)
{
    std::ostringstream sql;
    sql << "-- " << o.devices << " card readers of the load runs (shop " << o.orgId << "), made by devsim seed-sql.\n";
    sql << "SET NAMES utf8mb4;\n";
    // Marks the shop's readers with ids below the load range as deleted; rows already marked keep
    // their earlier deleted_at.
    if (o.hideOthers)
        sql << "UPDATE devices_info_reader SET deleted_at = NOW() WHERE org_id = " << o.orgId << " AND id < "
            << o.firstDeviceId << " AND deleted_at IS NULL;\n";
    char row[320];
    sql << "INSERT INTO devices_info (device_id, org_id, device_no, device_name, device_class_id,\n"
           "                          price1, price2, price3, main_device_id, main_limit_times,\n"
           "                          group_split_time, remark) VALUES\n";
    for (int i = 0; i < o.devices; ++i) {
        std::snprintf(row, sizeof row, "    (%d, %d, 'LD%04d', 'Load game %d', 1, 1, 1, 1, 0, 0, 1, 'load')%s\n",
                      o.firstDeviceId + i, o.orgId, i + 1, i + 1, i + 1 < o.devices ? "," : ";");
        sql << row;
    }
    sql << "INSERT INTO devices_info_reader (id, org_id, device_id, reader_no, reader_sn, short_no,\n"
           "                                 reader_name, reader_ipaddr, ctrl_type, auto_credit,\n"
           "                                 df_lang, in_coin_speed, out_ticket_speed, welcome_str,\n"
           "                                 btn2_enable, btn2_bonus) VALUES\n";
    // The serial is written as eight hex digits, 4C000001 for 0x4C000001, and goes up with i like
    // the serials of the driver's devices. short_no comes from two digits and repeats: reader 100
    // gets 00 and reader 101 gets 01.
    for (int i = 0; i < o.devices; ++i) {
        std::snprintf(row, sizeof row,
                      "    (%d, %d, %d, 'L%04d', '%08X', '%02d', 'Load reader %d', '9999', '%s', 0, 'en', 40, 20, "
                      "'', 0, 0)%s\n",
                      o.firstDeviceId + i, o.orgId, o.firstDeviceId + i, i + 1,
                      static_cast<unsigned>(o.firstSerial + static_cast<uint32_t>(i)), (i + 1) % 100, i + 1,
                      !o.selfService ? "T" : (i % 2 == 0 ? "C" : "G"), i + 1 < o.devices ? "," : ";");
        sql << row;
    }
    return sql.str();
}

std::string loadFixtureJson(const std::string &baseFixturePath, int members, uint64_t firstCard, double coins,
                            const std::string &hostId, int orgId)
{
    std::ifstream in(baseFixturePath, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + baseFixturePath);
    // With exceptions off, bad JSON gives a discarded value, which the object check below rejects
    // together with valid JSON of another kind.
    nlohmann::ordered_json fixture = nlohmann::ordered_json::parse(in, nullptr, false);
    if (!fixture.is_object())
        throw std::runtime_error("not a JSON object: " + baseFixturePath);
    // operator[] adds a missing key as null, which the array check then replaces; existing members
    // are kept and the new ones appended. list refers into fixture, and adding a key to an
    // ordered_json may move its values, so login_hosts is set after the last use of list.
    nlohmann::ordered_json &list = fixture["members"];
    if (!list.is_array())
        list = nlohmann::ordered_json::array();
    for (int i = 0; i < members; ++i)
        list.push_back({{"member_id", 800001 + i},
                        {"card_no", loadCardNo(firstCard, i)},
                        {"coin", coins},
                        {"bonus_coin", 0},
                        {"ticket", 0},
                        {"money", 0},
                        {"bonus_money", 0}});
    // Replaces a login_hosts list of the base fixture with this one host; an empty hostId leaves
    // the base's entry as it is.
    if (!hostId.empty())
        fixture["login_hosts"] = nlohmann::ordered_json::array({{{"host_id", hostId}, {"org_id", orgId}}});
    return fixture.dump(1) + "\n";
}

} // namespace devsim
