// EXIF tags, caption and thumbnail of the JPEG format, against files exiftool writes and reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "framework/buffer/vl_buf.h"
#include "graphics/format/vl_jpg_exif.h"
#include "graphics/format/vl_jpg_format.h"
#include "graphics/tests/bitmap_test_support.h"
#include "graphics/tests/jpeg_test_support.h"
#include "photo/exif/vl_exif_data.h"

namespace {

using namespace vl_jpeg_test;
using vl_test_process::readFile;
using vl_test_process::TempDir;

// Fixes the time zone for the EXIF dates of a test.
class ExifJpegTest : public ::testing::Test {
  protected:
    // The expected dates are fixed counts of seconds for a UTC wall clock, while EXIF dates carry
    // no zone, so these tests need local time to be UTC. The tzset call makes the C library pick
    // up the changed variable.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Removes TZ instead of putting an earlier value back, so tests run later in this process get
    // the system's default zone.
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }

    // The imaging fixture, written by Pillow and exiftool in byte order `order`.
    std::string fixture(const std::string& order, const std::string& extra = "") {
        // The name depends on the byte order alone, so two calls with the same order in one test
        // give the same path, whatever `extra` holds.
        const std::string path = m_dir.file("fixture_" + order + ".jpg");
        // ASSERT_EQ cannot be used in a function that returns a value. If the script fails, the
        // test is marked failed but goes on with the returned path.
        EXPECT_EQ(vl_gfx_test::run(std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                   "/tests/oracles/exif_fixtures.py jpeg '" + path + "' " + order +
                                   " " + extra),
                  0);
        return path;
    }

    // exiftool's reading: "[group] name" -> value.
    std::map<std::string, std::string> exiftool(const std::string& path) {
        // The -n switch prints plain numbers, which is why the tests expect an exposure time of
        // "0.008" and not "1/125". -G1 puts the IFD's name in brackets, so a tag of the main image
        // can be told from the thumbnail's.
        const auto [status, output] =
            vl_test::runWithFile("exiftool -G1 -a -s -n '" + path + "' #{}", "");
        EXPECT_EQ(status, 0);
        std::map<std::string, std::string> tags;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const size_t close = line.find(']');
            // The first " : " with blanks on both sides splits name from value, so the colons
            // inside a date such as 2007:03:01 12:34:56 do not cut it.
            const size_t colon = line.find(" : ");
            if (line.empty() || line[0] != '[' || close == std::string::npos ||
                colon == std::string::npos) {
                continue;
            }
            std::string name = line.substr(close + 1, colon - close - 1);
            // exiftool pads the names into columns. Trimming both ends turns "[IFD0]   Make   :
            // Canon" into the key "IFD0 Make" with the value "Canon".
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            // A tag listed twice under the same group and name keeps its last value, because -a
            // lets duplicates through and the assignment overwrites.
            tags[line.substr(1, close - 1) + " " + name] = line.substr(colon + 3);
        }
        return tags;
    }

    TempDir m_dir;
};

TEST_F(ExifJpegTest, ReadsTheFixtureInBothByteOrders) {
    // II is TIFF's little-endian order and MM its big-endian one. The expected values are the same
    // for both, so a slip in byte swapping shows up as a difference.
    for (const char* order : {"II", "MM"}) {
        SCOPED_TRACE(order);
        const std::string path = fixture(order);
        VlImage image;
        image.m_extractExif = true;
        VlBitmap bitmap;
        ASSERT_EQ(load(path, image, &bitmap), kFormatOk);
        ASSERT_NE(image.m_exif, nullptr);
        const VlExifValues& v = image.m_exif->values();
        EXPECT_EQ(v.m_orient, 6);  // IFD0's, not the thumbnail's 1
        // packRational takes the denominator first: (125, 1) is 1/125 s, (5, 14) is 14/5 = 2.8 and
        // (3, -1) is -1/3.
        EXPECT_EQ(v.m_expoTime, packRational(125, 1));
        EXPECT_EQ(v.m_fNum, packRational(5, 14));  // exiftool stores 2.8 as 14/5
        EXPECT_EQ(v.m_expoBias, packRational(3, -1));
        EXPECT_EQ(v.m_iso, 200);
        EXPECT_EQ(v.m_origDate, 1172752496);  // 2007-03-01 12:34:56 UTC
        EXPECT_EQ(v.m_subSec, 45);
        EXPECT_EQ(v.m_camMake, u"NIKON CORPORATION");
        EXPECT_EQ(v.m_camModel, u"NIKON D70");
        EXPECT_EQ(v.m_artist, u"Ann");  // Artist (315) comes before XPAuthor (40093)
        EXPECT_EQ(v.m_flash, 254);
        EXPECT_EQ(image.m_caption, u"Hello caption");
        EXPECT_EQ(bitmap.width(), 640);

        // Without a bitmap only the head is read, and the same values come back.
        VlImage head;
        head.m_extractExif = true;
        ASSERT_EQ(load(path, head, nullptr), kFormatOk);
        EXPECT_EQ(head.m_dataSize, kExifHeadSize);
        ASSERT_NE(head.m_exif, nullptr);
        EXPECT_EQ(head.m_exif->values(), v);
        // The right and bottom edges are inclusive, so 640 x 480 pixels give 639 and 479. The size
        // is known here because this fixture's frame header lies inside the head.
        EXPECT_EQ(head.m_rect, VlRect(0, 0, 639, 479));
    }
}

TEST_F(ExifJpegTest, TextIsUtf8WhenValidElseWindows1252) {
    // The single quotes keep the shell from splitting or changing the argument. C3 A9 is the UTF-8
    // form of U+00E9, the character that the second half of the test stores as the single byte E9.
    const std::string utf8 = fixture("II", "'-Make=Caf\xC3\xA9'");
    VlImage image;
    image.m_extractExif = true;
    ASSERT_EQ(load(utf8, image, nullptr), kFormatOk);
    EXPECT_EQ(image.m_exif->values().m_camMake, u"Caf\u00E9");

    // A hand-built APP1 whose Make holds the Windows-1252 bytes 43 61 66 E9 00.
    const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +
                             std::string("\x0F\x01\x02\0\x05\0\0\0\x1A\0\0\0", 12) +
                             std::string(4, '\0') + std::string("Caf\xE9\0", 5);
    // Offsets in the block count from its "II". The value offset 0x1A is 26: 8 bytes of header, 2
    // of entry count, 12 for the one entry and 4 for the next-IFD offset. The literals are given
    // explicit lengths because they contain zero bytes.
    const std::string app1 = std::string("Exif\0\0", 6) + tiff;
    // The segment length is big-endian even though the TIFF block is little-endian, and it counts
    // its own two bytes but not the marker. Here 6 + 31 = 37 bytes of content give 39, stored as
    // 00 27.
    const std::string segment = std::string("\xFF\xE1") +
                                static_cast<char>((app1.size() + 2) >> 8) +
                                static_cast<char>((app1.size() + 2) & 0xFF) + app1;
    const std::string plain = readFile(utf8);
    const std::string path = m_dir.file("cp1252.jpg");
    // The first two bytes are the start-of-image marker, which has to stay in front, so the new
    // segment goes directly behind it and ahead of the segments the fixture already has.
    writeBytes(path, plain.substr(0, 2) + segment + plain.substr(2));
    VlImage ansi;
    ansi.m_extractExif = true;
    ASSERT_EQ(load(path, ansi, nullptr), kFormatOk);
    EXPECT_EQ(ansi.m_exif->values().m_camMake, u"Caf\u00E9");
    EXPECT_EQ(exiftool(path)["IFD0 Make"], "Caf\xC3\xA9");  // exiftool reads it alike
}

TEST_F(ExifJpegTest, WritesTagsWhereExiftoolExpectsThem) {
    VlExifValues values;
    values.m_origDate = 1172752496;
    values.m_digiDate = 1172752497;
    values.m_expoTime = packRational(125, 1);
    values.m_fNum = packRational(5, 14);
    values.m_expoProg = 3;
    // The field is a signed 16-bit number, so 40000 is held as -25536. exiftool must still read
    // 40000, which checks that the tag is written as an unsigned value.
    values.m_iso = static_cast<int16_t>(40000);
    values.m_expoBias = packRational(3, -1);
    values.m_meter = 5;
    values.m_light = 0;
    values.m_flash = 25;
    values.m_focal = packRational(10, 58);
    values.m_sensing = 2;
    values.m_expoMode = 1;
    values.m_whiteBal = 0;
    values.m_camMake = u"NIKON CORPORATION";
    values.m_camModel = u"NIKON D70";
    values.m_artist = u"Zo\u00EB \u65E5\u672C";
    values.m_copyright = u"(c) Ann";
    const auto bitmap = vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 48, 32, 9);
    // Keys have the form that exiftool() builds. Software is not among the values set above, so
    // the writer supplies it. Orientation is missing here because it changes with the rotation and
    // is checked on its own.
    const std::map<std::string, std::string> expected = {
        {"IFD0 Make", "NIKON CORPORATION"},
        {"IFD0 Model", "NIKON D70"},
        {"IFD0 Artist", "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC"},
        {"IFD0 Copyright", "(c) Ann"},
        {"IFD0 Software", "Velmorant Photos"},
        {"IFD0 XPComment", "A caption \xE2\x82\xAC"},
        {"ExifIFD DateTimeOriginal", "2007:03:01 12:34:56"},
        {"ExifIFD CreateDate", "2007:03:01 12:34:57"},
        {"ExifIFD ExposureTime", "0.008"},
        {"ExifIFD FNumber", "2.8"},
        {"ExifIFD ExposureProgram", "3"},
        {"ExifIFD ISO", "40000"},
        {"ExifIFD ExposureCompensation", "-0.3333333333"},
        {"ExifIFD MeteringMode", "5"},
        {"ExifIFD LightSource", "0"},
        {"ExifIFD Flash", "25"},
        {"ExifIFD FocalLength", "5.8"},
        {"ExifIFD SensingMethod", "2"},
        {"ExifIFD ExposureMode", "1"},
        {"ExifIFD WhiteBalance", "0"},
    };
    // The rotation counts clockwise quarter turns, and the tag has its own numbering for them: one
    // turn is 6, two are 3, three are 8 and none is 1.
    const struct {
        int16_t rotation;
        const char* orientation;
    } rotations[] = {{1, "6"}, {2, "3"}, {3, "8"}, {0, "1"}};
    for (const auto& r : rotations) {
        SCOPED_TRACE(r.rotation);
        VlImage image;
        // Saving takes the EXIF data out of the image, so each pass builds a new image with a
        // fresh copy of the values.
        image.setExif(std::make_unique<VlExifData>(values));
        image.m_caption = u"A caption \u20AC";
        image.m_rotation = r.rotation;
        const std::string path = m_dir.file("exif.jpg");
        ASSERT_EQ(store(path, image, *bitmap), kFormatOk);
        EXPECT_EQ(image.m_exif, nullptr);  // the saver took it
        const std::string file = readFile(path);
        EXPECT_EQ(file.substr(2, 2), "\xFF\xE1");
        // Not const, because operator[] is used below. A missing tag then reads as an empty string
        // and fails the comparison, but it is also inserted, so tests for absence use count
        // instead.
        auto tags = exiftool(path);
        EXPECT_EQ(tags["IFD0 Orientation"], r.orientation);
        for (const auto& [tag, value] : expected) {
            EXPECT_EQ(tags[tag], value) << tag;
        }

        // Read back by our own reader: the same values and caption.
        VlImage loaded;
        loaded.m_extractExif = true;
        ASSERT_EQ(load(path, loaded, nullptr), kFormatOk);
        // The values given to the saver leave m_orient unset, while the file carries an
        // orientation made from m_rotation. The expected copy needs that one field filled in
        // before the two can be equal.
        VlExifValues back = values;
        back.m_orient = static_cast<uint8_t>(std::stoi(r.orientation));
        EXPECT_EQ(loaded.m_exif->values(), back);
        EXPECT_EQ(loaded.m_caption, u"A caption \u20AC");
    }

    // Unset values take no tag; an image without EXIF data gets no APP1, so no caption either.
    VlExifValues few;
    few.m_camMake = u"Canon";
    VlImage sparse;
    sparse.setExif(std::make_unique<VlExifData>(few));
    const std::string sparsePath = m_dir.file("sparse.jpg");
    ASSERT_EQ(store(sparsePath, sparse, *bitmap), kFormatOk);
    auto tags = exiftool(sparsePath);
    // Reuses the keys of the full case to prove absence: apart from the make that was set and the
    // writer's own Software, none of them may appear.
    for (const auto& [tag, value] : expected) {
        if (tag != "IFD0 Make" && tag != "IFD0 Software") {
            EXPECT_EQ(tags.count(tag), 0u) << tag;
        }
    }
    EXPECT_EQ(tags["IFD0 Make"], "Canon");
    // With no value that belongs in the Exif IFD, neither that IFD's version tag nor the pointer
    // to it may be written. The sum is zero only if both are missing.
    EXPECT_EQ(tags.count("ExifIFD ExifVersion") + tags.count("IFD0 ExifOffset"), 0u);

    VlImage bare;
    bare.m_caption = u"lost";
    const std::string barePath = m_dir.file("bare.jpg");
    ASSERT_EQ(store(barePath, bare, *bitmap), kFormatOk);
    EXPECT_NE(readFile(barePath).substr(2, 2), "\xFF\xE1");
    EXPECT_EQ(exiftool(barePath).count("IFD0 XPComment"), 0u);
}

// A JPEG segment's length is a 16-bit number that includes its own two bytes, so a segment cannot
// hold more than 65,533 bytes of content. The caption alone exceeds that. The save must still
// succeed and keep the other tags.
TEST_F(ExifJpegTest, AnOversizedBlockDropsTheCaption) {
    VlExifValues values;
    values.m_camMake = u"Make";
    VlImage image;
    image.setExif(std::make_unique<VlExifData>(values));
    image.m_caption = std::u16string(40000, u'x');  // 80,002 bytes of UTF-16
    const auto bitmap = vl_gfx_test::naturalBitmap(kBitmapFormatGrey, 16, 16, 1);
    const std::string path = m_dir.file("long.jpg");
    CodecLog log;
    ASSERT_EQ(store(path, image, *bitmap), kFormatOk);
    auto tags = exiftool(path);
    EXPECT_EQ(tags["IFD0 Make"], "Make");
    EXPECT_EQ(tags.count("IFD0 XPComment"), 0u);
    EXPECT_TRUE(log.contains(u"the caption is left out"));
}

TEST_F(ExifJpegTest, ExifOnlyLoadTakesTheThumbnail) {
    const std::string path = fixture("MM");
    // The file has to be longer than 65536 bytes, or the m_dataSize check below could not tell a
    // partial read from a read of the whole file.
    ASSERT_GT(readFile(path).size(), 65536u);
    VlImage image;
    image.m_exifOnly = true;
    VlBitmap thumbnail;
    ASSERT_EQ(load(path, image, &thumbnail), kFormatOk);
    EXPECT_EQ(image.m_dataSize, 65536);
    // The rectangle describes the full picture although the bitmap holds the 160-pixel-wide
    // thumbnail, so the two sizes differ on purpose.
    EXPECT_EQ(image.m_rect, VlRect(0, 0, 639, 479));
    EXPECT_TRUE(image.m_exifOnly);
    // m_exif is filled although m_extractExif was not set: m_exifOnly is enough by itself, and the
    // load leaves both flags as the caller had them.
    EXPECT_FALSE(image.m_extractExif);
    ASSERT_NE(image.m_exif, nullptr);
    EXPECT_EQ(image.m_exif->values().m_orient, 6);
    EXPECT_EQ(image.m_caption, u"Hello caption");

    const std::string extracted = m_dir.file("thumb.jpg");
    // Takes the embedded thumbnail out as a JPEG of its own, so that djpeg can decode the same
    // stream and give reference pixels.
    ASSERT_EQ(vl_gfx_test::run("exiftool -b -ThumbnailImage '" + path + "' > '" + extracted + "'"),
              0);
    EXPECT_EQ(bufferOf(thumbnail), djpegBmp(extracted, "").pixels);
    EXPECT_EQ(thumbnail.width(), 160);

    // Without a thumbnail: 4 and no exception, the flags as they were; the information still
    // comes by the plain retry.
    const std::string bare = m_dir.file("nothumb.jpg");
    // Works on a copy, since exiftool's -overwrite_original changes the file in place. An empty
    // value after -ThumbnailImage= deletes the tag.
    writeBytes(bare, readFile(path));
    ASSERT_EQ(vl_gfx_test::run("exiftool -q -overwrite_original -ThumbnailImage= '" + bare + "'"),
              0);
    VlImage none;
    none.m_exifOnly = true;
    // Both flags start as true here, so a load that cleared either of them on its way to the
    // refusal would be noticed.
    none.m_extractExif = true;
    VlBitmap unused;
    EXPECT_EQ(load(bare, none, &unused), kFormatRefused);
    EXPECT_TRUE(none.m_exifOnly);
    EXPECT_TRUE(none.m_extractExif);
    EXPECT_EQ(unused.bits(), nullptr);
    const std::unique_ptr<VlImage> info = readImageInfo(fileLocator(bare));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_rect, VlRect(0, 0, 639, 479));
}

// One TIFF tag of a hand-made EXIF block: its value in big-endian bytes.
struct TiffTag {
    uint16_t tag;
    uint16_t type;
    // Counts elements of the type, not bytes: one SHORT has count 1 and two bytes of value.
    // Nothing checks it against the length of `value`, so the caller keeps the two in step.
    uint32_t count;
    std::string value;
};

// Keeps the low 16 bits and drops the rest without notice: 0x12345 becomes 23 45. Callers must
// pass segment lengths and entry counts below 65536.
std::string be16(uint32_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string be32(uint32_t v) {
    return be16(v >> 16) + be16(v & 0xFFFF);
}

// The bytes an IFD takes with its out-of-line values.
size_t ifdSize(const std::vector<TiffTag>& tags) {
    // Two bytes of entry count, 12 per entry and 4 for the next IFD's offset. Three entries
    // therefore take 42 bytes before their values.
    size_t size = 2 + 12 * tags.size() + 4;
    for (const TiffTag& t : tags) {
        // A value of up to four bytes sits inside its entry and adds nothing. A longer one is
        // rounded up to an even size, so 5 bytes take 6. This must match what ifdBytes writes, or
        // the computed offsets point to the wrong place.
        size += t.value.size() > 4 ? (t.value.size() + 1) / 2 * 2 : 0;
    }
    return size;
}

// The IFD at `offset` in the TIFF block, its values after it.
std::string ifdBytes(const std::vector<TiffTag>& tags, uint32_t offset, uint32_t next) {
    std::string entries = be16(static_cast<uint32_t>(tags.size()));
    std::string values;
    // Offsets count from the start of the TIFF block, not of the IFD. For three entries at offset
    // 8 the first out-of-line value lands at 8 + 42 = 50.
    uint32_t valueOffset = offset + static_cast<uint32_t>(2 + 12 * tags.size() + 4);
    for (const TiffTag& t : tags) {
        entries += be16(t.tag) + be16(t.type) + be32(t.count);
        if (t.value.size() <= 4) {
            // Short values are left-aligned and padded behind: the SHORT 6 becomes 00 06 00 00, as
            // TIFF wants it in big-endian order too.
            entries += t.value + std::string(4 - t.value.size(), '\0');
        } else {
            entries += be32(valueOffset + static_cast<uint32_t>(values.size()));
            // The padding byte keeps the next value on an even offset. It is not part of the tag's
            // count, which still says 5 for a 5-byte text.
            values += t.value + std::string(t.value.size() % 2, '\0');
        }
    }
    return entries + be32(next) + values;
}

// A JPEG written byte by byte the way some cameras write theirs: an EXIF block whose date
// takes `dateCount` bytes and whose make and model lack a closing zero, with a thumbnail, then
// comments long enough to push the frame header of `body` (a JPEG) past the first 64 KiB.
std::string cameraJpeg(uint32_t dateCount, const std::string& thumbnail, const std::string& body) {
    // The text has 19 characters, so a count of 19 leaves no closing zero, 20 gives one and 21
    // gives two. A smaller count would cut the date itself.
    std::string date = "2007:03:01 12:34:56";
    date.resize(dateCount, '\0');
    const std::vector<TiffTag> exifIfd = {
        {36867, 2, dateCount, date},
        {36868, 2, dateCount, date},
    };
    // The make fills its count of 5 with no zero at the end, while the model's 9 bytes are 5 of
    // text and 4 zeros. Tag 34665 points to the Exif IFD, whose place is not known yet, so its
    // value stays empty for now.
    std::vector<TiffTag> ifd0 = {
        {271, 2, 5, "Kodak"},
        {272, 2, 9, std::string("EZ200\0\0\0\0", 9)},
        {34665, 4, 1, ""},
    };
    // Tags 513 and 514 are the thumbnail's offset and length, and compression 6 marks it as JPEG.
    // The offset is filled in below.
    std::vector<TiffTag> ifd1 = {
        {259, 3, 1, be16(6)},
        {513, 4, 1, ""},
        {514, 4, 1, be32(static_cast<uint32_t>(thumbnail.size()))},
    };
    const auto ifd0At = uint32_t{8};
    // The layout is IFD0, Exif IFD, IFD1, thumbnail. IFD0 takes 42 + 6 + 10 = 58 bytes, so the
    // Exif IFD starts at 66. With a date count of 19 it takes 70 bytes, which puts IFD1 at 136 and
    // the thumbnail at 178.
    const auto exifAt = ifd0At + static_cast<uint32_t>(ifdSize(ifd0));
    const auto ifd1At = exifAt + static_cast<uint32_t>(ifdSize(exifIfd));
    const auto thumbAt = ifd1At + static_cast<uint32_t>(ifdSize(ifd1));
    // Filling in the pointers after measuring is sound because an empty value and a 4-byte one
    // both stay inside the entry, so no size changes. The indexes depend on the order of the
    // entries above.
    ifd0[2].value = be32(exifAt);
    ifd1[1].value = be32(thumbAt);
    const std::string tiff = std::string("MM\0\x2a", 4) + be32(ifd0At) +
                             ifdBytes(ifd0, ifd0At, ifd1At) + ifdBytes(exifIfd, exifAt, 0) +
                             ifdBytes(ifd1, ifd1At, 0) + thumbnail;
    const std::string app1 = std::string("Exif\0\0", 6) + tiff;
    // The length has 16 bits, so the thumbnail must be small enough for the whole EXIF block to
    // fit in one segment.
    std::string jpeg = "\xFF\xD8\xFF\xE1" + be16(static_cast<uint32_t>(app1.size() + 2)) + app1;
    // 65533 is the longest content a segment can have, since 65533 + 2 = 65535. With its marker
    // and length the first comment takes 65537 bytes, already more than 64 KiB, and the second
    // adds 8004.
    for (size_t comment : {65533u, 8000u}) {
        jpeg += "\xFF\xFE" + be16(static_cast<uint32_t>(comment + 2)) + std::string(comment, 'x');
    }
    return jpeg + body.substr(2);  // the body without its own start marker
}

TEST_F(ExifJpegTest, CameraDatesAndTextsReadAsExiftoolReadsThem) {
    const std::unique_ptr<VlBitmap> thumbPixels =
        vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 16, 12, 3);
    const std::unique_ptr<VlBitmap> pixels =
        vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 64, 48, 4);
    // Carries no EXIF data, so the saver writes no APP1 into either file. The hand-made block is
    // then the one EXIF segment at the top level of the camera file.
    VlImage plain;
    const std::string thumbPath = m_dir.file("thumb.jpg");
    const std::string bodyPath = m_dir.file("body.jpg");
    ASSERT_EQ(store(thumbPath, plain, *thumbPixels), kFormatOk);
    ASSERT_EQ(store(bodyPath, plain, *pixels), kFormatOk);
    const std::string thumbnail = readFile(thumbPath);
    const std::string body = readFile(bodyPath);

    for (uint32_t dateCount : {19u, 20u, 21u}) {
        SCOPED_TRACE(dateCount);
        const std::string path = m_dir.file("camera" + std::to_string(dateCount) + ".jpg");
        writeBytes(path, cameraJpeg(dateCount, thumbnail, body));
        auto tags = exiftool(path);
        // Stops here if exiftool cannot read the hand-made block, because the comparisons below
        // use its reading as the reference.
        ASSERT_EQ(tags["ExifIFD DateTimeOriginal"], "2007:03:01 12:34:56");

        // The head alone holds the EXIF block; the frame header lies past it.
        VlImage head;
        head.m_extractExif = true;
        ASSERT_EQ(load(path, head, nullptr), kFormatOk);
        EXPECT_EQ(head.m_dataSize, kExifHeadSize);
        EXPECT_EQ(head.m_rect, kUnknownRect);
        ASSERT_NE(head.m_exif, nullptr);
        const VlExifValues& v = head.m_exif->values();
        // Turns the stored seconds back into EXIF's text form with the local zone, so it can be
        // compared directly with the string exiftool prints.
        EXPECT_EQ(formatLocalTime(v.m_origDate, kExifTimeFormat), tags["ExifIFD DateTimeOriginal"]);
        EXPECT_EQ(formatLocalTime(v.m_digiDate, kExifTimeFormat), tags["ExifIFD CreateDate"]);
        EXPECT_EQ(wideToOsUtf8(v.m_camMake), tags["IFD0 Make"]);
        EXPECT_EQ(wideToOsUtf8(v.m_camModel), tags["IFD0 Model"]);

        // The EXIF-only load gives the thumbnail; the information has the whole rectangle.
        VlImage exifOnly;
        exifOnly.m_exifOnly = true;
        VlBitmap small;
        ASSERT_EQ(load(path, exifOnly, &small), kFormatOk);
        EXPECT_EQ(bufferOf(small), djpegBmp(thumbPath, "").pixels);
        const std::unique_ptr<VlImage> info = readImageInfo(fileLocator(path));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->m_rect, VlRect(0, 0, 63, 47));
        ASSERT_NE(info->m_exif, nullptr);
        EXPECT_EQ(info->m_exif->values().m_origDate, v.m_origDate);
    }
}

TEST(ExifPacketText, AsciiAndUtf16Rules) {
    // ASCII data may have no closing zero or several. Byte data is taken as little-endian UTF-16
    // and is stricter: an odd count or a zero unit before the final one gives an empty text, as
    // does a type that is not text.
    const struct {
        uint16_t type;
        uint32_t count;
        std::string data;
        const char16_t* text;
    } cases[] = {
        {vl_exif::kTiffAscii, 4, std::string("abc\0", 4), u"abc"},
        {vl_exif::kTiffAscii, 3, "abc", u"abc"},  // no terminator: read to its count
        {vl_exif::kTiffAscii, 6, std::string("abc\0\0\0", 6), u"abc"},
        {vl_exif::kTiffAscii, 0, "", u""},
        {vl_exif::kTiffAscii, 5, std::string("Caf\xE9\0", 5), u"Caf\u00E9"},
        {vl_exif::kTiffAscii, 6, std::string("Caf\xC3\xA9\0", 6), u"Caf\u00E9"},
        {vl_exif::kTiffByte, 6, std::string("h\0i\0\0\0", 6), u"hi"},
        {vl_exif::kTiffByte, 5, std::string("h\0i\0\0", 5), u""},     // odd count
        {vl_exif::kTiffByte, 6, std::string("h\0\0\0\0\0", 6), u""},  // zero unit inside
        {vl_exif::kTiffShort, 1, std::string("\0\0", 2), u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        vl_exif::ExifPacket packet;
        packet.type = vl_exif::kPacketTiffTag;
        packet.tiffType = c.type;
        packet.count = c.count;
        // The packet points into the case's own string, which outlives the call because `c` refers
        // to an element of the table. dataLength is in bytes and can differ from count: the SHORT
        // case has count 1 and two bytes.
        packet.data = reinterpret_cast<const uint8_t*>(c.data.data());
        packet.dataLength = c.data.size();
        EXPECT_EQ(exifPacketText(packet), c.text);
    }
}

TEST(ImportExifFields, LogsTextFieldsWithThePacketDump) {
    std::vector<uint8_t> list;
    vl_exif::appendExifPacket(list, vl_exif::kLocationPrimary, 271, vl_exif::kTiffAscii, 6, "Canon",
                              6);
    // Dates of count 19 and 21 are read as well; the thumbnail's IFD is not the picture's.
    vl_exif::appendExifPacket(list, vl_exif::kLocationExif, 36867, vl_exif::kTiffAscii, 19,
                              "2007:03:01 12:34:56", 19);
    vl_exif::appendExifPacket(list, vl_exif::kLocationExif, 36868, vl_exif::kTiffAscii, 21,
                              "2007:03:01 12:34:56\0\0", 21);
    // A little-endian 1. Had the thumbnail's orientation been taken for the picture's, m_orient
    // would end up as 1 and not as the 254 expected below.
    const uint8_t one[2] = {1, 0};
    vl_exif::appendExifPacket(list, vl_exif::kLocationThumbnail, 274, vl_exif::kTiffShort, 1, one,
                              2);
    // One zero byte follows the last packet, and the size handed to importExifFields includes it.
    list.push_back(0);
    CodecLog log;
    VlExifValues values;
    std::u16string caption;
    EXPECT_EQ(importExifFields(list.data(), list.size(), values, caption), 0);
    EXPECT_EQ(values.m_camMake, u"Canon");
    EXPECT_EQ(values.m_origDate, parseExifDateTime("2007:03:01 12:34:56"));
    EXPECT_NE(values.m_origDate, 0);
    // The dates were given with counts of 19 and 21, so equal results show that neither a missing
    // closing zero nor a second one changes the value.
    EXPECT_EQ(values.m_digiDate, values.m_origDate);
    EXPECT_EQ(values.m_orient, 254);
    EXPECT_EQ(importExifFields(nullptr, 0, values, caption), 4);
    // The length of 15 covers what follows it in the packet: 1 byte of location, 2 of tag, 2 of
    // type, 4 of count and 6 of data. The text is reported as 5 long because its closing zero is
    // not counted. The expected string stops after "at ", so the rest of that line is left
    // unchecked.
    EXPECT_TRUE(
        log.contains(u"importExifFields: reading camera make field from P2PktTiffTag {\n"
                     u"        BYTE   Type      = P2P_TiffTag = 35\n"
                     u"        DWORD  Length    = 15\n"
                     u"        BYTE   Location  = LOC_PRIMARYIMAGEIFD = 0\n"
                     u"        WORD   TiffTag   = VL_EXIF_TAG_CAMERA_MAKE = 0x10f\n"
                     u"        WORD   TiffType  = TIF_ASCII = 2\n"
                     u"        DWORD  TiffCount = 6\n"
                     u"        BYTE[] TiffData  = \"Canon\" of length 5 at "));
    EXPECT_TRUE(log.contains(u"    }: setting make to \"Canon\" of length 5"));
}

TEST(JpgLoader, ATruncatedStreamGivesDjpegsPixelsAndAWarning) {
    TempDir dir;
    const auto source = vl_gfx_test::naturalBitmap(kBitmapFormat24, 200, 150, 4);
    const std::string ppm = dir.file("s.ppm");
    vl_gfx_test::writeNetpbm(ppm, *source);
    const std::string whole = dir.file("whole.jpg");
    ASSERT_EQ(vl_gfx_test::run("cjpeg -outfile '" + whole + "' '" + ppm + "'"), 0);
    const std::string bytes = readFile(whole);
    const std::string cut = dir.file("cut.jpg");
    writeBytes(cut, bytes.substr(0, bytes.size() * 2 / 3));  // inside the scan
    CodecLog log;
    VlImage image;
    VlBitmap bitmap;
    // A cut stream is not an error for the loader: it returns kFormatOk with a bitmap, and the
    // damage shows up as a warning in the log.
    ASSERT_EQ(load(cut, image, &bitmap), kFormatOk);
    const DjpegResult djpeg = djpegBmp(cut, "");
    // Confirms that the cut really hit the image data. Without this message from djpeg the pixel
    // comparison would say nothing about truncated streams.
    EXPECT_NE(djpeg.errors.find("Premature end of JPEG file"), std::string::npos);
    EXPECT_EQ(bufferOf(bitmap), djpeg.pixels);
    EXPECT_TRUE(log.contains(u"Premature end of JPEG file"));
}

}  // namespace
