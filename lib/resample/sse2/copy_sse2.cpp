/*
 * Copies image regions with 128-bit SSE2 loads and stores. copyRegionSse2 validates the arguments,
 * decides from the total size whether streaming is wanted, and passes copyRowsSse2 one packed run
 * or row after row. copyRowsSse2 aligns the destination to 16 bytes, moves whole 64-byte blocks by
 * streaming or cached stores and leaves the rest to copyTail.
 */
#include <emmintrin.h>

#include <cstring>

#include "resample/resample_internal.h"

namespace {

// Fewer than 64 bytes: 8-byte units, then one 4-, one 2- and one 1-byte unit.
void copyTail(const uint8_t* s, uint8_t* d, int64_t n) {
    for (; n >= 8; n -= 8, s += 8, d += 8)
        std::memcpy(d, s, 8);
    // n is now below 8, so its low three bits name the remaining units: 7 copies 4 + 2 + 1 bytes.
    if (n & 4) {
        std::memcpy(d, s, 4);
        s += 4;
        d += 4;
    }
    if (n & 2) {
        std::memcpy(d, s, 2);
        s += 2;
        d += 2;
    }
    if (n & 1)
        *d = *s;
}

// d must be 16-byte aligned, or _mm_stream_si128 faults; s may have any alignment. The closing
// fence orders the streamed data before later stores.
void copyBlocksStreaming(const uint8_t* s, uint8_t* d, int64_t blocks) {
    for (; blocks > 0; --blocks, s += 64, d += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    _mm_sfence();
}

// kAlignedSource may be true only if s is 16-byte aligned, since _mm_load_si128 faults otherwise;
// d must be aligned in both forms.
template <bool kAlignedSource>
void copyBlocksCached(const uint8_t* s, uint8_t* d, int64_t blocks) {
    for (; blocks > 0; --blocks, s += 64, d += 64) {
        for (int k = 0; k < 64; k += 16) {
            const __m128i* from = reinterpret_cast<const __m128i*>(s + k);
            __m128i v = kAlignedSource ? _mm_load_si128(from) : _mm_loadu_si128(from);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + k), v);
        }
    }
}

}  // namespace

void copyRowsSse2(const uint8_t* s, uint8_t* d, int64_t n, bool large) {
    if (n >= 64) {
        uintptr_t misalign = reinterpret_cast<uintptr_t>(d) & 15;
        if (misalign != 0) {
            // The next block rewrites some of these 16 bytes with the same values.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
            int64_t advance = int64_t(16 - misalign);
            s += advance;
            d += advance;
            n -= advance;
        }
        // Can be 0 after the alignment step: n = 64 with misalign 5 advances 11 and leaves 53
        // bytes for copyTail.
        int64_t blocks = n / 64;
        if (blocks > 0) {
            // Streaming stores slow down when the source lies just below the
            // destination modulo 64 KiB (the loads then alias the pending stores).
            uint32_t gap =
                uint32_t(reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(d)) & 0xFFFF;
            // The excluded gaps 0xFEC0..0xFFF0 mean a source 16 to 320 bytes below the destination
            // modulo 64 KiB; at 64 bytes below, gap is 0xFFC0 and a cached loop is used.
            if (large && (gap < 0xFEC0 || gap > 0xFFF0)) {
                copyBlocksStreaming(s, d, blocks);
            } else if ((reinterpret_cast<uintptr_t>(s) & 15) == 0) {
                copyBlocksCached<true>(s, d, blocks);
            } else {
                copyBlocksCached<false>(s, d, blocks);
            }
            s += blocks * 64;
            d += blocks * 64;
            n -= blocks * 64;
        }
    }
    copyTail(s, d, n);
}

ResampleStatus copyRegionSse2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (src == nullptr || dst == nullptr)
        return resampleNullPointer;
    if (width < 1 || height < 1)
        return resampleBadSize;
    const int64_t rowBytes = int64_t(width) * bytesPerPixel;
    const int64_t total = rowBytes * height;
    // Judged on the whole region rather than on one row, so even short rows of a large image may
    // stream.
    const bool large = total > kCopyStreamingThreshold;
    if (srcStep == dstStep && srcStep == rowBytes) {
        copyRowsSse2(src, dst, total, large);
        return resampleOk;
    }
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
        copyRowsSse2(src, dst, rowBytes, large);
    }
    return resampleOk;
}
