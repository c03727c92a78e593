/*
 * Writes and reads a flat list of EXIF packets. Each has a type byte, a four-byte length, then
 * location, tag, TIFF type, count and the value bytes, with the header's numbers little-endian.
 * appendExifPacket adds a packet at the end, and ExifPacketReader::next steps over one per call
 * until the list ends, a zero type byte comes up or a packet does not fit. The length counts only
 * what follows it, so both sides leave out the first five bytes.
 */
#include "platform/imaging/exif/exif_packets.h"

namespace vl_exif {

// A rational is two 32-bit numbers, hence 8. An unknown type gives 0, which a caller must rule out
// before dividing by the size.
unsigned tiffUnitSize(uint16_t type) {
    switch (type) {
        case kTiffByte:
        case kTiffAscii:
        case kTiffSByte:
        case kTiffUndefined:
            return 1;
        case kTiffShort:
        case kTiffSShort:
            return 2;
        case kTiffLong:
        case kTiffSLong:
        case kTiffFloat:
            return 4;
        case kTiffRational:
        case kTiffSRational:
        case kTiffDouble:
            return 8;
        default:
            return 0;
    }
}

uint16_t readLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t readLe32(const uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the
    // sign bit of an int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool ExifPacketReader::next(ExifPacket& packet) {
    if (m_offset >= m_size || m_list[m_offset] == 0) {
        return false;
    }
    const size_t left = m_size - m_offset;
    if (left < 5) {
        return false;
    }
    const uint8_t* p = m_list + m_offset;
    const uint64_t length = readLe32(p + 1);
    // The lower bound keeps the dataLength subtraction below from wrapping.
    if (length < kPacketHeaderSize - 5 || length > left - 5) {
        return false;  // a packet must lie inside the list
    }
    packet.type = p[0];
    packet.location = p[5];
    packet.tag = readLe16(p + 6);
    packet.tiffType = readLe16(p + 8);
    packet.count = readLe32(p + 10);
    // Points into the list without copying, so the packet is valid only as long as the list's
    // memory.
    packet.data = p + kPacketHeaderSize;
    packet.dataLength = static_cast<size_t>(length) - (kPacketHeaderSize - 5);
    // The offset moves only on success; after a failure, further calls stop at the same place.
    m_offset += 5 + static_cast<size_t>(length);
    return true;
}

void appendExifPacket(std::vector<uint8_t>& list, uint8_t location, uint16_t tag, uint16_t tiffType,
                      uint32_t count, const void* data, size_t dataLength) {
    // Four data bytes give 4 + 14 - 5 = 13, from which next() gets back 13 - 9 = 4.
    const auto length = static_cast<uint32_t>(dataLength + kPacketHeaderSize - 5);
    const uint8_t header[kPacketHeaderSize] = {
        kPacketTiffTag,
        static_cast<uint8_t>(length),
        static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length >> 16),
        static_cast<uint8_t>(length >> 24),
        location,
        static_cast<uint8_t>(tag),
        static_cast<uint8_t>(tag >> 8),
        static_cast<uint8_t>(tiffType),
        static_cast<uint8_t>(tiffType >> 8),
        static_cast<uint8_t>(count),
        static_cast<uint8_t>(count >> 8),
        static_cast<uint8_t>(count >> 16),
        static_cast<uint8_t>(count >> 24),
    };
    list.insert(list.end(), header, header + kPacketHeaderSize);
    const auto* bytes = static_cast<const uint8_t*>(data);
    list.insert(list.end(), bytes, bytes + dataLength);
}

}  // namespace vl_exif
