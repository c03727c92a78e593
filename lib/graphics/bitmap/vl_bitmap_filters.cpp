/*
 * Works on raw bitmap rows to blur, blend, sharpen, saturate and convert between grey and colour
 * pixels. The public filters check their arguments first, so a refusal comes before a destination
 * is allocated or written. Sharpening and saturation are compositions: each allocates the
 * destination, derives a second bitmap (a blur or a grey form) and passes both to a blend, which
 * insists on a destination that is already allocated. Rows are reached through each bitmap's own
 * stride, because two bitmaps of one size can still have different strides. Fractional results go
 * through one truncating clamp, and the fourth byte of a 32-bit pixel bypasses the arithmetic.
 */
#include "graphics/bitmap/vl_bitmap_filters.h"

#include <array>
#include <cmath>
#include <string>

#include "framework/log/vl_log.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/bitmap/vl_photo_ops.h"

namespace {

VlLogger* s_filtersLog = VlLogManager::instance().getLogger(u"graphics.bitmap");

[[noreturn]] void refuse(const char16_t* operation, const char16_t* reason) {
    VL_THROW(s_filtersLog,
             VlGraphicsException(std::u16string(operation) + u": " + reason, kGraphicsRefused));
}

// Both tests are needed: detachBits leaves the depth in place after the buffer is gone, so a depth
// of 24 alone does not prove there is anything to read.
bool hasPixelBytes(const VlBitmap& bitmap) {
    const int32_t bits = bitmap.bitsPerPixel();
    return bitmap.bits() != nullptr && (bits == 8 || bits == 24 || bits == 32);
}

// A filter's source must hold 8-, 24- or 32-bit pixels and must not be its destination, which
// the filter is about to reallocate.
void requireSource(const char16_t* operation, const VlBitmap& source, const VlBitmap& destination) {
    if (!hasPixelBytes(source)) {
        refuse(operation, u"the source holds no pixels");
    }
    if (&source == &destination) {
        refuse(operation, u"the destination is the source");
    }
}

// Compares pixels only. Strides may still differ, so bitmaps that pass must be walked row by row,
// not as one block.
bool sameSize(const VlBitmap& a, const VlBitmap& b) {
    return a.width() == b.width() && a.height() == b.height();
}

// The destination of a blend: allocated by the caller with a's size and format.
void requireBlendDestination(const char16_t* operation, const VlBitmap& a, const VlBitmap& b,
                             const VlBitmap& destination) {
    requireSource(operation, a, destination);
    if (!hasPixelBytes(b)) {
        refuse(operation, u"the second source holds no pixels");
    }
    if (&b == &destination) {
        refuse(operation, u"the destination is the second source");
    }
    // The formats must match, not just the depths: the blends write raw bytes at a's positions,
    // and a destination with the other byte order would present first and third exchanged.
    if (destination.bits() == nullptr || !sameSize(a, destination) ||
        destination.format() != a.format()) {
        refuse(operation, u"the destination is not allocated like the source");
    }
}

// Truncates toward zero and clamps to a byte (a NaN gives 0).
uint8_t clampToByte(double value) {
    if (!(value > 0)) {
        return 0;
    }
    // The upper bound is tested before the cast because converting a double that does not fit a
    // uint8_t is undefined. 254.9 gives 254, and 300 gives 255.
    return value >= 255 ? 255 : static_cast<uint8_t>(value);
}

// x * a + (1 - x) * b for every byte pair, as two tables of the two products.
class BlendTable {
  public:
    // Weights outside 0 to 1 are allowed and extrapolate away from b. With x = 2, a = 100 and b =
    // 90 the entries are 200 and -90, giving 110; the clamp is applied only to the sum, so a
    // negative product still counts.
    explicit BlendTable(double x) {
        for (int v = 0; v < 256; ++v) {
            m_a[v] = x * v;
            m_b[v] = (1 - x) * v;
        }
    }
    uint8_t operator()(uint8_t a, uint8_t b) const { return clampToByte(m_a[a] + m_b[b]); }

  private:
    std::array<double, 256> m_a;
    std::array<double, 256> m_b;
};

// The number of leading bytes of a pixel that are colour (or grey); a 32-bit pixel's fourth
// byte is carried along unchanged by every filter.
int32_t colourBytes(int32_t bytesPerPixel) {
    return bytesPerPixel == 1 ? 1 : 3;
}

// The stride must be the bitmap's own, since allocate may have raised it above that of the bitmap
// it was modelled on.
uint8_t* row(VlBitmap& bitmap, int32_t y) {
    return bitmap.bits() + int64_t{y} * bitmap.stride();
}
const uint8_t* row(const VlBitmap& bitmap, int32_t y) {
    return bitmap.bits() + int64_t{y} * bitmap.stride();
}

// Vertical pass: each byte sums the kernel's taps over the rows around it, in tap order.
void blurColumns(const VlBitmap& from, VlBitmap& to, const std::vector<double>& kernel) {
    // Accumulates a whole output row in sums, one source row per tap, and converts to bytes only
    // when the last tap is in. from and to must be different bitmaps, because later rows still
    // read earlier unblurred ones.
    const int32_t width = from.width();
    const int32_t height = from.height();
    const int32_t pixelBytes = from.bytesPerPixel();
    const int32_t colour = colourBytes(pixelBytes);
    const int32_t half = static_cast<int32_t>(kernel.size()) / 2;
    const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    std::vector<double> sums(rowBytes);
    for (int32_t y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (size_t j = 0; j < kernel.size(); ++j) {
            // Centres the kernel on y: with 3 taps, half is 1 and row 5 reads rows 4, 5 and 6.
            const int64_t tapRow = int64_t{y} - half + static_cast<int64_t>(j);
            // A dropped tap lowers the total weight. With taps 0.25, 0.5, 0.25 over a flat 100,
            // row 0 loses the first tap and becomes 75.
            if (tapRow < 0 || tapRow >= height) {
                continue;
            }
            const uint8_t* in = row(from, static_cast<int32_t>(tapRow));
            for (size_t i = 0; i < rowBytes; ++i) {
                sums[i] += kernel[j] * in[i];
            }
        }
        const uint8_t* in = row(from, y);
        uint8_t* out = row(to, y);
        for (size_t i = 0; i < rowBytes; ++i) {
            // The remainder is the byte's place within its pixel. Byte 7 of a 32-bit row has place
            // 3, so its sum is discarded and the source byte is copied; in an 8-bit row the place
            // is 0 throughout.
            const bool colourByte = static_cast<int32_t>(i % pixelBytes) < colour;
            out[i] = colourByte ? clampToByte(sums[i]) : in[i];
        }
    }
}

// Horizontal pass: each byte sums the kernel's taps over the same byte of the pixels around it.
void blurRows(const VlBitmap& from, VlBitmap& to, const std::vector<double>& kernel) {
    const int32_t width = from.width();
    const int32_t pixelBytes = from.bytesPerPixel();
    const int32_t colour = colourBytes(pixelBytes);
    const int64_t half = static_cast<int64_t>(kernel.size()) / 2;
    for (int32_t y = 0; y < from.height(); ++y) {
        const uint8_t* in = row(from, y);
        uint8_t* out = row(to, y);
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < colour; ++c) {
                double sum = 0.0;
                for (size_t j = 0; j < kernel.size(); ++j) {
                    const int64_t tap = x - half + static_cast<int64_t>(j);
                    // The limit is the pixel width, not the stride, which keeps the padding after
                    // a row out of the sums.
                    if (tap >= 0 && tap < width) {
                        sum += kernel[j] * in[tap * pixelBytes + c];
                    }
                }
                out[int64_t{x} * pixelBytes + c] = clampToByte(sum);
            }
            if (pixelBytes == 4) {
                // The input here is the output of the vertical pass, which copied this byte from
                // the source, so it arrives unchanged.
                out[int64_t{x} * 4 + 3] = in[int64_t{x} * 4 + 3];
            }
        }
    }
}

// Passes the source's stride as a request, which allocate raises to a multiple of 4: an adopted
// 24-bit bitmap 5 pixels wide with stride 15 gets a destination with stride 16.
void allocateLike(const VlBitmap& source, VlBitmap& destination) {
    destination.allocate(source.stride(), source.format(), source.width(), source.height());
}

}  // namespace

std::vector<double> gaussianKernel(int32_t n, double sigma) {
    if (n < 1) {
        return {};
    }
    // n must be odd, since the loop fills 2 x half + 1 entries: 3 gives half 1 and indices 0 to 2,
    // while an even n would need one entry more than the vector has.
    const int32_t half = n / 2;
    std::vector<double> weights(static_cast<size_t>(n));
    for (int32_t d = -half; d <= 0; ++d) {
        const double weight = std::pow(2.718281828459, -(double(d) * d) / (2.0 * sigma * sigma));
        // Each distance is computed once and mirrored around the centre; at d = 0 both writes hit
        // the same entry.
        weights[static_cast<size_t>(half + d)] = weight;
        weights[static_cast<size_t>(half - d)] = weight;
    }
    double sum = 0.0;
    for (double weight : weights) {
        sum += weight;
    }
    // Scales the weights to add up to 1 so that a flat area keeps its level, apart from
    // truncation. For n = 3 and sigma 2 the raw weights 0.8825, 1, 0.8825 become about 0.319,
    // 0.362, 0.319.
    for (double& weight : weights) {
        weight /= sum;
    }
    return weights;
}

void blurBitmap(const VlBitmap& source, VlBitmap& destination, const std::vector<double>& kernel) {
    requireSource(u"blurBitmap", source, destination);
    allocateLike(source, destination);
    // Holds the result of the vertical pass. The horizontal pass needs its neighbours unmodified,
    // so it cannot write into the bitmap it reads.
    VlBitmap columns;
    allocateLike(source, columns);
    blurColumns(source, columns, kernel);
    blurRows(columns, destination, kernel);
}

void blendBitmaps(const VlBitmap& a, const VlBitmap& b, VlBitmap& destination, double x) {
    requireBlendDestination(u"blendBitmaps", a, b, destination);
    // A larger b is accepted because the loops run over a's rectangle only, reading b from column
    // 0 and buffer row 0.
    if (b.width() < a.width() || b.height() < a.height()) {
        refuse(u"blendBitmaps", u"the second source is smaller than the first");
    }
    // Pixel by pixel through getPixel and setPixel the result's bytes land where a's came from,
    // since a and the destination share a format; only b's first canonical byte is read.
    const BlendTable blend(x);
    const int32_t pixelBytes = a.bytesPerPixel();
    const int32_t colour = colourBytes(pixelBytes);
    const int32_t greyBytes = b.bytesPerPixel();
    // Finds the byte getPixel would present first: the swapped formats present stored byte 2
    // there, the others stored byte 0.
    const int32_t greyOffset =
        b.format() == kBitmapFormat24Swapped || b.format() == kBitmapFormat32Swapped ? 2 : 0;
    for (int32_t y = 0; y < a.height(); ++y) {
        const uint8_t* inA = row(a, y);
        const uint8_t* inB = row(b, y) + greyOffset;
        uint8_t* out = row(destination, y);
        for (int32_t x0 = 0; x0 < a.width(); ++x0) {
            // b advances by its own pixel size, so an 8-bit b can be blended with a 24- or 32-bit
            // a.
            const uint8_t grey = inB[int64_t{x0} * greyBytes];
            for (int32_t c = 0; c < colour; ++c) {
                out[c] = blend(inA[c], grey);
            }
            if (pixelBytes == 4) {
                out[3] = inA[3];
            }
            inA += pixelBytes;
            out += pixelBytes;
        }
    }
}

void blendBitmapRows(const VlBitmap& a, const VlBitmap& b, VlBitmap& destination, double x) {
    requireBlendDestination(u"blendBitmapRows", a, b, destination);
    // Equal depth is enough for the sources, as the stored colour order is the same in every
    // format: a format 0 and a format 1 bitmap blend blue with blue.
    if (a.bitsPerPixel() < 24 || b.bitsPerPixel() != a.bitsPerPixel() || !sameSize(a, b)) {
        refuse(u"blendBitmapRows", u"the sources are not colour bitmaps of one size and depth");
    }
    const BlendTable blend(x);
    const int32_t pixelBytes = a.bytesPerPixel();
    const size_t rowBytes = static_cast<size_t>(a.width()) * pixelBytes;
    for (int32_t y = 0; y < a.height(); ++y) {
        const uint8_t* inA = row(a, y);
        const uint8_t* inB = row(b, y);
        uint8_t* out = row(destination, y);
        for (size_t i = 0; i < rowBytes; ++i) {
            out[i] = (i % pixelBytes) < 3 ? blend(inA[i], inB[i]) : inA[i];
        }
    }
}

void sharpenBitmap(const VlBitmap& source, VlBitmap& destination) {
    requireSource(u"sharpenBitmap", source, destination);
    // The blends do not allocate, so this must come before them.
    allocateLike(source, destination);
    VlBitmap blurred;
    blurBitmap(source, blurred, gaussianKernel(3, 2.0));
    // With x = 2 both blends compute 2 x source - blurred. The row blend refuses 8-bit bitmaps,
    // while the general one would mix a single byte of the blurred pixel into all three colours.
    if (source.bitsPerPixel() == 8) {
        blendBitmaps(source, blurred, destination, 2.0);
    } else {
        blendBitmapRows(source, blurred, destination, 2.0);
    }
}

void saturateBitmap(const VlBitmap& source, VlBitmap& destination, double x) {
    requireSource(u"saturateBitmap", source, destination);
    allocateLike(source, destination);
    VlBitmap grey;
    toGrayscale(source, grey);
    // With x = 2, a colour byte of 120 over a grey of 100 becomes 140: the distance from grey
    // grows from 20 to 40.
    blendBitmaps(source, grey, destination, x);
}

void greyToColour(const VlBitmap& source, VlBitmap& destination) {
    if (!hasPixelBytes(source) || source.bitsPerPixel() != 8) {
        refuse(u"greyToColour", u"the source holds no grey pixels");
    }
    if (!hasPixelBytes(destination) || destination.width() < source.width() ||
        destination.height() < source.height()) {
        refuse(u"greyToColour", u"the destination is smaller than the source");
    }
    VlPixel pixel{};
    for (int32_t y = 0; y < source.height(); ++y) {
        for (int32_t x = 0; x < source.width(); ++x) {
            source.getPixel(x, y, pixel);
            // setPixel keeps what the destination's format can hold: the 255 is stored only in a
            // 32-bit pixel, and an 8-bit one takes just the grey value.
            destination.setPixel({pixel[0], pixel[0], pixel[0], 255}, x, y);
        }
    }
}

void colourToGrey(const VlBitmap& source, VlBitmap& destination) {
    if (!hasPixelBytes(source)) {
        refuse(u"colourToGrey", u"the source holds no pixels");
    }
    if (!hasPixelBytes(destination) || destination.width() < source.width() ||
        destination.height() < source.height()) {
        refuse(u"colourToGrey", u"the destination is smaller than the source");
    }
    // Starts at zero because getPixel fills only the first byte for an 8-bit source; the other
    // three then stay 0.
    VlPixel pixel{};
    for (int32_t y = 0; y < source.height(); ++y) {
        for (int32_t x = 0; x < source.width(); ++x) {
            source.getPixel(x, y, pixel);
            // No weighted grey is computed. For an 8-bit destination, stored bytes 10, 20, 30 give
            // 10 from format 0 but 30 from format 1, so the result is a true grey only where the
            // colour bytes are equal.
            destination.setPixel(pixel, x, y);
        }
    }
}
