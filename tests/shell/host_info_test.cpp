// Host information: the cutting of the public-address and IP-location replies, the MAC
// text, the adapter list items and the log file names.
#include <gtest/gtest.h>

#include "shell/host_info.h"

namespace {

// Checks the cutting and formatting of host details on fixed replies and hand-made adapters, so no
// network is needed. A missing or misplaced marker in a reply leads to an empty or shorter text,
// not to an error. GetPublicIP takes the request as a function argument, which lets the tests
// supply the answer in place of a server.
TEST(GetPublicIP, TextBetweenTheFirstH2Tags)
{
    struct Case
    {
        const char *reply;
        const char *expected;
    };
    const Case cases[] = {
        {"<html><h2>203.0.113.7</h2><h2>x</h2></html>", "203.0.113.7"},
        {"<h2></h2>", ""},
        {"no tags", ""},
        {"</h2> before <h2>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(shell::publicIpOfReply(c.reply), c.expected);
    }
    // The request function would return an address here, so the empty result comes from the empty
    // URL alone.
    EXPECT_EQ(shell::GetPublicIP("", [](const std::string &) { return std::string("<h2>1.2.3.4</h2>"); }), "")
        << "no address configured: no request";
    EXPECT_EQ(
        shell::GetPublicIP("http://example.test/", [](const std::string &) { return std::string("<h2>1.2.3.4</h2>"); }),
        "1.2.3.4");
}

TEST(GetIPLocation, ProvinceAndCityCutByPosition)
{
    struct Case
    {
        const char *name;
        std::string reply;
        std::string expected;
    };
    // The district key has to be there for a result: without it nothing is returned, although both
    // names are present. With the city ahead of the province only the city is left.
    const Case cases[] = {
        {"escaped",
         R"({"content":{"address_detail":{"province":"\u5e7f\u4e1c\u7701","city":"\u6df1\u5733\u5e02","district":"","street":""}}})",
         "广东省深圳市"},
        {"plain", R"({"province":"Guangdong","city":"Shenzhen","district":"Nanshan"})", "GuangdongShenzhen"},
        {"no district", R"({"province":"Guangdong","city":"Shenzhen"})", ""},
        {"city before province", R"({"city":"Shenzhen","district":"","province":"Guangdong"})", "Shenzhen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::ipLocationOfReply(c.reply), c.expected);
    }
    EXPECT_EQ(shell::ipLocationUrl("api.map.test", "ABCDEF0123456789ABCDEF0123456789"),
              "http://api.map.test/location/ip?ak=ABCDEF0123456789ABCDEF0123456789");
}

TEST(ListNetworkAdapters, MacTextAndItems)
{
    const unsigned char mac[6] = {0x00, 0x1A, 0x2b, 0xC3, 0xD4, 0xEF};
    EXPECT_EQ(shell::FormatMacAddress(mac, 6), "00-1A-2B-C3-D4-EF");
    EXPECT_EQ(shell::FormatMacAddress(mac, 0), "");
    shell::TAdapterInfo wired;
    wired.Description = "eth0";
    wired.IpAddress = "10.0.0.5";
    wired.IpMask = "255.255.255.0";
    shell::TAdapterInfo wifi = wired;
    wifi.Description = "wlan0";
    wifi.usbOrWireless = true;
    // The wired adapter differs only in its description and in the flag, and it is left out.
    EXPECT_EQ(shell::adapterListItems({wired, wifi}), (std::vector<std::string>{"wlan0 || 10.0.0.5 || 255.255.255.0"}));
}

TEST(LogFileNames, SixNamesOfTheMonth)
{
    const auto names = shell::logFileNames("2311");
    // The month text goes in unchanged between the name and the extension.
    EXPECT_EQ(names[0], "log/Ctrl_Log_run2311.log");
    EXPECT_EQ(names[5], "log/Ctrl_Log_msgsell2311.log");
}

} // namespace
