// QR image pieces, pay URL halves and firmware blocks through command 1 of the dispatcher:
// what a device assembles from the replies, the download counters and the offer limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/log.h"
#include "devices/firmware_upgrade.h"
#include "devices/qr_download.h"
#include "devices/qr_image.h"
#include "devices/v2_cmd01_service.h"
#include "dispatch_test_util.h"
#include "lang/lang_text.h"
#include "qr_decode_util.h"
#include "support/test_support.h"

using namespace devices;
using devicestest::Bytes;
using devicestest::makeFrame;
using devicestest::makeRecord;

namespace {

// Plays the device side of command 1: requests go through the real dispatcher, and the replies
// caught by the sink are put together into QR images, URL text and firmware files. Table slots are
// matched to serials counting up from this one. The QR tests share the per-slot QrSent and
// QrBuffer and the active count in state, which rises when a device begins and falls with its last
// piece. The firmware tests work on files in a temporary folder, so a file must be written before
// it is asked for.
constexpr uint32_t FIRST_SN = 0x1A2B3C01; // slots 1001..
// %ID% gives way to the serial as eight hex digits, so the first device's URL ends in
// /01/1A2B3C01.
constexpr const char *URL_TEMPLATE = "http://pay.example.com:8301/01/%ID%";

// Discards the meters: Command1Service needs a store, but nothing here looks at what is saved.
class NoMeters : public IDeviceMeterStore
{
public:
    void DB_DeviceSaveMeter(const std::string &, const std::string &, int32_t, const std::string &, const std::string &,
                            int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) override
    {
    }
};

// The services refer to one another, so the order of the members matters: each is declared after
// the ones it is built from. The tests change params, state and the table directly between
// requests and expect the next reply to follow.
class DownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lang::ReaderCodePage = 936;
        core::resetSlotsForLoad(tables->MachTable, false);
        for (int i = 0; i < DEVICES; ++i) {
            auto &d = tables->MachTable[1001 + i];
            d = core::TMachRec{};
            d.ReaderNo = "R" + std::to_string(1001 + i);
            d.Sn = FIRST_SN + static_cast<uint32_t>(i);
            d.CtrlType = "P";
            d.ShopSlot = 0;
        }
        // One past the highest slot in use: 60 devices fill slots 1001 to 1060.
        tables->DeviceCount = 1001 + DEVICES;
        params.DeviceWebUrl = URL_TEMPLATE;
        params.QrDownloadEnabled = 1;
        params.QrDownloadCount = 8;
        registerCommand1Handlers(dispatcher, command1);
    }
    // The code page is a global and would otherwise carry over into suites that run later.
    void TearDown() override { lang::ReaderCodePage = 0; }

    // The reply to one command 1 frame of the device with serial sn.
    Bytes ask(uint32_t sn, uint8_t sub, const std::map<size_t, std::string> &patches = {})
    {
        Bytes frame = makeFrame(sn, ++seq, 1, sub);
        for (const auto &[offset, hex] : patches) {
            const Bytes patch = devicestest::bytes(hex);
            // at() throws when a patch runs past the frame, so a wrong offset can't write outside
            // it.
            for (size_t i = 0; i < patch.size(); ++i)
                frame.at(offset + i) = patch[i];
        }
        // Patches change bytes under the CRC, so it is stamped after them.
        devicestest::stampZlibCrc(frame);
        // Emptied before each request, so a size of 1 below means exactly one reply to this frame.
        // No reply, or more than one, comes back as an empty Bytes, which callers detect by its
        // size.
        sink.sends.clear();
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        return sink.sends.size() == 1 ? sink.sends[0].bytes : Bytes{};
    }

    // Asks for the pieces in order and puts each one where its sub command says, not where the
    // last one ended. A start after the first piece therefore leaves zeros at the front, and a
    // reply of the wrong size fails the test and leaves zeros in its place.
    QrImage download(uint32_t sn, uint8_t from = QR_FIRST_PIECE)
    {
        QrImage image{};
        for (uint8_t sub = from; sub <= QR_LAST_PIECE; ++sub) {
            const Bytes reply = ask(sn, sub);
            EXPECT_EQ(reply.size(), 64u) << int(sub);
            for (size_t i = 0; i < QR_PIECE_BYTES && reply.size() == 64; ++i)
                image[QR_PIECE_BYTES * (sub - QR_FIRST_PIECE) + i] = reply[28 + i];
        }
        return image;
    }

    static constexpr int DEVICES = 60;
    uint8_t seq = 0;
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    std::unique_ptr<FrameReplyBuffers> buffers = std::make_unique<FrameReplyBuffers>();
    devicestest::RecordingSink sink;
    FrameSender sender{*buffers, sink};
    DeviceChecks checks{tables->MachTable};
    devicestest::ScriptedCards cards;
    storage::SystemParamGlobals params;
    NoMeters meters;
    DeviceServiceState state;
    V2Dispatcher dispatcher{*tables, *buffers, sender, checks, cards, params};
    QrDownloadService qr{*tables, *buffers, params, state};
    testsupport::TempDir folder;
    // Must stay below folder, whose path it takes on construction.
    FirmwareStore store{folder.path(), 0x48A5C3E1, "9F86D081884C7D659A2FEAA0C55AD015"};
    FirmwareService firmware{store, *buffers, sender};
    Command1Service command1{
        *tables,
        *buffers,
        sender,
        checks,
        params,
        meters,
        state,
        {{},
         [this](const FrameQueue72 &record, uint8_t sub, int16_t slot) {
             // Both services are reached through the same hook; the offer request goes to the
             // firmware service and the other sub commands passed here go to the QR service with
             // the device's slot.
             if (sub == SUB_FIRMWARE_OFFER_REQUEST)
                 firmware.offer(record);
             else
                 qr.handle(sub, slot);
         },
         [this](const FrameQueue72 &record, int16_t, uint8_t channel) { firmware.block(record, channel); },
         {},
         true}}; // the QR image service answers the piece requests
};

} // namespace

TEST_F(DownloadTest, AssembledPiecesDecodeToTheDevicePayUrl)
{
    const QrImage image = download(FIRST_SN);
    EXPECT_EQ(devicestest::decodeQrImage(image), std::vector<std::string>{"http://pay.example.com:8301/01/1A2B3C01"});
    EXPECT_EQ(tables->MachTable[1001].QrSent, 1);
    // The download was counted as active when it began, so zero here shows that the last piece
    // took it off again.
    EXPECT_EQ(state.QrDownloadsActive, 0);
}

TEST_F(DownloadTest, FiftyDevicesInterleavedGetTheirOwnImages)
{
    std::vector<QrImage> images(50);
    // With the pieces outside and the devices inside, all 50 downloads are open at once. An image
    // kept in one shared place would mix the devices' pieces.
    for (uint8_t sub = QR_FIRST_PIECE; sub <= QR_LAST_PIECE; ++sub)
        for (size_t d = 0; d < images.size(); ++d) {
            const Bytes reply = ask(FIRST_SN + static_cast<uint32_t>(d), sub);
            ASSERT_EQ(reply.size(), 64u);
            for (size_t i = 0; i < QR_PIECE_BYTES; ++i)
                images[d][QR_PIECE_BYTES * (sub - QR_FIRST_PIECE) + i] = reply[28 + i];
        }
    for (size_t d = 0; d < images.size(); ++d)
        EXPECT_EQ(devicestest::decodeQrImage(images[d]),
                  std::vector<std::string>{GetDevicePayURL(URL_TEMPLATE, hex8(FIRST_SN + static_cast<uint32_t>(d)))})
            << d;
    EXPECT_EQ(state.QrDownloadsActive, 0);
}

TEST_F(DownloadTest, PieceTwoRendersAfreshLaterPiecesReuse)
{
    ask(FIRST_SN, 2);
    // The pointer is kept for comparison: the same one after piece 3 means that nothing was
    // rendered again, another one after the second request for piece 2 means a new image.
    const auto first = tables->MachTable[1001].QrBuffer;
    ask(FIRST_SN, 3);
    EXPECT_EQ(tables->MachTable[1001].QrBuffer, first);
    EXPECT_EQ(state.QrDownloadsActive, 1);
    ask(FIRST_SN, 2);
    EXPECT_NE(tables->MachTable[1001].QrBuffer, first);
    EXPECT_EQ(state.QrDownloadsActive, 1); // the same device starting over counts once

    // Without piece 2 the first piece asked for renders the image.
    const QrImage image = download(FIRST_SN + 1, 3);
    EXPECT_NE(tables->MachTable[1002].QrBuffer, nullptr);
    // The download began at piece 3, so the first 32 bytes were never fetched and are left out of
    // the comparison.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 32, image.begin() + 1344),
              std::vector<uint8_t>(tables->MachTable[1002].QrBuffer->begin() + 32,
                                   tables->MachTable[1002].QrBuffer->begin() + 1344));
}

TEST_F(DownloadTest, LastPieceCountsOnce)
{
    // This device stays active for the whole test, so counting the last piece twice would show as
    // 0 below.
    ask(FIRST_SN + 1, 2);
    ask(FIRST_SN, 43); // renders: 2 active, then the last piece: 1
    EXPECT_EQ(state.QrDownloadsActive, 1);
    EXPECT_EQ(tables->MachTable[1001].QrSent, 1);
    ask(FIRST_SN, 43);
    EXPECT_EQ(state.QrDownloadsActive, 1);
    EXPECT_EQ(tables->MachTable[1001].QrSent, 1);
}

TEST_F(DownloadTest, RepeatedStartsDoNotDriftTheCount)
{
    // Pieces 2 and the URL halves asked again and again by three devices, two of which finish.
    for (int round = 0; round < 5; ++round)
        for (uint32_t d = 0; d < 3; ++d) {
            ask(FIRST_SN + d, 2);
            ask(FIRST_SN + d, 51);
            ask(FIRST_SN + d, 52);
        }
    // 45 requests, but only three devices: pieces and URL halves mark the same download and count
    // once per device.
    EXPECT_EQ(state.QrDownloadsActive, 3);
    download(FIRST_SN);
    download(FIRST_SN + 1);
    EXPECT_EQ(state.QrDownloadsActive, 1);
    state.resetQrDownloads();
    EXPECT_EQ(state.QrDownloadsActive, 0);
    // A device counted before the reset is counted again at its next piece, even when that isn't
    // the first one.
    ask(FIRST_SN + 2, 3);
    EXPECT_EQ(state.QrDownloadsActive, 1);
}

TEST_F(DownloadTest, SignOnOffersWhileActiveBelowHalfTheCount)
{
    // Count 8: offered while fewer than 4 are active.
    for (int active : {0, 3, 4, 5}) {
        state.resetQrDownloads();
        // The active downloads belong to slots from 1011 on, so slot 1001, which signs on below,
        // has no download of its own.
        for (int d = 0; d < active; ++d)
            ask(FIRST_SN + 10 + static_cast<uint32_t>(d), 2);
        const Bytes reply = ask(FIRST_SN, 0);
        ASSERT_EQ(reply.size(), 64u);
        const bool offered = reply[54] == 0x18 && reply[55] == 0x4C;
        // Half of 8 is 4, and the limit itself is excluded: 3 active still brings an offer, 4
        // doesn't.
        EXPECT_EQ(offered, active < 4) << active;
    }
    // With QrSent set there is no offer, even though no download is active.
    tables->MachTable[1001].QrSent = 1;
    state.resetQrDownloads();
    EXPECT_EQ(ask(FIRST_SN, 0)[54], 0);
}

TEST_F(DownloadTest, UrlHalves)
{
    // 40 characters: 51 carries 1..32 from byte 28, 52 carries 33..40 and keeps 36..59.
    params.DeviceWebUrl = "http://pay.example.com:8301/abc/%ID%"; // 32 + 8 = 40 with the id
    const std::string url = "http://pay.example.com:8301/abc/1A2B3C01";
    ASSERT_EQ(url.size(), 40u);
    const Bytes first = ask(FIRST_SN, 51);
    EXPECT_EQ(std::string(first.begin() + 28, first.begin() + 60), url.substr(0, 32));
    // The URL is sent as text, so asking for a half must not render an image.
    EXPECT_EQ(tables->MachTable[1001].QrBuffer, nullptr);
    // Rebuilt only to know which bytes the device sent. Its seq and CRC differ from the real
    // request, but the comparisons stay within bytes 28 to 59, which hold neither.
    const Bytes request = makeFrame(FIRST_SN, 0, 1, 52);
    const Bytes second = ask(FIRST_SN, 52);
    EXPECT_EQ(std::string(second.begin() + 28, second.begin() + 36), url.substr(32));
    EXPECT_EQ(Bytes(second.begin() + 36, second.begin() + 60), Bytes(request.begin() + 36, request.begin() + 60));
    EXPECT_EQ(state.QrDownloadsActive, 1);

    // A short URL: 51 writes its characters and keeps the bytes after them; 52 changes nothing.
    params.DeviceWebUrl = "http://h/%ID%";
    const Bytes shortFirst = ask(FIRST_SN, 51);
    // 9 characters and the 8 of the serial make 17, which fill bytes 28 to 44; from byte 45 on the
    // request's own bytes remain.
    EXPECT_EQ(std::string(shortFirst.begin() + 28, shortFirst.begin() + 45), "http://h/1A2B3C01");
    EXPECT_EQ(Bytes(shortFirst.begin() + 45, shortFirst.begin() + 60),
              Bytes(request.begin() + 45, request.begin() + 60));
    // All 17 characters fitted into the first 32, so nothing is left for the second half.
    const Bytes shortSecond = ask(FIRST_SN, 52);
    EXPECT_EQ(Bytes(shortSecond.begin() + 28, shortSecond.begin() + 60),
              Bytes(request.begin() + 28, request.begin() + 60));
}

TEST_F(DownloadTest, OperatorControls)
{
    QrDownloadControls controls(*tables, params);
    for (int i = 0; i < 3; ++i)
        tables->MachTable[1001 + i].QrSent = 1;
    // The list holds serials in hex, separated by a comma and a blank. Only the devices named go
    // back to 0; 1A2B3C01 isn't in it and keeps its 1.
    controls.markListed("1A2B3C02, 1A2B3C03");
    EXPECT_EQ(tables->MachTable[1001].QrSent, 1);
    EXPECT_EQ(tables->MachTable[1002].QrSent, 0);
    EXPECT_EQ(tables->MachTable[1003].QrSent, 0);
    controls.downloadAll();
    EXPECT_EQ(tables->MachTable[1001].QrSent, 0);
    EXPECT_EQ(params.QrDownloadEnabled, 1);

    EXPECT_EQ(controls.setCountText(" 20 "), 20);
    // Zero isn't stored as such but becomes 12, whereas text that is no number returns -1 and
    // leaves the count alone.
    EXPECT_EQ(controls.setCountText("0"), 12);
    EXPECT_EQ(controls.setCountText("abc"), -1);
    EXPECT_EQ(params.QrDownloadCount, 12);
    // Switching off with a count of 0 leaves the count at 12.
    controls.setEnabled(false, 0);
    EXPECT_EQ(params.QrDownloadEnabled, 0);
    EXPECT_EQ(params.QrDownloadCount, 12);
}

// ---- firmware -----------------------------------------------------------------------------

namespace {

// i * 31 repeats every 256 bytes, so without i >> 8 all blocks of 1024 or 2048 bytes would look
// alike and a wrong block index would go unnoticed. With salt 1, byte 0 is 1 but byte 256 is 0.
// Different salts give different files.
std::vector<uint8_t> patternFile(size_t size, uint8_t salt)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31 + salt) ^ (i >> 8));
    return bytes;
}

// Binary mode keeps the bytes as they are on platforms that translate line ends, and the stream
// closes on return, so the file is complete for the next request.
void writeFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The low byte comes first: 3000 is 0x0BB8 and gives "B8 0B".
std::string le16Hex(uint32_t v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", v & 0xFF, (v >> 8) & 0xFF);
    return text;
}

} // namespace

TEST_F(DownloadTest, FirmwareOffer)
{
    // An offer needs a file and a version above the device's own: 3000 against 3001 is offered,
    // 3001 against 3001 isn't. Where version.ini is absent or unreadable, the rows expect 3001 for
    // kind 2 and 2001 for kind 1.
    const struct
    {
        const char *name;
        const char *ini; // nullptr: no version.ini
        bool withFile;
        uint8_t kind;
        uint16_t deviceVersion;
        bool offered;
        uint16_t version;
    } rows[] = {
        {"kind 2, no settings file", nullptr, true, 2, 3000, true, 3001},
        {"kind 2, device up to date", nullptr, true, 2, 3001, false, 0},
        {"kind 2 without its file", nullptr, false, 2, 1, false, 0},
        {"kind 1 from [BMS]", "[BMS]\nversion=2100\n", true, 1, 2050, true, 2100},
        {"kind 7 as [BMS]", "[BMS]\nversion=2100\n", true, 7, 2050, true, 2100},
        {"kind 0 from [APP]", "[APP]\nversion=1500\n", true, 0, 1499, true, 1500},
        {"malformed version keeps the default", "[BMS_Ctrl]\nversion=abc\n", true, 2, 3000, true, 3001},
        {"garbage file keeps the defaults", "\x01\x02 not an ini", true, 1, 2000, true, 2001},
    };
    const auto files = patternFile(10000, 1);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts with an empty folder, so neither the settings nor the files of the row
        // before can decide its result.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        if (r.ini != nullptr)
            std::ofstream(folder.path() / "version.ini") << r.ini;
        if (r.withFile) {
            writeFile(folder.path() / "BMS_CTLtest.bin", files);
            writeFile(folder.path() / "BMS_test.bin", files);
        }
        // The device sends its kind in byte 29 and its version in bytes 30 and 31; substr keeps
        // only the low byte of the kind.
        const Bytes withKind = ask(FIRST_SN, 241, {{29, le16Hex(r.kind).substr(0, 2)}, {30, le16Hex(r.deviceVersion)}});
        ASSERT_EQ(withKind.size(), 64u);
        EXPECT_EQ(withKind[28], 0);
        EXPECT_EQ(withKind[29], r.offered ? 1 : 0);
        if (r.offered) {
            EXPECT_EQ(withKind[30] | (withKind[31] << 8), r.version);
            // The file size takes three bytes, low byte first: 10000 is 0x2710, sent as 10 27 00.
            EXPECT_EQ(withKind[32] | (withKind[33] << 8) | (withKind[34] << 16), 10000);
            EXPECT_EQ(devicestest::spaced(Bytes(withKind.begin() + 35, withKind.begin() + 39)), "E1 C3 A5 48");
        } else {
            // A refusal also clears the kind and version that the request carried in these bytes.
            EXPECT_EQ(Bytes(withKind.begin() + 29, withKind.begin() + 39), Bytes(10, 0));
        }
    }
}

TEST_F(DownloadTest, FirmwareBlocksAssembleTheFile)
{
    const auto file = patternFile(10000, 7);
    writeFile(folder.path() / "BMS_CTLtest.bin", file);
    // The index counts blocks of the requested length, after that is cut to 2048. Block 4 starts
    // at 8192 and has 10000 - 8192 = 1808 bytes left, while block 5 would start at 10240, past the
    // end. The frame has 36 bytes before the data and 4 after it, so 2048 gives 2088. The length
    // code goes with the bytes really read: 191 and 176 belong to frames of equal size.
    const struct
    {
        uint16_t length, index;
        size_t n;
        uint8_t lengthCode;
        size_t frameSize;
    } rows[] = {
        {2048, 0, 2048, 191, 2088}, {2048, 4, 1808, 176, 2088}, {5000, 4, 1808, 176, 2088}, // cut to 2048
        {2048, 5, 0, 64, 2088},                                                             // past the end
        {0, 0, 0, 64, 40},                                                                  // length 0
        {100, 99, 100, 69, 140},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.length) + "/" + std::to_string(r.index));
        Bytes frame = makeFrame(FIRST_SN, ++seq, 1, 242);
        frame[29] = 2;
        frame[30] = 0xB8; // device version 3000
        frame[31] = 0x0B;
        frame[32] = static_cast<uint8_t>(r.length);
        frame[33] = static_cast<uint8_t>(r.length >> 8);
        frame[34] = static_cast<uint8_t>(r.index);
        frame[35] = static_cast<uint8_t>(r.index >> 8);
        devicestest::stampZlibCrc(frame);
        sink.sends.clear();
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        ASSERT_EQ(sink.sends.size(), 1u);
        const Bytes &out = sink.sends[0].bytes;
        ASSERT_EQ(out.size(), r.frameSize);
        EXPECT_EQ(out[2], r.lengthCode);
        EXPECT_EQ(out[28], 0);
        EXPECT_EQ(out[29], 0);
        EXPECT_EQ(out[30] | (out[31] << 8), 3000);
        EXPECT_EQ(size_t(out[32] | (out[33] << 8)), r.n);
        EXPECT_EQ(out[34] | (out[35] << 8), r.index);
        // The cut has to come before the multiplication; 5000 * 4 would point past the end of the
        // file instead of at 8192.
        const size_t length = std::min<size_t>(r.length, 2048);
        const size_t from = size_t(r.index) * length;
        for (size_t i = 0; i < length; ++i)
            ASSERT_EQ(out[36 + i], i < r.n ? file[from + i] : 0) << i;
        // CRC-32 over 0..35+length, big-endian after the data.
        const uLong crc = ::crc32(0L, out.data(), static_cast<uInt>(36 + length));
        EXPECT_EQ(uint32_t(out[36 + length]) << 24 | uint32_t(out[37 + length]) << 16 |
                      uint32_t(out[38 + length]) << 8 | out[39 + length],
                  uint32_t(crc));
    }
}

TEST_F(DownloadTest, FirmwareTransferKeepsItsFileAcrossAReplacement)
{
    const auto oldFile = patternFile(6000, 1);
    const auto newFile = patternFile(7000, 2);
    writeFile(folder.path() / "BMS_test.bin", oldFile);
    // Asks for one block of 1024 bytes of kind 1 and returns only the n bytes that the reply
    // declares, without the zeros after them. Block 5 of the old file, for example, has 6000 -
    // 5120 = 880 bytes. The index goes into a single byte, so it must stay below 256.
    auto fetch = [this](uint32_t sn, uint16_t index) {
        Bytes frame = makeFrame(sn, ++seq, 1, 242);
        frame[29] = 1;
        frame[32] = 0x00; // 1024
        frame[33] = 0x04;
        frame[34] = static_cast<uint8_t>(index);
        frame[35] = 0;
        devicestest::stampZlibCrc(frame);
        sink.sends.clear();
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        const Bytes &out = sink.sends.at(0).bytes;
        const size_t n = out[32] | (out[33] << 8);
        return std::vector<uint8_t>(out.begin() + 36, out.begin() + 36 + static_cast<long>(n));
    };
    auto fetchAll = [&](uint32_t sn, size_t size) {
        std::vector<uint8_t> got;
        for (uint16_t i = 0; got.size() < size; ++i) {
            const auto block = fetch(sn, i);
            // An empty block ends the loop; otherwise a file shorter than expected would be asked
            // for without end.
            if (block.empty())
                break;
            got.insert(got.end(), block.begin(), block.end());
        }
        return got;
    };
    // Device A fetches block 0..2 of the old file; the file is replaced; device B starts at
    // position 0 and gets the new file; A goes on and still gets the old file.
    std::vector<uint8_t> a;
    for (uint16_t i = 0; i < 3; ++i) {
        const auto block = fetch(FIRST_SN, i);
        a.insert(a.end(), block.begin(), block.end());
    }
    // Device A holds 3072 bytes at this point and needs blocks 3 to 5 of the old file, which from
    // here on is no longer in the folder.
    std::filesystem::remove(folder.path() / "BMS_test.bin");
    writeFile(folder.path() / "BMS_test.bin", newFile);
    EXPECT_EQ(fetchAll(FIRST_SN + 1, newFile.size()), newFile);
    for (uint16_t i = 3; i < 6; ++i) {
        const auto block = fetch(FIRST_SN, i);
        a.insert(a.end(), block.begin(), block.end());
    }
    // A mixture of both files would be a broken firmware image, so device A's transfer must not
    // notice the replacement.
    EXPECT_EQ(a, oldFile);
    // A restart at position 0 serves the new file.
    EXPECT_EQ(fetchAll(FIRST_SN, newFile.size()), newFile);
}

TEST(FirmwareStore, KindsWithoutBlocksReadNothing)
{
    testsupport::TempDir folder;
    writeFile(folder.path() / "BMS_test.bin", patternFile(100, 3));
    FirmwareStore store(folder.path(), 1, "d");
    std::vector<uint8_t> dest(64);
    uint32_t count = 99;
    // Kinds 0 and 3 read nothing even though a file for kind 1 lies in the folder.
    EXPECT_EQ(store.ReadUpgradeBlock("1A2B3C01", 0, dest, 64, 0, count), 0u);
    EXPECT_EQ(store.ReadUpgradeBlock("1A2B3C01", 3, dest, 64, 0, count), 0u);
    EXPECT_EQ(store.ReadUpgradeBlock("1A2B3C01", 1, dest, 64, 0, count), 64u);
    // 100 bytes in blocks of 64 make two, the second with 36 bytes; the count is rounded up.
    EXPECT_EQ(count, 2u);
    // Length 0 must be caught before the block count is worked out, since that divides by the
    // length; the result is no data and a count of 0.
    EXPECT_EQ(store.ReadUpgradeBlock("1A2B3C01", 1, dest, 0, 0, count), 0u);
    EXPECT_EQ(count, 0u);
}
