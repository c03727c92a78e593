/*
 * Steps from marker to marker through the header, using each segment's length to skip its content,
 * until a frame header supplies the picture's size, precision and component count. Each read
 * follows a check against the remaining bytes, so cut-off data ends in false. `frame` is written
 * only on success.
 */
#include "platform/imaging/jpeg/jpeg_frame.h"

namespace vl_jpeg {

namespace {

uint32_t readBe16(const uint8_t* p) {
    return uint32_t{p[0]} << 8 | p[1];
}

bool isFrameMarker(uint8_t marker) {
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

bool isJpegStream(const uint8_t* data, size_t size) {
    return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

bool readJpegFrame(const uint8_t* data, size_t size, JpegFrame& frame) {
    if (!isJpegStream(data, size)) {
        return false;
    }
    size_t pos = 2;
    while (pos < size) {
        if (data[pos] != 0xFF) {
            return false;
        }
        // A marker may be preceded by several FF fill bytes.
        while (pos < size && data[pos] == 0xFF) {
            ++pos;
        }
        if (pos >= size) {
            return false;
        }
        const uint8_t marker = data[pos++];
        if (marker == 0xD9 || marker == 0xDA) {
            return false;
        }
        // These markers stand alone, with no length field to read.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;
        }
        if (size - pos < 2) {
            return false;
        }
        const size_t length = readBe16(data + pos);
        if (length < 2) {
            return false;
        }
        if (isFrameMarker(marker)) {
            // The length counts its own two bytes: 2 + 1 precision + 2 height + 2 width + 1
            // components = 8.
            if (length < 8 || size - pos < 8) {
                return false;
            }
            const uint8_t* p = data + pos + 2;
            frame.precision = p[0];
            frame.height = static_cast<int32_t>(readBe16(p + 1));
            frame.width = static_cast<int32_t>(readBe16(p + 3));
            frame.components = p[5];
            // C2, C6, CA and CE share the low bits 10.
            frame.progressive = (marker & 0x03) == 0x02;
            return true;
        }
        pos += length;
    }
    return false;
}

}  // namespace vl_jpeg
