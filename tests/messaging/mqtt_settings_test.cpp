// The SERVER and CLIENT sections of the settings file: defaults, values as Delphi-era
// files hold them ("Local Bounce=1"), bad values, and a save that keeps other sections.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "messaging/mqtt_settings.h"
#include "support/test_support.h"

using messaging::MqttSettings;

namespace {

// Binary mode keeps "\n" as it is on Windows, which the exact comparison after a save needs. The
// stream is a temporary, so the file is flushed and closed before the settings read it.
void writeFile(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so it shows up as a failed comparison.
std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(MqttSettings, DefaultsWhenTheFileLacksTheSections)
{
    testsupport::TempDir dir;
    writeFile(dir.path() / "HznCtrl.ini", "[LOGIN]\nUser=boss\n");
    MqttSettings settings;
    // A file without the two sections still counts as loaded; the result is false only for the
    // missing file at the end.
    EXPECT_TRUE(settings.LoadMqttIni(dir.path() / "HznCtrl.ini"));
    EXPECT_EQ(settings.ServerPort, 1883);
    EXPECT_TRUE(settings.serverLocalBounce);
    EXPECT_EQ(settings.clientPort, 1883);
    // The defaults differ here: local bounce is on for the server and off for the client.
    EXPECT_FALSE(settings.clientLocalBounce);
    EXPECT_EQ(settings.PublishQos, 1);
    EXPECT_FALSE(MqttSettings().LoadMqttIni(dir.path() / "missing.ini"));
}

TEST(MqttSettings, ReadsTheValuesAndIgnoresBadOnes)
{
    struct Row
    {
        const char *name;
        const char *text;
        int serverPort;
        bool serverBounce;
        bool clientBounce;
        int qos;
    };
    // A value that is refused or not given leaves the default. Port=70000 does not fit into 16
    // bits and has to give 1883, not the wrapped value 4464.
    const Row rows[] = {
        {"all set", "[SERVER]\nPort=1884\nLocal Bounce=0\n[CLIENT]\nPort=1885\nLocal Bounce=1\nQos=2\n", 1884, false,
         true, 2},
        {"names in other case", "[server]\nport=2000\n[client]\nqos=0\n", 2000, true, false, 0},
        {"not numbers", "[SERVER]\nPort=abc\nLocal Bounce=yes\n[CLIENT]\nQos=x\n", 1883, true, false, 1},
        {"out of range", "[SERVER]\nPort=70000\n[CLIENT]\nQos=3\n", 1883, true, false, 1},
        {"true and false", "[SERVER]\nLocal Bounce=false\n[CLIENT]\nLocal Bounce=true\n", 1883, false, true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        writeFile(dir.path() / "HznCtrl.ini", row.text);
        MqttSettings settings;
        // Bad values do not make the load fail; they are passed over one by one.
        ASSERT_TRUE(settings.LoadMqttIni(dir.path() / "HznCtrl.ini"));
        EXPECT_EQ(settings.ServerPort, row.serverPort);
        EXPECT_EQ(settings.serverLocalBounce, row.serverBounce);
        EXPECT_EQ(settings.clientLocalBounce, row.clientBounce);
        EXPECT_EQ(settings.PublishQos, row.qos);
    }
}

TEST(MqttSettings, SaveRewritesItsSectionsAndKeepsTheRest)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / "HznCtrl.ini";
    // There is no CLIENT section here, so the save has to add one as well as rewrite SERVER.
    writeFile(path, "[LOGIN]\nUser=boss\n\n[SERVER]\nPort=1884\nLocal Bounce=1\n");
    MqttSettings settings;
    ASSERT_TRUE(settings.LoadMqttIni(path));
    settings.ServerPort = 1990;
    settings.serverLocalBounce = false;
    settings.PublishQos = 2;
    ASSERT_TRUE(settings.SaveMqttIni(path));
    // Compared byte for byte: LOGIN stays first and untouched, SERVER keeps its place, and CLIENT
    // follows after a blank line with the default port and bounce.
    EXPECT_EQ(readFile(path), "[LOGIN]\nUser=boss\n\n[SERVER]\nPort=1990\nLocal Bounce=0\n\n"
                              "[CLIENT]\nPort=1883\nLocal Bounce=0\nQos=2\n");

    // A new object, so the values can only have come from the file.
    MqttSettings again;
    ASSERT_TRUE(again.LoadMqttIni(path));
    EXPECT_EQ(again.ServerPort, 1990);
    EXPECT_FALSE(again.serverLocalBounce);
    EXPECT_EQ(again.PublishQos, 2);
}

TEST(MqttSettings, TheFileIsNamedAfterTheExecutable)
{
    // The expected name is that of this test program, so renaming the test target breaks this
    // line. The directory is not checked.
    EXPECT_EQ(MqttSettings::defaultPath().filename(), "messaging_tests.ini");
}
