// VlBitmap: the one pixel buffer of the system.
//
// Every decoder fills one and every encoder, filter, photo operation, cache and view consumes
// one. Rows are stored as in a device-independent bitmap: row 0 of the buffer is the bottom row
// of the picture, and the colour bytes of every pixel are blue, green, red (and a fourth byte for
// 32-bit pixels) in every format. The formats differ only in how getPixel and setPixel present
// those bytes. Everything that takes bitmaps states who owns them; a bitmap is never copied
// implicitly (copyTo makes copies).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

// Pixel formats (m_format).
enum VlBitmapFormat : int32_t {
    kBitmapFormat24 = 0,         // 24-bit, presented in the order stored (BMP reader)
    kBitmapFormat24Swapped = 1,  // 24-bit, first and third byte exchanged (JPEG readers)
    kBitmapFormat32 = 2,         // 32-bit, presented in the order stored
    kBitmapFormat32Swapped = 3,  // 32-bit, first and third byte exchanged (JPEG reader)
    kBitmapFormat565 = 4,        // 16-bit 5-6-5: never allocated
    kBitmapFormatGrey = 5,       // 8-bit grey
    kBitmapFormatNone = 6,       // no pixels
};

// The canonical pixel of getPixel and setPixel: c0, c1, c2 and c3, c3 being alpha (255 for a
// 24-bit pixel).
using VlPixel = std::array<uint8_t, 4>;

class VlBitmap {
  public:
    // Every number 0, format 6 and no buffer.
    VlBitmap() = default;
    // Frees the buffer.
    virtual ~VlBitmap() = default;

    VlBitmap(const VlBitmap&) = delete;
    VlBitmap& operator=(const VlBitmap&) = delete;

    // Sets the bits per pixel of `format`: 0 and 1 give 24, 2 and 3 give 32, 5 gives 8. Format
    // 4 throws VlGraphicsException "Bad format: 565" and every other value "Unknown format: <n>",
    // both code 4, leaving the bitmap as it was. The format itself is not stored.
    void setFormat(int32_t format);

    // Gives the bitmap a new buffer for width x height pixels of `format`: the rectangle becomes
    // (0, 0, width - 1, height - 1), the stride is `stride` or, for -1, width x bytes per pixel,
    // raised to a multiple of 4, and the byte size stride x height. Pixel bytes are left
    // uninitialised; the bytes after each row's pixels are zeroed so that a buffer written out
    // as stored is deterministic. The old buffer is freed, unless it has the new byte size: it
    // is then kept (a bitmap that receives picture after picture of one size keeps one buffer).
    // Throws code 4 (as setFormat) for an unsupported format, leaving the bitmap as it was.
    // Throws "Could not allocate bits", code 1, when the sizes are negative, the stride is
    // shorter than a row, the byte size exceeds INT32_MAX (nothing is asked of the heap then)
    // or the heap has no such block; the bitmap is then left without a buffer, with the asked
    // rectangle and format and a stride and byte size of 0.
    void allocate(int32_t stride, int32_t format, int32_t width, int32_t height);

    // Takes ownership of `bits`, a buffer of width x height pixels of `format` with rows
    // `stride` bytes apart, the stride kept as given (not raised). The old buffer is freed.
    // Throws as setFormat for an unsupported format and "Could not allocate bits", code 1, when
    // the sizes cannot describe a buffer (as allocate); in both cases `bits` is freed and the
    // bitmap is left as it was.
    void adoptBits(std::unique_ptr<uint8_t[]> bits, int32_t width, int32_t height, int32_t format,
                   int32_t stride);

    // allocate, then fill the buffer from `data`. With stride -1 or a multiple of 4, `data`
    // holds m_byteSize bytes in the allocated layout; with another stride, `data` holds height
    // rows of that stride, each copied to its raised row.
    void allocateFrom(int32_t stride, int32_t format, const uint8_t* data, int32_t width,
                      int32_t height);

    // When this bitmap has a buffer, allocates `destination` with this stride, format, width
    // and height and copies the pixels; without a buffer the destination is left unchanged.
    // Returns the destination. Throws as allocate.
    VlBitmap& copyTo(VlBitmap& destination) const;

    // Hands the buffer to the caller and leaves the bitmap without one (its numbers unchanged).
    std::unique_ptr<uint8_t[]> detachBits();

    // Width divided by height in single precision.
    float aspectRatio() const;

    // Reads the pixel at column x of buffer row y into `pixel` (formats 0-3: all four bytes;
    // format 4: zeros; format 5: c0 only, c1 to c3 left as they were). Writes the pixel back in
    // the format's order (format 4: nothing). Callers keep 0 <= x < width and 0 <= y < height;
    // nothing checks. Any other format throws "Unknown format found in getPixel" (or
    // "...setPixel"), code 4.
    void getPixel(int32_t x, int32_t y, VlPixel& pixel) const;
    void setPixel(const VlPixel& pixel, int32_t x, int32_t y);

    int32_t left() const { return m_left; }
    int32_t top() const { return m_top; }
    int32_t right() const { return m_right; }
    int32_t bottom() const { return m_bottom; }
    int32_t width() const { return m_right - m_left + 1; }
    int32_t height() const { return m_bottom - m_top + 1; }
    int32_t bitsPerPixel() const { return m_bitsPerPixel; }
    int32_t bytesPerPixel() const { return m_bitsPerPixel / 8; }
    int32_t stride() const { return m_stride; }
    int32_t byteSize() const { return m_byteSize; }
    int32_t format() const { return m_format; }

    // The buffer (row y at bits() + y x stride()), or null when the bitmap has none.
    uint8_t* bits() { return m_bits.get(); }
    const uint8_t* bits() const { return m_bits.get(); }

  private:
    uint8_t* pixelAt(int32_t x, int32_t y) const {
        return m_bits.get() + int64_t{y} * m_stride + int64_t{x} * (m_bitsPerPixel / 8);
    }

    // Invariant: with a buffer, m_byteSize = m_stride x height and m_stride >= width x bytes per
    // pixel, so every pixel of the rectangle lies inside the buffer.
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
    int32_t m_bitsPerPixel = 0;
    int32_t m_stride = 0;
    int32_t m_byteSize = 0;
    int32_t m_format = kBitmapFormatNone;
    std::unique_ptr<uint8_t[]> m_bits;
};
