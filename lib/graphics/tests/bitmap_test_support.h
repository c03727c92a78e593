// Helpers of the graphics tests: bitmaps as Netpbm files for the outside oracles (ImageMagick,
// Pillow, numpy), random bitmaps, and running oracles on files in a scratch folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class VlBitmap;

namespace vl_gfx_test {

// The bitmap as a Netpbm file, top row of the picture first (the last buffer row): P5 for 8-bit
// pixels, P6 for 24-bit ones (red, green, blue taken from bytes 2, 1, 0 whatever the format),
// P7 with TUPLTYPE RGB_ALPHA for 32-bit ones (the fourth byte as alpha).
std::string toNetpbm(const VlBitmap& bitmap);

// Reads a P5, P6 or P7 file of maxval 255 into `bitmap`, allocated with `format` (P5 needs format
// 5, P6 a 24-bit and P7 a 32-bit format); the top row lands in the last buffer row. Throws
// std::runtime_error for anything else.
void fromNetpbm(const std::string& data, int32_t format, VlBitmap& bitmap);

void writeNetpbm(const std::string& path, const VlBitmap& bitmap);
void readNetpbm(const std::string& path, int32_t format, VlBitmap& bitmap);

// A width x height bitmap of `format` whose every byte, row padding included, comes from a
// random generator seeded with `seed`. `stride` as in VlBitmap::allocate.
std::unique_ptr<VlBitmap> randomBitmap(int32_t format, int32_t width, int32_t height, uint32_t seed,
                                       int32_t stride = -1);

// A width x height bitmap of `format` that looks like a photograph to the tonal operations:
// smooth light and shade over most of the value range, slowly changing tints and a little
// noise, the same for the same seed. A grey bitmap holds the luma of the colours; a 32-bit one
// random fourth bytes.
std::unique_ptr<VlBitmap> naturalBitmap(int32_t format, int32_t width, int32_t height,
                                        uint32_t seed);

// The pixel bytes of every buffer row in buffer order, without the row padding.
std::string packedRows(const VlBitmap& bitmap);

// Runs a command through the shell; returns its exit status (-1 when it could not run).
int run(const std::string& command);

// The file name `stem` with the Netpbm extension of the bitmap's depth: .pgm, .ppm or .pam.
std::string netpbmName(const std::string& stem, const VlBitmap& bitmap);

// Runs ImageMagick's convert with `operation` (command-line options) on the bitmap, written as
// `folder`/in.<ext>, and reads its result into `output` in the input's format. Throws
// std::runtime_error when convert fails.
void imageMagick(const std::string& folder, const VlBitmap& input, const std::string& operation,
                 VlBitmap& output);

}  // namespace vl_gfx_test
