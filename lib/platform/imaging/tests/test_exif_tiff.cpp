// The TIFF structure of EXIF blocks: hand-built blocks in both byte orders, hostile offsets and
// counts, and the writer read back by the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/imaging/exif/exif_packets.h"
#include "platform/imaging/exif/exif_segment.h"
#include "platform/imaging/exif/exif_tiff_reader.h"
#include "platform/imaging/exif/exif_tiff_writer.h"

namespace {

using namespace vl_exif;

// Builds a TIFF structure in either byte order, byte by byte.
class Tiff {
  public:
    explicit Tiff(bool bigEndian) : m_big(bigEndian) {
        m_bytes = bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
        u32(8);
    }
    Tiff& u16(uint32_t v) {
        put(v, 2);
        return *this;
    }
    Tiff& u32(uint32_t v) {
        put(v, 4);
        return *this;
    }
    Tiff& bytes(const std::string& b) {
        m_bytes += b;
        return *this;
    }
    // One IFD entry: tag, type, count, and the value or offset field (as the order gives it).
    Tiff& entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        return u16(tag).u16(type).u32(count).u32(value);
    }
    // An entry whose value field holds up to four raw bytes.
    Tiff& entryBytes(uint16_t tag, uint16_t type, uint32_t count, const std::string& raw) {
        u16(tag).u16(type).u32(count);
        m_bytes += raw + std::string(4 - raw.size(), '\0');
        return *this;
    }
    size_t size() const { return m_bytes.size(); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(m_bytes.data()); }
    std::string& text() { return m_bytes; }

  private:
    void put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            const int shift = m_big ? 8 * (n - 1 - i) : 8 * i;
            m_bytes += static_cast<char>((v >> shift) & 0xFF);
        }
    }
    bool m_big;
    std::string m_bytes;
};

struct Read {
    uint8_t location;
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string data;
    bool operator==(const Read&) const = default;
};

std::vector<Read> packetsOf(const std::vector<uint8_t>& list) {
    std::vector<Read> out;
    ExifPacketReader reader(list.data(), list.size());
    for (ExifPacket p; reader.next(p);) {
        out.push_back({p.location, p.tag, p.tiffType, p.count,
                       std::string(reinterpret_cast<const char*>(p.data), p.dataLength)});
    }
    return out;
}

TEST(ExifTiffReader, BothByteOrdersGiveLittleEndianPackets) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        // IFD0 at 8: Orientation 6, a rational 14/5 at 50, the EXIF IFD at 58, IFD1 at 76,
        // the EXIF IFD's -1/3 at 106 and the thumbnail at 114.
        Tiff t(big);
        t.u16(3)
            .entry(274, kTiffShort, 1, big ? 6u << 16 : 6u)
            .entry(33437, kTiffRational, 1, 50)
            .entry(kTagExifIfd, kTiffLong, 1, 58)
            .u32(76);
        t.u32(14).u32(5);                                      // at 50
        t.u16(1).entry(37380, kTiffSRational, 1, 106).u32(0);  // next IFD ignored
        t.u16(2)
            .entry(kTagThumbnailOffset, kTiffLong, 1, 114)
            .entry(kTagThumbnailLength, kTiffLong, 1, 4);
        t.u32(0);
        t.u32(static_cast<uint32_t>(-1)).u32(3);
        t.bytes("\xFF\xD8\xFF\xD9");
        ExifTiffContents contents;
        ASSERT_TRUE(readExifTiff(t.data(), t.size(), contents));
        EXPECT_EQ(contents.bigEndian, big);
        EXPECT_EQ(contents.thumbnailOffset, 114u);
        EXPECT_EQ(contents.thumbnailLength, 4u);
        const std::vector<Read> expected = {
            {0, 274, kTiffShort, 1, std::string("\x06\0", 2)},
            {0, 33437, kTiffRational, 1, std::string("\x0E\0\0\0\x05\0\0\0", 8)},
            {0, kTagExifIfd, kTiffLong, 1, std::string("\x3A\0\0\0", 4)},
            {2, 37380, kTiffSRational, 1, std::string("\xFF\xFF\xFF\xFF\x03\0\0\0", 8)},
            {1, kTagThumbnailOffset, kTiffLong, 1, std::string("\x72\0\0\0", 4)},
            {1, kTagThumbnailLength, kTiffLong, 1, std::string("\x04\0\0\0", 4)},
        };
        EXPECT_EQ(packetsOf(contents.packets), expected);
        EXPECT_EQ(contents.packets.back(), 0);
    }
}

TEST(ExifTiffReader, HostileStructuresAreReadSafely) {
    {
        // IFD0 whose next IFD is itself, and whose EXIF pointer is IFD0 too: each read once.
        Tiff t(false);
        t.u16(2).entry(274, kTiffShort, 1, 1).entry(kTagExifIfd, kTiffLong, 1, 8).u32(8);
        ExifTiffContents contents;
        ASSERT_TRUE(readExifTiff(t.data(), t.size(), contents));
        EXPECT_EQ(packetsOf(contents.packets).size(), 2u);
    }
    {
        // Counts whose byte size passes 32 bits, data beyond the block, an undefined type, and
        // an IFD that claims more entries than the block holds.
        Tiff t(true);
        t.u16(5)
            .entry(270, kTiffLong, 0x40000001, 8)
            .entry(271, kTiffDouble, 0x20000000, 8)
            .entry(272, kTiffAscii, 100, 8)
            .entry(273, 13, 1, 0)
            .entry(274, kTiffShort, 1, 3u << 16);
        t.u16(0);  // the next-IFD field is cut short
        ExifTiffContents contents;
        ASSERT_TRUE(readExifTiff(t.data(), t.size(), contents));
        const std::vector<Read> expected = {{0, 274, kTiffShort, 1, std::string("\x03\0", 2)}};
        EXPECT_EQ(packetsOf(contents.packets), expected);

        Tiff many(false);
        many.u16(1000).entry(274, kTiffShort, 1, 8);
        ASSERT_TRUE(readExifTiff(many.data(), many.size(), contents));
        EXPECT_EQ(packetsOf(contents.packets).size(), 1u);
    }
    {
        // A thumbnail that runs past the block is not taken; offsets past the end are ignored.
        Tiff t(false);
        t.u16(0).u32(14);
        t.u16(2)
            .entry(kTagThumbnailOffset, kTiffLong, 1, 40)
            .entry(kTagThumbnailLength, kTiffLong, 1, 1000);
        t.u32(0xFFFFFFF0);
        ExifTiffContents contents;
        ASSERT_TRUE(readExifTiff(t.data(), t.size(), contents));
        EXPECT_EQ(contents.thumbnailLength, 0u);
    }
    for (const std::string& header : {std::string("II*\0", 4), std::string("IM*\0\x08\0\0\0", 8),
                                      std::string("MM\0+\0\0\0\x08", 8), std::string()}) {
        ExifTiffContents contents;
        EXPECT_FALSE(
            readExifTiff(reinterpret_cast<const uint8_t*>(header.data()), header.size(), contents));
    }
    // IFD0 beyond the end: a valid header with no tags.
    Tiff far(false);
    far.text().replace(4, 4, std::string("\xF0\xFF\xFF\xFF", 4));
    ExifTiffContents contents;
    ASSERT_TRUE(readExifTiff(far.data(), far.size(), contents));
    EXPECT_EQ(contents.packets, std::vector<uint8_t>{0});
}

TEST(ExifTiffWriter, WritesSortedIfdsTheReaderReadsBack) {
    std::vector<uint8_t> list;
    appendExifPacket(list, kLocationExif, 37385, kTiffShort, 1, "\x19\0", 2);
    appendExifPacket(list, kLocationPrimary, 315, kTiffAscii, 4, "Ann\0", 4);
    appendExifPacket(list, kLocationExif, 33434, kTiffRational, 1, "\x01\0\0\0\x7D\0\0\0", 8);
    appendExifPacket(list, kLocationPrimary, 271, kTiffAscii, 6, "Canon\0", 6);
    appendExifPacket(list, kLocationThumbnail, 274, kTiffShort, 1, "\x01\0", 2);  // left out
    appendExifPacket(list, kLocationPrimary, 272, kTiffShort, 2, "\x01\0", 2);    // bad length
    list.push_back(0);
    const std::vector<uint8_t> app1 = writeExifApp1(list.data(), list.size());
    ASSERT_GT(app1.size(), 6u);
    EXPECT_EQ(std::memcmp(app1.data(), "Exif\0\0II*\0", 10), 0);

    ExifTiffContents contents;
    ASSERT_TRUE(readExifTiff(app1.data() + 6, app1.size() - 6, contents));
    const std::vector<Read> read = packetsOf(contents.packets);
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[0], (Read{0, 271, kTiffAscii, 6, std::string("Canon\0", 6)}));
    EXPECT_EQ(read[1], (Read{0, 315, kTiffAscii, 4, std::string("Ann\0", 4)}));
    EXPECT_EQ(read[2].tag, kTagExifIfd);
    EXPECT_EQ(read[3], (Read{2, 33434, kTiffRational, 1, std::string("\x01\0\0\0\x7D\0\0\0", 8)}));
    EXPECT_EQ(read[4], (Read{2, 37385, kTiffShort, 1, std::string("\x19\0", 2)}));
    // Out-of-line values start at even offsets.
    for (size_t entry = 8 + 2; entry < 8 + 2 + 3 * 12; entry += 12) {
        const uint8_t* p = app1.data() + 6 + entry;
        if (p[2] == kTiffAscii && p[4] > 4) {
            EXPECT_EQ(p[8] % 2, 0);
        }
    }
}

TEST(ExifSegment, FindsTheFirstExifApp1BeforeTheScan) {
    const std::string xmp = std::string("\xFF\xE1\0\x0A", 4) + "http://x";
    const std::string exif =
        std::string("\xFF\xE1\0\x0E", 4) + std::string("Exif\0\0II*\0\x08\0", 12);
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\0\x04\0\0", 8) + xmp + exif +
                             std::string("\xFF\xDA\0\x02", 4);
    ExifSegment segment;
    ASSERT_TRUE(
        findExifSegment(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), segment));
    EXPECT_EQ(segment.offset, 8u + 12 + 4 + 6);
    EXPECT_EQ(segment.length, 6u);
    // Cut inside the segment: the bytes present.
    ASSERT_TRUE(
        findExifSegment(reinterpret_cast<const uint8_t*>(jpeg.data()), 8 + 12 + 4 + 9, segment));
    EXPECT_EQ(segment.length, 3u);
    // After the scan, or without SOI: none.
    const std::string late = std::string("\xFF\xD8\xFF\xDA\0\x02", 6) + exif;
    EXPECT_FALSE(
        findExifSegment(reinterpret_cast<const uint8_t*>(late.data()), late.size(), segment));
    EXPECT_FALSE(
        findExifSegment(reinterpret_cast<const uint8_t*>(exif.data()), exif.size(), segment));
}

}  // namespace
