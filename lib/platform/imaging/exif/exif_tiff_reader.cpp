/*
 * Turns a TIFF structure into a packet list by going through at most three IFDs. readExifTiff
 * checks the header and fixes the byte order, readIfd steps through one directory, and readEntry
 * appends a packet for each usable entry. On the way readEntry also picks up the EXIF IFD's offset
 * and the thumbnail's place, which readExifTiff uses afterwards. The u16 and u32 readers do no
 * bounds check, so a size or fits test has to come before them.
 */
#include "platform/imaging/exif/exif_tiff_reader.h"

#include <algorithm>
#include <set>

#include "platform/imaging/exif/exif_packets.h"

namespace vl_exif {

namespace {

class TiffReader {
  public:
    TiffReader(const uint8_t* tiff, size_t size, bool bigEndian)
        : m_tiff(tiff), m_size(size), m_bigEndian(bigEndian) {}

    uint16_t u16(size_t at) const {
        const uint8_t* p = m_tiff + at;
        return m_bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : readLe16(p);
    }
    uint32_t u32(size_t at) const {
        const uint8_t* p = m_tiff + at;
        return m_bigEndian
                   ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : readLe32(p);
    }
    // Subtracting from m_size avoids a sum that could wrap, and the offset is tested first so that
    // the difference cannot wrap either. With 100 bytes, offset 96 takes a length of 4 but not 5.
    bool fits(uint64_t offset, uint64_t length) const {
        return offset <= m_size && length <= m_size - offset;
    }

    // Reads the IFD at `offset` into packets of `location`; answers the next IFD's offset (0
    // for none) and, for IFD0, the EXIF IFD's offset.
    void readIfd(uint32_t offset, uint8_t location, ExifTiffContents& contents, uint32_t& nextIfd,
                 uint32_t& exifIfd);

  private:
    // The caller has checked that the 12 bytes at `entry` are present.
    void readEntry(size_t entry, uint8_t location, ExifTiffContents& contents, uint32_t& exifIfd);
    // The value bytes converted to little-endian.
    void toLittleEndian(uint16_t type, const uint8_t* from, size_t length,
                        std::vector<uint8_t>& out) const;

    const uint8_t* m_tiff;
    size_t m_size;
    bool m_bigEndian;

  public:
    // IFD1's thumbnail tags, as found.
    uint32_t m_thumbOffset = 0;
    uint32_t m_thumbLength = 0;
    bool m_haveThumbOffset = false;
    bool m_haveThumbLength = false;
};

void TiffReader::toLittleEndian(uint16_t type, const uint8_t* from, size_t length,
                                std::vector<uint8_t>& out) const {
    out.assign(from, from + length);
    unsigned word = tiffUnitSize(type);
    // Reversing all 8 bytes of a rational would also swap numerator and denominator. Turned by
    // halves, 00 00 00 01 00 00 00 02 becomes 01 00 00 00 02 00 00 00.
    if (type == kTiffRational || type == kTiffSRational) {
        word = 4;  // two 32-bit halves
    }
    if (!m_bigEndian || word < 2) {
        return;
    }
    for (size_t i = 0; i + word <= length; i += word) {
        std::reverse(out.begin() + static_cast<ptrdiff_t>(i),
                     out.begin() + static_cast<ptrdiff_t>(i + word));
    }
}

void TiffReader::readEntry(size_t entry, uint8_t location, ExifTiffContents& contents,
                           uint32_t& exifIfd) {
    const uint16_t tag = u16(entry);
    const uint16_t type = u16(entry + 2);
    const uint32_t count = u32(entry + 4);
    const unsigned unit = tiffUnitSize(type);
    if (unit == 0) {
        return;
    }
    // In 32 bits, 0x20000000 values of 8 bytes would wrap to length 0 and pass the check below.
    const uint64_t length = uint64_t{count} * unit;
    // Up to 4 bytes sit in the entry's own value field, longer data at the offset stored there:
    // two SHORTs are in place, three (6 bytes) are elsewhere.
    const uint64_t dataAt = length <= 4 ? entry + 8 : u32(entry + 8);
    if (!fits(dataAt, length)) {
        return;  // outside the block (or beyond the part that was read)
    }
    std::vector<uint8_t> data;
    toLittleEndian(type, m_tiff + dataAt, static_cast<size_t>(length), data);
    appendExifPacket(contents.packets, location, tag, type, count, data.data(), data.size());

    // A count of 1 also guarantees that `data` holds the 2 or 4 bytes read below.
    const bool longValue = (type == kTiffLong || type == kTiffShort) && count == 1;
    if (!longValue) {
        return;
    }
    const uint32_t value = type == kTiffLong ? readLe32(data.data()) : readLe16(data.data());
    // These tags steer the reading only in the IFD they belong to; elsewhere they are plain
    // packets. If one is repeated, the last value wins.
    if (location == kLocationPrimary && tag == kTagExifIfd) {
        exifIfd = value;
    } else if (location == kLocationThumbnail && tag == kTagThumbnailOffset) {
        m_thumbOffset = value;
        m_haveThumbOffset = true;
    } else if (location == kLocationThumbnail && tag == kTagThumbnailLength) {
        m_thumbLength = value;
        m_haveThumbLength = true;
    }
}

void TiffReader::readIfd(uint32_t offset, uint8_t location, ExifTiffContents& contents,
                         uint32_t& nextIfd, uint32_t& exifIfd) {
    // Cleared first, so that a directory cut short reports no next IFD. `exifIfd` is left alone
    // unless the tag is found.
    nextIfd = 0;
    if (!fits(offset, 2)) {
        return;
    }
    const uint16_t entries = u16(offset);
    size_t entry = size_t{offset} + 2;
    for (uint16_t i = 0; i < entries; ++i, entry += kIfdEntrySize) {
        if (!fits(entry, kIfdEntrySize)) {
            return;  // the rest of the IFD lies beyond the data
        }
        readEntry(entry, location, contents, exifIfd);
    }
    // After the loop `entry` is just past the last entry, where TIFF keeps the next IFD's offset.
    if (fits(entry, 4)) {
        nextIfd = u32(entry);
    }
}

}  // namespace

bool readExifTiff(const uint8_t* tiff, size_t size, ExifTiffContents& contents) {
    contents = ExifTiffContents();
    // The 8 header bytes are the byte order, 42 and IFD0's offset; u32(4) below relies on them.
    if (size < 8) {
        return false;
    }
    bool bigEndian;
    if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0) {
        bigEndian = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42) {
        bigEndian = true;
    } else {
        return false;
    }
    TiffReader reader(tiff, size, bigEndian);
    contents.bigEndian = bigEndian;

    // IFD0, the EXIF IFD it points to and IFD1 after it; an offset met before is refused, so
    // an IFD pointing at itself or at another is read once.
    std::set<uint32_t> seen;
    const uint32_t ifd0 = reader.u32(4);
    uint32_t ifd1 = 0;
    uint32_t exifIfd = 0;
    seen.insert(ifd0);
    reader.readIfd(ifd0, kLocationPrimary, contents, ifd1, exifIfd);
    // Links out of the EXIF IFD and IFD1 are dropped, which keeps a long chain of IFDs from being
    // followed.
    uint32_t ignoredNext = 0;
    uint32_t ignoredExif = 0;
    if (exifIfd != 0 && seen.insert(exifIfd).second) {
        reader.readIfd(exifIfd, kLocationExif, contents, ignoredNext, ignoredExif);
    }
    // If IFD1 shares its offset with the EXIF IFD, it has already been read as location 2 and
    // gives no thumbnail.
    if (ifd1 != 0 && seen.insert(ifd1).second) {
        reader.readIfd(ifd1, kLocationThumbnail, contents, ignoredNext, ignoredExif);
    }
    // Added even when no entry was usable, so a successful read always leaves a terminated list.
    contents.packets.push_back(0);

    if (reader.m_haveThumbOffset && reader.m_haveThumbLength && reader.m_thumbLength > 0 &&
        reader.fits(reader.m_thumbOffset, reader.m_thumbLength)) {
        contents.thumbnailOffset = reader.m_thumbOffset;
        contents.thumbnailLength = reader.m_thumbLength;
    }
    return true;
}

}  // namespace vl_exif
