#include <cstdlib>
#include <cstring>

#include "resample/resample_internal.h"

namespace {

constexpr uintptr_t kAlignment = 32;
// Room for the raw heap address kept just before the aligned block, and for
// moving up to the next 32-byte boundary.
constexpr size_t kHeader = sizeof(void*);
constexpr size_t kOverhead = kHeader + kAlignment - 1;

void* allocAligned(int32_t n, size_t elementSize) {
    if (n <= 0)
        return nullptr;
    // At most 2^31 * 4 bytes: the size always fits a 64-bit size_t, but is
    // checked so a 32-bit build returns null instead of wrapping.
    size_t payload = size_t(n) * elementSize;
    if (payload / elementSize != size_t(n) || payload > SIZE_MAX - kOverhead)
        return nullptr;
    void* raw = std::malloc(payload + kOverhead);
    if (raw == nullptr)
        return nullptr;
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kOverhead) & ~(kAlignment - 1);
    void* block = reinterpret_cast<void*>(aligned);
    std::memcpy(static_cast<uint8_t*>(block) - kHeader, &raw, kHeader);
    return block;
}

}  // namespace

int32_t* resampleAllocInt32(int32_t n) {
    return static_cast<int32_t*>(allocAligned(n, 4));
}
float* resampleAllocFloat32(int32_t n) {
    return static_cast<float*>(allocAligned(n, 4));
}
int16_t* resampleAllocInt16(int32_t n) {
    return static_cast<int16_t*>(allocAligned(n, 2));
}
uint8_t* resampleAllocBytes(int32_t n) {
    return static_cast<uint8_t*>(allocAligned(n, 1));
}

void resampleFree(void* block) {
    if (block == nullptr)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(block) - kHeader, kHeader);
    std::free(raw);
}

void* resampleCopyBytes(const void* src, void* dst, int32_t n) {
    if (n <= 0)
        return dst;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    int32_t i = 0;
    while (i < n && (reinterpret_cast<uintptr_t>(d + i) & 3) != 0) {
        d[i] = s[i];
        ++i;
    }
    for (; n - i >= 32; i += 32) {
        uint32_t words[8];
        std::memcpy(words, s + i, 32);
        std::memcpy(d + i, words, 32);
    }
    for (; i < n; ++i)
        d[i] = s[i];
    return dst;
}

ResampleStatus resampleCopyFloat32(const float* src, float* dst, int32_t n) {
    if (src == nullptr || dst == nullptr)
        return resampleNullPointer;
    if (n <= 0)
        return resampleBadSize;
    // n * 4 may exceed int32; copy in halves that fit.
    int64_t bytes = int64_t(n) * 4;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    uint8_t* d = reinterpret_cast<uint8_t*>(dst);
    while (bytes > 0) {
        int32_t chunk = bytes > 0x40000000 ? 0x40000000 : int32_t(bytes);
        resampleCopyBytes(s, d, chunk);
        s += chunk;
        d += chunk;
        bytes -= chunk;
    }
    return resampleOk;
}
