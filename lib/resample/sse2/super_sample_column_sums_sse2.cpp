// Column sums of whole-ratio reductions on the SSE2 and SSE3 levels: block by
// block across the row, each block's sums held in registers down all the rows
// and stored once, replacing what the buffer held. Block stores are aligned:
// the buffer starts on a 16-byte boundary and every block covers a multiple
// of 16 bytes. Sources are read unaligned and never beyond the pixels summed.
#include <emmintrin.h>

#include "resample/super_sample_kernel_impl.h"

namespace {

template <typename T>
const T* nextRow(const T* row, int32_t step) {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(row) + step);
}

// One sample summed down the rows.
template <typename T, typename Sum>
Sum sumDown(const T* p, int32_t srcStep, int32_t rows) {
    Sum sum = 0;
    for (int32_t r = 0; r < rows; ++r, p = nextRow(p, srcStep))
        sum = Sum(sum + *p);
    return sum;
}

// Integer sums of `count` contiguous samples, 8 at a time.
template <typename T>
void sumContiguous(const T* src, int32_t srcStep, int32_t count, int32_t rows, uint32_t* sums) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        const T* p = src + i;
        for (int32_t r = 0; r < rows; ++r, p = nextRow(p, srcStep)) {
            __m128i a, b;
            widenEight(p, &a, &b);
            lo = _mm_add_epi32(lo, a);
            hi = _mm_add_epi32(hi, b);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + i), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + i + 4), hi);
    }
    for (; i < count; ++i)
        sums[i] = sumDown<T, uint32_t>(src + i, srcStep, rows);
}

// Pixels of four samples of which the first three are summed, two pixels at
// a time; the fourth element of every buffer column keeps its value.
template <typename T>
void sumThreeOfFour(const T* src, int32_t srcStep, int32_t columns, int32_t rows, uint32_t* sums) {
    int32_t c = 0;
    for (; c + 2 <= columns; c += 2) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        const T* p = src + c * 4;
        for (int32_t r = 0; r < rows; ++r, p = nextRow(p, srcStep)) {
            __m128i a, b;
            widenEight(p, &a, &b);
            lo = _mm_add_epi32(lo, a);
            hi = _mm_add_epi32(hi, b);
        }
        alignas(16) uint32_t block[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(block), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(block + 4), hi);
        for (int s = 0; s < 3; ++s) {
            sums[c * 4 + s] = block[s];
            sums[c * 4 + 4 + s] = block[4 + s];
        }
    }
    for (; c < columns; ++c) {
        for (int s = 0; s < 3; ++s)
            sums[c * 4 + s] = sumDown<T, uint32_t>(src + c * 4 + s, srcStep, rows);
    }
}

template <typename T>
void sumSeveral(const T* src, int32_t srcStep, int32_t columns, int32_t rows, uint32_t* sums,
                int32_t pixelStride) {
    if (pixelStride == 3) {
        if (columns > 0)
            sumContiguous(src, srcStep, columns * 3, rows, sums);
    } else if (pixelStride == 4) {
        sumThreeOfFour(src, srcStep, columns, rows, sums);
    } else {
        // Other strides: zero the touched elements, then add as the generic form does.
        for (int32_t c = 0; c < columns; ++c) {
            for (int s = 0; s < 3; ++s)
                sums[int64_t(c) * pixelStride + s] = 0;
        }
        if constexpr (std::is_same_v<T, uint8_t>) {
            superSampleColumnSumsNch8u(src, srcStep, columns, rows, sums, pixelStride);
        } else {
            superSampleColumnSumsNch16u(src, srcStep, columns, rows, sums, pixelStride);
        }
    }
}

// `groups` vectors of four floats summed down the rows in single precision
// from `src`, stored aligned at `sums`.
template <int kGroups>
void sumFloatBlock(const float* src, int32_t srcStep, int32_t rows, float* sums) {
    __m128 acc[kGroups];
    for (int g = 0; g < kGroups; ++g)
        acc[g] = _mm_setzero_ps();
    for (int32_t r = 0; r < rows; ++r, src = nextRow(src, srcStep)) {
        for (int g = 0; g < kGroups; ++g)
            acc[g] = _mm_add_ps(acc[g], _mm_loadu_ps(src + 4 * g));
    }
    for (int g = 0; g < kGroups; ++g)
        _mm_store_ps(sums + 4 * g, acc[g]);
}

// `count` samples of one pixel summed down the rows in single precision.
void sumFloatPixel(const float* src, int32_t srcStep, int32_t rows, int count, float* sums) {
    for (int s = 0; s < count; ++s)
        sums[s] = sumDown<float, float>(src + s, srcStep, rows);
}

}  // namespace

void superSampleColumnSums1ch8uSse2(const uint8_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums) {
    sumContiguous(src, srcStep, columns, rows, sums);
}

void superSampleColumnSums4ch8uSse2(const uint8_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums) {
    if (columns > 0)
        sumContiguous(src, srcStep, columns * 4, rows, sums);
}

void superSampleColumnSumsNch8uSse2(const uint8_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums, int32_t pixelStride) {
    sumSeveral(src, srcStep, columns, rows, sums, pixelStride);
}

void superSampleColumnSums1ch16uSse2(const uint16_t* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, uint32_t* sums) {
    sumContiguous(src, srcStep, columns, rows, sums);
}

void superSampleColumnSums4ch16uSse2(const uint16_t* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, uint32_t* sums) {
    if (columns > 0)
        sumContiguous(src, srcStep, columns * 4, rows, sums);
}

void superSampleColumnSumsNch16uSse2(const uint16_t* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, uint32_t* sums, int32_t pixelStride) {
    sumSeveral(src, srcStep, columns, rows, sums, pixelStride);
}

// Blocks of 16 columns; each column after the last block is summed in double
// down all the rows and rounded once.
void superSampleColumnSums1ch32fSse2(const float* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, float* sums) {
    int32_t c = 0;
    for (; c + 16 <= columns; c += 16)
        sumFloatBlock<4>(src + c, srcStep, rows, sums + c);
    for (; c < columns; ++c)
        sums[c] = float(sumDown<float, double>(src + c, srcStep, rows));
}

void superSampleColumnSums4ch32fSse2(const float* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, float* sums) {
    int32_t c = 0;
    for (; c + 4 <= columns; c += 4)
        sumFloatBlock<4>(src + c * 4, srcStep, rows, sums + c * 4);
    for (; c < columns; ++c)
        sumFloatPixel(src + c * 4, srcStep, rows, 4, sums + c * 4);
}

void superSampleColumnSumsNch32fSse2(const float* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, float* sums, int32_t pixelStride) {
    int32_t c = 0;
    if (pixelStride == 4) {
        // Four pixels at a time; three of each pixel's four sums are stored.
        for (; c + 4 <= columns; c += 4) {
            alignas(16) float block[16];
            sumFloatBlock<4>(src + c * 4, srcStep, rows, block);
            for (int p = 0; p < 4; ++p) {
                for (int s = 0; s < 3; ++s)
                    sums[(c + p) * 4 + s] = block[p * 4 + s];
            }
        }
        for (; c < columns; ++c)
            sumFloatPixel(src + c * 4, srcStep, rows, 3, sums + c * 4);
        return;
    }
    if (pixelStride != 3) {
        // Other strides: zero the touched elements, then add as the generic form does.
        for (; c < columns; ++c) {
            for (int s = 0; s < 3; ++s)
                sums[int64_t(c) * pixelStride + s] = 0;
        }
        superSampleColumnSumsNch32f(src, srcStep, columns, rows, sums, pixelStride);
        return;
    }
    for (; c + 4 <= columns; c += 4)
        sumFloatBlock<3>(src + c * 3, srcStep, rows, sums + c * 3);
    for (; c < columns; ++c)
        sumFloatPixel(src + c * 3, srcStep, rows, 3, sums + c * 3);
}
