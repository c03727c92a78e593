/*
 * Creates bitmaps from plain sizes, raw bits, DIBs and PNG data, and copies their pixels out
 * again. The creating functions get a Bitmap from newBitmap, fill it and pass its ownership to the
 * object table through addBitmap, which yields the handle; the others look the handle up with
 * findBitmap and report failure when it is unknown. Pixels take four bytes each, top row first, in
 * 24-bit bitmaps as well as 32-bit ones. DIBs and PNGs without alpha are brought to that form with
 * a fourth byte of 0.
 */
#include "platform/ui/gdi/bitmap.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/png_codec.h"

namespace ui {

using namespace gdi;

namespace {

// A null bitmap gives a null handle, so callers can pass on the result of newBitmap without
// testing it.
HBITMAP addBitmap(std::unique_ptr<Bitmap> bitmap) {
    return bitmap ? static_cast<HBITMAP>(ObjectTable::instance().add(std::move(bitmap))) : nullptr;
}

// Copies one DIB row of `bitCount` bits into a row of 4-byte pixels, a word a pixel; `palette`
// holds the 256 words an 8-bit row's indices stand for.
void convertDibRow(const std::uint8_t* src, int width, int bitCount, const std::uint32_t* palette,
                   std::uint8_t* dst) {
    switch (bitCount) {
        case 8:
            for (int x = 0; x < width; ++x) {
                // A byte cannot index past the 256 words, so no range check is needed here.
                std::memcpy(dst + 4 * x, &palette[src[x]], 4);
            }
            break;
        case 24:
            // The fourth byte of a 24-bit pixel is unused and kept 0. The word holds the bytes
            // in memory order on this little-endian platform.
            static_assert(std::endian::native == std::endian::little);
            for (int x = 0; x < width; ++x, src += 3) {
                // Source bytes 0x10, 0x20, 0x30 make the word 0x00302010, which lies in memory as
                // 10 20 30 00.
                const std::uint32_t word = std::uint32_t{src[0]} | std::uint32_t{src[1]} << 8 |
                                           std::uint32_t{src[2]} << 16;
                std::memcpy(dst + 4 * x, &word, 4);
            }
            break;
        default:
            // 32-bit rows already have the stored layout; their fourth byte is kept as it comes.
            std::memcpy(dst, src, static_cast<std::size_t>(width) * 4);
            break;
    }
}

// The words of an 8-bit DIB's colour table as 4-byte pixels (blue, green, red, 0); indices at
// or past the table's end are black.
std::array<std::uint32_t, 256> paletteWords(const RGBQUAD* palette, std::uint32_t paletteSize) {
    std::array<std::uint32_t, 256> words{};
    // Both limits matter: a table of 16 colours must not be read beyond its end, and the words
    // from 16 on keep their initial 0.
    for (std::uint32_t i = 0; i < paletteSize && i < words.size(); ++i) {
        const RGBQUAD& c = palette[i];
        const std::uint8_t bytes[4] = {c.rgbBlue, c.rgbGreen, c.rgbRed, 0};
        std::memcpy(&words[i], bytes, 4);
    }
    return words;
}

}  // namespace

// The reference DC has no influence: the bitmap is always 32-bit.
HBITMAP CreateCompatibleBitmap(HDC /*reference*/, int width, int height) {
    return addBitmap(newBitmap(width, height, 32));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (planes != 1 || (bitsPerPixel != 24 && bitsPerPixel != 32)) {
        return nullptr;
    }
    std::unique_ptr<Bitmap> bitmap = newBitmap(width, height, static_cast<int>(bitsPerPixel));
    if (bitmap && bits != nullptr) {
        // The amount copied is the size of the stored pixels, so `bits` must hold four bytes a
        // pixel without row padding, even for 24 bits: a 2 by 2 bitmap reads 16 bytes.
        std::memcpy(bitmap->pixels.data(), bits, bitmap->pixels.size());
    }
    return addBitmap(std::move(bitmap));
}

// The rows are copied into the new bitmap, so `bits` is not needed after the call. An 8-bit or
// 24-bit DIB becomes a 24-bit bitmap, its palette being resolved here once and not kept.
HBITMAP CreateDIBSection(HDC /*reference*/, const BITMAPINFO* info, UINT usage, const void* bits) {
    if (info == nullptr || usage != DIB_RGB_COLORS) {
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bitCount = h.biBitCount;
    // INT32_MIN is refused because it has no positive counterpart, and negating it for the height
    // below would overflow.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB ||
        (bitCount != 8 && bitCount != 24 && bitCount != 32) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN) {
        return nullptr;
    }
    // A count of 0 stands for the full table of 256. The limit is tested for 8-bit DIBs only, as
    // the other depths never read the table.
    const std::uint32_t paletteSize = h.biClrUsed == 0 ? 256 : h.biClrUsed;
    if (bitCount == 8 && paletteSize > 256) {
        return nullptr;
    }
    const int width = h.biWidth;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    std::unique_ptr<Bitmap> bitmap = newBitmap(width, height, bitCount == 32 ? 32 : 24);
    if (!bitmap) {
        return nullptr;
    }
    bitmap->dibSection = true;
    std::array<std::uint32_t, 256> palette{};
    if (bitCount == 8) {
        // The colour table begins biSize bytes into the header, which also holds for headers
        // longer than BITMAPINFOHEADER.
        palette = paletteWords(reinterpret_cast<const RGBQUAD*>(
                                   reinterpret_cast<const std::uint8_t*>(info) + h.biSize),
                               paletteSize);
    }
    // DIB rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 9 bytes, and (72 +
    // 31) / 32 * 4 gives 12.
    const std::size_t stride = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
    const auto* rows = static_cast<const std::uint8_t*>(bits);
    // Without rows the new bitmap's zero bytes are the black the header asks for, the fourth
    // byte of a 24-bit bitmap included.
    for (int y = 0; y < height && rows != nullptr; ++y) {
        // A positive height means the bottom row is stored first: with 4 rows, y = 0 reads stored
        // row 3. A negative height reads them in order.
        const int stored = h.biHeight > 0 ? height - 1 - y : y;
        convertDibRow(rows + stored * stride, width, bitCount, palette.data(), bitmap->row(y));
    }
    return addBitmap(std::move(bitmap));
}

// Copies the stored bytes without conversion, four a pixel, and answers how many were copied: the
// smaller of `count` and the bitmap's size.
LONG GetBitmapBits(HBITMAP bitmap, LONG count, void* bits) {
    Bitmap* b = findBitmap(bitmap);
    if (b == nullptr || bits == nullptr || count <= 0) {
        return 0;
    }
    const std::size_t n = std::min(b->pixels.size(), static_cast<std::size_t>(count));
    std::memcpy(bits, b->pixels.data(), n);
    return static_cast<LONG>(n);
}

LONG SetBitmapBits(HBITMAP bitmap, DWORD count, const void* bits) {
    Bitmap* b = findBitmap(bitmap);
    if (b == nullptr || bits == nullptr) {
        return 0;
    }
    // A shorter buffer changes only the first pixels and leaves the rest; bytes beyond the
    // bitmap's size are ignored.
    const std::size_t n = std::min(b->pixels.size(), static_cast<std::size_t>(count));
    std::memcpy(b->pixels.data(), bits, n);
    return static_cast<LONG>(n);
}

// The dimension is a note kept with the bitmap; setting it changes neither the pixels nor the
// width and height.
BOOL SetBitmapDimensionEx(HBITMAP bitmap, int width, int height, SIZE* previous) {
    Bitmap* b = findBitmap(bitmap);
    if (b == nullptr) {
        return FALSE;
    }
    if (previous != nullptr) {
        *previous = b->dimension;
    }
    b->dimension = SIZE{width, height};
    return TRUE;
}

BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* dimension) {
    Bitmap* b = findBitmap(bitmap);
    if (b == nullptr || dimension == nullptr) {
        return FALSE;
    }
    *dimension = b->dimension;
    return TRUE;
}

namespace gdi {

HBITMAP LoadPngBitmap(const std::uint8_t* data, std::size_t size) {
    PngImage image;
    if (!DecodePng(data, size, image)) {
        return nullptr;
    }
    std::unique_ptr<Bitmap> bitmap = newBitmap(image.width, image.height, image.hasAlpha ? 32 : 24);
    if (!bitmap) {
        return nullptr;
    }
    // The decoded buffer replaces the one newBitmap allocated, so it must have the same layout of
    // four bytes a pixel.
    bitmap->pixels = std::move(image.pixels);
    if (!image.hasAlpha) {
        // Index 3 and every fourth byte after it are the alpha bytes, cleared to keep the rule for
        // 24-bit bitmaps.
        for (std::size_t i = 3; i < bitmap->pixels.size(); i += 4) {
            bitmap->pixels[i] = 0;
        }
    }
    return addBitmap(std::move(bitmap));
}

HBITMAP LoadPngBitmapFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    return ReadFileBytes(path, bytes) ? LoadPngBitmap(bytes.data(), bytes.size()) : nullptr;
}

// Writes a temporary file beside the target and renames it over the target, so a failed write
// leaves an existing file at `path` untouched. The process id in the name keeps two processes
// saving to the same path apart.
bool SaveBitmapPng(HBITMAP bitmap, const std::string& path, bool withAlpha) {
    const Bitmap* b = findBitmap(bitmap);
    if (b == nullptr) {
        return false;
    }
    const std::vector<std::uint8_t> png =
        EncodePng(b->pixels.data(), b->width, b->height, b->width * 4, withAlpha);
    if (png.empty()) {
        return false;
    }
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
        // This also catches a file that could not be opened, since the stream's failure state
        // persists through write and flush. The enclosing block closes the file before the rename.
        if (!out.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Hands out a pointer to the bitmap's own bytes, which must not be used once the bitmap is
// deleted. An unknown handle gives a default-constructed result.
BitmapPixels GetBitmapPixels(HBITMAP bitmap) {
    const Bitmap* b = findBitmap(bitmap);
    if (b == nullptr) {
        return BitmapPixels{};
    }
    return BitmapPixels{b->pixels.data(), b->width, b->height, b->bitsPixel};
}

}  // namespace gdi

}  // namespace ui
