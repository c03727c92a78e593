#include "graphics/bitmap/vl_bitmap.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "framework/log/vl_log.h"
#include "graphics/bitmap/vl_graphics_exception.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"graphics.bitmap");

// The bits per pixel of a format that can hold pixels; throws code 4 for any other.
int32_t bitsPerPixelOf(int32_t format) {
    switch (format) {
        case kBitmapFormat24:
        case kBitmapFormat24Swapped:
            return 24;
        case kBitmapFormat32:
        case kBitmapFormat32Swapped:
            return 32;
        case kBitmapFormatGrey:
            return 8;
        case kBitmapFormat565:
            VL_THROW(s_log, VlGraphicsException(u"Bad format: 565", kGraphicsRefused));
        default: {
            const std::string value = std::to_string(format);
            VL_THROW(s_log, VlGraphicsException(
                                u"Unknown format: " + std::u16string(value.begin(), value.end()),
                                kGraphicsRefused));
        }
    }
}

// Sizes of a buffer, computed in 64 bits so that no request can wrap around.
struct BufferLayout {
    int64_t rowBytes;
    int64_t stride;
    int64_t byteSize;

    // Non-negative sizes, rows that hold their pixels, and a stride and byte size that m_stride
    // and m_byteSize can hold.
    bool valid(int32_t width, int32_t height) const {
        constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
        return width >= 0 && height >= 0 && stride >= rowBytes && stride <= kMax &&
               byteSize <= kMax;
    }
};

BufferLayout layoutOf(int64_t stride, int32_t bitsPerPixel, int32_t width, int32_t height) {
    BufferLayout layout;
    layout.rowBytes = int64_t{width} * bitsPerPixel / 8;
    layout.stride = stride;
    layout.byteSize = stride * height;
    return layout;
}

[[noreturn]] void throwNoBits() {
    VL_THROW(s_log, VlGraphicsException(u"Could not allocate bits", kGraphicsNoMemory));
}

[[noreturn]] void throwUnknownFormat(const char16_t* operation) {
    VL_THROW(s_log, VlGraphicsException(std::u16string(u"Unknown format found in ") + operation,
                                        kGraphicsRefused));
}

// Whether pixel access presents the colour bytes of the format in reverse order.
constexpr bool swapsFirstAndThird(int32_t format) {
    return format == kBitmapFormat24Swapped || format == kBitmapFormat32Swapped;
}

}  // namespace

void VlBitmap::setFormat(int32_t format) {
    m_bitsPerPixel = bitsPerPixelOf(format);
}

void VlBitmap::allocate(int32_t stride, int32_t format, int32_t width, int32_t height) {
    const int32_t bitsPerPixel = bitsPerPixelOf(format);
    const int64_t rowBytes = int64_t{width} * bitsPerPixel / 8;
    const int64_t asked = stride == -1 ? rowBytes : stride;
    const BufferLayout layout = layoutOf((asked + 3) & ~int64_t{3}, bitsPerPixel, width, height);

    m_left = 0;
    m_top = 0;
    // Modular in C++20: an absurd width still gives a defined (if meaningless) bound.
    m_right = static_cast<int32_t>(int64_t{width} - 1);
    m_bottom = static_cast<int32_t>(int64_t{height} - 1);
    m_format = format;
    m_bitsPerPixel = bitsPerPixel;

    std::unique_ptr<uint8_t[]> bits;
    if (layout.valid(width, height)) {
        // A buffer of the same size is kept: a picture's buffer is above the size the heap
        // serves from its own pool, so a new one is fresh pages from the system every time,
        // and touching them first can cost more than decoding a picture into them.
        if (m_bits != nullptr && m_byteSize == layout.byteSize)
            bits = std::move(m_bits);
        else
            bits.reset(new (std::nothrow) uint8_t[static_cast<size_t>(layout.byteSize)]);
    }
    if (bits == nullptr) {
        m_bits.reset();
        m_stride = 0;
        m_byteSize = 0;
        throwNoBits();
    }
    if (layout.stride > layout.rowBytes) {
        for (int64_t y = 0; y < height; ++y) {
            std::memset(bits.get() + y * layout.stride + layout.rowBytes, 0,
                        static_cast<size_t>(layout.stride - layout.rowBytes));
        }
    }
    m_stride = static_cast<int32_t>(layout.stride);
    m_byteSize = static_cast<int32_t>(layout.byteSize);
    m_bits = std::move(bits);
}

void VlBitmap::adoptBits(std::unique_ptr<uint8_t[]> bits, int32_t width, int32_t height,
                         int32_t format, int32_t stride) {
    const int32_t bitsPerPixel = bitsPerPixelOf(format);
    const BufferLayout layout = layoutOf(stride, bitsPerPixel, width, height);
    if (!layout.valid(width, height)) {
        throwNoBits();
    }
    m_left = 0;
    m_top = 0;
    m_right = width - 1;
    m_bottom = height - 1;
    m_format = format;
    m_bitsPerPixel = bitsPerPixel;
    m_stride = stride;
    m_byteSize = static_cast<int32_t>(layout.byteSize);
    m_bits = std::move(bits);
}

void VlBitmap::allocateFrom(int32_t stride, int32_t format, const uint8_t* data, int32_t width,
                            int32_t height) {
    allocate(stride, format, width, height);
    if (stride == -1 || stride == m_stride) {
        std::memcpy(m_bits.get(), data, static_cast<size_t>(m_byteSize));
        return;
    }
    // The caller's rows are `stride` bytes apart, fewer than ours: copy each row's pixels.
    const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel();
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(m_bits.get() + int64_t{y} * m_stride, data + int64_t{y} * stride, rowBytes);
    }
}

VlBitmap& VlBitmap::copyTo(VlBitmap& destination) const {
    if (m_bits == nullptr || &destination == this) {
        return destination;
    }
    destination.allocate(m_stride, m_format, width(), height());
    if (destination.m_stride == m_stride) {
        std::memcpy(destination.m_bits.get(), m_bits.get(), static_cast<size_t>(m_byteSize));
        return destination;
    }
    // An adopted stride that was not a multiple of 4 has been raised in the copy: copying the
    // buffer as one block would shift every row after the first.
    const size_t rowBytes = static_cast<size_t>(width()) * bytesPerPixel();
    for (int32_t y = 0; y < height(); ++y) {
        std::memcpy(destination.m_bits.get() + int64_t{y} * destination.m_stride,
                    m_bits.get() + int64_t{y} * m_stride, rowBytes);
    }
    return destination;
}

std::unique_ptr<uint8_t[]> VlBitmap::detachBits() {
    return std::move(m_bits);
}

float VlBitmap::aspectRatio() const {
    return static_cast<float>(width()) / static_cast<float>(height());
}

void VlBitmap::getPixel(int32_t x, int32_t y, VlPixel& pixel) const {
    switch (m_format) {
        case kBitmapFormat24:
        case kBitmapFormat24Swapped:
        case kBitmapFormat32:
        case kBitmapFormat32Swapped: {
            const uint8_t* p = pixelAt(x, y);
            const bool swap = swapsFirstAndThird(m_format);
            pixel[0] = swap ? p[2] : p[0];
            pixel[1] = p[1];
            pixel[2] = swap ? p[0] : p[2];
            pixel[3] = m_bitsPerPixel == 32 ? p[3] : 255;
            return;
        }
        case kBitmapFormat565:
            pixel = {0, 0, 0, 0};
            return;
        case kBitmapFormatGrey:
            pixel[0] = *pixelAt(x, y);
            return;
        default:
            throwUnknownFormat(u"getPixel");
    }
}

void VlBitmap::setPixel(const VlPixel& pixel, int32_t x, int32_t y) {
    switch (m_format) {
        case kBitmapFormat24:
        case kBitmapFormat24Swapped:
        case kBitmapFormat32:
        case kBitmapFormat32Swapped: {
            uint8_t* p = pixelAt(x, y);
            const bool swap = swapsFirstAndThird(m_format);
            p[0] = swap ? pixel[2] : pixel[0];
            p[1] = pixel[1];
            p[2] = swap ? pixel[0] : pixel[2];
            if (m_bitsPerPixel == 32) {
                p[3] = pixel[3];
            }
            return;
        }
        case kBitmapFormat565:
            return;
        case kBitmapFormatGrey:
            *pixelAt(x, y) = pixel[0];
            return;
        default:
            throwUnknownFormat(u"setPixel");
    }
}
