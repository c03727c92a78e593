// The SSE3 level: the SSE2 arithmetic and column sums, with one-channel runs
// of 11 or more whole columns joining their lanes pairwise side by side.
#include "resample/super_sample_kernel_impl.h"

namespace {

struct Sse3Level {
    static constexpr bool kPixelVectors = true;
    static constexpr bool kSinglePrecision = true;
    static constexpr LaneJoin kJoin = LaneJoin::adjacent;

    static void zero(void* p, int32_t bytes) { resampleZeroSse3(p, bytes); }
    static float* allocFloats(int32_t n) { return resampleAllocFloat32(n); }

    template <int kLayout>
    static void columnSums(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                           uint32_t* sums, int32_t elements) {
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
    return SuperSampleRun<uint8_t, kLayout, Sse3Level>(job).run();
}

constexpr SuperSampleKernelSet kSse3Kernels = {{
    {superSampleKernel1ch8uSse3, superSampleKernel4ch8uSse3, superSampleKernelNch8uSse3},
    // 16-bit and float samples have no vector forms here and use the generic ones.
    {superSampleKernel1ch16u, superSampleKernel4ch16u, superSampleKernelNch16u},
    {superSampleKernel1ch32f, superSampleKernel4ch32f, superSampleKernelNch32f},
}};

}  // namespace

ResampleStatus superSampleKernel1ch8uSse3(const SuperSampleJob& job) {
    return kernel<1>(job);
}
ResampleStatus superSampleKernel4ch8uSse3(const SuperSampleJob& job) {
    return kernel<4>(job);
}
ResampleStatus superSampleKernelNch8uSse3(const SuperSampleJob& job) {
    return kernel<3>(job);
}

ResampleStatus resizeSuperSampleSse3(const void* src, int32_t srcWidth, int32_t srcHeight,
                                     int32_t srcStep, ResampleRect srcRect, void* dst,
                                     int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                     double xFactor, double yFactor, int32_t channels,
                                     int32_t layout, int32_t sampleType, int32_t planar) {
    return resizeSuperSampleWith(kSse3Kernels, src, srcWidth, srcHeight, srcStep, srcRect, dst,
                                 dstStep, dstWidth, dstHeight, xFactor, yFactor, channels, layout,
                                 sampleType, planar);
}
