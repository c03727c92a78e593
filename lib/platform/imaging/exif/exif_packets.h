// The EXIF tag packet list: the hand-over between the TIFF code and the callers that turn tags
// into values (and back).
//
// A list is a run of packets ended by a zero byte. A packet, integers little-endian:
//   type u8       35 for a TIFF tag (0 ends the list; other types are skipped by readers)
//   length u32    the bytes after this field: 9 + the data's length
//   location u8   the IFD: 0 primary image, 1 thumbnail, 2 EXIF, 3 APP3
//   tag u16, TIFF type u16, count u32
//   data          count values of the type, little-endian whatever the file's byte order
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl_exif {

inline constexpr uint8_t kPacketTiffTag = 35;
inline constexpr size_t kPacketHeaderSize = 14;  // type, length, location, tag, type, count
// A TIFF IFD entry: tag, type, count and the value or its offset.
inline constexpr size_t kIfdEntrySize = 12;

enum ExifLocation : uint8_t {
    kLocationPrimary = 0,
    kLocationThumbnail = 1,
    kLocationExif = 2,
    kLocationApp3 = 3,
};

enum TiffType : uint16_t {
    kTiffByte = 1,
    kTiffAscii = 2,
    kTiffShort = 3,
    kTiffLong = 4,
    kTiffRational = 5,
    kTiffSByte = 6,
    kTiffUndefined = 7,
    kTiffSShort = 8,
    kTiffSLong = 9,
    kTiffSRational = 10,
    kTiffFloat = 11,
    kTiffDouble = 12,
};

// Tags the TIFF code itself interprets.
inline constexpr uint16_t kTagExifIfd = 34665;
inline constexpr uint16_t kTagThumbnailOffset = 513;
inline constexpr uint16_t kTagThumbnailLength = 514;

// Bytes of one value of `type`; 0 for a type TIFF does not define.
unsigned tiffUnitSize(uint16_t type);

// One packet of a list, pointing into it.
struct ExifPacket {
    uint8_t type = 0;
    uint8_t location = 0;
    uint16_t tag = 0;
    uint16_t tiffType = 0;
    uint32_t count = 0;
    const uint8_t* data = nullptr;
    size_t dataLength = 0;
};

// Walks a packet list of `size` bytes. Every packet handed out lies inside the list; a packet
// whose length runs past the end ends the walk, as does the zero type byte.
class ExifPacketReader {
  public:
    ExifPacketReader(const uint8_t* list, size_t size) : m_list(list), m_size(size) {}

    // The next packet; false at the end of the list.
    bool next(ExifPacket& packet);

  private:
    const uint8_t* m_list;
    size_t m_size;
    size_t m_offset = 0;
};

// Appends one TIFF-tag packet. `data` holds `dataLength` little-endian bytes.
void appendExifPacket(std::vector<uint8_t>& list, uint8_t location, uint16_t tag, uint16_t tiffType,
                      uint32_t count, const void* data, size_t dataLength);

// Little-endian access to packet data.
uint16_t readLe16(const uint8_t* p);
uint32_t readLe32(const uint8_t* p);

}  // namespace vl_exif
