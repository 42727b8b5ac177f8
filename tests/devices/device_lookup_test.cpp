// The device look-ups by serial, the control type codes, the WiFi signal helpers and the port
// clash rule of the device servers.
#include "devices/device_lookup.h"

#include <gtest/gtest.h>

#include <memory>

#include "devices/socket_servers.h"

using namespace devices;

namespace {

// Three devices lie in the scanned range 1001 to 1003. Slot 1500 is filled as well but lies beyond
// DeviceCount, so a scan of the whole table would give itself away by finding it.
std::unique_ptr<core::SharedTables> tableWithDevices()
{
    auto tables = std::make_unique<core::SharedTables>();
    core::resetSlotsForLoad(tables->MachTable, false);
    auto &t = tables->MachTable;
    t[1001].ReaderNo = "R1";
    t[1001].Sn = 0x12345678;
    t[1002].ReaderNo = "R2";
    t[1002].Sn = 0x0000ABCD;
    t[1003].ReaderNo = "R3";
    t[1003].Sn = 0x12345678;    // a second device with the same serial: the first wins
    // DeviceCount is the slot number at which the scan stops, not the number of devices: three
    // devices give 1004.
    tables->DeviceCount = 1004; // slot 1004 is the free slot after the last device (Sn 0)
    t[1500].ReaderNo = "beyond";
    t[1500].Sn = 0x55555555;
    return tables;
}

} // namespace

// A miss is told by all three fields together: found is false, slot is -1 and the name is empty.
// The duplicate serial 12345678 sits in slots 1001 and 1003 and must give 1001.
TEST(FindWifiDeviceByID, ScansTheLoadedSlotsForTheFirstSerial)
{
    const auto tables = tableWithDevices();
    struct Row
    {
        uint32_t serial;
        bool found;
        int32_t slot;
        const char *name;
    };
    const Row rows[] = {
        {0x12345678, true, 1001, "R1"}, {0x0000ABCD, true, 1002, "R2"}, {0x55555555, false, -1, ""}, // past DeviceCount
        {0x00000000, false, -1, ""}, // the free slot at DeviceCount is no device
        {0x12345679, false, -1, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.serial);
        const DeviceLookup found = FindWifiDeviceByID(*tables, row.serial);
        EXPECT_EQ(found.found, row.found);
        EXPECT_EQ(found.slot, row.slot);
        EXPECT_EQ(found.name, row.name);
    }
}

// The text has to equal the serial written with leading zeros and capital letters. 0xABCD is found
// as 0000ABCD, while 0000abcd and ABCD find nothing, although they denote the same number.
TEST(FindWifiDeviceBySN, ComparesEightUpperCaseHexDigits)
{
    const auto tables = tableWithDevices();
    EXPECT_EQ(FindWifiDeviceBySN(*tables, "12345678").slot, 1001);
    EXPECT_EQ(FindWifiDeviceBySN(*tables, "0000ABCD").slot, 1002);
    EXPECT_EQ(FindWifiDeviceBySN(*tables, "0000abcd").slot, -1);
    EXPECT_EQ(FindWifiDeviceBySN(*tables, "ABCD").slot, -1);
    EXPECT_FALSE(FindWifiDeviceBySN(*tables, "").found);
}

// T and AT share a code, as do C and AC. The match covers the whole text and its case, so p, TT
// and the empty text all fall to 99.
TEST(GetCtrlTypeCode, MapsTheTypeLetters)
{
    const std::pair<const char *, int32_t> rows[] = {
        {"P", 0}, {"T", 1}, {"AT", 1}, {"C", 2},  {"AC", 2}, {"G", 3}, {"E", 4},  {"O", 5},   {"Q", 6},
        {"I", 7}, {"M", 8}, {"B", 9},  {"X", 10}, {"S", 11}, {"", 99}, {"p", 99}, {"TT", 99},
    };
    for (const auto &[letters, code] : rows) {
        SCOPED_TRACE(letters);
        EXPECT_EQ(GetCtrlTypeCode(letters), code);
    }
}

TEST(GetWifiSignal, LevelsAndGlyphPairsAtTheBandEdges)
{
    // The expected glyph for a level is the pair of characters at offset 2 + 2 * level. Level 0
    // reads EE at offset 2 (0x4545), level 4 reads AA at offset 10 (0x4141). Level 5 would start
    // at 12, past the end, and gives two blanks (0x2020). No row expects the leading FF.
    const std::string glyphs = "FFEEDDCCBBAA";
    struct Row
    {
        uint8_t value;
        int32_t level;
        uint16_t glyph;
    };
    const Row rows[] = {
        {0, 0, 0x4545},  {30, 0, 0x4545},  {31, 1, 0x4444},  {50, 1, 0x4444},  {51, 2, 0x4343},  {75, 2, 0x4343},
        {76, 3, 0x4242}, {100, 3, 0x4242}, {101, 4, 0x4141}, {127, 4, 0x4141}, {128, 5, 0x2020}, {255, 5, 0x2020},
    };
    for (const Row &row : rows) {
        // Without the cast the uint8_t would be traced as a character instead of a number.
        SCOPED_TRACE(int(row.value));
        EXPECT_EQ(GetWifiSignalLevel(row.value), row.level);
        EXPECT_EQ(GetWifiSignalGlyph(glyphs, row.value), row.glyph);
    }
    EXPECT_EQ(GetWifiSignalGlyph("", 0), 0x2020); // the padding alone
}

// A GPRS port equal to the controller port becomes that port plus 1. A seller port equal to the
// controller port goes up by 2, and a seller port on the GPRS port by 1. Both can apply in turn:
// with 5000, 5002, 5000 the seller goes to 5002, meets GPRS there and ends at 5003.
TEST(ResolvePortClashes, MovesTheGprsAndSellerPortsOffTheOthers)
{
    struct Row
    {
        const char *name;
        DeviceSocketPorts given;
        DeviceSocketPorts expected;
    };
    const Row rows[] = {
        {"defaults unchanged", {48001, 48002, 48003, 23462}, {48001, 48002, 48003, 23462}},
        {"GPRS on the controller port", {48001, 48001, 48003, 23462}, {48001, 48002, 48003, 23462}},
        {"seller on the controller port", {48001, 48002, 48001, 23462}, {48001, 48002, 48003, 23462}},
        {"seller on the GPRS port", {48001, 48005, 48005, 23462}, {48001, 48005, 48006, 23462}},
        {"all three equal", {5000, 5000, 5000, 23462}, {5000, 5001, 5002, 23462}},
        {"seller moved onto GPRS moves again", {5000, 5002, 5000, 23462}, {5000, 5002, 5003, 23462}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The ports are changed in place and the rows are const, so the function works on a copy.
        DeviceSocketPorts ports = row.given;
        ResolvePortClashes(ports);
        EXPECT_EQ(ports.SocketTcpPort, row.expected.SocketTcpPort);
        EXPECT_EQ(ports.SocketGprsPort, row.expected.SocketGprsPort);
        EXPECT_EQ(ports.SocketSellPort, row.expected.SocketSellPort);
        EXPECT_EQ(ports.SocketTicketPort, row.expected.SocketTicketPort);
    }
}
