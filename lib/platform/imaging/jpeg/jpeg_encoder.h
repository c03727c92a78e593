// Encoding a bitmap as a JPEG stream with libjpeg-turbo.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl_jpeg {

// The size of the library's message texts (JMSG_LENGTH_MAX), for callers without jpeglib.h.
inline constexpr size_t kJpegErrorTextSize = 200;

enum class JpegInput {
    kBgr,   // 3 bytes a pixel: blue, green, red
    kBgrx,  // 4 bytes a pixel: blue, green, red, a byte that is not encoded
    kGrey,  // 1 byte a pixel, encoded as a one-component JPEG
};

struct JpegEncodeRequest {
    const uint8_t* bits = nullptr;  // row (height - 1 - k) holds picture row k
    ptrdiff_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    JpegInput input = JpegInput::kBgr;
    int quality = 85;               // 1-100, as jpeg_set_quality with baseline tables
    const uint8_t* app1 = nullptr;  // the data of an APP1 segment written right after SOI
    size_t app1Length = 0;          // at most 65,533 bytes
    size_t reserveFront = 0;        // bytes left free before the stream
    size_t initialCapacity = 4096;  // the output buffer's first size
};

// The output: a malloc block the caller frees; `length` bytes used, the stream starting at
// `reserveFront`.
struct JpegEncodeResult {
    uint8_t* buffer = nullptr;
    size_t length = 0;
};

// Encodes with default DCT, 4:2:0 for colour, no JFIF marker. False when the library refuses
// (its text in `error`, kJpegErrorTextSize bytes); nothing is then left to free. No C++
// exception passes through the library's frames.
bool encodeJpeg(const JpegEncodeRequest& request, JpegEncodeResult& result, char* error);

}  // namespace vl_jpeg
