/*
 * Reduces images by area averaging, with SSE2 for 8-bit samples and the generic kernels for 16-bit
 * and float ones. The resize entry passes a constant kernel table to the shared driver; an 8-bit
 * kernel then instantiates the shared run template with this level's structure of hooks. Those
 * hooks supply buffer allocation, clearing, row addition and column sums. Column sums replace what
 * the averaged elements held, and the contiguous form uses aligned stores, so its buffer must
 * start on a 16-byte boundary.
 */
#include <emmintrin.h>

#include "resample/super_sample_kernel_impl.h"

namespace {

// Sums of `count` contiguous bytes over `rows` rows, 8 at a time in two groups
// of four 32-bit accumulators held across all rows, stored once per block.
void sumContiguous(const uint8_t* src, int32_t srcStep, int32_t count, int32_t rows,
                   uint32_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    // With count 11, one block covers samples 0-7 and the scalar loop takes 8-10, so no load
    // reaches past the samples summed.
    for (; i + 8 <= count; i += 8) {
        __m128i lo = zero, hi = zero;
        const uint8_t* p = src + i;
        for (int32_t r = 0; r < rows; ++r, p += srcStep) {
            // The load takes exactly 8 bytes; interleaving with zero widens them to 16 and then 32
            // bits without sign, so a byte of 200 stays 200.
            __m128i words =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            // A 32-bit lane can hold 255 * 16843009 = 4294967295, so sums are exact up to that
            // many rows and may wrap beyond it.
            lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(words, zero));
            hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(words, zero));
        }
        // Each block advances 8 elements, or 32 bytes, so these aligned stores stay on a 16-byte
        // boundary if sums starts on one.
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + i), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + i + 4), hi);
    }
    for (; i < count; ++i) {
        uint32_t sum = 0;
        const uint8_t* p = src + i;
        for (int32_t r = 0; r < rows; ++r, p += srcStep)
            sum += *p;
        sums[i] = sum;
    }
}

// Pixels of four samples of which the first three are summed; the fourth
// element of every buffer column keeps its value.
void sumThreeOfFour(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                    uint32_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    int32_t c = 0;
    for (; c + 2 <= columns; c += 2) {
        __m128i lo = zero, hi = zero;
        const uint8_t* p = src + c * 4;
        for (int32_t r = 0; r < rows; ++r, p += srcStep) {
            __m128i words =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(words, zero));
            hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(words, zero));
        }
        // The sums pass through a local block because a direct vector store would overwrite
        // elements 3 and 7, which belong to the unsummed fourth samples. Writes to sums are scalar
        // here, so this path does not need sums aligned.
        alignas(16) uint32_t block[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(block), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(block + 4), hi);
        for (int s = 0; s < 3; ++s) {
            sums[c * 4 + s] = block[s];
            sums[c * 4 + 4 + s] = block[4 + s];
        }
    }
    for (; c < columns; ++c) {
        for (int s = 0; s < 3; ++s) {
            uint32_t sum = 0;
            const uint8_t* p = src + c * 4 + s;
            for (int32_t r = 0; r < rows; ++r, p += srcStep)
                sum += *p;
            sums[c * 4 + s] = sum;
        }
    }
}

struct Sse2Level {
    static constexpr bool kPixelVectors = true;
    static constexpr bool kSinglePrecision = true;
    static constexpr LaneJoin kJoin = LaneJoin::evenOdd;

    static void zero(void* p, int32_t bytes) { resampleZeroSse2(p, bytes); }
    static float* allocFloats(int32_t n) { return resampleAllocFloat32(n); }

    template <int kLayout>
    static void columnSums(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                           uint32_t* sums, int32_t elements) {
        // The layout is a template constant, so each instantiation takes one fixed branch; only
        // the several-channel form needs elements, as its pixel stride.
        if (kLayout == 1) {
            superSampleColumnSums1ch8uSse2(src, srcStep, columns, rows, sums);
        } else if (kLayout == 4) {
            superSampleColumnSums4ch8uSse2(src, srcStep, columns, rows, sums);
        } else {
            superSampleColumnSumsNch8uSse2(src, srcStep, columns, rows, sums, elements);
        }
    }

    static void addRow(float* buffer, const uint8_t* row, int32_t count, int32_t elements,
                       int32_t averaged) {
        // Pixels of up to four elements take the block form, which receives neither elements nor
        // averaged; wider pixels pass both on to the scalar form.
        if (elements <= 4) {
            // Unused fourth elements of several-channel pixels are never read.
            addRowBlocks(buffer, row, count);
        } else {
            addRowScalar<true>(buffer, row, count, elements, averaged);
        }
    }

    static void addRowWeighted(float* buffer, const uint8_t* row, int32_t count, int32_t elements,
                               int32_t averaged, double weight) {
        if (elements <= 4) {
            addRowWeightedBlocks(buffer, row, count, weight);
        } else {
            addRowWeightedScalar<true>(buffer, row, count, elements, averaged, weight);
        }
    }
};

template <int kLayout>
ResampleStatus kernel(const SuperSampleJob& job) {
    return SuperSampleRun<uint8_t, kLayout, Sse2Level>(job).run();
}

// Rows must follow the driver's sample types, and columns the layouts 1, 4 and several; a swapped
// entry would still compile because all share one signature.
constexpr SuperSampleKernelSet kSse2Kernels = {{
    {superSampleKernel1ch8uSse2, superSampleKernel4ch8uSse2, superSampleKernelNch8uSse2},
    // 16-bit and float samples have no vector forms here and use the generic ones.
    {superSampleKernel1ch16u, superSampleKernel4ch16u, superSampleKernelNch16u},
    {superSampleKernel1ch32f, superSampleKernel4ch32f, superSampleKernelNch32f},
}};

}  // namespace

void superSampleColumnSums1ch8uSse2(const uint8_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums) {
    sumContiguous(src, srcStep, columns, rows, sums);
}

void superSampleColumnSums4ch8uSse2(const uint8_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums) {
    // Three columns give 12 samples: one block of 8 and four scalar sums.
    if (columns > 0)
        sumContiguous(src, srcStep, columns * 4, rows, sums);
}

void superSampleColumnSumsNch8uSse2(const uint8_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums, int32_t pixelStride) {
    // Stride 3 leaves no gaps, so the pixels are summed as one run, even though a block of 8
    // splits the third pixel.
    if (pixelStride == 3) {
        if (columns > 0)
            sumContiguous(src, srcStep, columns * 3, rows, sums);
    } else if (pixelStride == 4) {
        sumThreeOfFour(src, srcStep, columns, rows, sums);
    } else {
        // Other strides: zero the touched elements, then add as the generic form does.
        for (int32_t c = 0; c < columns; ++c) {
            // Only the three averaged elements are cleared; with stride 5, elements 3 and 4 of
            // each pixel keep their values.
            for (int s = 0; s < 3; ++s)
                sums[c * pixelStride + s] = 0;
        }
        superSampleColumnSumsNch8u(src, srcStep, columns, rows, sums, pixelStride);
    }
}

ResampleStatus superSampleKernel1ch8uSse2(const SuperSampleJob& job) {
    return kernel<1>(job);
}
ResampleStatus superSampleKernel4ch8uSse2(const SuperSampleJob& job) {
    return kernel<4>(job);
}
// The 3 selects the several-channel branch of columnSums; the real stride travels in
// job.pixelStride.
ResampleStatus superSampleKernelNch8uSse2(const SuperSampleJob& job) {
    return kernel<3>(job);
}

ResampleStatus resizeSuperSampleSse2(const void* src, int32_t srcWidth, int32_t srcHeight,
                                     int32_t srcStep, ResampleRect srcRect, void* dst,
                                     int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                     double xFactor, double yFactor, int32_t channels,
                                     int32_t layout, int32_t sampleType, int32_t planar) {
    return resizeSuperSampleWith(kSse2Kernels, src, srcWidth, srcHeight, srcStep, srcRect, dst,
                                 dstStep, dstWidth, dstHeight, xFactor, yFactor, channels, layout,
                                 sampleType, planar);
}
