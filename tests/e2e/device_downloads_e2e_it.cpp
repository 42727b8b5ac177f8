// The real HznCtrl end to end over its GPRS port: devices download their pay QR image piece
// by piece (the assembled image read with zbar) and firmware block by block from the folder
// hwUpgrade beside the executable (the assembled file compared with the file and its CRC-32).
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/qr_image.h"
#include "e2e_rig.h"

#include "../devices/qr_decode_util.h"

namespace {

using namespace e2etest;

// The seeded readers R001..R007.
constexpr uint32_t SEEDED_SNS[] = {0x1A2B3C01, 0x1A2B3C02, 0x1A2B3C03, 0x1A2B3C04, 0x1A2B3C05, 0x1A2B3C06, 0x1A2B3C07};

// Adds request and reply helpers to CentreTest, whose SetUp has already started the centre when a
// test body runs, so files a test writes appear under a running centre.
class DownloadsE2E : public CentreTest
{
protected:
    // Sends one request and waits for its reply; empty when the send fails. The overrides replace
    // the filler that deviceRequest leaves in bytes 29..59.
    std::string ask(TcpClient &device, uint32_t sn, uint8_t sub, const std::vector<std::pair<size_t, uint8_t>> &bytes,
                    size_t replySize = 64)
    {
        Frame f = deviceRequest(++m_seq, 1, sub, sn);
        for (const auto &[at, value] : bytes)
            f[at] = value;
        // Must follow the overrides: the CRC covers bytes 0..59, so a byte changed later would no
        // longer match it.
        stampCrc(f);
        if (!device.sendAll(wire(f)))
            return {};
        return device.receive(replySize, REPLY_TIMEOUT);
    }

    devices::QrImage downloadQr(TcpClient &device, uint32_t sn)
    {
        devices::QrImage image{};
        for (uint8_t sub = 2; sub <= 43; ++sub) {
            const std::string reply = ask(device, sn, sub, {});
            EXPECT_EQ(reply.size(), 64u) << int(sub);
            for (size_t i = 0; i < 32 && reply.size() == 64; ++i)
                image[32 * (sub - 2) + i] = static_cast<uint8_t>(reply[28 + i]);
        }
        return image;
    }

    std::filesystem::path firmwareFolder() const { return m_dir.path() / "bin" / "hwUpgrade"; }

    // Shared by all connections of a case and wraps after 255: the QR test sends 1 + 42 * 7 + 1 =
    // 296 requests.
    uint8_t m_seq = 0;
};

std::string idText(uint32_t sn)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", sn);
    return text;
}

TEST_F(DownloadsE2E, DevicesDownloadTheirPayQrImagesAtOnce)
{
    std::vector<std::unique_ptr<TcpClient>> devices;
    for (size_t i = 0; i < std::size(SEEDED_SNS); ++i) {
        devices.push_back(std::make_unique<TcpClient>());
        ASSERT_TRUE(connectGprs(*devices.back()));
    }
    // The sign-on offers the download (tag 6220 in bytes 54..55).
    const std::string signOn = ask(*devices[0], SEEDED_SNS[0], 0, {});
    ASSERT_EQ(signOn.size(), 64u);
    // 6220 is 0x184C, high byte first, unlike the little-endian firmware fields.
    EXPECT_EQ(hexOf(signOn.substr(54, 2)), "18 4C");

    // Every device on its own connection, pieces interleaved.
    std::vector<devices::QrImage> images(std::size(SEEDED_SNS));
    // Subcommands 2..43 are 42 pieces of 32 bytes, 1344 in all; sub 3 fills image bytes 32..63.
    for (uint8_t sub = 2; sub <= 43; ++sub)
        for (size_t d = 0; d < images.size(); ++d) {
            const std::string reply = ask(*devices[d], SEEDED_SNS[d], sub, {});
            // Stops the test before the copy below could read past a short reply; the piece lies
            // in bytes 28..59, just ahead of the CRC.
            ASSERT_EQ(reply.size(), 64u) << d << "/" << int(sub);
            for (size_t i = 0; i < 32; ++i)
                images[d][32 * (sub - 2) + i] = static_cast<uint8_t>(reply[28 + i]);
        }
    for (size_t d = 0; d < images.size(); ++d) {
        const auto texts = devicestest::decodeQrImage(images[d]);
        ASSERT_EQ(texts.size(), 1u) << d;
        EXPECT_EQ(texts[0].rfind("http://", 0), 0u) << texts[0];
        const std::string tail = "name=" + idText(SEEDED_SNS[d]);
        EXPECT_EQ(texts[0].substr(texts[0].size() - tail.size()), tail) << texts[0];
    }
    // Served: the next sign-on offers nothing.
    const std::string again = ask(*devices[0], SEEDED_SNS[0], 0, {});
    ASSERT_EQ(again.size(), 64u);
    EXPECT_EQ(hexOf(again.substr(54, 2)), "00 00");
}

TEST_F(DownloadsE2E, FirmwareIsServedBlockByBlockAndAfresh)
{
    std::filesystem::create_directories(firmwareFolder());
    // The fixed seed gives the same bytes on every run, and the second file continues the
    // sequence, so its content differs from the first.
    std::mt19937 random(7);
    auto makeFile = [&](size_t size) {
        std::string bytes(size, '\0');
        for (auto &b : bytes)
            b = static_cast<char>(random());
        return bytes;
    };
    const std::string first = makeFile(10000), second = makeFile(5000);
    writeFile(firmwareFolder() / "version.ini", "[BMS_Ctrl]\nversion=3005\n");
    writeFile(firmwareFolder() / "BMS_CTLtest.bin", first);

    TcpClient device;
    ASSERT_TRUE(connectGprs(device));
    // Offer: kind 2, device version 3000.
    const std::string offer = ask(device, DEVICE_SN, 241, {{29, 2}, {30, 0xB8}, {31, 0x0B}});
    ASSERT_EQ(offer.size(), 64u);
    // Little-endian: BD 0B is 0x0BBD = 3005 and 10 27 00 is 0x002710 = 10000.
    EXPECT_EQ(hexOf(offer.substr(28, 7)), "00 01 BD 0B 10 27 00"); // offered, 3005, 10000 bytes

    // Asks for blocks 0, 1, 2 and so on until one holds fewer than length bytes. Only the low byte
    // of the index is sent, which is enough for the few blocks here.
    auto fetchAll = [&](size_t length) {
        std::string got;
        for (uint16_t index = 0;; ++index) {
            // A reply is 36 head bytes, length data bytes and 4 CRC bytes, and keeps this size
            // even when the last block is only partly filled.
            const std::string reply =
                ask(device, DEVICE_SN, 242,
                    {{29, 2}, {32, uint8_t(length)}, {33, uint8_t(length >> 8)}, {34, uint8_t(index)}, {35, 0}},
                    40 + length);
            EXPECT_EQ(reply.size(), 40 + length);
            // An ASSERT cannot be used in a lambda that returns a value, so the break keeps the
            // reads below inside the reply.
            if (reply.size() != 40 + length)
                break;
            const size_t n = uint8_t(reply[32]) | (uint8_t(reply[33]) << 8);
            // The frame's own CRC-32 over 0..35+length.
            const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef *>(reply.data()), uInt(36 + length));
            EXPECT_EQ(hexOf(reply.substr(36 + length, 4)),
                      hexOf(std::string{char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)}));
            got += reply.substr(36, n);
            // With 2048, 10000 bytes end in a fifth block of 1808. With 1000, 5000 bytes fill five
            // blocks exactly, so a sixth with count 0 ends the loop.
            if (n < length)
                break;
        }
        return got;
    };
    const std::string got = fetchAll(2048);
    EXPECT_EQ(got.size(), first.size());
    // Compared as a bool so that a failure does not print 10000 binary bytes.
    EXPECT_TRUE(got == first);
    EXPECT_EQ(::crc32(0L, reinterpret_cast<const Bytef *>(got.data()), uInt(got.size())),
              ::crc32(0L, reinterpret_cast<const Bytef *>(first.data()), uInt(first.size())));

    // The file is replaced; a transfer from position 0 serves the new one.
    std::filesystem::remove(firmwareFolder() / "BMS_CTLtest.bin");
    // Written after the removal, this is a new file rather than the old one overwritten;
    // version.ini stays at 3005.
    writeFile(firmwareFolder() / "BMS_CTLtest.bin", second);
    const std::string again = fetchAll(1000);
    EXPECT_TRUE(again == second) << again.size();
}

} // namespace
