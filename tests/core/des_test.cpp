// Our DES against OpenSSL's and the published vector; the front ends' key and hex text
// rules, padding, wrapped form and random bytes.
// OpenSSL's low-level DES interface is deprecated but is the outside reference here.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/des.h>

#include "core/des.h"
#include "support/test_support.h"

using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// OpenSSL ECB over whole 8-byte blocks.
std::string opensslEcb(const std::string &key, const std::string &data, bool encrypt)
{
    // The key is raw bytes and must hold at least 8, unlike the hex key text that the front ends
    // take.
    DES_cblock keyBlock;
    std::copy(key.begin(), key.begin() + 8, keyBlock);
    DES_key_schedule schedule;
    // The unchecked call accepts a key whatever its parity bits are; the random keys used below
    // would mostly be refused by the checked one.
    DES_set_key_unchecked(&keyBlock, &schedule);
    std::string out(data.size(), '\0');
    // Bytes after the last whole block are not processed and stay zero in the result, so callers
    // pad first.
    for (size_t at = 0; at + 8 <= data.size(); at += 8) {
        DES_cblock in;
        DES_cblock res;
        std::copy(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at) + 8, in);
        DES_ecb_encrypt(&in, &res, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        std::copy(res, res + 8, out.begin() + static_cast<long>(at));
    }
    return out;
}

// Gives the unspaced form that the hex front ends read and return.
std::string toHexText(const std::string &bytes)
{
    std::string spaced = toSpacedHex(bytes);
    std::erase(spaced, ' ');
    return spaced;
}

// Needs at least 8 bytes, since the copy does not look at the length; bytes after the eighth are
// ignored.
core::DesBlockData blockOf(const std::string &bytes)
{
    core::DesBlockData block{};
    std::copy(bytes.begin(), bytes.begin() + 8, block.begin());
    return block;
}

std::string textOf(const core::DesBlockData &block)
{
    return std::string(block.begin(), block.end());
}

// Hex text as the front ends expect it. Tests that compare with OpenSSL turn it into the 8 raw
// bytes with fromHex.
const std::string KEY_TEXT = "133457799BBCDFF1";

} // namespace

// One key schedule serves both directions; the mode argument decides which one DesBlock takes.
TEST(Des, MatchesPublishedVector)
{
    const auto schedule = core::DesKeySchedule(core::desKeyFromText(KEY_TEXT));
    const auto cipher = core::DesBlock(blockOf(fromHex("0123456789ABCDEF")), core::DesMode::Encrypt, schedule);
    EXPECT_EQ(toSpacedHex(textOf(cipher)), "85 E8 13 54 0F 0A B4 05");
    const auto plain = core::DesBlock(cipher, core::DesMode::Decrypt, schedule);
    EXPECT_EQ(toSpacedHex(textOf(plain)), "01 23 45 67 89 AB CD EF");
}

// The seed is fixed, so a failing round comes up again in the next run, and the message names its
// key.
TEST(Des, MatchesOpenSslForRandomKeysAndBlocks)
{
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string key(8, '\0');
        std::string block(8, '\0');
        for (auto &c : key)
            c = static_cast<char>(byte(rng));
        for (auto &c : block)
            c = static_cast<char>(byte(rng));
        core::DesKey desKey{};
        std::copy(key.begin(), key.end(), desKey.begin());
        const auto schedule = core::DesKeySchedule(desKey);
        const auto ours = textOf(core::DesBlock(blockOf(block), core::DesMode::Encrypt, schedule));
        ASSERT_EQ(toSpacedHex(ours), toSpacedHex(opensslEcb(key, block, true))) << "key " << toSpacedHex(key);
        // Decrypts the random block itself and not the cipher made above. That compares decryption
        // with OpenSSL on its own, where a round trip could hide an error made in both directions.
        const auto back = textOf(core::DesBlock(blockOf(block), core::DesMode::Decrypt, schedule));
        ASSERT_EQ(toSpacedHex(back), toSpacedHex(opensslEcb(key, block, false))) << "key " << toSpacedHex(key);
    }
}

// The lowest bit of a key byte is parity and takes no part in the subkeys: 13 and 12, or 34 and
// 35, must lead to the same schedule.
TEST(Des, IgnoresParityBitsOfKey)
{
    const auto a = core::DesKeySchedule(core::desKeyFromText("133457799BBCDFF1"));
    const auto b = core::DesKeySchedule(core::desKeyFromText("123556789ABCDEF0")); // each low bit flipped
    EXPECT_EQ(a.subkeys, b.subkeys);
}

// Data is filled with zeros up to a multiple of 8, so the 14 characters of the second text give 16
// bytes. The length is not stored, and decryption therefore returns the zeros as well: abc comes
// back as 8 bytes. Empty data gets no padding block and stays empty.
TEST(DesFrontEnds, PadWithZerosAndKeepPaddingOnDecryption)
{
    // printf 'abc\0\0\0\0\0' | openssl enc -provider legacy -des-ecb -K 133457799BBCDFF1 -nopad
    const std::string cipher = core::DesEncrypt(KEY_TEXT, "abc");
    EXPECT_EQ(toSpacedHex(cipher), "5C 13 A9 D5 FB 28 A4 B6");
    EXPECT_EQ(core::DesDecrypt(KEY_TEXT, cipher), std::string("abc\0\0\0\0\0", 8));
    EXPECT_EQ(toSpacedHex(core::DesEncrypt(KEY_TEXT, "Hello, device!")),
              "D2 30 73 66 FB B2 AB 47 2B 81 50 87 28 16 13 52");
    EXPECT_EQ(core::DesEncrypt(KEY_TEXT, ""), "");
    EXPECT_EQ(core::DesDecrypt(KEY_TEXT, ""), "");
}

// Key text is read two digits at a time for eight bytes, and missing pairs count as 00. With 15
// digits the last one stands alone, so a final 0 gives the byte 00 and the same cipher as the
// 14-digit key.
TEST(DesFrontEnds, ReadKeyTextPairByPair)
{
    struct Case
    {
        const char *name;
        const char *keyText;
        // Expected cipher, as hex text, of one block of eight 87 bytes.
        const char *cipherOf8787;
    };
    // openssl enc -des-ecb -K <key> -nopad over 87 87 87 87 87 87 87 87
    const Case cases[] = {
        {"16 digits", "0E329232EA6D0D73", "0000000000000000"},
        {"20 digits work as their first 16", "0E329232EA6D0D73ABCD", "0000000000000000"},
        {"lower-case digits", "0e329232ea6d0d73", "0000000000000000"},
        {"14 digits work as if 00 were appended", "0E329232EA6D0D", "E5AFF2836470B539"},
        {"a single last digit gives its own value", "0E329232EA6D0D0", "E5AFF2836470B539"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHexText(core::DesEncrypt(c.keyText, fromHex("8787878787878787"))), c.cipherOf8787);
    }
    EXPECT_EQ(toHexText(core::DesEncrypt("", fromHex("8787878787878787"))),
              toHexText(core::DesEncrypt("0000000000000000", fromHex("8787878787878787"))));
}

// The message quotes the failing pair behind 0x0: a key ending in EG is reported as '0x0EG', and a
// lone last digit as '0x0G'. Signs and blanks are refused like other characters. A bad key is
// reported even when the data is empty or also bad.
TEST(DesFrontEnds, RejectNonHexDigitsWithConversionError)
{
    struct Case
    {
        const char *name;
        // The front ends share one signature, so a single table can drive them all.
        std::string (*call)(std::string_view, std::string_view);
        std::string keyText;
        std::string data;
        const char *message;
    };
    const Case cases[] = {
        {"bad pair in key", core::DesEncrypt, "0123456789ABCDEG", "x", "'0x0EG' is not a valid integer value"},
        {"bad single last key digit", core::DesDecrypt, "01234567G", "x", "'0x0G' is not a valid integer value"},
        {"blank in key", core::DesEncryptWrapped, "01 3456789ABCDEF", "", "'0x0 3' is not a valid integer value"},
        {"key checked before data", core::DesDecryptHex, "G0", "zz", "'0x0G0' is not a valid integer value"},
        {"bad hex data", core::DesDecryptHex, KEY_TEXT, "00zz", "'0x0zz' is not a valid integer value"},
        {"sign in hex data", core::DesDecryptWrappedHex, KEY_TEXT, "-1", "'0x0-1' is not a valid integer value"},
        {"bad single last hex digit", core::DesDecryptHex, KEY_TEXT, "ABCDEFG", "'0x0G' is not a valid integer value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call(c.keyText, c.data);
            // Reached when the call returns without throwing; otherwise the row would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const core::ConvertError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The byte count is half the number of digits, rounded down, and then raised to a multiple of 8.
// ABC gives 1, raised to 8, so the pairs AB and C are both read and the other six bytes are zero.
// A gives 0 and nothing is decrypted. With 17 digits the count is 8, so the last digit is not
// looked at and may be invalid.
TEST(DesFrontEnds, ReadHexDataAsHalfTheDigitsRoundedUpToBlocks)
{
    // openssl enc -d -des-ecb -K 133457799BBCDFF1 -nopad over AB 0C 00 00 00 00 00 00
    // gives 4AD2671932B340BF.
    struct Case
    {
        const char *name;
        const char *hexData;
        const char *plain;
    };
    const Case cases[] = {
        {"lower-case input gives upper-case output", "85e813540f0ab405", "0123456789ABCDEF"},
        {"a single last digit gives its own value", "ABC", "4AD2671932B340BF"},
        {"pairs beyond the text are zero", "AB0C", "4AD2671932B340BF"},
        {"a digit past n is not read", "AB0C000000000000Z", "4AD2671932B340BF"},
        {"one digit gives no bytes", "A", ""},
        {"empty text", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::DesDecryptHex(KEY_TEXT, c.hexData), c.plain);
    }
}

// The plain text is 4 random bytes, the padded data and 4 more random bytes. For hello that is 4 +
// 8 + 4 = 16. Decryption drops both ends but keeps the zero padding, as the length is not stored.
TEST(DesFrontEnds, WrappedFormPutsFourRandomBytesAroundPaddedData)
{
    const std::string key = fromHex(KEY_TEXT);
    const std::string data = "hello";
    const std::string paddedData = std::string("hello\0\0\0", 8);
    const std::string first = core::DesEncryptWrapped(KEY_TEXT, data);
    const std::string second = core::DesEncryptWrapped(KEY_TEXT, data);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_NE(first, second); // different random bytes
    for (const auto &cipher : {first, second}) {
        // Opened with OpenSSL to see the layout itself, which DesDecryptWrapped would hide.
        const std::string plain = opensslEcb(key, cipher, false);
        EXPECT_EQ(plain.substr(4, 8), paddedData);
        EXPECT_EQ(core::DesDecryptWrapped(KEY_TEXT, cipher), paddedData);
        EXPECT_EQ(core::DesDecryptWrappedHex(KEY_TEXT, toHexText(cipher)), toHexText(paddedData));
    }
}

// With no data the wrapped form is just the two random ends, 4 + 4 = 8 bytes. One block therefore
// always unwraps to nothing, and shorter input such as abc or 85E8 is first filled up to one
// block.
TEST(DesFrontEnds, WrappedFormOfShortTexts)
{
    const std::string empty = core::DesEncryptWrapped(KEY_TEXT, "");
    EXPECT_EQ(empty.size(), 8u);
    EXPECT_EQ(core::DesDecryptWrapped(KEY_TEXT, empty), "");
    EXPECT_EQ(core::DesDecryptWrapped(KEY_TEXT, "abc"), ""); // padded to 8 bytes
    EXPECT_EQ(core::DesDecryptWrapped(KEY_TEXT, ""), "");
    EXPECT_EQ(core::DesDecryptWrappedHex(KEY_TEXT, "85E813540F0AB405"), "");
    EXPECT_EQ(core::DesDecryptWrappedHex(KEY_TEXT, "85E8"), "");
}

// 300 bytes are padded to 304, which is 38 blocks, and wrapping adds 8 for 312. The factor 7 runs
// through all 256 byte values, starting with 0, so a routine that stopped at a zero byte would
// fail.
TEST(DesFrontEnds, HandleDataBeyondWorkBufferLengthsInFull)
{
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>(i * 7);
    const std::string key = fromHex(KEY_TEXT);
    std::string paddedData = data;
    paddedData.resize(304, '\0');

    const std::string cipher = core::DesEncrypt(KEY_TEXT, data);
    EXPECT_EQ(toHexText(cipher), toHexText(opensslEcb(key, paddedData, true)));
    EXPECT_EQ(core::DesDecryptHex(KEY_TEXT, toHexText(cipher)), toHexText(paddedData));

    const std::string wrapped = core::DesEncryptWrapped(KEY_TEXT, data);
    ASSERT_EQ(wrapped.size(), 312u);
    EXPECT_EQ(opensslEcb(key, wrapped, false).substr(4, 304), paddedData);
    EXPECT_EQ(core::DesDecryptWrapped(KEY_TEXT, wrapped), paddedData);
}

// First checks RandomDesKey directly, 4000 keys of 8 bytes, then the random ends of the wrapped
// form.
TEST(DesRandom, BytesStayBelow255)
{
    std::set<int> seen;
    for (int i = 0; i < 4000; ++i) {
        core::DesKey key{};
        core::RandomDesKey(key);
        for (const uint8_t b : key)
            seen.insert(b);
    }
    EXPECT_EQ(seen.count(255), 0u);
    EXPECT_EQ(seen.size(), 255u); // 32000 draws reach every value 0..254

    const std::string key = fromHex(KEY_TEXT);
    for (int i = 0; i < 500; ++i) {
        // Empty data leaves nothing but random bytes in the plain text, so all 8 can be checked.
        const std::string plain = opensslEcb(key, core::DesEncryptWrapped(KEY_TEXT, ""), false);
        // The cast matters where char is signed: 255 would appear as -1 and never compare equal.
        for (const char c : plain)
            ASSERT_NE(static_cast<uint8_t>(c), 255);
    }
}

// Threads encrypt at the same time with different keys, so a schedule or work buffer shared
// between calls would show up as a wrong result. The expected ciphers come from OpenSSL and are
// complete before the first thread starts.
TEST(DesFrontEnds, ThreadsWithDifferentKeysDoNotDisturbEachOther)
{
    const std::vector<std::string> keys = {"133457799BBCDFF1", "0E329232EA6D0D73", "0123456789ABCDEF",
                                           "FEDCBA9876543210"};
    std::vector<std::string> expected;
    for (const auto &k : keys)
        expected.push_back(opensslEcb(fromHex(k), std::string(64, 'x'), true));
    // One slot per thread, so counting needs no lock; the slots are read after all threads have
    // been joined.
    std::vector<int> failures(keys.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < keys.size(); ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (core::DesEncrypt(keys[t], std::string(64, 'x')) != expected[t])
                    ++failures[t];
                // Checked by a round trip, as the random bytes make the cipher different on each
                // call.
                const std::string wrapped = core::DesEncryptWrapped(keys[t], "abc");
                if (core::DesDecryptWrapped(keys[t], wrapped) != std::string("abc\0\0\0\0\0", 8))
                    ++failures[t];
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (size_t t = 0; t < keys.size(); ++t)
        EXPECT_EQ(failures[t], 0) << keys[t];
}
