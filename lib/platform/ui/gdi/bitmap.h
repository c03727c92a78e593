// Bitmaps: compatible and plain bitmaps, DIB sections made from a header and rows, PNG images,
// bit access and the recorded dimension.
//
// Every bitmap keeps 4 bytes a pixel (B, G, R, X/A), top row first, 4 × width bytes a row
// (gdi_types.h, BITMAP). A 32-bit bitmap's fourth byte is alpha, straight as it came from its
// PNG or DIB; a 24-bit bitmap's fourth byte is unused. Copying blits ignore the fourth byte's
// meaning; per-pixel AlphaBlend reads it as premultiplied alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"

namespace ui {

// A 32-bit bitmap of the size, all bytes 0; null for a size that is not positive or too large
// (over 32767 a side or 2^27 pixels).
HBITMAP CreateCompatibleBitmap(HDC reference, int width, int height);
// 24 or 32 bits a pixel, `planes` 1; `bits` (may be null) holds height rows of 4 × width bytes.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);

// A DIB section from an uncompressed header: 8 bits (through the colour table that follows the
// header; biClrUsed entries, 256 when 0), 24 or 32 bits; rows bottom-up for a positive height
// and top-down for a negative one, each padded to 4 bytes. The rows of `bits` (may be null:
// black) are copied. An 8-bit section becomes a 24-bit bitmap. Null for any other header.
// Unlike the platform's call, the caller hands the rows in rather than writing them later.
HBITMAP CreateDIBSection(HDC reference, const BITMAPINFO* info, UINT usage, const void* bits);

// Copies up to `count` bytes of the rows out or in; answers the bytes copied (0 for a dead
// handle).
LONG GetBitmapBits(HBITMAP bitmap, LONG count, void* bits);
LONG SetBitmapBits(HBITMAP bitmap, DWORD count, const void* bits);

// The dimension recorded with the bitmap (in 0.1 mm on the platform; any unit the caller
// chooses here); a new bitmap has (0, 0).
BOOL SetBitmapDimensionEx(HBITMAP bitmap, int width, int height, SIZE* previous);
BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* dimension);

namespace gdi {

// A bitmap from PNG bytes: 32 bits with straight alpha when the file has alpha, else 24 bits.
// Null for bytes that are no valid PNG.
HBITMAP LoadPngBitmap(const std::uint8_t* data, std::size_t size);
HBITMAP LoadPngBitmapFile(const std::string& path);
// Writes the bitmap as an 8-bit RGB PNG, or RGBA with `withAlpha`; false on any failure (the
// file is then not left half written).
bool SaveBitmapPng(HBITMAP bitmap, const std::string& path, bool withAlpha = false);

// Read access to a bitmap's pixels (4 bytes each, rows of 4 × width bytes); null data for a
// dead handle. Valid until the bitmap is deleted.
struct BitmapPixels {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bitsPixel = 0;
};
BitmapPixels GetBitmapPixels(HBITMAP bitmap);

}  // namespace gdi

}  // namespace ui
