/*
 * Clears a byte range with SSE2. One unaligned store covers the start, aligned 64- and 16-byte
 * steps follow, and small stores finish the tail. A null pointer or a size below 1 returns an
 * error status before anything is written.
 */
#include <emmintrin.h>

#include <cstring>

#include "resample/resample_internal.h"

namespace {

// Above this many remaining bytes the fill streams past the caches.
constexpr int64_t kStreamingThreshold = 0x80000;

// Fewer than 16 bytes: two overlapping 8- or 4-byte stores, or single bytes.
void zeroSmall(uint8_t* d, int32_t n) {
    const uint64_t zero = 0;
    // For n = 11 the two stores cover bytes 0-7 and 3-10; n = 0 falls through and writes nothing.
    if (n >= 8) {
        std::memcpy(d, &zero, 8);
        std::memcpy(d + n - 8, &zero, 8);
    } else if (n >= 4) {
        std::memcpy(d, &zero, 4);
        std::memcpy(d + n - 4, &zero, 4);
    } else {
        for (int32_t i = 0; i < n; ++i)
            d[i] = 0;
    }
}

}  // namespace

ResampleStatus resampleZeroSse2(void* dst, int32_t n) {
    if (dst == nullptr)
        return resampleNullPointer;
    if (n <= 0)
        return resampleBadSize;
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (n < 16) {
        zeroSmall(d, n);
        return resampleOk;
    }
    const __m128i zero = _mm_setzero_si128();
    uint8_t* end = d + n;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), zero);
    // Advances 1 to 16 bytes to a boundary, all cleared by the unaligned store; an already aligned
    // d moves the full 16.
    d = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(d) + 16) & ~uintptr_t(15));
    if (end - d > kStreamingThreshold) {
        for (; end - d >= 64; d += 64) {
            for (int k = 0; k < 64; k += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + k), zero);
        }
        // Streaming stores are weakly ordered; the fence orders them before any later store.
        _mm_sfence();
    } else {
        for (; end - d >= 64; d += 64) {
            for (int k = 0; k < 64; k += 16)
                _mm_store_si128(reinterpret_cast<__m128i*>(d + k), zero);
        }
    }
    for (; end - d >= 16; d += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(d), zero);
    zeroSmall(d, int32_t(end - d));
    return resampleOk;
}
