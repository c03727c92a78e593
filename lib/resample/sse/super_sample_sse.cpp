#include "resample/super_sample_kernel_impl.h"

namespace {

// Adds `rows` rows of `count` contiguous bytes into the sums, row by row.
void addContiguous(const uint8_t* src, int32_t srcStep, int32_t count, int32_t rows,
                   uint32_t* sums) {
    for (int32_t r = 0; r < rows; ++r, src += srcStep) {
        for (int32_t i = 0; i < count; ++i)
            sums[i] += src[i];
    }
}

struct SseLevel {
    static constexpr bool kPixelVectors = false;
    static constexpr bool kSinglePrecision = true;
    static constexpr LaneJoin kJoin = LaneJoin::evenOdd;

    static void zero(void* p, int32_t bytes) { resampleZeroSse(p, bytes); }
    static float* allocFloats(int32_t n) { return resampleAllocFloat32(n); }

    template <int kLayout>
    static void columnSums(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                           uint32_t* sums, int32_t elements) {
        if (kLayout == 1) {
            superSampleColumnSums1ch8uSse(src, srcStep, columns, rows, sums);
        } else if (kLayout == 4) {
            superSampleColumnSums4ch8uSse(src, srcStep, columns, rows, sums);
        } else {
            superSampleColumnSumsNch8u(src, srcStep, columns, rows, sums, elements);
        }
    }

    // Rows go one value at a time on this level.
    static void addRow(float* buffer, const uint8_t* row, int32_t count, int32_t elements,
                       int32_t averaged) {
        addRowScalar<true>(buffer, row, count, elements, averaged);
    }

    static void addRowWeighted(float* buffer, const uint8_t* row, int32_t count, int32_t elements,
                               int32_t averaged, double weight) {
        addRowWeightedScalar<true>(buffer, row, count, elements, averaged, weight);
    }
};

template <int kLayout>
ResampleStatus kernel(const SuperSampleJob& job) {
    return SuperSampleRun<uint8_t, kLayout, SseLevel>(job).run();
}

constexpr SuperSampleKernelSet kSseKernels = {{
    {superSampleKernel1ch8uSse, superSampleKernel4ch8uSse, superSampleKernelNch8uSse},
    // 16-bit and float samples have no vector forms here and use the generic ones.
    {superSampleKernel1ch16u, superSampleKernel4ch16u, superSampleKernelNch16u},
    {superSampleKernel1ch32f, superSampleKernel4ch32f, superSampleKernelNch32f},
}};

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

ResampleStatus superSampleKernel1ch8uSse(const SuperSampleJob& job) {
    return kernel<1>(job);
}
ResampleStatus superSampleKernel4ch8uSse(const SuperSampleJob& job) {
    return kernel<4>(job);
}
ResampleStatus superSampleKernelNch8uSse(const SuperSampleJob& job) {
    return kernel<3>(job);
}

ResampleStatus resizeSuperSampleSse(const void* src, int32_t srcWidth, int32_t srcHeight,
                                    int32_t srcStep, ResampleRect srcRect, void* dst,
                                    int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                    double xFactor, double yFactor, int32_t channels,
                                    int32_t layout, int32_t sampleType, int32_t planar) {
    return resizeSuperSampleWith(kSseKernels, src, srcWidth, srcHeight, srcStep, srcRect, dst,
                                 dstStep, dstWidth, dstHeight, xFactor, yFactor, channels, layout,
                                 sampleType, planar);
}
