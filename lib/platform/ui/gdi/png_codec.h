// PNG decoding and encoding (libpng). Decoding keeps the stored values exactly: no gamma or
// colour-space conversion, and straight (not premultiplied) alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ui::gdi {

struct PngImage {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;  // the file has an alpha channel or a transparency chunk
    // 4 bytes a pixel, rows top-down without padding: B, G, R, then alpha (255 when the file
    // has none).
    std::vector<std::uint8_t> pixels;
};

// Decodes any PNG (grey, palette, RGB, with or without alpha, 1 to 16 bits, interlaced). False
// for a malformed file or one larger than 32767 pixels a side or 2^27 pixels in all.
bool DecodePng(const std::uint8_t* data, std::size_t size, PngImage& image);

// 8-bit RGB (or RGBA when `withAlpha`) PNG bytes of 4-byte B, G, R, X/A pixels.
std::vector<std::uint8_t> EncodePng(const std::uint8_t* pixels, int width, int height, int stride,
                                    bool withAlpha);

// Reads a whole file; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace ui::gdi
