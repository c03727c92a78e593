/*
 * Clears n bytes: single bytes up to a 4-byte boundary, then 32-byte blocks, then the remaining
 * bytes.
 */
#include <cstring>

#include "resample/resample_internal.h"

ResampleStatus resampleZeroGeneric(void* dst, int32_t n) {
    if (dst == nullptr)
        return resampleNullPointer;
    if (n <= 0)
        return resampleBadSize;
    uint8_t* d = static_cast<uint8_t*>(dst);
    uint8_t* end = d + n;
    // Also stops at end, since n may run out before alignment.
    while (d < end && (reinterpret_cast<uintptr_t>(d) & 3) != 0)
        *d++ = 0;
    const uint32_t zeros[8] = {};
    while (end - d >= 32) {
        std::memcpy(d, zeros, 32);
        d += 32;
    }
    while (d < end)
        *d++ = 0;
    return resampleOk;
}
