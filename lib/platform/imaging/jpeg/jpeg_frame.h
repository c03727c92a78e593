// The frame header of a JPEG stream, read without the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl_jpeg {

// What the frame header (SOFn) declares.
struct JpegFrame {
    int precision = 0;  // bits per sample
    int32_t width = 0;
    int32_t height = 0;
    int components = 0;
    bool progressive = false;  // SOF2, SOF6, SOF10 or SOF14
};

// True when `data` begins with the start-of-image marker FF D8.
bool isJpegStream(const uint8_t* data, size_t size);

// Walks the markers of the stream up to its first scan and reads the first frame header.
// False when there is none before the first scan or the end of the data, or the markers are
// malformed on the way.
bool readJpegFrame(const uint8_t* data, size_t size, JpegFrame& frame);

}  // namespace vl_jpeg
