/*
 * Hops from marker to marker by the segments' length fields, comparing contents only for APP1. The
 * result is an offset and length into the caller's buffer, so nothing is copied.
 */
#include "platform/imaging/exif/exif_segment.h"

#include <algorithm>
#include <cstring>

namespace vl_exif {

bool findExifSegment(const uint8_t* data, size_t size, ExifSegment& segment) {
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) {
        return false;
    }
    size_t pos = 2;
    while (pos < size) {
        if (data[pos] != 0xFF) {
            return false;  // not a marker where one must be
        }
        while (pos < size && data[pos] == 0xFF) {
            ++pos;  // fill bytes
        }
        if (pos >= size) {
            return false;
        }
        const uint8_t marker = data[pos++];
        if (marker == 0xD9 || marker == 0xDA) {
            return false;  // end of image, or the first scan: no EXIF block comes later
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;  // markers without a length
        }
        if (size - pos < 2) {
            return false;
        }
        // Big-endian, and it counts its own two bytes: 00 10 means 14 bytes of data follow.
        const size_t length = size_t{data[pos]} << 8 | data[pos + 1];
        if (length < 2) {
            return false;
        }
        const size_t start = pos + 2;
        // Both bounds are at least `start`, as two bytes were present and `length` is 2 or more,
        // so `end - start` cannot wrap.
        const size_t end = std::min(pos + length, size);
        if (marker == 0xE1 && end - start >= sizeof kExifPrefix &&
            std::memcmp(data + start, kExifPrefix, sizeof kExifPrefix) == 0) {
            segment.offset = start + sizeof kExifPrefix;
            segment.length = end - segment.offset;
            return true;
        }
        // May land past the end of the data; the loop condition then ends the walk.
        pos += length;
    }
    return false;
}

}  // namespace vl_exif
