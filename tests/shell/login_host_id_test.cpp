// The login's host identity: the adapter picked from a fake /sys/class/net tree, the
// executable-name suffix, the host ID (MD5 values from md5sum), the installation setting
// that fixes it, and the slot host IDs.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "core/startup_params.h"
#include "shell/host_id.h"
#include "support/test_support.h"

namespace {

// One network adapter as the tests describe it: the contents of its two files and whether it
// stands for real hardware.
struct FakeInterface
{
    const char *name;
    const char *type;
    const char *address;
    bool physical; // has a "device" link
};

// Builds one entry in the style of /sys/class/net. The link's target lies in a separate tree, so
// that the net directory lists nothing but interfaces.
void writeInterface(const std::filesystem::path &net, const std::filesystem::path &devices, const FakeInterface &i)
{
    const auto dir = net / i.name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "type") << i.type << "\n";
    std::ofstream(dir / "address") << i.address << "\n";
    if (i.physical) {
        // The target directory is made first, so the link leads somewhere and an existence check
        // that follows it succeeds.
        std::filesystem::create_directories(devices / i.name);
        std::filesystem::create_directory_symlink(devices / i.name, dir / "device");
    }
}

// The first usable adapter in name order wins, and its address is returned in upper case without
// colons. The expected string is empty when none qualifies.
TEST(GetMacAddress, FirstPhysicalEthernetAdapterByName)
{
    struct Case
    {
        const char *name;
        std::vector<FakeInterface> interfaces;
        const char *expected;
    };
    // Each case isolates one rule. In the third, wlan0 is created before eth1, yet eth1 is chosen.
    // The last address has five pairs instead of six and is rejected as a whole.
    const Case cases[] = {
        {"virtual and loopback skipped",
         {{"docker0", "1", "02:42:ac:11:00:02", false},
          {"enp3s0", "1", "0a:1b:2c:3d:4e:5f", true},
          {"lo", "772", "00:00:00:00:00:00", false},
          {"wlp2s0", "1", "11:22:33:44:55:66", true}},
         "0A1B2C3D4E5F"},
        {"all-zero address skipped",
         {{"eno0", "1", "00:00:00:00:00:00", true}, {"eno1", "1", "aa:bb:cc:dd:ee:01", true}},
         "AABBCCDDEE01"},
        {"name order, not creation order",
         {{"wlan0", "1", "11:22:33:44:55:66", true}, {"eth1", "1", "66:55:44:33:22:11", true}},
         "665544332211"},
        {"not Ethernet type (InfiniBand) skipped",
         {{"ib0", "32", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0b:0c:0d", true},
          {"wlan0", "1", "11:22:33:44:55:66", true}},
         "112233445566"},
        {"only virtual interfaces",
         {{"br0", "1", "02:00:00:00:00:01", false}, {"lo", "772", "00:00:00:00:00:00", false}},
         ""},
        {"malformed address", {{"eth0", "1", "0a:1b:2c:3d:4e", true}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case; otherwise the adapters of earlier cases would still be
        // there and could be picked.
        testsupport::TempDir dir;
        for (const auto &i : c.interfaces)
            writeInterface(dir.path() / "net", dir.path() / "devices", i);
        EXPECT_EQ(shell::GetMacAddress(dir.path() / "net"), c.expected);
    }
    // A directory that does not exist gives the same empty result as one without a usable adapter,
    // not an exception.
    EXPECT_EQ(shell::GetMacAddress("/nonexistent/net"), "");
}

// The suffix gives differently named copies of the program on one machine different host IDs.
TEST(HostIdSuffix, DigitAtTheEndOfTheExecutableName)
{
    struct Case
    {
        const char *path;
        const char *suffix;
    };
    // Only the last character of the file name counts, without its extension, and only 1 to 3 have
    // a suffix: HznCtrl12 ends in 2 and gives F2F2, while 4 gives nothing. The digit in the
    // directory hzn2 is ignored.
    const Case cases[] = {
        {"/opt/hzn/HznCtrl", ""},      {"/opt/hzn/HznCtrl1", "F1F1"},  {"/opt/hzn/HznCtrl2", "F2F2"},
        {"/opt/hzn/HznCtrl3", "F3F3"}, {"/opt/hzn/HznCtrl4", ""},      {"/opt/hzn/HZNCTRL2.EXE", "F2F2"},
        {"/opt/hzn2/HznCtrl", ""},     {"/opt/hzn/HznCtrl12", "F2F2"}, {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shell::hostIdSuffix(c.path), c.suffix);
    }
}

TEST(LocalHostId, Md5OfMacAndSuffixUnlessTheSettingFixesIt)
{
    testsupport::TempDir dir;
    writeInterface(dir.path() / "net", dir.path() / "devices", {"enp3s0", "1", "0a:1b:2c:3d:4e:5f", true});
    const core::InstallSettings none;
    // printf '0A1B2C3D4E5F' | md5sum; printf '0A1B2C3D4E5FF2F2' | md5sum; printf 'F1F1' | md5sum
    EXPECT_EQ(shell::LocalHostId(none, dir.path() / "net", "/opt/HznCtrl"), "04373bcd90003faaa0880577512b6251");
    EXPECT_EQ(shell::LocalHostId(none, dir.path() / "net", "/opt/HznCtrl2"), "f24f8b9121366595beba149a673d5c01");
    // The directory "empty" is never created, so the adapter part is an empty text and F1F1 is all
    // that gets hashed.
    EXPECT_EQ(shell::LocalHostId(none, dir.path() / "empty", "/opt/HznCtrl1"), "d64672237f0e96b272bf441f610320fe")
        << "no adapter: the MD5 of the suffix alone";
    EXPECT_EQ(shell::LocalHostId(none, dir.path() / "empty", "/opt/HznCtrl"), "d41d8cd98f00b204e9800998ecf8427e");

    core::IniFile moved;
    // A valid ID in the settings wins over adapter and suffix and is converted to lower case. The
    // value belongs to HznCtrl2, so it cannot be mistaken for the one computed for HznCtrl.
    moved.parse("[Host]\nHostId=F24F8B9121366595BEBA149A673D5C01\n");
    EXPECT_EQ(shell::LocalHostId(core::InstallSettings(moved), dir.path() / "net", "/opt/HznCtrl"),
              "f24f8b9121366595beba149a673d5c01");
    core::IniFile bad;
    // Text that is no host ID is ignored, and the computed ID is used as if nothing were set.
    bad.parse("[Host]\nHostId=not-a-host-id\n");
    EXPECT_EQ(shell::LocalHostId(core::InstallSettings(bad), dir.path() / "net", "/opt/HznCtrl"),
              "04373bcd90003faaa0880577512b6251");
}

// Slot 0 keeps the host ID unchanged. Every later slot n up to 9 ends in n + 1 as four decimal
// digits, so slot 9 gets 0010 and not 000a.
TEST(SlotHostIds, LastFourCharactersReplacedByTheSlotNumber)
{
    const auto ids = shell::slotHostIds("04373bcd90003faaa0880577512b6251");
    EXPECT_EQ(ids[0], "04373bcd90003faaa0880577512b6251");
    EXPECT_EQ(ids[1], "04373bcd90003faaa0880577512b0002");
    EXPECT_EQ(ids[4], "04373bcd90003faaa0880577512b0005");
    EXPECT_EQ(ids[9], "04373bcd90003faaa0880577512b0010");
    // The array has an entry beyond the ten slots, and it stays empty.
    EXPECT_EQ(ids[10], "");
}

} // namespace
