// The settings file: defaults, the reading of flags and integers, the written keys and
// their order, the code page of the file's bytes and the language boxes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lang/lang_text.h"
#include "shell/ini_settings.h"
#include "shell_fakes.h"
#include "support/test_support.h"

namespace {

using shell::IniSettings;

// Writes settings files as raw bytes, loads and saves them through the shell functions, and
// compares the fields or the exact bytes that come back. LoadIniSettings does more than fill a
// struct: it also sets the global code pages in lang, which outlive a test, so a test that looks
// at them has to load first. Text is code page 936 on disk and UTF-8 in memory, and saved files
// are compared as hex so that a difference in those bytes stays readable.
void writeBytes(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string readBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(IniSettings, MissingFileGivesTheDefaults)
{
    testsupport::TempDir dir;
    const IniSettings s = shell::LoadIniSettings(dir.path() / "HznCtrl.ini");
    EXPECT_EQ(s.LangID, 936);
    EXPECT_EQ(s.ReaderLangID, 936);
    EXPECT_TRUE(s.UseTcpPort);
    EXPECT_EQ(s.UseTcpPortNum, 1);
    EXPECT_EQ(s.UseTcpPortLine, (std::array<bool, 4>{true, false, false, false}));
    EXPECT_EQ(s.TcpAddr, (std::array<std::string, 4>{}));
    EXPECT_EQ(s.TcpFromAddr, (std::array<int16_t, 4>{0, 300, 600, 900}));
    EXPECT_EQ(s.TcpLineNum, (std::array<int16_t, 4>{3, 3, 3, 3}));
    EXPECT_EQ(s.SocketTcpPort, 48001);
    EXPECT_EQ(s.SocketGprsPort, 48002);
    EXPECT_EQ(s.SocketSellPort, 48003);
    EXPECT_EQ(s.SocketTicketPort, 23462);
    EXPECT_EQ(s.KRNSocketAddr, "0.0.0.0");
    EXPECT_EQ(s.KRNSockePort, 8400);
    EXPECT_EQ(s.ControlByte, 0);
    EXPECT_TRUE(s.EnableCloud);
    EXPECT_FALSE(s.Tray);
    EXPECT_EQ(s.FaceVer, 1);
    // Loading sets these globals even when there is no file, so values left by another test do not
    // show here.
    EXPECT_EQ(lang::UiCodePage, 936);
    EXPECT_EQ(lang::ReaderCodePage, 936);
}

TEST(IniSettings, ReadsFlagsOnlyForTheValueOne)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "HznCtrl.ini";
    writeBytes(path, "[GameNetwork]\r\nUseTcpPort=2\r\nUseTcpPortNum=3\r\n"
                     "[NetworkTCP]\r\nUseTcpPort1=0\r\nUseTcpPort2=2\r\nUseTcpPort3=1\r\nTcp3Addr=10.1.1.9\r\n"
                     "Tcp1FromAddr=$64\r\nTcp2LineNum=abc\r\nSocketTcpPort=49001\r\n"
                     "[SystemParam]\r\nEnableCloud=2\r\nTray=5\r\nFace_Ver=150\r\nControlByte=7\r\n"
                     "[KRNSocket]\r\nKRNSocketAddr=10.0.0.8\r\nKRNSockePort=8500\r\n");
    // Has to exist before the load, since the line about the disabled cloud service is logged
    // during it.
    shelltest::LogCapture logs;
    const IniSettings s = shell::LoadIniSettings(path);
    // This flag is on for 1 alone: the 2 turns it off, although its default is on. EnableCloud
    // behaves the same way, but Tray is read differently and its 5 counts as on.
    EXPECT_FALSE(s.UseTcpPort);
    EXPECT_EQ(s.UseTcpPortNum, 3);
    EXPECT_EQ(s.UseTcpPortLine, (std::array<bool, 4>{false, false, true, false}));
    EXPECT_EQ(s.TcpAddr[2], "10.1.1.9");
    // A leading $ marks hex: $64 is 6 * 16 + 4 = 100.
    EXPECT_EQ(s.TcpFromAddr[0], 100);
    EXPECT_EQ(s.TcpLineNum[1], 3) << "a value that is no number keeps the default";
    EXPECT_EQ(s.SocketTcpPort, 49001);
    EXPECT_FALSE(s.EnableCloud);
    EXPECT_TRUE(s.Tray);
    EXPECT_EQ(s.FaceVer, 150);
    EXPECT_EQ(s.ControlByte, 7);
    EXPECT_EQ(s.KRNSocketAddr, "10.0.0.8");
    EXPECT_EQ(s.KRNSockePort, 8500);
    bool disabledLine = false;
    // Either text will do, as this test does not fix the language of the log line.
    for (const core::LogLine &line : logs.lines())
        disabledLine = disabledLine || (line.kind == core::LogKind::Data &&
                                        (line.text == "云服务已经禁用!" || line.text == "Cloud Service disable!"));
    EXPECT_TRUE(disabledLine);
}

TEST(IniSettings, IntegerTexts)
{
    struct Case
    {
        const char *text;
        int32_t expected;
    };
    // A blank in front, a sign and both hex prefixes are accepted, but leftover characters make
    // the whole text invalid, so 12abc gives the default and not 12. Hex is taken as a 32-bit
    // pattern, so $FFFFFFFF becomes -1, whereas the decimal 2147483648 is one above INT32_MAX and
    // gives the default.
    const Case cases[] = {
        {"12", 12},
        {" 12", 12},
        {"-5", -5},
        {"+7", 7},
        {"$1F", 31},
        {"0x10", 16},
        {"$FFFFFFFF", -1},
        {"", -99},
        {"abc", -99},
        {"12abc", -99},
        {"$", -99},
        {"2147483648", -99},
        {"-2147483648", INT32_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(shell::iniInteger(c.text, -99), c.expected);
    }
}

// Saving merges into the file that is there: the login section keeps its place and bytes, and the
// sections still missing follow it, each after an empty line. KRNSocket is the exception, as it is
// not added when the file lacks it.
TEST(IniSettings, SaveWritesTheKeysInOrderAndKeepsOtherSections)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "HznCtrl.ini";
    // A login section with a shop name in code page 936 ("总店"), no KRNSocket section.
    writeBytes(path, testsupport::fromHex("5B 4C 6F 67 69 6E 46 72 6F 6D 5D 0A") +
                         "Shop_name=" + testsupport::fromHex("D7 DC B5 EA") + "\nShop_no=0001\n");
    IniSettings s;
    s.LangID = 950;
    s.UseTcpPort = false;
    s.UseTcpPortNum = 2;
    s.UseTcpPortLine = {true, true, false, false};
    s.TcpAddr = {"10.0.0.1", "10.0.0.2", "", ""};
    s.EnableCloud = false;
    s.Tray = true;
    s.FaceVer = 150;
    ASSERT_TRUE(shell::SaveIniSettings(path, s));
    const std::string expected = "[LoginFrom]\n"
                                 "Shop_name=" +
                                 testsupport::fromHex("D7 DC B5 EA") +
                                 "\n"
                                 "Shop_no=0001\n"
                                 "\n[Regional]\nLangID=950\nReaderLangID=936\n"
                                 "\n[GameNetwork]\nUseTcpPort=0\nUseTcpPortNum=2\n"
                                 "\n[NetworkTCP]\n"
                                 "UseTcpPort1=1\nTcp1Addr=10.0.0.1\nTcp1FromAddr=0\nTcp1LineNum=3\n"
                                 "UseTcpPort2=1\nTcp2Addr=10.0.0.2\nTcp2FromAddr=300\nTcp2LineNum=3\n"
                                 "UseTcpPort3=0\nTcp3Addr=\nTcp3FromAddr=600\nTcp3LineNum=3\n"
                                 "UseTcpPort4=0\nTcp4Addr=\nTcp4FromAddr=900\nTcp4LineNum=3\n"
                                 "SocketTcpPort=48001\nSocketGprsPort=48002\nSocketSellPort=48003\n"
                                 "SocketTicketPort=23462\n"
                                 "\n[SystemParam]\nControlByte=0\nEnableCloud=0\nTray=1\nFace_Ver=150\n";
    EXPECT_EQ(testsupport::toSpacedHex(readBytes(path)), testsupport::toSpacedHex(expected));

    // Read back: the same settings.
    const IniSettings again = shell::LoadIniSettings(path);
    EXPECT_EQ(again.LangID, 950);
    EXPECT_FALSE(again.UseTcpPort);
    EXPECT_EQ(again.UseTcpPortLine, s.UseTcpPortLine);
    EXPECT_EQ(again.TcpAddr, s.TcpAddr);
    EXPECT_FALSE(again.EnableCloud);
    EXPECT_TRUE(again.Tray);
    EXPECT_EQ(again.FaceVer, 150);
}

TEST(SettingsFile, TextIsCodePage936OnDiskAndUtf8InMemory)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "HznCtrl.ini";
    struct Case
    {
        const char *name;
        std::string bytes;
    };
    // Both files hold the same shop name in different encodings. After loading they are equal, and
    // saving turns both into code page 936 with plain line feeds and no byte order mark.
    const Case cases[] = {
        {"code page 936", "[LoginFrom]\r\nShop_name=" + testsupport::fromHex("D7 DC B5 EA") + "\r\n"},
        {"UTF-8 with byte order mark", testsupport::fromHex("EF BB BF") + "[LoginFrom]\nShop_name=总店\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.bytes);
        shell::SettingsFile file(path);
        ASSERT_TRUE(file.load());
        EXPECT_EQ(file.ini().value("LoginFrom", "Shop_name").value_or(""), "总店");
        file.ini().setValue("LoginFrom", "Shop_no", "设备");
        ASSERT_TRUE(file.save());
        EXPECT_EQ(testsupport::toSpacedHex(readBytes(path)),
                  testsupport::toSpacedHex("[LoginFrom]\nShop_name=" + testsupport::fromHex("D7 DC B5 EA") +
                                           "\nShop_no=" + testsupport::fromHex("C9 E8 B1 B8") + "\n"));
    }
    // A missing file makes load return false, unlike LoadIniSettings, which falls back to the
    // defaults.
    EXPECT_FALSE(shell::SettingsFile(dir.path() / "missing.ini").load());
}

TEST(IniSettings, LanguageBoxesAndCodePages)
{
    struct Case
    {
        int32_t codePage;
        int item;
    };
    // A code page without an item in the box gives -1, and so does an item number past the last
    // one, 3.
    const Case cases[] = {{0, 0}, {437, 1}, {936, 2}, {950, 3}, {123, -1}, {1252, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(shell::langItemOfCodePage(c.codePage), c.item);
        if (c.item >= 0) {
            EXPECT_EQ(shell::codePageOfLangItem(c.item), c.codePage);
        }
    }
    EXPECT_EQ(shell::codePageOfLangItem(4), -1);

    testsupport::TempDir dir;
    const auto path = dir.path() / "HznCtrl.ini";
    writeBytes(path, "[Regional]\nLangID=123\nReaderLangID=950\n");
    // Called for the globals only. Page 123 has no box item but is still taken as it stands.
    shell::LoadIniSettings(path);
    EXPECT_EQ(lang::UiCodePage, 123);
    EXPECT_EQ(lang::ReaderCodePage, 950);
}

} // namespace
