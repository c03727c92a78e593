// The OpenJPEG coding of the imaging library: its memory streams, the reading of samples of
// every precision from files made by opj_compress, and what the encoder refuses. The formats'
// tests (lib/graphics/tests/test_vl_jp2_format.cpp) check the files themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "platform/imaging/jp2/imaging_jp2_reader.h"
#include "platform/imaging/jp2/imaging_jp2_stream.h"
#include "platform/imaging/jp2/imaging_jp2_writer.h"

namespace {

using vl_test_process::readFile;
using vl_test_process::TempDir;

// The streams' all-ones answer: a read with nothing left returns it, and so does a write that
// would pass the target's limit.
constexpr size_t kEnd = static_cast<size_t>(-1);

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Keeps embedded zero bytes, which the gap checks below compare; going through a C string would
// stop at the first one.
std::string textOf(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The steps share one source, so every expectation depends on the position left before it: 4 after
// the first read, 7 after the skip, 10 after the short read.
TEST(ImagingJp2Source, ReadsSkipsAndSeeksWithinItsBytes) {
    const std::vector<uint8_t> data = bytesOf("0123456789");
    ImagingJp2Source source(data.data(), data.size());
    char buffer[16] = {};
    EXPECT_EQ(ImagingJp2Source::read(buffer, 4, &source), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(ImagingJp2Source::skip(3, &source), 3);
    EXPECT_EQ(ImagingJp2Source::read(buffer, 16, &source), 3u);  // only what is left
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(ImagingJp2Source::read(buffer, 1, &source), kEnd);

    // Skips are relative: 4 back from the end at 10 lands on 6, the byte read next.
    EXPECT_EQ(ImagingJp2Source::skip(-4, &source), -4);
    EXPECT_EQ(ImagingJp2Source::read(buffer, 1, &source), 1u);
    EXPECT_EQ(buffer[0], '6');
    // Moves that would leave the data are refused and leave the position where it was.
    EXPECT_EQ(ImagingJp2Source::skip(4, &source), -1);
    // The position is still 7, so 8 back would land at -1, just as 4 forward would have landed at
    // 11.
    EXPECT_EQ(ImagingJp2Source::skip(-8, &source), -1);
    // INT64_MIN has no positive counterpart in int64_t, so a bounds check that negated the
    // distance would overflow here.
    EXPECT_EQ(ImagingJp2Source::skip(INT64_MIN, &source), -1);
    EXPECT_EQ(ImagingJp2Source::read(buffer, 1, &source), 1u);
    EXPECT_EQ(buffer[0], '7');

    // Seeks are absolute. Offset 10, just past the last byte, is accepted although nothing can be
    // read there; 11 and -1 are refused.
    EXPECT_FALSE(ImagingJp2Source::seek(11, &source));
    EXPECT_FALSE(ImagingJp2Source::seek(-1, &source));
    EXPECT_TRUE(ImagingJp2Source::seek(10, &source));
    EXPECT_EQ(ImagingJp2Source::read(buffer, 1, &source), kEnd);
    EXPECT_TRUE(ImagingJp2Source::seek(2, &source));
    EXPECT_EQ(ImagingJp2Source::read(buffer, 2, &source), 2u);
    EXPECT_EQ(std::string(buffer, 2), "23");
}

TEST(ImagingJp2Target, GrowsGoesBackAndFillsGapsWithZeros) {
    ImagingJp2Target target;
    char abc[] = "abc";
    char xy[] = "xy";
    char z[] = "Z";
    EXPECT_EQ(ImagingJp2Target::write(abc, 3, &target), 3u);
    EXPECT_EQ(ImagingJp2Target::skip(2, &target), 2);
    EXPECT_EQ(ImagingJp2Target::write(xy, 2, &target), 2u);
    // The explicit length is needed because the literal holds zeros: three bytes, the skipped gap
    // of two, then two more make 7.
    EXPECT_EQ(textOf(target.bytes()), std::string("abc\0\0xy", 7));
    EXPECT_TRUE(ImagingJp2Target::seek(1, &target));  // back, as the JP2 writer fills a length
    EXPECT_EQ(ImagingJp2Target::write(z, 1, &target), 1u);
    // The one-byte write at 1 left the position at 2, so this returns to 0. Overwriting inside the
    // data leaves the length at 7.
    EXPECT_EQ(ImagingJp2Target::skip(-2, &target), -2);
    EXPECT_EQ(ImagingJp2Target::write(z, 1, &target), 1u);
    EXPECT_EQ(textOf(target.bytes()), std::string("ZZc\0\0xy", 7));
    // Two past the 7 bytes held, so the next write starts at 9 and ends at 11, with a second gap
    // of zeros before it.
    EXPECT_TRUE(ImagingJp2Target::seek(9, &target));
    EXPECT_EQ(ImagingJp2Target::write(xy, 2, &target), 2u);
    EXPECT_EQ(textOf(target.bytes()), std::string("ZZc\0\0xy\0\0xy", 11));
    // The position is 11, so 12 back would land before the first byte.
    EXPECT_EQ(ImagingJp2Target::skip(-12, &target), -1);
    EXPECT_FALSE(ImagingJp2Target::seek(-1, &target));
}

TEST(ImagingJp2Target, RefusesToGrowBeyondItsLimit) {
    ImagingJp2Target target(4);
    char bytes[] = "abcde";
    // A write that does not fit is refused whole: neither this one nor the two bytes after "abc"
    // leaves a part behind.
    EXPECT_EQ(ImagingJp2Target::write(bytes, 5, &target), kEnd);
    EXPECT_EQ(ImagingJp2Target::write(bytes, 3, &target), 3u);
    EXPECT_EQ(ImagingJp2Target::write(bytes, 2, &target), kEnd);
    EXPECT_EQ(ImagingJp2Target::skip(2, &target), -1);
    EXPECT_FALSE(ImagingJp2Target::seek(5, &target));
    // The limit itself is a valid position, but moving there adds no bytes: the buffer still ends
    // as "abc".
    EXPECT_TRUE(ImagingJp2Target::seek(4, &target));
    EXPECT_EQ(ImagingJp2Target::write(bytes, 1, &target), kEnd);
    EXPECT_EQ(textOf(target.bytes()), "abc");
}

// Runs a shell command; true when it exits with 0.
bool shell(const std::string& command) {
    // A command that cannot be found also gives a status other than 0, so a machine without
    // opj_compress fails the test instead of skipping it.
    return std::system(command.c_str()) == 0;
}

// A one-component 16 x 8 picture of `bits`-bit samples, written by opj_compress from raw
// samples (one byte each up to 8 bits, else two, big-endian) and losslessly coded, decoded by
// the reader: each sample must come back as `expected` of the value written.
TEST(ImagingJp2Reader, BringsSamplesOfEveryPrecisionTo8Bits) {
    // Wider samples keep their top 8 bits (12-bit 331 >> 4 = 20). Narrower ones are scaled so that
    // their maximum becomes 255 (4-bit 15 * 17). Signed ones are first shifted to start at 0
    // (12-bit -1951 + 2048 = 97, and 97 >> 4 = 6).
    const struct {
        int bits;
        bool isSigned;
        std::function<int64_t(int)> value;  // sample at index i (row-major, top row first)
        std::function<int(int64_t)> expected;
    } cases[] = {
        {8, false, [](int i) { return (i * 7) % 256; }, [](int64_t v) { return int(v); }},
        {12, false, [](int i) { return (i * 331) % 4096; }, [](int64_t v) { return int(v >> 4); }},
        {16, false, [](int i) { return (i * 4099) % 65536; },
         [](int64_t v) { return int(v >> 8); }},
        {4, false, [](int i) { return i % 16; }, [](int64_t v) { return int(v * 17); }},
        {1, false, [](int i) { return (i / 3) % 2; }, [](int64_t v) { return int(v * 255); }},
        {8, true, [](int i) { return (i * 5) % 256 - 128; },
         [](int64_t v) { return int(v + 128); }},
        {12, true, [](int i) { return (i * 97) % 4096 - 2048; },
         [](int64_t v) { return int((v + 2048) >> 4); }},
    };
    constexpr int kWidth = 16;
    constexpr int kHeight = 8;
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.isSigned ? " bits signed" : " bits unsigned"));
        std::string raw;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            const int64_t v = c.value(i);
            if (c.bits > 8) {
                // High byte first. The masks take the two's complement bytes, so signed values
                // need no case of their own: -1951 goes out as 0xF8 0x61.
                raw += static_cast<char>((v >> 8) & 0xFF);
            }
            raw += static_cast<char>(v & 0xFF);
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before opj_compress opens it.
        std::ofstream(dir.file("in.raw"), std::ios::binary) << raw;
        // Raw input has no header, so -F gives its width, height, component count, bits and sign;
        // these must agree with the bytes written above.
        ASSERT_TRUE(shell("opj_compress -i " + dir.file("in.raw") + " -o " + dir.file("out.jp2") +
                          " -F " + std::to_string(kWidth) + "," + std::to_string(kHeight) + ",1," +
                          std::to_string(c.bits) + "," + (c.isSigned ? "s" : "u") + " -n 3" +
                          " >/dev/null 2>&1"));
        const std::string file = readFile(dir.file("out.jp2"));
        ImagingJp2Reader reader(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        ASSERT_TRUE(reader.readHeader().ok());
        ASSERT_EQ(reader.channels(), 1);
        std::vector<uint8_t> pixels(kWidth * kHeight);
        ASSERT_TRUE(reader.decode(0, {pixels.data(), kWidth, kHeight, kWidth, 1}).ok());
        for (int i = 0; i < kWidth * kHeight; ++i) {
            // The file's top row is the view's last.
            const int row = kHeight - 1 - i / kWidth;
            ASSERT_EQ(pixels[row * kWidth + i % kWidth], c.expected(c.value(i))) << "sample " << i;
        }
    }
}

TEST(ImagingJp2Reader, RefusesDecodesItCannotServe) {
    std::vector<uint8_t> grey(32 * 32, 100);
    std::vector<uint8_t> file;
    ImagingJp2Messages messages;
    ASSERT_TRUE(imagingJp2Encode({grey.data(), 32, 32, 32, 1}, {{1.0}, 0}, file, messages).ok());

    std::vector<uint8_t> pixels(32 * 32);
    ImagingJp2Reader early(file.data(), file.size());
    EXPECT_FALSE(early.decode(0, {pixels.data(), 32, 32, 32, 1}).ok());  // no header read

    // Level 1 halves the picture to 16 x 16, so the last four rows are measured against that size.
    // At level 6 the size would round up to 1 x 1, so the view fits and the level alone is at
    // fault.
    const struct {
        int32_t levels;
        ImagingView view;
    } refused[] = {
        {6, {pixels.data(), 1, 1, 1, 1}},  // beyond the 6 resolutions
        {-1, {pixels.data(), 32, 32, 32, 1}},
        {0, {pixels.data(), 16, 16, 16, 1}},  // a view of another size
        {1, {pixels.data(), 16, 16, 16, 3}},  // or of other channels
        {1, {pixels.data(), 16, 16, 15, 1}},  // or with short rows
        {1, {nullptr, 16, 16, 16, 1}},
    };
    for (const auto& r : refused) {
        // A fresh reader with its header read for every row, so that a refusal comes from the
        // request and not from a missing header or an earlier decode.
        ImagingJp2Reader reader(file.data(), file.size());
        ASSERT_TRUE(reader.readHeader().ok());
        // Six resolutions make 0 to 5 the valid levels; at level 5 the picture is 32 / 32 = 1
        // pixel wide.
        EXPECT_EQ(reader.resolutions(), 6);
        EXPECT_FALSE(reader.decode(r.levels, r.view).ok()) << r.levels;
    }

    ImagingJp2Reader once(file.data(), file.size());
    ASSERT_TRUE(once.readHeader().ok());
    EXPECT_EQ(once.reducedWidth(1), 16);
    EXPECT_TRUE(once.decode(1, {pixels.data(), 16, 16, 16, 1}).ok());
    // The same request succeeded just before: a reader serves one decode, and a second needs a new
    // reader.
    EXPECT_FALSE(once.decode(1, {pixels.data(), 16, 16, 16, 1}).ok());
}

TEST(ImagingJp2Encode, RefusesWhatItCannotWriteAndLeavesTheFile) {
    // Large enough for the biggest view in the table, 200 x 200 with rows of 600 bytes.
    std::vector<uint8_t> pixels(200 * 200 * 4, 90);
    const struct {
        const char* name;
        ImagingConstView source;
        ImagingJp2Encoding encoding;
    } cases[] = {
        {"four channels", {pixels.data(), 40, 40, 160, 4}, {{1.0}, 0}},
        {"two channels", {pixels.data(), 40, 40, 80, 2}, {{1.0}, 0}},
        {"no pixels", {nullptr, 40, 40, 120, 3}, {{1.0}, 0}},
        {"no layers", {pixels.data(), 40, 40, 120, 3}, {{}, 0}},
        {"falling layers", {pixels.data(), 40, 40, 120, 3}, {{1.0, 0.5}, 0}},
        {"a zero layer", {pixels.data(), 40, 40, 120, 3}, {{0.0}, 0}},
        {"a negative limit", {pixels.data(), 40, 40, 120, 3}, {{1.0}, -1}},
        {"a limit of the boxes", {pixels.data(), 40, 40, 120, 3}, {{1.0}, kImagingJp2BoxBytes}},
        {"a limit under the smallest file", {pixels.data(), 200, 200, 600, 3}, {{1.0}, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Content put there beforehand shows whether a refused call cleared the output or wrote
        // part of a file into it.
        std::vector<uint8_t> file = bytesOf("kept");
        ImagingJp2Messages messages;
        const ImagingStatus status = imagingJp2Encode(c.source, c.encoding, file, messages);
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(textOf(file), "kept");
    }
}

}  // namespace
