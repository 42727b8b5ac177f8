// The GPRS stream cut into frames: the same stream in one piece, split at every byte boundary
// and byte by byte gives the same frames; hex text, binary, version 1 heads, garbage, broken
// hex text and the bound on what waits.
#include "devices/gprs_frame_assembler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dispatch_test_util.h"

using namespace devices;
using devicestest::Bytes;

namespace {

// Cuts byte streams into 64-byte frames with GprsFrameAssembler and compares the result as spaced
// hex text. The helpers build streams from text and frames, and streamCases pairs each stream with
// the frames it must give. Feeding appends to the caller's frame list, while unfinished input
// stays in the assembler until the next call, so how a stream is divided must not matter. The
// later tests look at that waiting input directly: its counters, its upper bound and how it is
// dropped.
Bytes raw(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The frame as hex text, two upper-case digits per byte, blanks between them when spaced.
std::string hexOf(const Bytes &frame, bool spaced)
{
    const std::string text = devicestest::spaced(frame);
    if (spaced)
        return text;
    std::string packed;
    for (char c : text)
        if (c != ' ')
            packed.push_back(c);
    return packed;
}

// Only A to F change, so digits and the blanks of spaced text pass through untouched.
std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> frameTexts(const std::vector<Frame64> &frames)
{
    std::vector<std::string> out;
    for (const Frame64 &f : frames)
        out.push_back(devicestest::spaced(f.bytes));
    return out;
}

std::vector<std::string> runWhole(uint8_t sync, const Bytes &stream)
{
    GprsFrameAssembler assembler(sync);
    std::vector<Frame64> frames;
    assembler.feed(stream, frames);
    return frameTexts(frames);
}

const Bytes FRAME_A = devicestest::makeFrame(0x12345678, 7, 0, 0);
const Bytes FRAME_B = devicestest::makeFrame(0x0000ABCD, 9, 2, 1);
// Same serial as FRAME_A, but with FC sync bytes and another seq, so the two can't be mistaken for
// each other in a result.
const Bytes FRAME_V1 = devicestest::makeFrame(0x12345678, 3, 0, 0, 0xFC);

Bytes withAsciiHeadInside()
{
    Bytes f = FRAME_A;
    const std::string head = "ECECECEC";
    for (size_t i = 0; i < head.size(); ++i)
        f[44 + i] = static_cast<uint8_t>(head[i]);
    // The text overwrites data bytes 44 to 51, so the CRC has to be stamped again afterwards.
    devicestest::stampZlibCrc(f);
    return f;
}

// An empty expected list means that the stream must give no frame at all.
struct StreamCase
{
    const char *name;
    uint8_t sync;
    Bytes stream;
    std::vector<Bytes> expected;
};

// In the spaced case substr(5) removes "EC EC" and a closed-up "ECEC" takes its place, because a
// head with a blank inside starts no hex text; blanks after the head are accepted. The case with
// three sync bytes holds 65 bytes: the frame is the first 64, made of EC EC EC and bytes 2 to 62
// of FRAME_A. The cut therefore goes by two sync bytes and a count of 64, whatever the length code
// says.
std::vector<StreamCase> streamCases()
{
    const Bytes asciiInside = withAsciiHeadInside();
    return {
        {"one binary frame", 0xEC, FRAME_A, {FRAME_A}},
        {"two binary frames in one read", 0xEC, cat({FRAME_A, FRAME_B}), {FRAME_A, FRAME_B}},
        {"garbage before and between binary frames",
         0xEC,
         cat({raw("hello"), devicestest::bytes("00 EC 41 FF"), FRAME_A, raw("xx ECE"), FRAME_B}),
         {FRAME_A, FRAME_B}},
        {"hex text", 0xEC, raw(hexOf(FRAME_A, false)), {FRAME_A}},
        {"spaced lower-case hex text of two frames with CR LF",
         0xEC,
         raw("ECEC" + lower(hexOf(FRAME_A, true).substr(5)) + "\r\n" + hexOf(FRAME_B, false) + "\r\n"),
         {FRAME_A, FRAME_B}},
        {"hex text then a binary frame", 0xEC, cat({raw(hexOf(FRAME_A, false)), FRAME_B}), {FRAME_A, FRAME_B}},
        {"binary frame then hex text", 0xEC, cat({FRAME_A, raw(hexOf(FRAME_B, false))}), {FRAME_A, FRAME_B}},
        {"a blank inside the head is no hex text", 0xEC, raw(hexOf(FRAME_A, true)), {}},
        {"broken hex text drops its frame and the next one is found",
         0xEC,
         raw(hexOf(FRAME_A, false).substr(0, 40) + "zz" + hexOf(FRAME_B, false)),
         {FRAME_B}},
        {"an odd digit before a break is dropped", 0xEC, cat({raw("ECEC4"), raw("!"), FRAME_B}), {FRAME_B}},
        {"ASCII ECEC inside a binary frame is frame data", 0xEC, cat({asciiInside, FRAME_B}), {asciiInside, FRAME_B}},
        {"three sync bytes: the third is the length code",
         0xEC,
         cat({devicestest::bytes("EC"), Bytes(FRAME_A.begin(), FRAME_A.end())}),
         {cat({devicestest::bytes("EC EC EC"), Bytes(FRAME_A.begin() + 2, FRAME_A.end() - 1)})}},
        {"version 1 binary frame", 0xFC, FRAME_V1, {FRAME_V1}},
        {"version 1 hex text FCFC", 0xFC, raw(hexOf(FRAME_V1, false)), {FRAME_V1}},
        {"version 1 ignores EC frames and ECEC text", 0xFC, cat({FRAME_A, raw(hexOf(FRAME_A, false))}), {}},
        {"version 0 ignores FCFC text", 0xEC, raw(hexOf(FRAME_V1, false)), {}},
        {"a half frame at the end waits",
         0xEC,
         cat({FRAME_A, Bytes(FRAME_B.begin(), FRAME_B.begin() + 30)}),
         {FRAME_A}},
    };
}

} // namespace

TEST(GprsFrameAssembler, SameFramesWhereverTheStreamIsSplit)
{
    for (const StreamCase &c : streamCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected;
        for (const Bytes &f : c.expected)
            expected.push_back(devicestest::spaced(f));
        // Stops at the first wrong case, since comparing splits means little when the undivided
        // stream already fails.
        ASSERT_EQ(runWhole(c.sync, c.stream), expected);

        // Both parts are non-empty at every cut, so one 64-byte frame is split in 63 ways,
        // including between its two sync bytes.
        for (size_t cut = 1; cut < c.stream.size(); ++cut) {
            // A new assembler for every cut keeps the waiting bytes of one split, such as the half
            // frame at the end, out of the next.
            GprsFrameAssembler assembler(c.sync);
            std::vector<Frame64> frames;
            assembler.feed(ByteSpan(c.stream).first(cut), frames);
            assembler.feed(ByteSpan(c.stream).subspan(cut), frames);
            ASSERT_EQ(frameTexts(frames), expected) << "split at " << cut;
        }

        GprsFrameAssembler assembler(c.sync);
        std::vector<Frame64> frames;
        for (const uint8_t b : c.stream)
            assembler.feed(ByteSpan(&b, 1), frames);
        EXPECT_EQ(frameTexts(frames), expected) << "byte by byte";
    }
}

TEST(GprsFrameAssembler, CountsBrokenHexTextAndDroppedBytes)
{
    GprsFrameAssembler assembler;
    std::vector<Frame64> frames;
    // Twenty hex digits, the head ECEC among them, are ten frame bytes. Dropped hex text is
    // counted in those bytes, not in characters, which is why the total is 13 and not 23.
    const Bytes stream = raw("ab" + hexOf(FRAME_A, false).substr(0, 20) + "?");
    assembler.feed(stream, frames);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(assembler.brokenHexTexts(), 1u);
    // "a", "b", the 10 bytes of the frame begun and "?".
    EXPECT_EQ(assembler.droppedBytes(), 13u);
    EXPECT_FALSE(assembler.inHexText());
    EXPECT_EQ(assembler.pendingBytes(), 0u);
}

TEST(GprsFrameAssembler, NeverHoldsMoreThanOneFrameOfInput)
{
    // The fixed seed gives the same input on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    GprsFrameAssembler assembler;
    std::vector<Frame64> frames;
    size_t fed = 0;
    for (int round = 0; round < 200; ++round) {
        Bytes chunk(4096);
        for (uint8_t &b : chunk)
            b = static_cast<uint8_t>(byte(random));
        // Some rounds are endless hex text.
        if (round % 3 == 0)
            chunk = raw("ECEC" + std::string(4092, round % 2 ? '0' : 'E'));
        assembler.feed(chunk, frames);
        fed += chunk.size();
        // Checked after each chunk: the 64th byte completes a frame and hands it out, so at most
        // 63 can wait.
        ASSERT_LT(assembler.pendingBytes(), 64u);
    }
    // A binary frame uses up 64 input bytes and a hex text frame at least 128, so the input
    // divided by 64 is the upper limit even if nothing was garbage.
    EXPECT_LE(frames.size(), fed / 64);
}

TEST(GprsFrameAssembler, ResetAndNewSyncByteDropWhatWaits)
{
    // Built without an argument, the assembler looks for EC, so the first 40 bytes of FRAME_A wait
    // as a frame begun.
    GprsFrameAssembler assembler;
    std::vector<Frame64> frames;
    assembler.feed(ByteSpan(FRAME_A).first(40), frames);
    EXPECT_EQ(assembler.pendingBytes(), 40u);
    assembler.reset();
    EXPECT_EQ(assembler.pendingBytes(), 0u);
    // The remaining 24 bytes would complete the frame if reset() had kept the first 40.
    assembler.feed(ByteSpan(FRAME_A).subspan(40), frames);
    EXPECT_TRUE(frames.empty());

    assembler.feed(ByteSpan(FRAME_V1).first(10), frames);
    assembler.setSyncByte(0xFC);
    EXPECT_EQ(assembler.pendingBytes(), 0u);
    // The frame must come out once and whole; ten bytes left over from the feed before would shift
    // the cut.
    assembler.feed(FRAME_V1, frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(devicestest::spaced(frames[0].bytes), devicestest::spaced(FRAME_V1));
}
