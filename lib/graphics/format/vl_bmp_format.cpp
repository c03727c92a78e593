/*
 * Reads and writes BMP files that are held whole in memory. The loader has parse24 check the
 * header and fill a Bmp24Layout, and only then makes a bitmap from the pixel area. The saver works
 * out the file's size, fills one zeroed block and passes it to the writer. Both sides use
 * rowLength and the offsets in vl_bmp, so they agree on where fields and rows lie.
 */
#include "graphics/format/vl_bmp_format.h"

#include <cstdlib>
#include <cstring>

#include "framework/buffer/vl_buf.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/format/vl_data_protocol.h"
#include "graphics/format/vl_image.h"

namespace {

using namespace vl_bmp;

uint32_t readU32(const uint8_t* p) {
    // Built byte by byte, so neither the machine's byte order nor the alignment of p matters.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void writeU32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void writeU16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Rows of `width` pixels of `bitsPerPixel` padded to a multiple of 4 bytes.
int64_t rowLength(int64_t width, int32_t bitsPerPixel) {
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 pixels of 24 bits are
    // 15 bytes, 18 after the addition, 16 after the mask. bitsPerPixel must be a multiple of 8.
    return (width * (bitsPerPixel / 8) + 3) & ~int64_t{3};
}

// What the loader takes from a file it accepts.
struct Bmp24Layout {
    uint32_t fileSize;
    uint32_t pixelOffset;
    int32_t width;
    int32_t height;
    int32_t stride;
};

// Checks every number the rows depend on against the bytes at hand; false for any file the
// loader does not read.
bool parse24(const uint8_t* data, size_t size, Bmp24Layout& layout) {
    // The size test comes first because every field read below lies within these 54 bytes.
    if (size < kHeaderSize || data[0] != 'B' || data[1] != 'M' ||
        readU32(data + kInfoSizeAt) < kInfoHeaderSize) {
        return false;
    }
    layout.fileSize = readU32(data + kFileSizeAt);
    layout.pixelOffset = readU32(data + kPixelOffsetAt);
    // Stored values from 2^31 up become negative here and fail the test below; a top-down height
    // of -10 is refused that way.
    layout.width = static_cast<int32_t>(readU32(data + kWidthAt));
    layout.height = static_cast<int32_t>(readU32(data + kHeightAt));
    if (layout.width <= 0 || layout.height <= 0 || readU16(data + kBitCountAt) != 24 ||
        readU32(data + kCompressionAt) != 0) {
        return false;
    }
    const int64_t stride = rowLength(layout.width, 24);
    // Both factors are bounded by what the file holds before they are multiplied.
    if (stride > int64_t{INT32_MAX} || int64_t{layout.pixelOffset} > static_cast<int64_t>(size)) {
        return false;
    }
    const int64_t available = static_cast<int64_t>(size) - layout.pixelOffset;
    // Dividing avoids a product of two numbers from the file; stride is at least 4 here, as width
    // is at least 1. For 100 bytes with the rows at 54, available is 46, so a stride of 16 allows
    // 46 / 16 = 2 rows and a height of 3 is refused.
    if (stride > available || layout.height > available / stride) {
        return false;
    }
    layout.stride = static_cast<int32_t>(stride);
    return true;
}

}  // namespace

std::unique_ptr<VlDataFormatLoader> VlBMPFormatHandler::newLoader() const {
    return std::make_unique<VlBMPLoader>();
}

std::unique_ptr<VlDataFormatSaver> VlBMPFormatHandler::newSaver() const {
    return std::make_unique<VlBMPSaver>();
}

int32_t VlBMPLoader::run(VlDataProtocolReader& reader, VlImage& image, VlBitmap* bitmap,
                         const VlImageRegion*) {
    if (!reader.open()) {
        return kFormatIoFailed;
    }
    VlBufChunk data;
    const bool whole = reader.readAll(data);
    // Closed before whole is tested, so a failed read closes the reader too.
    reader.close();
    if (!whole) {
        return kFormatIoFailed;
    }
    Bmp24Layout layout;
    if (!parse24(data.begin(), data.used(), layout)) {
        return kFormatUnsupported;
    }
    image.m_dataSize = static_cast<int32_t>(layout.fileSize);
    image.m_rect = VlRect(0, 0, layout.width - 1, layout.height - 1);
    if (bitmap != nullptr) {
        // parse24 has established that stride x height bytes follow pixelOffset, so the source
        // range ends inside data.
        bitmap->allocateFrom(layout.stride, kBitmapFormat24, data.begin() + layout.pixelOffset,
                             layout.width, layout.height);
    }
    return kFormatOk;
}

int32_t VlBMPSaver::run(VlDataProtocolWriter& writer, VlImage&, const VlBitmap& bitmap) {
    const int32_t bitsPerPixel = bitmap.bitsPerPixel();
    if (bitmap.bits() == nullptr ||
        (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)) {
        return kFormatUnsupported;
    }
    const int32_t width = bitmap.width();
    const int32_t height = bitmap.height();
    const int64_t row = rowLength(width, bitsPerPixel);
    const uint32_t paletteSize = bitsPerPixel == 8 ? kPaletteSize : 0;
    const int64_t pixelOffset = kHeaderSize + paletteSize;
    // For an 8-bit bitmap of 5 x 2 the row is 8, the offset 54 + 1024 = 1078 and the file 1094
    // bytes. The sum is kept in 64 bits because the header's size field holds only 32.
    const int64_t fileSize = pixelOffset + row * height;
    if (fileSize > int64_t{UINT32_MAX}) {
        return kFormatUnsupported;
    }
    // Zeroed memory is relied on: the compression field, the fourth byte of each palette entry and
    // the padding of repacked rows are not written below.
    auto* file = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(fileSize), 1));
    if (file == nullptr) {
        return kFormatNoMemory;
    }
    VlBufChunk chunk;
    chunk.assign(file, static_cast<size_t>(fileSize), static_cast<size_t>(fileSize), true);

    file[0] = 'B';
    file[1] = 'M';
    writeU32(file + kFileSizeAt, static_cast<uint32_t>(fileSize));
    writeU32(file + kPixelOffsetAt, static_cast<uint32_t>(pixelOffset));
    writeU32(file + kInfoSizeAt, kInfoHeaderSize);
    writeU32(file + kWidthAt, static_cast<uint32_t>(width));
    writeU32(file + kHeightAt, static_cast<uint32_t>(height));
    writeU16(file + kPlanesAt, 1);
    writeU16(file + kBitCountAt, static_cast<uint16_t>(bitsPerPixel));
    writeU32(file + kColoursUsedAt, bitsPerPixel == 8 ? kPaletteEntries : 0);
    writeU32(file + kColoursImportantAt, kPaletteEntries);
    // Runs 256 times for 8-bit pixels and not at all for other depths, where paletteSize is 0.
    // Entry i is the grey level i.
    for (uint32_t i = 0; i < paletteSize / 4; ++i) {
        uint8_t* entry = file + kHeaderSize + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    }

    uint8_t* rows = file + pixelOffset;
    if (row == bitmap.stride()) {
        // Copies the padding bytes as they are stored. byteSize must equal row x height, the room
        // left after pixelOffset.
        std::memcpy(rows, bitmap.bits(), static_cast<size_t>(bitmap.byteSize()));
    } else {
        // A stride other than the file's row length would shift every row for other readers.
        const size_t pixels = static_cast<size_t>(width) * bitmap.bytesPerPixel();
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(rows + row * y, bitmap.bits() + int64_t{bitmap.stride()} * y, pixels);
        }
    }

    if (!writer.open()) {
        return kFormatIoFailed;
    }
    const bool written = writer.write(chunk);
    // Kept as a separate step: inside the && below, a failed write would skip the close.
    const bool placed = writer.close();
    return written && placed ? kFormatOk : kFormatIoFailed;
}
