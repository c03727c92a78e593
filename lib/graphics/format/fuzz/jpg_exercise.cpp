/*
 * Drives the JPEG loader and the EXIF reader and writer over bytes in memory and aborts when a
 * rule breaks. Each loader run goes through runLoad with its own reader, image and bitmap, so
 * nothing carries over to the next run. The frame sizes are probed first, and the answers decide
 * whether a run gets a bitmap to fill. The EXIF path is a round trip: read, import, build, write,
 * then read and import again and compare.
 */
#include "graphics/format/fuzz/jpg_exercise.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/buffer/vl_buf.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/format/vl_data_protocol.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_jpg_exif.h"
#include "graphics/format/vl_jpg_format.h"
#include "photo/exif/vl_exif_data.h"
#include "platform/imaging/exif/exif_segment.h"
#include "platform/imaging/exif/exif_tiff_reader.h"
#include "platform/imaging/exif/exif_tiff_writer.h"
#include "platform/imaging/jpeg/jpeg_decoder.h"

namespace {

constexpr int64_t kMaxFuzzPixels = 4'000'000;

// The bytes as the "file" protocol would give them.
class MemoryReader : public VlDataProtocolReader {
  public:
    // Borrows the bytes without copying them, so they must outlive the reader.
    MemoryReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool open() override {
        m_position = 0;
        return true;
    }
    void close() override {}
    int32_t read(VlBufChunk& chunk, int32_t n) override {
        // The subtraction cannot wrap, because m_position never passes m_size. With 10 bytes and n
        // = 8, successive reads give 8, 2 and 0.
        const size_t count = std::min(static_cast<size_t>(n), m_size - m_position);
        if (count == 0) {
            return 0;
        }
        chunk.copyFrom(m_data + m_position, count);
        m_position += count;
        return static_cast<int32_t>(count);
    }
    bool readAll(VlBufChunk& chunk) override {
        chunk.copyFrom(m_data, m_size);
        m_position = m_size;
        return true;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// Unlike assert, this still acts in builds with NDEBUG.
void check(bool rule) {
    if (!rule) {
        std::abort();
    }
}

// False when the stream at `data` declares more pixels than the search should decode (as the
// codec reads its header).
bool smallEnough(const uint8_t* data, size_t size) {
    vl_jpeg::JpegDecoder decoder;
    // A stream the decoder cannot open counts as small, so the loader still gets to reject it. The
    // product is taken in 64 bits: 65535 x 65535 would overflow a 32-bit int.
    return !decoder.open(data, size) ||
           int64_t{decoder.width()} * decoder.height() <= kMaxFuzzPixels;
}

// The decoded picture encoded again with the image's EXIF data must decode to the same size.
void reencode(VlImage& image, const VlBitmap& bitmap) {
    VlBufChunk encoded;
    compressDibToJpegWithPictools(image, bitmap, encoded);
    VlImage again;
    again.m_extractExif = true;
    again.m_hasSignature = image.m_editSignature.has_value();
    VlBitmap decoded;
    check(decompressJpegToDibWithPictools(&decoded, encoded, again, nullptr) == kFormatOk);
    check(decoded.width() == bitmap.width() && decoded.height() == bitmap.height());
}

// The same for the EXIF thumbnail, which an EXIF-only load decodes.
bool thumbnailSmallEnough(const uint8_t* data, size_t size) {
    vl_exif::ExifSegment segment;
    vl_exif::ExifTiffContents contents;
    // The order matters: contents is only looked at once readExifTiff has accepted the segment.
    // Without a thumbnail there is nothing large to decode, hence true.
    if (!vl_exif::findExifSegment(data, size, segment) ||
        !vl_exif::readExifTiff(data + segment.offset, segment.length, contents) ||
        contents.thumbnailLength == 0) {
        return true;
    }
    // The thumbnail's offset counts from the start of the TIFF data: a segment at 30 and a
    // thumbnail at 200 put the stream at byte 230.
    return smallEnough(data + segment.offset + contents.thumbnailOffset, contents.thumbnailLength);
}

struct Load {
    bool extractExif;
    bool exifOnly;
    bool signature;
    bool hint;
};

bool runLoad(const uint8_t* data, size_t size, const Load& how, bool decodePixels) {
    VlImage image;
    image.m_extractExif = how.extractExif;
    image.m_exifOnly = how.exifOnly;
    image.m_hasSignature = how.signature;
    VlImageRegion hint;
    hint.width = 7;
    hint.height = 5;
    VlBitmap bitmap;
    MemoryReader reader(data, size);
    VlJPGLoader loader;
    // Stays -1 when run throws, so a refusal falls into the "not accepted" return below.
    int32_t status = -1;
    try {
        status =
            loader.run(reader, image, decodePixels ? &bitmap : nullptr, how.hint ? &hint : nullptr);
    } catch (const VlGraphicsException& e) {
        check(e.getCode() == kGraphicsRefused || e.getCode() == kGraphicsNoMemory);
        check(bitmap.bits() == nullptr);
    }
    // Placed after the catch so that it covers the throwing path as well as the returning one.
    check(image.m_extractExif == how.extractExif && image.m_exifOnly == how.exifOnly &&
          image.m_hasSignature == how.signature);
    if (status != kFormatOk) {
        return false;
    }
    // In an EXIF-only run the pixels are the thumbnail's, so they are not held against the main
    // picture's rectangle.
    if (decodePixels && !how.exifOnly) {
        check(bitmap.bits() != nullptr);
        check(bitmap.width() <= image.m_rect.width() && bitmap.height() <= image.m_rect.height());
        if (how.extractExif && image.m_exif != nullptr) {
            reencode(image, bitmap);
        }
    }
    return true;
}

}  // namespace

bool exerciseJpegLoader(const uint8_t* data, size_t size) {
    // With a signature block, the stream starts after it (when its length is sensible).
    bool signedSmall = true;
    if (size >= 8) {
        // The length is little-endian and counts from the first byte of data: 10 01 00 00 in hex
        // is 272, so the stream starts at byte 272. The top byte is widened before the shift, as
        // 24 bits up it could reach an int's sign bit. A length equal to size leaves an empty
        // stream.
        const size_t length = data[0] | data[1] << 8 | data[2] << 16 | size_t{data[3]} << 24;
        signedSmall = length > size || smallEnough(data + length, size - length);
    }
    const bool small = smallEnough(data, size);
    bool accepted = false;
    // The |= evaluates its right side whatever accepted already holds, so all six runs take place;
    // with || the first success would skip the rest.
    accepted |= runLoad(data, size, {false, false, false, true}, small);
    accepted |= runLoad(data, size, {true, false, false, false}, small);
    accepted |= runLoad(data, size, {true, false, false, false}, false);
    accepted |= runLoad(data, size, {false, true, false, false},
                        thumbnailSmallEnough(data, std::min<size_t>(size, kExifHeadSize)));
    accepted |= runLoad(data, size, {false, true, false, false}, false);
    accepted |= runLoad(data, size, {true, false, true, false}, signedSmall);
    return accepted;
}

bool exerciseExifTiff(const uint8_t* data, size_t size) {
    vl_exif::ExifTiffContents contents;
    if (!vl_exif::readExifTiff(data, size, contents)) {
        return false;
    }
    VlExifValues values;
    std::u16string caption;
    check(importExifFields(contents.packets.data(), contents.packets.size(), values, caption) == 0);

    std::vector<uint8_t> packets;
    buildExifPackets(packets, values, caption, values.m_orient);
    const std::vector<uint8_t> app1 = vl_exif::writeExifApp1(packets.data(), packets.size());
    vl_exif::ExifTiffContents written;
    // The TIFF data follow a 6-byte prefix. The size is tested first, since app1.size() - 6 would
    // wrap to a huge value for a shorter block.
    check(app1.size() >= 6 && vl_exif::readExifTiff(app1.data() + 6, app1.size() - 6, written));
    VlExifValues back;
    std::u16string backCaption;
    check(importExifFields(written.packets.data(), written.packets.size(), back, backCaption) == 0);
    // Cleared only after the packets were built; a nonzero sub-second read from the input would
    // otherwise fail the comparison.
    values.m_subSec = 0;
    check(back == values && backCaption == caption);
    return true;
}
