/*
 * Copies image regions with 64-bit MMX registers and non-temporal stores. copyRegionSse checks its
 * arguments and hands copyRowsSse either the whole region as one run, when both images are packed
 * without gaps, or one row at a time. copyRowsSse aligns the destination, streams 8-byte words and
 * finishes the last bytes with ordinary stores.
 */
#include <xmmintrin.h>

#include <cstring>

#include "resample/resample_internal.h"

namespace {

__m64 load8(const uint8_t* s) {
    __m64 v;
    std::memcpy(&v, s, 8);
    return v;
}

void stream8(uint8_t* d, __m64 v) {
    _mm_stream_pi(reinterpret_cast<__m64*>(d), v);
}

}  // namespace

void copyRowsSse(const uint8_t* s, uint8_t* d, int64_t n) {
    if (n < 8) {
        for (int64_t i = 0; i < n; ++i)
            d[i] = s[i];
        return;
    }
    uintptr_t misalign = reinterpret_cast<uintptr_t>(d) & 7;
    if (misalign != 0) {
        // With d & 7 == 3 this writes 8 bytes but advances only 5, so the next store starts
        // aligned and rewrites 3 bytes with the same values.
        std::memcpy(d, s, 8);
        int64_t advance = int64_t(8 - misalign);
        s += advance;
        d += advance;
        n -= advance;
    }
    // Whole 64-byte blocks and then 32-, 16- and 8-byte units, all streamed.
    for (int64_t unit = 64; unit >= 8; unit /= 2) {
        while (n >= unit) {
            for (int64_t k = 0; k < unit; k += 8)
                stream8(d + k, load8(s + k));
            s += unit;
            d += unit;
            n -= unit;
            if (unit < 64)
                break;
        }
    }
    if (n >= 4) {
        std::memcpy(d, s, 4);
        s += 4;
        d += 4;
        n -= 4;
    }
    for (int64_t i = 0; i < n; ++i)
        d[i] = s[i];
    // The fence orders the streamed stores before later ones, and _mm_empty frees the x87
    // registers that MMX shares.
    _mm_sfence();
    _mm_empty();
}

ResampleStatus copyRegionSse(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (src == nullptr || dst == nullptr)
        return resampleNullPointer;
    if (width < 1 || height < 1)
        return resampleBadSize;
    const int64_t rowBytes = int64_t(width) * bytesPerPixel;
    if (srcStep == dstStep && srcStep == rowBytes) {
        copyRowsSse(src, dst, rowBytes * height);
        return resampleOk;
    }
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
        copyRowsSse(src, dst, rowBytes);
    }
    return resampleOk;
}
