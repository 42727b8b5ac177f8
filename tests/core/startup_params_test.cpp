/*
 * Checks the path of the installation settings from the ini text to the start parameters, and the
 * triple DES text functions used for the stored database password. IniFile parses and saves the
 * text, InstallSettings reads it from a file, and SetStartupParams copies the values or their
 * defaults into a numbered list of texts. The password and key text stay in their stored form
 * along this path. Deciphering is a separate step, in which the caller first reverses both texts
 * and cuts the key to 32 digits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "core/startup_params.h"
#include "core/utils.h"
#include "support/test_support.h"

using core::StartupParam;

namespace {

// Vectors computed with "openssl enc -des-ede-ecb" (PKCS#7 padding) under this key.
constexpr const char *KEY = "0123456789ABCDEFFEDCBA9876543210";

std::string reversed(std::string text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

// Only CipherError counts as the expected failure. Another exception type is not caught here and
// fails the test, so a wrong kind of error does not pass unnoticed.
template <typename Fn> bool throwsCipherError(Fn &&fn)
{
    try {
        fn();
    } catch (const core::CipherError &) {
        return true;
    }
    return false;
}

} // namespace

TEST(IniFile, ReadsSectionsKeysAndValues)
{
    core::IniFile ini;
    // The text mixes a UTF-8 byte order mark, both line endings, blanks around names and values,
    // and a line without "=". Each must be skipped or trimmed without losing the entries after it.
    ini.parse("\xEF\xBB\xBF; comment\r\n"
              "[MainDatabase]\r\n"
              "  Server = 10.0.0.5  \r\n"
              "user=vk\n"
              "# another comment\n"
              "Quoted=\" a b \"\n"
              "Empty=\n"
              "Equals=a=b\n"
              "noise line\n"
              "[ Other ]\n"
              "Server=other\n"
              "server=later wins\n");
    struct Case
    {
        const char *section;
        const char *key;
        std::optional<std::string> expected;
    };
    // An entry with nothing after "=" gives an empty text, while a missing key or section gives no
    // value. Quotes keep the outer blanks, the first "=" ends the key, and the last of two equal
    // keys wins, with case ignored.
    const Case cases[] = {
        {"MainDatabase", "Server", "10.0.0.5"},
        {"maindatabase", "SERVER", "10.0.0.5"},
        {"MainDatabase", "User", "vk"},
        {"MainDatabase", "Quoted", " a b "},
        {"MainDatabase", "Empty", ""},
        {"MainDatabase", "Equals", "a=b"},
        {"MainDatabase", "Missing", std::nullopt},
        {"Other", "Server", "later wins"},
        {"Nowhere", "Server", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "." + c.key);
        EXPECT_EQ(ini.value(c.section, c.key), c.expected);
    }
}

TEST(IniFile, SavedTextReadsBack)
{
    testsupport::TempDir dir;
    core::IniFile ini;
    ini.setValue("A", "k1", "v1");
    ini.setValue("B", "k2", "v2");
    // Section and key differ from the first entry only in case, so this replaces v1 and does not
    // add a second entry.
    ini.setValue("a", "K1", "v3");
    ASSERT_TRUE(ini.save(dir.path() / "x.ini"));

    core::IniFile back;
    ASSERT_TRUE(back.load(dir.path() / "x.ini"));
    EXPECT_EQ(back.value("A", "k1"), std::optional<std::string>("v3"));
    EXPECT_EQ(back.value("B", "k2"), std::optional<std::string>("v2"));
    // A failed load also drops what was read before, as the next check shows; values of an earlier
    // file must not live on.
    EXPECT_FALSE(back.load(dir.path() / "missing.ini"));
    EXPECT_FALSE(back.value("A", "k1"));
}

TEST(StartupParams, DefaultsWithoutSettingsFile)
{
    testsupport::TempDir dir;
    const auto settings = core::InstallSettings::loadFrom(dir.path() / core::INSTALL_SETTINGS_FILE_NAME);
    EXPECT_FALSE(settings.found());

    core::StartupParamTexts params;
    // Index 9 is beyond the named parameters, so this shows that the call clears the whole list
    // and not just the entries it fills.
    params.Texts[9] = "stale";
    EXPECT_EQ(core::SetStartupParams(settings, params), 0);
    EXPECT_EQ(params[StartupParam::DataSource], "VankRds");
    EXPECT_EQ(params[StartupParam::UserName], "vkctrl");
    EXPECT_EQ(params[StartupParam::Database], "vank");
    EXPECT_EQ(params[StartupParam::Port], "3306");
    EXPECT_EQ(params[StartupParam::EncipheredPassword], "");
    EXPECT_EQ(params[StartupParam::KeyText], "");
    for (size_t i = 7; i < core::STARTUP_PARAM_COUNT; ++i)
        EXPECT_EQ(params.Texts[i], "") << i;
}

TEST(StartupParams, FilledFromTheMainDatabaseSettings)
{
    testsupport::TempDir dir;
    const auto path = dir.path() / core::INSTALL_SETTINGS_FILE_NAME;
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before it is loaded below.
    std::ofstream(path) << "[MainDatabase]\n"
                           "Server=db.shop.lan\n"
                           "Port=3307\n"
                           "Database=vank_test\n"
                           "User=tester\n"
                           "Password=B8B23BCF990F1665\n"
                           "KeyText=0123456789012345678901234567890123456789\n"
                           "DataSource=TestRds\n";
    const auto settings = core::InstallSettings::loadFrom(path);
    ASSERT_TRUE(settings.found());

    core::StartupParamTexts params;
    EXPECT_EQ(core::SetStartupParams(settings, params), 0);
    EXPECT_EQ(params[StartupParam::Server], "db.shop.lan");
    EXPECT_EQ(params[StartupParam::Port], "3307");
    EXPECT_EQ(params[StartupParam::Database], "vank_test");
    EXPECT_EQ(params[StartupParam::UserName], "tester");
    EXPECT_EQ(params[StartupParam::EncipheredPassword], "B8B23BCF990F1665");
    EXPECT_EQ(params[StartupParam::KeyText], "0123456789012345678901234567890123456789");
    EXPECT_EQ(params[StartupParam::DataSource], "TestRds");
    // A key the file lacks keeps its default.
    EXPECT_EQ(settings.get(core::installkey::CLOUD_PRINT_DB_PASSWORD), "");
}

TEST(Des3HexText, DecipheresKnownCipherTexts)
{
    struct Case
    {
        const char *name;
        std::string cipherHex;
        std::string keyHex;
        std::string plain;
    };
    // Padding is added even to a full block: "12345678" takes 32 digits, and its second half
    // equals the cipher text of the empty password, because ECB enciphers equal blocks alike. A
    // key of 32 digits holds two DES keys, one of 48 digits three.
    const Case cases[] = {
        {"short password", "65EF61960F7B8FC0", KEY, "hello"},
        {"lower-case digits", "6507edad79479f8b", "0123456789abcdeffedcba9876543210", "hello"},
        {"the usual 32 digits", "121F6C5DB5AB3B14BFCB52460CE93C22", KEY, "Vk#2024pass"},
        {"one full block", "41D2FFBA3CDC15FE2ED46CD9EFA7E809", KEY, "12345678"},
        {"empty password", "2ED46CD9EFA7E809", KEY, ""},
        // NIST SP 800-67 three-key example, followed by the padding block.
        {"three keys", "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900832846B52F9E213D",
         "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "The qufck brown fox jump"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The optional third argument receives the cipher text as it was given, with the case of
        // its digits unchanged.
        std::string copy;
        EXPECT_EQ(core::Decrypt3DesHexText(c.cipherHex, c.keyHex, &copy), c.plain);
        EXPECT_EQ(copy, c.cipherHex);
        // This form returns the plain text as hex digits, so it is turned back into bytes before
        // comparing: "hello" comes as 68656C6C6F.
        EXPECT_EQ(testsupport::fromHex(core::Decry3DesHex(c.cipherHex, c.keyHex)), c.plain);
    }
}

TEST(Des3HexText, EnciphersToTheSameVectors)
{
    EXPECT_EQ(core::Encrypt3DesHexText("hello", KEY), "65EF61960F7B8FC0");
    EXPECT_EQ(core::Encrypt3DesHexText("Vk#2024pass", KEY), "121F6C5DB5AB3B14BFCB52460CE93C22");
    EXPECT_EQ(core::Encry3DesHex("68656C6C6F", KEY), "65EF61960F7B8FC0");
    EXPECT_EQ(core::Decry3DesHex("65EF61960F7B8FC0", KEY), "68656C6C6F"); // upper-case hex out
    // The 24 plain bytes make 48 hex digits; the padding block after them is cut off.
    EXPECT_EQ(core::Encrypt3DesHexText("The qufck brown fox jump", "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123")
                  .substr(0, 48),
              "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900");
}

TEST(Des3HexText, FailuresReachTheCaller)
{
    struct Case
    {
        const char *name;
        std::string cipherHex;
        std::string keyHex;
    };
    // A wrong key can be noticed only by the padding, as nothing in the cipher text names its key.
    // The 40-digit key is refused too, so a stored key text must be cut to 32 digits first. The
    // 256 digits of the last case are whole blocks, which leaves their length as the reason for
    // the failure.
    const Case cases[] = {
        {"wrong key (bad padding)", "65EF61960F7B8FC0", "00112233445566778899AABBCCDDEEFF"},
        {"key too short", "65EF61960F7B8FC0", std::string(KEY).substr(0, 31)},
        {"key of 40 digits", "65EF61960F7B8FC0", std::string(KEY) + "01234567"},
        {"key not hexadecimal", "65EF61960F7B8FC0", "G123456789ABCDEFFEDCBA9876543210"},
        {"cipher text not whole blocks", "6507EDAD79479F", KEY},
        {"cipher text not hexadecimal", "6507EDAD79479F8X", KEY},
        {"empty cipher text", "", KEY},
        {"cipher text longer than 255", std::string(256, 'A'), KEY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(throwsCipherError([&] { core::Decrypt3DesHexText(c.cipherHex, c.keyHex); }));
    }
    // The plain text of the interface stays below 256 hex digits: at most 119 bytes.
    EXPECT_NO_THROW(core::Encrypt3DesHexText(std::string(119, 'x'), KEY));
    // With padding, 119 bytes become 120 and give 240 digits, but 120 bytes become 128 and give
    // 256, one more than the limit of 255.
    EXPECT_TRUE(throwsCipherError([] { core::Encrypt3DesHexText(std::string(120, 'x'), KEY); }));
}

// The installation values as the data module reads them: the password text reversed, the key
// text reversed with its last 8 digits dropped.
TEST(Des3HexText, InstallerValuesDecodeTheDataModuleWay)
{
    // This is 6507EDAD79479F8B, the cipher text of "hello" from the vectors above, written
    // backwards.
    EXPECT_EQ(core::encipherInstallPassword("hello", KEY), "B8B23BCF990F1665");

    const std::string keyText = core::makeInstallKeyText(KEY);
    ASSERT_EQ(keyText.size(), 40U);
    EXPECT_TRUE(core::isHexText(keyText));
    // The 8 additional digits stand in front of the reversed key, so after reversing they are at
    // the end, where the cut removes them.
    const std::string key = reversed(keyText).substr(0, 32);
    EXPECT_EQ(key, KEY);

    const std::string freshKey = core::randomInstallKeyHex();
    ASSERT_EQ(freshKey.size(), 32U);
    EXPECT_TRUE(core::isHexText(freshKey));
    // Each call must draw a new key, so that two installations do not end up sharing one.
    EXPECT_NE(freshKey, core::randomInstallKeyHex());
    const std::string stored = core::encipherInstallPassword("s3cret-Pw", freshKey);
    // The 9 bytes are padded to 16, which gives 32 digits.
    EXPECT_EQ(stored.size(), 32U);
    EXPECT_EQ(core::Decrypt3DesHexText(reversed(stored), freshKey), "s3cret-Pw");
}
