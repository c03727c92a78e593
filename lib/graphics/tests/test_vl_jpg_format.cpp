// The JPEG format's pixels against outside decoders and encoders: djpeg (libjpeg-turbo's own
// tool), cjpeg, ImageMagick's identify and Pillow.
#include "graphics/format/vl_jpg_format.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "framework/buffer/vl_buf.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/format/vl_jpg_signature.h"
#include "graphics/tests/bitmap_test_support.h"
#include "graphics/tests/jpeg_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define VL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VL_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using namespace vl_jpeg_test;
using vl_test_process::readFile;
using vl_test_process::TempDir;

// A large JPEG made by cjpeg from a pattern of ramps and fine detail, streamed to it row by
// row (a picture this size is slow to build and write as a whole).
std::string largeJpeg(const TempDir& dir, int32_t width, int32_t height) {
    const std::string jpeg = dir.file("large.jpg");
    FILE* cjpeg = popen(("cjpeg -quality 80 -outfile '" + jpeg + "'").c_str(), "w");
    EXPECT_NE(cjpeg, nullptr);
    std::fprintf(cjpeg, "P6\n%d %d\n255\n", width, height);
    std::string row(static_cast<size_t>(width) * 3, '\0');
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int detail = ((x / 3 + y / 5) % 2) * 24;
            row[3 * x] = static_cast<char>((x * 255 / width + detail) & 255);
            row[3 * x + 1] = static_cast<char>((y * 255 / height + detail) & 255);
            row[3 * x + 2] = static_cast<char>(((x + y) / 16) & 255);
        }
        std::fwrite(row.data(), 1, row.size(), cjpeg);
    }
    EXPECT_EQ(pclose(cjpeg), 0);
    return jpeg;
}

// A JPEG made by cjpeg with `options` from a natural-looking picture of the size given.
std::string cjpeg(const TempDir& dir, const std::string& name, int32_t width, int32_t height,
                  const std::string& options) {
    const auto source = vl_gfx_test::naturalBitmap(kBitmapFormat24, width, height, width + height);
    const std::string ppm = dir.file(name + ".ppm");
    vl_gfx_test::writeNetpbm(ppm, *source);
    const std::string jpeg = dir.file(name + ".jpg");
    EXPECT_EQ(vl_gfx_test::run("cjpeg " + options + " -outfile '" + jpeg + "' '" + ppm + "'"), 0);
    return jpeg;
}

TEST(JpgLoader, DecodesAsDjpegDoesByteForByte) {
    const struct {
        const char* name;
        int32_t width;
        int32_t height;
        const char* options;
        const char16_t* type;
        int32_t format;
        uint32_t offset;
    } cases[] = {
        {"baseline420", 64, 48, "-quality 85", u"JPEG", kBitmapFormat24Swapped, 54},
        {"baseline444", 64, 48, "-sample 1x1", u"JPEG", kBitmapFormat24Swapped, 54},
        {"progressive", 64, 48, "-progressive", u"PJPG", kBitmapFormat24Swapped, 54},
        {"grey", 64, 48, "-grayscale", u"JPEG", kBitmapFormatGrey, 1078},
        {"restart", 64, 48, "-restart 1", u"JPEG", kBitmapFormat24Swapped, 54},
        {"odd", 33, 17, "-quality 70", u"JPEG", kBitmapFormat24Swapped, 54},
        {"oddgrey", 31, 9, "-grayscale -progressive", u"PJPG", kBitmapFormatGrey, 1078},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = cjpeg(dir, c.name, c.width, c.height, c.options);
        CodecLog log;
        VlImage image;
        VlBitmap bitmap;
        ASSERT_EQ(load(jpeg, image, &bitmap), kFormatOk);
        EXPECT_EQ(bitmap.format(), c.format);
        EXPECT_EQ(image.m_rect, VlRect(0, 0, c.width - 1, c.height - 1));
        EXPECT_EQ(image.m_dataSize, static_cast<int32_t>(readFile(jpeg).size()));
        const DjpegResult djpeg = djpegBmp(jpeg, "");
        EXPECT_EQ(djpeg.offset, c.offset);
        EXPECT_EQ(bufferOf(bitmap), djpeg.pixels);
        EXPECT_TRUE(log.contains(u"decompressJpegToDibWithPictools: PICTools found file " +
                                 osUtf8ToWide(jpeg) + u" to be of type " + c.type +
                                 u" with a bit depth of "));
        EXPECT_TRUE(log.contains(u"decompressJpegToDibWithPictools with bExtractExif = false"));
    }
}

TEST(JpgLoader, DataThatIsNotJpegGives2AndNamesItsType) {
    TempDir dir;
    const std::string png = dir.file("x.jpg");
    ASSERT_EQ(vl_gfx_test::run("convert -size 4x4 xc:red 'png:" + png + "'"), 0);
    CodecLog log;
    VlImage image;
    VlBitmap bitmap;
    EXPECT_EQ(load(png, image, &bitmap), kFormatUnsupported);
    EXPECT_EQ(bitmap.bits(), nullptr);
    EXPECT_TRUE(
        log.contains(u"decompressJpegToDibWithPictools: Failed trying to decompress a "
                     u"JPG: not a JPG. (type found: ?PNG)"));

    // The "jpeg" extension reaches the same loader.
    const std::string jpeg = cjpeg(dir, "same", 16, 8, "");
    const std::string other = dir.file("same.JPEG");
    writeBytes(other, readFile(jpeg));
    VlImage a;
    VlImage b;
    VlBitmap first;
    VlBitmap second;
    ASSERT_EQ(load(jpeg, a, &first), kFormatOk);
    ASSERT_EQ(load(other, b, &second), kFormatOk);
    EXPECT_EQ(bufferOf(first), bufferOf(second));
}

TEST(JpgLoader, ReducedDecodingFollowsTheWantedSize) {
    TempDir dir;
    const std::string jpeg = largeJpeg(dir, 4000, 3000);
    const struct {
        int32_t wantedWidth;
        int32_t wantedHeight;
        int32_t width;
        int32_t height;
        const char* scale;
    } cases[] = {
        {400, 300, 500, 375, "-scale 1/8"}, {1600, 1200, 2000, 1500, "-scale 4/8"},
        {501, 10, 1000, 750, "-scale 2/8"}, {4000, 3000, 4000, 3000, ""},
        {5000, 100, 4000, 3000, ""},        {0, 300, 4000, 3000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.wantedWidth) + "x" + std::to_string(c.wantedHeight));
        VlImageRegion hint;
        hint.rect = VlRect(0, 0, 3999, 2999);
        hint.width = c.wantedWidth;
        hint.height = c.wantedHeight;
        VlImage image;
        VlBitmap bitmap;
        ASSERT_EQ(load(jpeg, image, &bitmap, &hint), kFormatOk);
        EXPECT_EQ(bitmap.width(), c.width);
        EXPECT_EQ(bitmap.height(), c.height);
        EXPECT_EQ(image.m_rect, VlRect(0, 0, 3999, 2999));
        if (c.width != 4000) {  // full decodes are compared on small pictures
            EXPECT_EQ(bufferOf(bitmap), djpegBmp(jpeg, c.scale).pixels);
        }
    }
}

TEST(JpgLoader, CmykDecodesAsPillowReadsIt) {
    TempDir dir;
    const auto source = vl_gfx_test::naturalBitmap(kBitmapFormat24, 40, 30, 5);
    const std::string ppm = dir.file("source.ppm");
    vl_gfx_test::writeNetpbm(ppm, *source);
    const std::string jpeg = dir.file("cmyk.jpg");
    vl_test::runOracle("imaging_jpeg.py cmyk " + ppm + " " + jpeg, "");
    const std::string rgb = dir.file("pillow.ppm");
    vl_test::runOracle("imaging_jpeg.py rgb " + jpeg + " " + rgb, "");
    VlBitmap pillow;
    vl_gfx_test::readNetpbm(rgb, kBitmapFormat24Swapped, pillow);

    CodecLog log;
    VlImage image;
    VlBitmap bitmap;
    ASSERT_EQ(load(jpeg, image, &bitmap), kFormatOk);
    EXPECT_TRUE(log.contains(u"with a bit depth of 32 bpp."));
    EXPECT_EQ(bitmap.format(), kBitmapFormat24Swapped);
    ASSERT_EQ(bitmap.byteSize(), pillow.byteSize());
    int worst = 0;
    for (int32_t i = 0; i < bitmap.byteSize(); ++i) {
        worst = std::max(worst, std::abs(bitmap.bits()[i] - pillow.bits()[i]));
    }
    EXPECT_LE(worst, 1);
}

TEST(JpgSaver, QualityComponentsAndOrientationAsOutsideToolsSeeThem) {
    TempDir dir;
    const struct {
        int32_t format;
        int32_t quality;
        const char* identify;  // colour space and quality
    } cases[] = {
        {kBitmapFormat24, -1, "sRGB 85"},   {kBitmapFormat24Swapped, 20, "sRGB 20"},
        {kBitmapFormat32, 100, "sRGB 100"}, {kBitmapFormat32Swapped, 85, "sRGB 85"},
        {kBitmapFormatGrey, -1, "Gray 85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " at " + std::to_string(c.quality));
        auto bitmap = vl_gfx_test::naturalBitmap(c.format, 37, 29, 3);
        // A white band in the picture's top rows (the last buffer rows), black below.
        const int32_t bytes = bitmap->bytesPerPixel();
        for (int32_t y = 0; y < bitmap->height(); ++y) {
            uint8_t* row = bitmap->bits() + int64_t{y} * bitmap->stride();
            std::fill(row, row + 37 * bytes, y >= bitmap->height() - 8 ? 255 : 0);
        }
        const std::string path = dir.file("out.jpg");
        VlImage image;
        image.m_quality = c.quality;
        ASSERT_EQ(store(path, image, *bitmap), kFormatOk);
        EXPECT_EQ(image.m_dataSize, static_cast<int32_t>(readFile(path).size()));

        const auto [status, identified] =
            vl_test::runWithFile("identify -format '%[colorspace] %Q' '" + path + "' #{}", "");
        EXPECT_EQ(identified, c.identify);
        const DjpegResult djpeg = djpegBmp(path, "");
        EXPECT_EQ(djpeg.status, 0);
        EXPECT_EQ(djpeg.errors, "");
        // djpeg's BMP is bottom-up: the band is in its last rows.
        const int32_t rowBytes = ((bytes == 1 ? 37 : 37 * 3) + 3) & ~3;
        ASSERT_EQ(djpeg.pixels.size(), static_cast<size_t>(rowBytes * 29));
        EXPECT_GT(static_cast<uint8_t>(djpeg.pixels[rowBytes * 28 + 5]), 240);
        EXPECT_LT(static_cast<uint8_t>(djpeg.pixels[5]), 15);
        // No JFIF marker: the EXIF segment, when there is one, comes first.
        EXPECT_NE(readFile(path).substr(2, 2), "\xFF\xE0");
    }
}

TEST(JpgSaver, RefusesABitmapWithoutPixelsAndFailsWithTheWriter) {
    TempDir dir;
    VlBitmap empty;
    VlImage image;
    try {
        VlBufChunk output;
        compressDibToJpegWithPictools(image, empty, output);
        FAIL() << "no exception";
    } catch (const VlGraphicsException& e) {
        EXPECT_EQ(e.getCode(), kGraphicsRefused);
        EXPECT_EQ(e.getMessage().rfind(u"compressDibToJpegWithPictools: ", 0), 0u);
    }
    const auto bitmap = vl_gfx_test::naturalBitmap(kBitmapFormat24, 8, 8, 1);
    EXPECT_EQ(store(dir.file("missing/folder/x.jpg"), image, *bitmap), kFormatIoFailed);
}

// Data stored with a signature carries a check of its stream as well, so that damage on the disk
// is found (Python's struct and zlib read both).
TEST(JpgSignature, BlockInFrontOfTheStream) {
    TempDir dir;
    const auto bitmap = vl_gfx_test::naturalBitmap(kBitmapFormat24, 16, 12, 2);
    const std::string path = dir.file("signed.jpg");
    VlImage image;
    image.setEditSignature(u"abcdefghij");
    ASSERT_EQ(store(path, image, *bitmap), kFormatOk);
    const std::string file = readFile(path);
    EXPECT_EQ(vl_test::runOracle("imaging_jpeg.py signature " + path, ""),
              "header=28,1\ntext=abcdefghij\nnext=ffd8\ncheck=ok\n");

    // Loaded back through the "file" protocol with the flag set: the text and the picture.
    VlImage loaded;
    loaded.m_hasSignature = true;
    VlBitmap picture;
    ASSERT_EQ(load(path, loaded, &picture), kFormatOk);
    EXPECT_EQ(loaded.m_editSignature, u"abcdefghij");
    const std::string plain = dir.file("plain.jpg");
    writeBytes(plain, file.substr(28));
    EXPECT_EQ(bufferOf(picture), djpegBmp(plain, "").pixels);

    // An empty signature that is set still gives its 8-byte block.
    VlImage emptySignature;
    emptySignature.setEditSignature(u"");
    ASSERT_EQ(store(path, emptySignature, *bitmap), kFormatOk);
    EXPECT_EQ(readFile(path).substr(0, 10), std::string("\x08\0\0\0\x01\0\0\0\xFF\xD8", 10));
}

TEST(JpgSignature, BlocksThatDoNotFitGive4) {
    TempDir dir;
    const std::string jpeg = readFile(cjpeg(dir, "s", 8, 8, ""));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"longer than the data", std::string("\xFF\xFF\x00\x00\x01\0\0\0", 8) + jpeg},
        {"shorter than 8", std::string("\x07\0\0\0\x01\0\0\0", 8) + jpeg},
        {"odd text", std::string("\x0B\0\0\0\x01\0\0\0abc", 11) + jpeg},
        {"shorter than its header", std::string("\x08\0\0", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.jpg");
        writeBytes(path, c.bytes);
        VlImage image;
        image.m_hasSignature = true;
        VlBitmap bitmap;
        EXPECT_EQ(load(path, image, &bitmap), kFormatRefused);
        EXPECT_FALSE(image.m_editSignature.has_value());
    }
}

// The stream with its frame header declaring another size (the scans left as they are), and
// `junk` bytes before the frame marker, which the codec passes over with a warning.
std::string withDeclaredSize(std::string jpeg, uint16_t width, uint16_t height,
                             const std::string& junk = "") {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<uint8_t>(jpeg[i + 1]);
        if (static_cast<uint8_t>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg.insert(i, junk);
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// Loads `path` in a child process whose address space is limited to 1 GiB (unless the build
// is sanitised, which reserves more than that for itself). The child's exit code: the status,
// or 10 + the code of a VlGraphicsException, plus 20 when its message names the backing store.
int loadInLimitedChild(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
#ifndef VL_ADDRESS_SANITIZER
        const rlimit limit{1L << 30, 1L << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
        int code;
        try {
            VlImage image;
            VlBitmap bitmap;
            code = load(path, image, &bitmap);
        } catch (const VlGraphicsException& e) {
            const bool backingStore =
                e.getMessage().find(u"Backing store not supported") != std::u16string::npos;
            code = 10 + e.getCode() + (backingStore ? 20 : 0);
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(JpgLoader, HugeDeclaredPicturesFailWithoutHugeAllocations) {
    TempDir dir;
    const struct {
        const char* name;
        const char* options;
        uint16_t size;
        const char* junk;
        int code;
    } cases[] = {
        {"baseline", "", 65500, "", kFormatUnsupported},
        {"progressive", "-progressive", 65500, "", kFormatUnsupported},
        // Junk before the frame hides it from a plain walk of the markers, not from the cap.
        {"junk", "", 65500, "\x01\x02", kFormatUnsupported},
        // Under the pixel cap, but its coefficients need more than the codec may use.
        {"progressive444", "-progressive -sample 1x1", 15000, "", 10 + kGraphicsRefused + 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string small = readFile(cjpeg(dir, c.name, 16, 16, c.options));
        const std::string path = dir.file(std::string(c.name) + "_huge.jpg");
        writeBytes(path, withDeclaredSize(small, c.size, c.size, c.junk));
        EXPECT_LT(readFile(path).size(), 1000u);
        EXPECT_EQ(loadInLimitedChild(path), c.code);
    }
}

TEST(JpgLoader, AStreamOfTooManyScansIsRefused) {
    TempDir dir;
    std::string jpeg = readFile(cjpeg(dir, "scans", 16, 16, "-progressive"));
    // The last scan repeated: the codec only warns about the repeated progression.
    const size_t lastScan = jpeg.rfind("\xFF\xDA");
    ASSERT_NE(lastScan, std::string::npos);
    const std::string scan = jpeg.substr(lastScan, jpeg.size() - 2 - lastScan);
    std::string many = jpeg.substr(0, jpeg.size() - 2);
    for (int i = 0; i < 1100; ++i) {
        many += scan;
    }
    many += "\xFF\xD9";
    const std::string path = dir.file("many.jpg");
    writeBytes(path, many);
    VlImage image;
    VlBitmap bitmap;
    try {
        load(path, image, &bitmap);
        FAIL() << "no exception";
    } catch (const VlGraphicsException& e) {
        EXPECT_EQ(e.getCode(), kGraphicsRefused);
        EXPECT_EQ(e.getMessage(),
                  u"decompressJpegToDibWithPictools: Progressive JPEG with more than 1000 scans");
    }
    EXPECT_EQ(bitmap.bits(), nullptr);
}

}  // namespace
