// The BMP format ("bmp"): uncompressed 24-bit files are read; 8-, 24- and 32-bit bitmaps are
// written, 8-bit ones with a grey palette.
#pragma once

#include <cstdint>
#include <memory>

#include "graphics/format/vl_data_format.h"

// The file as written, all integers little-endian: a 14-byte file header and a 40-byte
// information header, the palette for 8-bit pixels, then the rows from the bottom up, each
// padded to a multiple of 4 bytes.
namespace vl_bmp {
constexpr uint32_t kFileSizeAt = 2;           // u32: the whole file's size
constexpr uint32_t kPixelOffsetAt = 10;       // u32: where the rows start
constexpr uint32_t kInfoSizeAt = 14;          // u32: the information header's size, 40
constexpr uint32_t kWidthAt = 18;             // i32
constexpr uint32_t kHeightAt = 22;            // i32, positive: rows from the bottom up
constexpr uint32_t kPlanesAt = 26;            // u16: 1
constexpr uint32_t kBitCountAt = 28;          // u16: 8, 24 or 32
constexpr uint32_t kCompressionAt = 30;       // u32: 0, none
constexpr uint32_t kColoursUsedAt = 46;       // u32: 256 for 8 bits, else 0
constexpr uint32_t kColoursImportantAt = 50;  // u32: 256 for every depth
constexpr uint32_t kHeaderSize = 54;          // both headers; the rows' offset without a palette
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 1024;  // 256 entries of blue, green, red, 0
constexpr uint32_t kPaletteEntries = 256;
}  // namespace vl_bmp

class VlBMPFormatHandler : public VlDataFormatHandler {
  public:
    VlBMPFormatHandler() : VlDataFormatHandler(u"bmp", {u"bmp"}) {}

    bool accepts(const VlDataLocator&, const VlImage&) const override { return true; }
    std::unique_ptr<VlDataFormatLoader> newLoader() const override;
    std::unique_ptr<VlDataFormatSaver> newSaver() const override;
};

// Reads an uncompressed, bottom-up 24-bit file into a bitmap of format 0 whose buffer is the
// file's pixel area (row 0 the bottom row); m_rect becomes (0, 0, width - 1, height - 1) and
// m_dataSize the file size stated in the header. The size hint is ignored.
// kFormatIoFailed when the reader cannot be opened or read whole. kFormatUnsupported for any
// other file: not "BM", shorter than both headers, an information header under 40 bytes, a
// width or height below 1 (top-down files included), a depth other than 24, compression, or
// rows that do not fit in the bytes read. Nothing outside the data is read and nothing larger
// than the file is allocated. A bitmap that cannot be allocated throws VlGraphicsException.
class VlBMPLoader : public VlDataFormatLoader {
  public:
    int32_t run(VlDataProtocolReader& reader, VlImage& image, VlBitmap* bitmap,
                const VlImageRegion* sizeHint) override;
};

// Writes the bitmap as a file of its depth (see vl_bmp above) in one write: the buffer exactly
// as stored when its stride is the file's row length, else each row repacked to that length.
// kFormatUnsupported for a bitmap without pixels or of another depth, kFormatNoMemory when the
// file cannot be built, kFormatIoFailed when the writer cannot open, write or close. The image
// is not used.
class VlBMPSaver : public VlDataFormatSaver {
  public:
    int32_t run(VlDataProtocolWriter& writer, VlImage& image, const VlBitmap& bitmap) override;
};
