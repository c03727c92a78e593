/*
 * Fills a byte range with zeros in 8-byte MMX stores. resampleZeroSse rejects a null pointer or a
 * count below 1, then picks by size between ordinary and streaming stores. zeroRun aligns the
 * destination of longer runs and works down through 64, 32, 16, 8, 4 and 1 bytes.
 */
#include <xmmintrin.h>

#include <cstring>

#include "resample/resample_internal.h"

namespace {

// From this size on the fill streams past the caches.
constexpr int32_t kStreamingThreshold = 0x5000;

template <bool kStreaming>
void store8(uint8_t* d, __m64 zero) {
    if (kStreaming) {
        _mm_stream_pi(reinterpret_cast<__m64*>(d), zero);
    } else {
        std::memcpy(d, &zero, 8);
    }
}

template <bool kStreaming>
void zeroRun(uint8_t* d, int64_t n) {
    const __m64 zero = _mm_setzero_si64();
    // Shorter runs skip the alignment loop; streamed runs hold at least 0x5000 bytes and so are
    // always aligned before the first streamed store.
    if (n >= 64) {
        while ((reinterpret_cast<uintptr_t>(d) & 7) != 0) {
            *d++ = 0;
            --n;
        }
    }
    for (; n >= 64; n -= 64, d += 64) {
        for (int k = 0; k < 64; k += 8)
            store8<kStreaming>(d + k, zero);
    }
    // At most 63 bytes remain, so each unit is needed at most once.
    for (int64_t unit = 32; unit >= 8; unit /= 2) {
        if (n >= unit) {
            for (int64_t k = 0; k < unit; k += 8)
                store8<kStreaming>(d + k, zero);
            d += unit;
            n -= unit;
        }
    }
    if (n >= 4) {
        const uint32_t word = 0;
        std::memcpy(d, &word, 4);
        d += 4;
        n -= 4;
    }
    for (; n > 0; --n)
        *d++ = 0;
    if (kStreaming)
        _mm_sfence();
    _mm_empty();
}

}  // namespace

ResampleStatus resampleZeroSse(void* dst, int32_t n) {
    if (dst == nullptr)
        return resampleNullPointer;
    if (n <= 0)
        return resampleBadSize;
    if (n < kStreamingThreshold) {
        zeroRun<false>(static_cast<uint8_t*>(dst), n);
    } else {
        zeroRun<true>(static_cast<uint8_t*>(dst), n);
    }
    return resampleOk;
}
