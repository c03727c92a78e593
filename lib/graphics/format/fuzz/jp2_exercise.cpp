/*
 * Checks the JPEG 2000 loader on arbitrary bytes, aborting the process when a result breaks one of
 * the rules tested here. exerciseJp2Bytes first reads the header alone, and refused input ends
 * there. Otherwise it decodes with a 32 x 32 request and, for pictures up to a pixel limit, in
 * full; loadPixels holds each result against the header's rectangle.
 */
#include "graphics/format/fuzz/jp2_exercise.h"

#include <algorithm>
#include <cstdlib>

#include "framework/buffer/vl_buf.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/format/vl_data_protocol.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_jp2_format.h"

namespace {

// A reader of bytes in memory, as the "file" protocol reads a whole file.
class MemoryReader : public VlDataProtocolReader {
  public:
    MemoryReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool open() override { return true; }
    void close() override {}
    int32_t read(VlBufChunk&, int32_t) override { return 0; }
    bool readAll(VlBufChunk& chunk) override {
        chunk.copyFrom(m_data, m_size);
        return true;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
};

constexpr int64_t kFullDecodeLimit = int64_t{4} << 20;  // pixels
constexpr int32_t kRequestSide = 32;

// Aborts in every build, unlike assert, which NDEBUG removes; the fuzzer reports the abort as a
// crash.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Loads with a bitmap and checks what came back against the rectangle of the header.
void loadPixels(const uint8_t* data, size_t size, const VlRect& rect, const VlImageRegion* hint) {
    MemoryReader reader(data, size);
    VlImage image;
    VlBitmap bitmap;
    const int32_t status = VlJP2Loader().run(reader, image, &bitmap, hint);
    require(status == kFormatOk || status == kFormatNoMemory || status == kFormatRefused);
    if (status != kFormatOk) {
        require(bitmap.bits() == nullptr);
        return;
    }
    require(image.m_rect == rect);
    // The rectangle's corners are inclusive: right = 31 means 32 pixels.
    const int32_t fullWidth = rect.right + 1;
    const int32_t fullHeight = rect.bottom + 1;
    require(bitmap.bits() != nullptr);
    require(bitmap.format() == kBitmapFormat24Swapped || bitmap.format() == kBitmapFormatGrey);
    require(bitmap.width() >= 1 && bitmap.width() <= fullWidth);
    require(bitmap.height() >= 1 && bitmap.height() <= fullHeight);
    if (hint == nullptr) {
        require(bitmap.width() == fullWidth && bitmap.height() == fullHeight);
    } else {
        // The request is a lower bound, limited by the picture: one 100 wide may come back 32 to
        // 100 wide, one 20 wide only as 20.
        require(bitmap.width() >= std::min(hint->width, fullWidth));
        require(bitmap.height() >= std::min(hint->height, fullHeight));
    }
    require(bitmap.stride() % 4 == 0 &&
            bitmap.stride() >= int64_t{bitmap.width()} * bitmap.bytesPerPixel());
    require(bitmap.byteSize() == int64_t{bitmap.stride()} * bitmap.height());
    // Read every byte, so that a short buffer shows under the address sanitizer.
    const volatile uint8_t* bytes = bitmap.bits();
    // The volatile pointer keeps the compiler from dropping reads whose values go unused.
    for (int32_t i = 0; i < bitmap.byteSize(); ++i) {
        (void)bytes[i];
    }
}

}  // namespace

bool exerciseJp2Bytes(const uint8_t* data, size_t size) {
    MemoryReader reader(data, size);
    VlImage info;
    const int32_t status = VlJP2Loader().run(reader, info, nullptr, nullptr);
    // Running out of memory is not accepted here, as no bitmap is asked for.
    require(status == kFormatOk || status == kFormatRefused);
    if (status != kFormatOk) {
        return false;
    }
    require(info.m_dataSize == static_cast<int32_t>(size));
    const VlRect rect = info.m_rect;
    require(rect.left == 0 && rect.top == 0 && rect.right >= 0 && rect.bottom >= 0);

    const VlImageRegion request{VlRect(), kRequestSide, kRequestSide};
    loadPixels(data, size, rect, &request);
    // Computed in 64 bits: sides of up to 2^31 multiply to at most 2^62. The limit of 4194304
    // pixels still admits 2048 x 2048.
    if ((int64_t{rect.right} + 1) * (int64_t{rect.bottom} + 1) <= kFullDecodeLimit) {
        loadPixels(data, size, rect, nullptr);
    }
    return true;
}
