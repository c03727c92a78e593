// The JPEG 2000 format through the format manager, checked against readers we did not write:
// opj_dump and opj_decompress (OpenJPEG's own tools), ImageMagick, and the boxes unpacked with
// Python's struct (tests/oracles/imaging_jp2.py).
#include "graphics/format/vl_jp2_format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_image.h"
#include "graphics/tests/bitmap_test_support.h"

namespace {

using vl_test::CaptureAppender;
using vl_test_process::readFile;
using vl_test_process::TempDir;

VlDataLocator fileLocator(const std::string& path) {
    return {u"file", osUtf8ToWide(path)};
}

int32_t store(const std::string& path, const VlBitmap& bitmap, VlImage& image) {
    return VlDataFormatManager::instance().store(fileLocator(path), image, bitmap);
}

int32_t store(const std::string& path, const VlBitmap& bitmap) {
    VlImage image;
    return store(path, bitmap, image);
}

// The manager's load, which lets any exception of the loader through.
int32_t load(const std::string& path, VlImage& image, VlBitmap* bitmap,
             const VlImageRegion* sizeHint = nullptr) {
    return VlDataFormatManager::instance().load(fileLocator(path), image, bitmap, sizeHint);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// What a command printed on its standard output.
std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            text.append(chunk, n);
        }
        pclose(pipe);
    }
    return text;
}

// Every "name=value" pair of opj_dump's text (several on a line, split at ", "), each name with
// the set of values it had.
std::map<std::string, std::set<std::string>> pairs(const std::string& text) {
    std::map<std::string, std::set<std::string>> result;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, ',');) {
            const size_t begin = part.find_first_not_of(" \t");
            const size_t equals = part.find('=');
            if (begin != std::string::npos && equals != std::string::npos && equals > begin) {
                result[part.substr(begin, equals - begin)].insert(part.substr(equals + 1));
            }
        }
    }
    return result;
}

// The oracle's reading of the file's boxes, one "name=value" a line.
std::map<std::string, std::string> boxes(const std::string& path) {
    std::map<std::string, std::string> result;
    std::istringstream lines(vl_test::runOracle("imaging_jp2.py boxes " + path, ""));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            result[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return result;
}

// Captures a logger's lines, reduced to their messages, at `level`.
CaptureAppender* capture(const char16_t* name, int level) {
    VlLogger* logger = VlLogManager::instance().getLogger(name);
    logger->removeAppenders();
    auto appender = std::make_unique<CaptureAppender>();
    CaptureAppender* lines = appender.get();
    logger->addAppender(std::move(appender));
    logger->setLevel(level);
    logger->setTimeFormat(VlLogTimeFormat::kNone);
    logger->setIncludeName(VlTriState::kFalse);
    logger->setIncludeLevel(VlTriState::kFalse);
    return lines;
}

void release(const char16_t* name) {
    VlLogManager::instance().getLogger(name)->removeAppenders();
}

std::string rows(const VlBitmap& bitmap) {
    return vl_gfx_test::packedRows(bitmap);
}

// The mean of one byte of each pixel over a block of buffer rows and columns.
double mean(const VlBitmap& bitmap, int32_t byte, int32_t firstRow, int32_t lastRow,
            int32_t firstColumn, int32_t lastColumn) {
    double sum = 0;
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        for (int32_t x = firstColumn; x <= lastColumn; ++x) {
            sum += bitmap.bits()[int64_t{y} * bitmap.stride() + x * bitmap.bytesPerPixel() + byte];
        }
    }
    return sum / ((lastRow - firstRow + 1) * (lastColumn - firstColumn + 1));
}

// Quality layers, progression, transform and boxes by picture size. The layer targets count
// every layer below: the codestream is held to the last one (in bytes, rate x pixels / 8) and a
// photograph-like picture fills at least 90 per cent of it.
TEST(Jp2Saver, CodesLayersRatesAndBoxesBySize) {
    const struct {
        int32_t width;
        int32_t height;
        int32_t format;
        const char* layers;
        int budget;  // bytes of the last layer
        int components;
        const char* colourSpace;
    } cases[] = {
        {1200, 800, kBitmapFormat24Swapped, "3", 60000, 3, "16"},
        {99, 1000, kBitmapFormat24, "1", 49500, 3, "16"},
        {1000, 1000, kBitmapFormat24Swapped, "5", 75000, 3, "16"},
        {640, 480, kBitmapFormatGrey, "3", 19200, 1, "17"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto bitmap = vl_gfx_test::naturalBitmap(c.format, c.width, c.height, c.width);
        const std::string path = dir.file("out.jp2");
        VlImage image;
        ASSERT_EQ(store(path, *bitmap, image), kFormatOk);
        EXPECT_EQ(static_cast<size_t>(image.m_dataSize), readFile(path).size());

        auto dump = pairs(output("opj_dump -i " + path + " 2>/dev/null"));
        EXPECT_EQ(dump["numlayers"], std::set<std::string>{c.layers});
        EXPECT_EQ(dump["prg"], std::set<std::string>{"0"});     // LRCP
        EXPECT_EQ(dump["qmfbid"], std::set<std::string>{"0"});  // 9-7 irreversible
        EXPECT_EQ(dump["mct"], std::set<std::string>{c.components == 3 ? "1" : "0"});
        EXPECT_EQ(dump["numresolutions"], std::set<std::string>{"6"});
        EXPECT_EQ(dump["cblkw"], std::set<std::string>{"2^6"});
        EXPECT_EQ(dump["cblkh"], std::set<std::string>{"2^6"});
        EXPECT_EQ(dump["numcomps"], std::set<std::string>{std::to_string(c.components)});

        auto box = boxes(path);
        const int codestream = std::stoi(box["jp2c_bytes"]);
        EXPECT_LE(codestream, c.budget);
        EXPECT_GE(codestream, c.budget * 9 / 10);
        box.erase("jp2c_bytes");
        const std::map<std::string, std::string> expected = {
            {"boxes", "jP  ,ftyp,jp2h,jp2c"},
            {"covered", "yes"},
            {"signature", "ok"},
            {"ftyp_brand", "jp2 "},
            {"ftyp_minor", "0"},
            {"ftyp_compatible", "jp2 "},
            {"jp2h_boxes", "ihdr,colr"},
            {"ihdr_height", std::to_string(c.height)},
            {"ihdr_width", std::to_string(c.width)},
            {"ihdr_components", std::to_string(c.components)},
            {"ihdr_bits", "8u"},
            {"ihdr_compression", "7"},
            {"colr_method", "1"},
            {"colr_enumcs", c.colourSpace},
            {"jp2c_first", "ff4f"},
            {"jp2c_last", "ffd9"},
        };
        EXPECT_EQ(box, expected);
    }
}

// Files of OpenJPEG's own encoder decode to the pixels of its own decoder, with the picture's
// top row in the last buffer row; lossless ones give back the picture itself.
TEST(Jp2Loader, ReadsOpenJpegFilesAsItsOwnDecoderDoes) {
    const struct {
        int32_t format;
        const char* options;
    } cases[] = {
        {kBitmapFormat24Swapped, ""},                 // lossless 5-3
        {kBitmapFormat24Swapped, "-I -r 20,10"},      // irreversible, two layers
        {kBitmapFormatGrey, "-I -r 8 -p RPCL -n 4"},  // another progression
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const auto source = vl_gfx_test::naturalBitmap(c.format, 97, 61, 5);
        const std::string in = dir.file(vl_gfx_test::netpbmName("in", *source));
        const std::string decoded = dir.file(vl_gfx_test::netpbmName("decoded", *source));
        const std::string path = dir.file("x.jp2");
        vl_gfx_test::writeNetpbm(in, *source);
        ASSERT_EQ(vl_gfx_test::run("opj_compress -i " + in + " -o " + path + " " + c.options +
                                   " >/dev/null && opj_decompress -i " + path + " -o " + decoded +
                                   " >/dev/null"),
                  0);

        VlImage image;
        VlBitmap bitmap;
        ASSERT_EQ(load(path, image, &bitmap), kFormatOk);
        EXPECT_EQ(image.m_rect, VlRect(0, 0, 96, 60));
        EXPECT_EQ(static_cast<size_t>(image.m_dataSize), readFile(path).size());
        EXPECT_EQ(bitmap.format(), c.format);
        EXPECT_EQ(bitmap.stride(), (97 * bitmap.bytesPerPixel() + 3) & ~3);
        VlBitmap theirs;
        vl_gfx_test::readNetpbm(decoded, c.format, theirs);
        EXPECT_EQ(rows(bitmap), rows(theirs));
        if (*c.options == '\0') {
            EXPECT_EQ(rows(bitmap), rows(*source));
        }
        // The first pixel row of their file, the top of the picture, is our last buffer row
        // (which toNetpbm writes first).
        const std::string theirFile = readFile(decoded);
        const std::string ourFile = vl_gfx_test::toNetpbm(bitmap);
        const size_t rowBytes = 97 * bitmap.bytesPerPixel();
        EXPECT_EQ(theirFile.substr(theirFile.size() - 61 * rowBytes, rowBytes),
                  ourFile.substr(ourFile.size() - 61 * rowBytes, rowBytes));
    }
}

// A bright block in the top rows of a picture: saved and loaded by us it is still at the top, we
// decode what ImageMagick decodes, and an export of the loaded bitmap shows it at the top too.
TEST(Jp2RoundTrip, AMarkerInTheTopRowsStaysAtTheTop) {
    constexpr int32_t kWidth = 160;
    constexpr int32_t kHeight = 120;
    VlBitmap picture;
    picture.allocate(-1, kBitmapFormat24Swapped, kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            // The top 16 rows (the last buffer rows) are white over their left quarter.
            const bool marker = y >= kHeight - 16 && x < kWidth / 4;
            const uint8_t value = marker ? 255 : static_cast<uint8_t>(40 + (x + y) % 60);
            picture.setPixel({value, value, value, 255}, x, y);
        }
    }
    TempDir dir;
    const std::string path = dir.file("f.jp2");
    ASSERT_EQ(store(path, picture), kFormatOk);

    VlImage image;
    VlBitmap loaded;
    ASSERT_EQ(load(path, image, &loaded), kFormatOk);
    ASSERT_EQ(loaded.format(), kBitmapFormat24Swapped);
    EXPECT_GT(mean(loaded, 1, kHeight - 16, kHeight - 1, 0, kWidth / 4 - 1), 230);
    EXPECT_LT(mean(loaded, 1, 0, 15, 0, kWidth / 4 - 1), 120);

    ASSERT_EQ(vl_gfx_test::run("cd " + dir.path() + " && convert f.jp2 f.png && convert f.png " +
                               "magick.ppm"),
              0);
    VlBitmap magick;
    vl_gfx_test::readNetpbm(dir.file("magick.ppm"), kBitmapFormat24Swapped, magick);
    EXPECT_EQ(rows(loaded), rows(magick));

    // An export through the bitmap format shows ImageMagick's picture.
    ASSERT_EQ(store(dir.file("export.bmp"), loaded), kFormatOk);
    ASSERT_EQ(vl_gfx_test::run("cd " + dir.path() + " && convert export.bmp export.ppm"), 0);
    EXPECT_EQ(readFile(dir.file("export.ppm")), readFile(dir.file("magick.ppm")));

    // And as JPEG once the JPEG saver is in place (it answers 2 until then).
    const int32_t jpeg = store(dir.file("export.jpg"), loaded);
    if (jpeg != kFormatUnsupported) {
        ASSERT_EQ(jpeg, kFormatOk);
        ASSERT_EQ(vl_gfx_test::run("cd " + dir.path() + " && convert export.jpg jpeg.ppm"), 0);
        VlBitmap exported;
        vl_gfx_test::readNetpbm(dir.file("jpeg.ppm"), kBitmapFormat24Swapped, exported);
        EXPECT_GT(mean(exported, 1, kHeight - 16, kHeight - 1, 0, kWidth / 4 - 1), 220);
        EXPECT_LT(mean(exported, 1, 0, 15, 0, kWidth / 4 - 1), 130);
    }
}

// Each discarded level halves both sides; a request is served by the most levels that still give
// at least its wanted size, and never by more than the codestream has.
TEST(Jp2Loader, DecodesOnlyTheResolutionARequestNeeds) {
    TempDir dir;
    // Smooth ramps, which code much faster than a photograph of this size.
    VlBitmap large;
    large.allocate(-1, kBitmapFormat24Swapped, 2000, 1500);
    for (int32_t y = 0; y < 1500; ++y) {
        uint8_t* row = large.bits() + int64_t{y} * large.stride();
        for (int32_t x = 0; x < 2000 * 3; ++x) {
            row[x] = static_cast<uint8_t>(x / 24 + y / 8 * 3 + x % 3 * 60);
        }
    }
    const std::string path = dir.file("large.jp2");
    ASSERT_EQ(store(path, large), kFormatOk);

    const struct {
        int32_t wantedWidth;
        int32_t wantedHeight;
        int32_t width;
        int32_t height;
        int32_t levels;  // what opj_decompress -r is given
    } cases[] = {
        {400, 300, 500, 375, 2},     {501, 300, 1000, 750, 1},
        {250, 187, 250, 188, 3},      // 1500 / 8 rounds up on the reference grid
        {1, 1, 63, 47, 5},            // no more than the 6 resolutions offer
        {3000, 3000, 2000, 1500, 0},  // never more than the picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.wantedWidth) + " x " + std::to_string(c.wantedHeight));
        const VlImageRegion hint{VlRect(), c.wantedWidth, c.wantedHeight};
        VlImage image;
        VlBitmap bitmap;
        ASSERT_EQ(load(path, image, &bitmap, &hint), kFormatOk);
        EXPECT_EQ(image.m_rect, VlRect(0, 0, 1999, 1499));
        ASSERT_EQ(bitmap.width(), c.width);
        ASSERT_EQ(bitmap.height(), c.height);
        if (c.levels == 2 || c.levels == 5) {
            const std::string reduced = dir.file("reduced.ppm");
            ASSERT_EQ(vl_gfx_test::run("opj_decompress -i " + path + " -o " + reduced + " -r " +
                                       std::to_string(c.levels) + " >/dev/null"),
                      0);
            VlBitmap theirs;
            vl_gfx_test::readNetpbm(reduced, kBitmapFormat24Swapped, theirs);
            EXPECT_EQ(rows(bitmap), rows(theirs));
        }
    }

    // Without a bitmap only the rectangle is read.
    const VlImageRegion hint{VlRect(), 400, 300};
    VlImage info;
    EXPECT_EQ(load(path, info, nullptr, &hint), kFormatOk);
    EXPECT_EQ(info.m_rect, VlRect(0, 0, 1999, 1499));

    // A file of only 3 resolutions can lose 2 levels at most.
    const auto small = vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 64, 48, 2);
    vl_gfx_test::writeNetpbm(dir.file("small.ppm"), *small);
    ASSERT_EQ(vl_gfx_test::run("cd " + dir.path() + " && opj_compress -i small.ppm -o small.jp2 " +
                               "-n 3 >/dev/null && opj_decompress -i small.jp2 -o r2.ppm -r 2 " +
                               ">/dev/null"),
              0);
    const VlImageRegion tiny{VlRect(), 1, 1};
    VlImage image;
    VlBitmap bitmap;
    ASSERT_EQ(load(dir.file("small.jp2"), image, &bitmap, &tiny), kFormatOk);
    EXPECT_EQ(image.m_rect, VlRect(0, 0, 63, 47));
    EXPECT_EQ(bitmap.width(), 16);
    EXPECT_EQ(bitmap.height(), 12);
    VlBitmap theirs;
    vl_gfx_test::readNetpbm(dir.file("r2.ppm"), kBitmapFormat24Swapped, theirs);
    EXPECT_EQ(rows(bitmap), rows(theirs));
}

// Colour components that are not the size of component 0 (subsampled chroma), or a second
// component alone, leave a grey picture of component 0.
TEST(Jp2Loader, ReadsComponent0AsGreyWhenTheOthersAreNotItsSize) {
    const struct {
        const char* raw;  // opj_compress -F
        int planeBytes;   // bytes of all planes
    } cases[] = {
        {"64,64,3,8,u@1x1:2x2:2x2", 64 * 64 + 2 * 32 * 32},
        {"64,64,2,8,u", 2 * 64 * 64},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        std::string planes;
        for (int i = 0; i < c.planeBytes; ++i) {
            planes += static_cast<char>((i * 37 + i / 64 * 11) & 0xFF);
        }
        writeBytes(dir.file("planes.raw"), planes);
        ASSERT_EQ(vl_gfx_test::run("opj_compress -i " + dir.file("planes.raw") + " -o " +
                                   dir.file("planes.jp2") + " -F " + c.raw + " >/dev/null"),
                  0);
        VlImage image;
        VlBitmap bitmap;
        ASSERT_EQ(load(dir.file("planes.jp2"), image, &bitmap), kFormatOk);
        EXPECT_EQ(image.m_rect, VlRect(0, 0, 63, 63));
        ASSERT_EQ(bitmap.format(), kBitmapFormatGrey);
        ASSERT_EQ(bitmap.width(), 64);
        ASSERT_EQ(bitmap.height(), 64);
        // Component 0 is the first 64 x 64 bytes, top row first; coded losslessly.
        for (int32_t y = 0; y < 64; ++y) {
            EXPECT_EQ(
                std::string(
                    reinterpret_cast<const char*>(bitmap.bits()) + (63 - y) * bitmap.stride(), 64),
                planes.substr(y * 64, 64))
                << "row " << y;
        }
    }
}

// Finds a codestream marker (0xFF, `code`) after the JP2 boxes.
size_t marker(const std::string& file, uint8_t code) {
    const size_t at = file.find(std::string{'\xFF', static_cast<char>(code)}, 85);
    EXPECT_NE(at, std::string::npos);
    return at;
}

std::string withU32(std::string file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        file[at + i] = static_cast<char>(value >> (24 - 8 * i));
    }
    return file;
}

// What is not a whole JP2 file gives 4 and leaves the bitmap as it was: a header the library
// cannot read is logged as a level-5 error line, a codestream it cannot decode as the throw.
TEST(Jp2Loader, RefusesWhatIsNotAWholeJp2File) {
    TempDir dir;
    const auto source = vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 120, 90, 4);
    ASSERT_EQ(store(dir.file("good.jp2"), *source), kFormatOk);
    const std::string good = readFile(dir.file("good.jp2"));
    vl_gfx_test::writeNetpbm(dir.file("in.ppm"), *source);
    ASSERT_EQ(vl_gfx_test::run("opj_compress -i " + dir.file("in.ppm") + " -o " +
                               dir.file("bare.j2k") + " >/dev/null"),
              0);

    const size_t siz = marker(good, 0x51);
    const size_t cod = marker(good, 0x52);
    const size_t sot = marker(good, 0x90);
    std::string noComponents = good;
    noComponents[siz + 38] = noComponents[siz + 39] = 0;  // Csiz
    std::string tooManyLevels = good;
    tooManyLevels[cod + 9] = 33;  // decomposition levels
    std::string noHeaderBox = good;
    noHeaderBox.replace(good.find("jp2h"), 4, "jp2x");

    const struct {
        const char* name;
        std::string bytes;
        bool header;  // refused at the header, else while decoding
    } cases[] = {
        {"a bare codestream", readFile(dir.file("bare.j2k")), true},
        {"random bytes", std::string(300, '\x5A'), true},
        {"the signature alone", good.substr(0, 12), true},
        {"cut in the boxes", good.substr(0, 40), true},
        {"cut in the main header", good.substr(0, 150), true},
        {"cut in the tile", good.substr(0, good.size() / 2), false},
        {"cut before the end marker", good.substr(0, good.size() - 2), false},
        {"no components", noComponents, true},
        {"33 decomposition levels", tooManyLevels, true},
        {"no header box", noHeaderBox, true},
        {"a tile longer than the file", withU32(good, sot + 6, 0xFFFFFF00), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.jp2");
        writeBytes(path, c.bytes);
        CaptureAppender* lines = capture(u"graphics.dataformatmanager", kLogError);
        VlImage image;
        VlBitmap bitmap;
        EXPECT_EQ(load(path, image, &bitmap), kFormatRefused);
        EXPECT_EQ(bitmap.bits(), nullptr);
        EXPECT_EQ(bitmap.format(), kBitmapFormatNone);
        std::string logged;
        for (const auto& line : lines->lines()) {
            logged += wideToOsUtf8(line);
        }
        const std::regex expected(
            c.header ? "(\\[OpenJPEG error: [^\\]]*\\]\n)*\\[vl_jp2_format\\.cpp:[0-9]+ Error from "
                       "Kakadu lib\\.\\]\n"
                     : "(\\[OpenJPEG error: [^\\]]*\\]\n)+\\[vl_jp2_format\\.cpp:[0-9]+ THROW: "
                       "VlGraphicsException: Error from Kakadu lib\\]\n");
        EXPECT_TRUE(std::regex_match(logged, expected)) << logged;
    }
    release(u"graphics.dataformatmanager");
}

// A header that declares far more samples than the decoder may hold is refused before anything
// of that size is asked for; its rectangle can still be read.
TEST(Jp2Loader, RefusesToDecodeMoreSamplesThanItMayHold) {
    TempDir dir;
    const auto source = vl_gfx_test::naturalBitmap(kBitmapFormatGrey, 40, 30, 4);
    ASSERT_EQ(store(dir.file("good.jp2"), *source), kFormatOk);
    std::string huge = readFile(dir.file("good.jp2"));
    const size_t siz = marker(huge, 0x51);
    for (size_t field : {6, 10, 22, 26}) {  // Xsiz, Ysiz, XTsiz, YTsiz
        huge = withU32(huge, siz + field, 60000);
    }
    const size_t ihdr = huge.find("ihdr");  // its height and width, which must agree
    huge = withU32(withU32(huge, ihdr + 4, 60000), ihdr + 8, 60000);
    writeBytes(dir.file("huge.jp2"), huge);

    VlImage info;
    ASSERT_EQ(load(dir.file("huge.jp2"), info, nullptr), kFormatOk);
    EXPECT_EQ(info.m_rect, VlRect(0, 0, 59999, 59999));
    VlImage image;
    VlBitmap bitmap;
    EXPECT_EQ(load(dir.file("huge.jp2"), image, &bitmap), kFormatNoMemory);
    EXPECT_EQ(bitmap.bits(), nullptr);
}

TEST(Jp2Saver, RefusesBitmapsAndSizesItCannotWrite) {
    const auto colour = vl_gfx_test::naturalBitmap(kBitmapFormat24, 40, 30, 1);
    const auto wide = vl_gfx_test::randomBitmap(kBitmapFormat32, 40, 30, 1);
    const VlBitmap empty;
    const struct {
        const char* name;
        const VlBitmap* bitmap;
        int32_t width;  // m_jp2Width and so on
        int32_t height;
        int32_t maxBytes;
        int32_t status;
    } cases[] = {
        {"32 bits", wide.get(), 0, 0, 0, kFormatUnsupported},
        {"no pixels", &empty, 0, 0, 0, kFormatUnsupported},
        {"wider than the bitmap", colour.get(), 41, 0, 0, kFormatUnsupported},
        {"narrower", colour.get(), 20, 30, 0, kFormatUnsupported},
        {"another height", colour.get(), 0, 31, 0, kFormatUnsupported},
        {"a negative limit", colour.get(), 0, 0, -1, kFormatUnsupported},
        {"the bitmap's own size", colour.get(), 40, 30, 0, kFormatOk},
        {"its own width", colour.get(), 40, 0, 0, kFormatOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        VlImage image;
        image.m_jp2Width = c.width;
        image.m_jp2Height = c.height;
        image.m_jp2MaxBytes = c.maxBytes;
        EXPECT_EQ(store(dir.file("x.jp2"), *c.bitmap, image), c.status);
        EXPECT_EQ(::access(dir.file("x.jp2").c_str(), F_OK) == 0, c.status == kFormatOk);
    }
}

// m_jp2MaxBytes holds the whole file; a limit no file can keep is an encoding error for the
// caller, and nothing is written.
TEST(Jp2Saver, KeepsTheFileWithinItsLimitOrThrows) {
    TempDir dir;
    const auto bitmap = vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 600, 400, 8);
    VlImage limited;
    limited.m_jp2MaxBytes = 8000;  // the layers would take 15,000
    CaptureAppender* warnings = capture(u"graphics.jp2saver", kLogInfo);
    ASSERT_EQ(store(dir.file("limited.jp2"), *bitmap, limited), kFormatOk);
    // OpenJPEG's warning, on one line.
    EXPECT_EQ(warnings->lines(),
              std::vector<std::u16string>{u"[OpenJPEG warning: The desired maximum codestream size "
                                          u"has limited at least one of the desired quality "
                                          u"layers]\n"});
    const size_t size = readFile(dir.file("limited.jp2")).size();
    EXPECT_LE(size, 8000u);
    EXPECT_GE(size, 7000u);
    EXPECT_EQ(boxes(dir.file("limited.jp2"))["covered"], "yes");
    VlImage image;
    VlBitmap loaded;
    EXPECT_EQ(load(dir.file("limited.jp2"), image, &loaded), kFormatOk);

    CaptureAppender* lines = capture(u"graphics.jp2saver", kLogError);
    VlImage impossible;
    impossible.m_jp2MaxBytes = 200;
    try {
        store(dir.file("impossible.jp2"), *bitmap, impossible);
        ADD_FAILURE() << "no exception";
    } catch (const VlGraphicsException& e) {
        EXPECT_EQ(e.getCode(), 4);
        EXPECT_EQ(e.getMessage(), u"Error from Kakadu lib");
    }
    EXPECT_NE(::access(dir.file("impossible.jp2").c_str(), F_OK), 0);
    ASSERT_FALSE(lines->lines().empty());
    EXPECT_TRUE(std::regex_match(
        wideToOsUtf8(lines->lines().back()),
        std::regex("\\[vl_jp2_format\\.cpp:[0-9]+ THROW: VlGraphicsException: Error from Kakadu "
                   "lib\\]\n")));
    release(u"graphics.jp2saver");
}

TEST(Jp2Saver, LogsWhatItWasGiven) {
    TempDir dir;
    const auto bitmap = vl_gfx_test::naturalBitmap(kBitmapFormatGrey, 30, 20, 8);
    CaptureAppender* lines = capture(u"graphics.jp2saver", kLogDebug2);
    VlImage image;
    image.m_jp2Width = 30;
    ASSERT_EQ(store(dir.file("x.jp2"), *bitmap, image), kFormatOk);
    const std::vector<std::u16string> expected = {
        u"[Save received bitmap of size 640]\n",  // stride 32 x 20 rows
        u"[initializing with parms: 30 0 0]\n",
    };
    EXPECT_EQ(lines->lines(), expected);
    release(u"graphics.jp2saver");
}

// Run as a user the folder's permissions apply to (root bypasses them).
TEST(Jp2Saver, AStoreIntoAReadOnlyFolderGives3) {
    TempDir dir;
    const std::string folder = dir.file("locked");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    const auto bitmap = vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 40, 30, 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::_Exit(10);
        }
        std::_Exit(store(folder + "/x.jp2", *bitmap));
    }
    EXPECT_EQ(vl_test_process::waitExit(pid), kFormatIoFailed);
    EXPECT_EQ(vl_gfx_test::run("test -z \"$(ls -A " + folder + ")\""), 0);
}

// Every codec keeps its own messages: loads and stores on many threads at once, some of them
// failing, each get their own answer.
TEST(Jp2Format, LoadsAndStoresOnManyThreadsAtOnce) {
    TempDir dir;
    const auto source = vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 64, 48, 3);
    ASSERT_EQ(store(dir.file("good.jp2"), *source), kFormatOk);
    const std::string good = readFile(dir.file("good.jp2"));
    writeBytes(dir.file("cut.jp2"), good.substr(0, good.size() / 2));
    VlImage info;
    VlBitmap expected;
    ASSERT_EQ(load(dir.file("good.jp2"), info, &expected), kFormatOk);

    std::vector<std::thread> threads;
    std::vector<int> faults(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = dir.file("t" + std::to_string(t) + ".jp2");
            for (int round = 0; round < 5; ++round) {
                VlImage image;
                VlBitmap bitmap;
                VlBitmap cut;
                faults[t] += store(own, *source) != kFormatOk;
                faults[t] += load(own, image, &bitmap) != kFormatOk;
                faults[t] += rows(bitmap) != rows(expected);
                faults[t] += load(dir.file("cut.jp2"), image, &cut) != kFormatRefused;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults, std::vector<int>(6, 0));
}

}  // namespace
