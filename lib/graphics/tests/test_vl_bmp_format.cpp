/*
 * Checks that bitmaps stored through the format manager become BMP files with the expected
 * headers, palette and pixel area, and that the loader takes 24-bit files and refuses the rest.
 * Saved files are judged by a separate header reader, by their raw bytes and, for some cases, by
 * Pillow; loading is tried on a file from ImageMagick and on damaged copies of a good one. Pixel
 * rows run bottom-up in both the buffer and the file, padded to 4 bytes in the file. Each test
 * works in its own temporary directory, where a later case may overwrite the file of an earlier
 * one.
 */
#include "graphics/format/vl_bmp_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_image.h"
#include "graphics/tests/bitmap_test_support.h"
#include "graphics/tests/heap_requests.h"

namespace {

using vl_test_process::readFile;
using vl_test_process::TempDir;

VlDataLocator fileLocator(const std::string& path) {
    return {u"file", osUtf8ToWide(path)};
}

int32_t store(const std::string& path, const VlBitmap& bitmap) {
    VlImage image;
    return VlDataFormatManager::instance().store(fileLocator(path), image, bitmap);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the loader opens it. An existing file is truncated first.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The "name=value" lines an oracle printed.
std::map<std::string, std::string> fields(const std::string& output) {
    std::map<std::string, std::string> result;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Splitting at the first equals sign keeps later ones in the value. Lines without one are
        // skipped, and a repeated name keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            result[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return result;
}

// The last buffer row is the top row of the picture, the one the oracle prints. Pillow gives red,
// green, blue where the file holds blue first, so bytes 2, 1, 0 are taken in that order. The
// format label plays no part: the saver writes both 24-bit formats as stored, so a reader sees the
// same byte order for either.
std::string lastRowAsPillowSees(const VlBitmap& bitmap) {
    const uint8_t* row = bitmap.bits() + int64_t{bitmap.height() - 1} * bitmap.stride();
    const int32_t bytes = bitmap.bytesPerPixel();
    std::string out;
    for (int32_t x = 0; x < bitmap.width(); ++x, row += bytes) {
        if (bytes == 1) {
            out += static_cast<char>(row[0]);
        } else {
            out +=
                {static_cast<char>(row[2]), static_cast<char>(row[1]), static_cast<char>(row[0])};
        }
    }
    return vl_test::hex(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

TEST(BmpSaver, WritesTheHeadersPaletteAndBufferAsStored) {
    const struct {
        int32_t format;
        int32_t width;
        int32_t height;
        int bits;
        int offset;
        const char* pillowMode;  // null: Pillow is not asked
    } cases[] = {
        {kBitmapFormatGrey, 7, 5, 8, 1078, "L"},  {kBitmapFormatGrey, 1, 3, 8, 1078, "L"},
        {kBitmapFormat24, 5, 4, 24, 54, "RGB"},   {kBitmapFormat24Swapped, 13, 2, 24, 54, "RGB"},
        {kBitmapFormat32, 3, 3, 32, 54, nullptr}, {kBitmapFormat32Swapped, 9, 1, 32, 54, nullptr},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " wide");
        const auto bitmap = vl_gfx_test::randomBitmap(c.format, c.width, c.height, c.width);
        const std::string path = dir.file("out.bmp");
        ASSERT_EQ(store(path, *bitmap), kFormatOk);

        auto header = fields(vl_test::runOracle("imaging_bmp.py header " + path, ""));
        // 54 is the 14-byte file header plus the 40-byte information header; an 8-bit file adds
        // 256 palette entries of 4 bytes, which moves its pixels to 1078. For 5 x 4 at 24 bits, a
        // row of 15 bytes is padded to 16, giving 54 + 64 = 118.
        const int fileSize = 54 + (c.bits == 8 ? 1024 : 0) + bitmap->byteSize();
        const std::map<std::string, std::string> expected = {
            {"magic", "BM"},
            {"file_size", std::to_string(fileSize)},
            {"reserved1", "0"},
            {"reserved2", "0"},
            {"offset", std::to_string(c.offset)},
            {"header_size", "40"},
            {"width", std::to_string(c.width)},
            {"height", std::to_string(c.height)},
            {"planes", "1"},
            {"bit_count", std::to_string(c.bits)},
            {"compression", "0"},
            {"image_size", "0"},
            {"x_ppm", "0"},
            {"y_ppm", "0"},
            {"colours_used", c.bits == 8 ? "256" : "0"},
            {"colours_important", "256"},
            {"length", std::to_string(fileSize)},
            {"palette", c.bits == 8 ? "grey" : "none"},
        };
        // Comparing the whole maps also fails on a field that is missing or was not expected.
        EXPECT_EQ(header, expected);

        const std::string file = readFile(path);
        // A wrong size must end the test here, since substr throws when the offset lies beyond the
        // end of the file.
        ASSERT_EQ(file.size(), static_cast<size_t>(fileSize));
        EXPECT_EQ(file.substr(c.offset),
                  std::string(reinterpret_cast<const char*>(bitmap->bits()), bitmap->byteSize()));

        if (c.pillowMode != nullptr) {
            auto pillow = fields(vl_test::runOracle("imaging_bmp.py top-row " + path, ""));
            EXPECT_EQ(pillow["mode"], c.pillowMode);
            EXPECT_EQ(pillow["size"], std::to_string(c.width) + "x" + std::to_string(c.height));
            EXPECT_EQ(pillow["top"], lastRowAsPillowSees(*bitmap));
        }
    }
}

// A bitmap whose stride is not the file's row length (an adopted buffer keeps its own) is
// written with the rows every reader expects.
TEST(BmpSaver, RepacksRowsOfAnotherStride) {
    TempDir dir;
    // The file needs rows of 12 bytes for 9 bytes of pixels. A stride of 10 is shorter than that
    // and 16 is longer, so writing the buffer as one block would shift every row after the first
    // in either case.
    for (int32_t stride : {10, 16}) {
        SCOPED_TRACE(stride);
        const auto packed = vl_gfx_test::randomBitmap(kBitmapFormat24, 3, 4, 7);
        auto rows = std::make_unique<uint8_t[]>(static_cast<size_t>(stride) * 4);
        for (int32_t y = 0; y < 4; ++y) {
            std::memcpy(rows.get() + stride * y, packed->bits() + packed->stride() * y, 9);
        }
        VlBitmap bitmap;
        bitmap.adoptBits(std::move(rows), 3, 4, kBitmapFormat24, stride);
        const std::string path = dir.file("stride.bmp");
        ASSERT_EQ(store(path, bitmap), kFormatOk);
        const std::string file = readFile(path);
        EXPECT_EQ(file.size(), 54u + 12 * 4);
        std::string rowsPadded;  // 9 pixel bytes and 3 zero bytes a row
        for (int32_t y = 0; y < 4; ++y) {
            rowsPadded += vl_gfx_test::packedRows(*packed).substr(9 * y, 9) + std::string(3, '\0');
        }
        EXPECT_EQ(file.substr(54), rowsPadded);
        auto pillow = fields(vl_test::runOracle("imaging_bmp.py top-row " + path, ""));
        EXPECT_EQ(pillow["top"], lastRowAsPillowSees(*packed));
    }
}

TEST(BmpSaver, RefusesABitmapWithoutPixelsAndWritesNothing) {
    TempDir dir;
    VlBitmap empty;
    EXPECT_EQ(store(dir.file("empty.bmp"), empty), kFormatUnsupported);
    // ls -A prints nothing for an empty directory, so the command returns 0 only if the refused
    // store left no file behind, not even an empty one.
    EXPECT_EQ(vl_gfx_test::run("test -z \"$(ls -A " + dir.path() + ")\""), 0);
}

// ImageMagick's 24-bit file: the bitmap's buffer is the file's pixel area, labelled format 0, and
// shows the picture ImageMagick was given.
TEST(BmpLoader, ReadsA24BitFileFromImageMagick) {
    TempDir dir;
    const auto source = vl_gfx_test::randomBitmap(kBitmapFormat24, 11, 6, 3);
    vl_gfx_test::writeNetpbm(dir.file("x.ppm"), *source);
    ASSERT_EQ(vl_gfx_test::run("cd " + dir.path() +
                               " && convert x.ppm x.png && convert x.png -type truecolor "
                               "BMP3:x.bmp"),
              0);
    const std::string file = readFile(dir.file("x.bmp"));
    auto header = fields(vl_test::runOracle("imaging_bmp.py header " + dir.file("x.bmp"), ""));
    ASSERT_EQ(header["bit_count"], "24");
    // The position of the pixels is taken from the file itself, so the comparison does not depend
    // on which headers ImageMagick writes.
    const size_t offset = std::stoul(header["offset"]);

    VlImage image;
    VlBitmap bitmap;
    ASSERT_EQ(loadImageFromLocator(fileLocator(dir.file("x.bmp")), &bitmap, nullptr, image),
              kFormatOk);
    EXPECT_EQ(bitmap.format(), kBitmapFormat24);
    // 11 pixels take 33 bytes, padded to 36. The buffer is compared with its padding included, so
    // the rows must arrive exactly as the file has them.
    EXPECT_EQ(bitmap.stride(), 36);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bitmap.bits()), bitmap.byteSize()),
              file.substr(offset, 36 * 6));
    EXPECT_EQ(image.m_rect, VlRect(0, 0, 10, 5));
    EXPECT_EQ(std::to_string(image.m_dataSize), header["file_size"]);
    EXPECT_EQ(vl_gfx_test::toNetpbm(bitmap), vl_gfx_test::toNetpbm(*source));

    // Only the information: the same rectangle, no pixels asked for.
    VlImage info;
    EXPECT_EQ(loadImageFromLocator(fileLocator(dir.file("x.bmp")), nullptr, nullptr, info),
              kFormatOk);
    EXPECT_EQ(info.m_rect, VlRect(0, 0, 10, 5));
}

TEST(BmpLoader, RefusesOtherDepths) {
    TempDir dir;
    for (int32_t format : {kBitmapFormatGrey, kBitmapFormat32}) {
        const auto bitmap = vl_gfx_test::randomBitmap(format, 4, 4, 1);
        const std::string path = dir.file("depth.bmp");
        // The saver accepts both depths. Asserting this first makes sure that the refusal below
        // concerns a properly written file and not a failed store.
        ASSERT_EQ(store(path, *bitmap), kFormatOk);
        VlImage image;
        VlBitmap loaded;
        EXPECT_EQ(loadImageFromLocator(fileLocator(path), &loaded, nullptr, image),
                  kFormatUnsupported);
        EXPECT_EQ(loaded.bits(), nullptr);
    }
}

// Malformed files are refused with no read outside the data (run under ASan to see it) and no
// allocation the file cannot fill.
TEST(BmpLoader, RefusesMalformedFiles) {
    TempDir dir;
    const auto source = vl_gfx_test::randomBitmap(kBitmapFormat24, 5, 4, 9);
    ASSERT_EQ(store(dir.file("good.bmp"), *source), kFormatOk);
    const std::string good = readFile(dir.file("good.bmp"));  // 54 + 16 x 4 bytes

    // Patches one little-endian header field in a copy, leaving the good file as it was for the
    // next case. A height of -4, for example, is 0xFFFFFFFC and is written as FC FF FF FF.
    auto withU32 = [&](size_t at, uint32_t value) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        }
        return bytes;
    };
    // Two fields change here, so the height is patched separately at offset 22; 60000 is 0xEA60,
    // low byte first. Such a picture needs 180000 bytes a row and 10.8 billion in all, more than
    // 32 bits can hold, while the file has only 100 bytes.
    std::string huge = withU32(18, 60000);
    huge = huge.substr(0, 100);
    huge.replace(22, 4, std::string("\x60\xea\x00\x00", 4));  // height 60000

    // Each case spoils one property the loader has to check before it reads pixels. The offset
    // 0xFFFFFFF0 also tests the arithmetic: adding the 64 pixel bytes in 32 bits would wrap to 48,
    // which looks like a place inside the file. An empty file is reported as a failed read, not as
    // an unsupported format.
    const struct {
        const char* name;
        std::string bytes;
        int32_t status;
    } cases[] = {
        {"cut inside the pixels", good.substr(0, good.size() - 1), kFormatUnsupported},
        {"cut at 30 bytes", good.substr(0, 30), kFormatUnsupported},
        {"negative height", withU32(22, static_cast<uint32_t>(-4)), kFormatUnsupported},
        {"width 0", withU32(18, 0), kFormatUnsupported},
        {"compression 1", withU32(30, 1), kFormatUnsupported},
        {"60000 x 60000 in 100 bytes", huge, kFormatUnsupported},
        {"offset past the end", withU32(10, 0xFFFFFFF0u), kFormatUnsupported},
        {"not BM", "BX" + good.substr(2), kFormatUnsupported},
        {"empty", "", kFormatIoFailed},
    };
    // Reset only after the good file and the cases are built, so that the peak measured covers the
    // loop and not the preparation.
    vl_gfx_test::resetLargestHeapRequest();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file("bad.bmp"), c.bytes);
        VlImage image;
        VlBitmap bitmap;
        EXPECT_EQ(loadImageFromLocator(fileLocator(dir.file("bad.bmp")), &bitmap, nullptr, image),
                  c.status);
        EXPECT_EQ(bitmap.bits(), nullptr);
    }
    // The limit is 1 MiB, far above what these small files need and far below the size claimed by
    // the 60000 x 60000 header, so a buffer allocated before the file length is checked would show
    // up here.
    EXPECT_LT(vl_gfx_test::largestHeapRequest(), 1u << 20);
}

}  // namespace
