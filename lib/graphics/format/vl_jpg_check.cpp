/*
 * Marks a JPEG stream with a CRC-32 in a segment at its front and later tells whether the bytes
 * behind it are unchanged. Both directions use the same fixed 14-byte head, so a stream without it
 * counts as unmarked, not as damaged.
 */
#include "graphics/format/vl_jpg_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint8_t kSegmentHead[] = {0xFF, 0xD8, 0xFF, 0xEF, 0x00, 0x0E, 'V',
                                    'L',  'C',  'H',  'E',  'C',  'K',  0};
constexpr size_t kCrcOffset = sizeof kSegmentHead;
constexpr size_t kRestOffset = kCrcOffset + 4;
static_assert(kRestOffset == 2 + kJpegCheckSegmentSize);

uint32_t crcOf(const uint8_t* data, size_t length) {
    // zlib takes the length as a uInt, so a longer buffer goes through in parts with the running
    // value carried on.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0) {
        const uInt part =
            static_cast<uInt>(std::min<size_t>(length, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, data, part);
        data += part;
        length -= part;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace

void placeJpegCheckSegment(uint8_t* stream, size_t length) {
    // The stream's SOI moves to the front; the rest stays where it is, right after the segment.
    std::memcpy(stream, kSegmentHead, sizeof kSegmentHead);
    // Leaves out the two SOI bytes, now written at the front. Their old place, offsets 16 and 17,
    // takes the last two CRC bytes.
    const size_t rest = length - 2;
    const uint32_t crc = crcOf(stream + kRestOffset, rest);
    for (int i = 0; i < 4; ++i) {
        stream[kCrcOffset + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
}

JpegCheck checkJpegStream(const uint8_t* stream, size_t length) {
    if (length < kRestOffset || std::memcmp(stream, kSegmentHead, sizeof kSegmentHead) != 0) {
        return JpegCheck::kNone;
    }
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) {
        stored = stored << 8 | stream[kCrcOffset + i];
    }
    return crcOf(stream + kRestOffset, length - kRestOffset) == stored ? JpegCheck::kIntact
                                                                       : JpegCheck::kDamaged;
}
