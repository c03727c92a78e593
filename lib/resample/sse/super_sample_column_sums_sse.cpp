// Column sums of whole-ratio reductions on the SSE level: row by row, adding
// into the buffer like the generic routines. Integer sums are exact in any
// order and go one value at a time; float rows go in steps of 8 where the
// buffer allows, which leaves every value as the generic sum gives it.
#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>

#include "resample/super_sample.h"

namespace {

template <typename T>
const T* nextRow(const T* row, int32_t step) {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(row) + step);
}

template <typename T>
void addContiguous(const T* src, int32_t srcStep, int32_t count, int32_t rows, uint32_t* sums) {
    for (int32_t r = 0; r < rows; ++r, src = nextRow(src, srcStep)) {
        for (int32_t i = 0; i < count; ++i)
            sums[i] += src[i];
    }
}

bool overlaps(const float* row, const float* sums, int32_t count) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(row);
    const uintptr_t b = reinterpret_cast<uintptr_t>(sums);
    const uintptr_t bytes = uintptr_t(count) * sizeof(float);
    return a < b + bytes && b < a + bytes;
}

// Adds `rows` rows of `count` contiguous floats into the buffer in single
// precision. Rows of at least `minimum` values go in steps of 8 from the
// buffer's first 16-byte boundary, unless the buffer is not even 4-byte
// aligned or a row overlaps it; then every value goes on its own.
void addFloatRows(const float* src, int32_t srcStep, int32_t count, int32_t rows, float* sums,
                  int32_t minimum, bool prefetch) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(sums);
    const bool aligned = address % 4 == 0;
    const int32_t lead =
        aligned ? std::min<int32_t>(count, int32_t((16 - address % 16) % 16 / 4)) : count;
    for (int32_t r = 0; r < rows; ++r, src = nextRow(src, srcStep)) {
        const bool vector = count >= minimum && aligned && !overlaps(src, sums, count);
        int32_t i = 0;
        if (vector) {
            for (; i < lead; ++i)
                sums[i] = sums[i] + src[i];
            for (; i + 8 <= count; i += 8) {
                if (prefetch) {
                    _mm_prefetch(reinterpret_cast<const char*>(src + i + 16), _MM_HINT_NTA);
                    _mm_prefetch(reinterpret_cast<const char*>(sums + i + 16), _MM_HINT_NTA);
                }
                _mm_store_ps(sums + i, _mm_add_ps(_mm_load_ps(sums + i), _mm_loadu_ps(src + i)));
                _mm_store_ps(sums + i + 4,
                             _mm_add_ps(_mm_load_ps(sums + i + 4), _mm_loadu_ps(src + i + 4)));
            }
        }
        for (; i < count; ++i)
            sums[i] = sums[i] + src[i];
    }
}

}  // namespace

void superSampleColumnSums1ch8uSse(const uint8_t* src, int32_t srcStep, int32_t columns,
                                   int32_t rows, uint32_t* sums) {
    addContiguous(src, srcStep, columns, rows, sums);
}

void superSampleColumnSums4ch8uSse(const uint8_t* src, int32_t srcStep, int32_t columns,
                                   int32_t rows, uint32_t* sums) {
    if (columns > 0)
        addContiguous(src, srcStep, columns * 4, rows, sums);
}

void superSampleColumnSums1ch16uSse(const uint16_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums) {
    addContiguous(src, srcStep, columns, rows, sums);
}

void superSampleColumnSums4ch16uSse(const uint16_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums) {
    if (columns > 0)
        addContiguous(src, srcStep, columns * 4, rows, sums);
}

void superSampleColumnSums1ch32fSse(const float* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, float* sums) {
    if (columns > 0)
        addFloatRows(src, srcStep, columns, rows, sums, 11, true);
}

void superSampleColumnSums4ch32fSse(const float* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, float* sums) {
    if (columns > 0)
        addFloatRows(src, srcStep, columns * 4, rows, sums, 11, false);
}

void superSampleColumnSumsNch32fSse(const float* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, float* sums, int32_t pixelStride) {
    for (int32_t r = 0; r < rows; ++r, src = nextRow(src, srcStep)) {
        for (int32_t c = 0; c < columns; ++c) {
            for (int32_t s = 0; s < 3; ++s) {
                const int64_t i = int64_t(c) * pixelStride + s;
                sums[i] = sums[i] + src[i];
            }
        }
    }
}
