/*
 * Supplies the portable build of the super-sampling kernels, which average blocks of source
 * pixels. The entry points choose a sample type and a layout, and each hands its job to
 * SuperSampleRun, parameterised with GenericLevel. That type carries the compile-time switches,
 * the memory helpers and a table of column-sum routines. The routines in the table are the public
 * functions at the end, all of them thin wrappers around one accumulating loop.
 */
#include "resample/super_sample_kernel_impl.h"

namespace {

// Adds rows of samples into one running sum per column and channel. The sums are added to, not
// cleared, so the caller has to initialise them. elements is the distance between pixels in both
// src and sums, and averaged is how many leading samples of each pixel are added; the rest of sums
// is left untouched.
template <typename T, typename Sum>
void addColumnSums(const T* src, int32_t srcStep, int32_t columns, int32_t rows, Sum* sums,
                   int32_t elements, int32_t averaged) {
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            for (int32_t s = 0; s < averaged; ++s) {
                // With elements 4 and averaged 3, column 2 updates sums 8, 9 and 10 and skips 11.
                const int32_t i = c * elements + s;
                if constexpr (std::is_same_v<Sum, float>) {
                    sums[i] = sums[i] + src[i];
                } else {
                    // Integer sums wrap at 32 bits. Starting from zero, full-scale 16-bit samples
                    // fit for up to 65537 rows, as 65535 * 65537 = 2^32 - 1.
                    sums[i] = Sum(sums[i] + src[i]);
                }
            }
        }
        // srcStep is in bytes, so the pointer is advanced as a byte pointer whatever the sample
        // type.
        src = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + srcStep);
    }
}

// Policy type passed to SuperSampleRun as a template argument; it has only static members and
// holds no state.
struct GenericLevel {
    static constexpr bool kPixelVectors = false;
    static constexpr bool kIntegerRowBlocks = false;
    static constexpr bool kSinglePrecision = false;
    static constexpr LaneJoin kJoin = LaneJoin::none;
    // Entries are matched by position. The 1-channel and 4-channel routines of a sample type share
    // a signature, so swapping them would still compile.
    static constexpr ColumnSumSet kColumnSums = {
        superSampleColumnSums1ch8u,  superSampleColumnSums4ch8u,  superSampleColumnSumsNch8u,
        superSampleColumnSums1ch16u, superSampleColumnSums4ch16u, superSampleColumnSumsNch16u,
        superSampleColumnSums1ch32f, superSampleColumnSums4ch32f, superSampleColumnSumsNch32f,
    };

    // Drops the status, so a null pointer or a count below 1 does nothing and goes unreported.
    static void zero(void* p, int32_t bytes) { resampleZeroGeneric(p, bytes); }
    static float* allocFloats(int32_t n) { return resampleAllocFloat32(n); }
};

// Builds a fresh run object for each call and returns its status unchanged.
template <typename T, int kLayout>
ResampleStatus kernel(const SuperSampleJob& job) {
    return SuperSampleRun<T, kLayout, GenericLevel>(job).run();
}

}  // namespace

ResampleStatus superSampleKernel1ch8u(const SuperSampleJob& job) {
    return kernel<uint8_t, 1>(job);
}
ResampleStatus superSampleKernel4ch8u(const SuperSampleJob& job) {
    return kernel<uint8_t, 4>(job);
}
// The Nch kernels use layout 3, matching the column sums that add three samples per pixel at a
// variable stride.
ResampleStatus superSampleKernelNch8u(const SuperSampleJob& job) {
    return kernel<uint8_t, 3>(job);
}
ResampleStatus superSampleKernel1ch16u(const SuperSampleJob& job) {
    return kernel<uint16_t, 1>(job);
}
ResampleStatus superSampleKernel4ch16u(const SuperSampleJob& job) {
    return kernel<uint16_t, 4>(job);
}
ResampleStatus superSampleKernelNch16u(const SuperSampleJob& job) {
    return kernel<uint16_t, 3>(job);
}
ResampleStatus superSampleKernel1ch32f(const SuperSampleJob& job) {
    return kernel<float, 1>(job);
}
ResampleStatus superSampleKernel4ch32f(const SuperSampleJob& job) {
    return kernel<float, 4>(job);
}
ResampleStatus superSampleKernelNch32f(const SuperSampleJob& job) {
    return kernel<float, 3>(job);
}

void superSampleColumnSums1ch8u(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                                uint32_t* sums) {
    addColumnSums(src, srcStep, columns, rows, sums, 1, 1);
}
void superSampleColumnSums4ch8u(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                                uint32_t* sums) {
    addColumnSums(src, srcStep, columns, rows, sums, 4, 4);
}
// pixelStride is the distance in samples between pixels; only the first three of each are summed,
// so a fourth never contributes.
void superSampleColumnSumsNch8u(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                                uint32_t* sums, int32_t pixelStride) {
    addColumnSums(src, srcStep, columns, rows, sums, pixelStride, 3);
}
void superSampleColumnSums1ch16u(const uint16_t* src, int32_t srcStep, int32_t columns,
                                 int32_t rows, uint32_t* sums) {
    addColumnSums(src, srcStep, columns, rows, sums, 1, 1);
}
void superSampleColumnSums4ch16u(const uint16_t* src, int32_t srcStep, int32_t columns,
                                 int32_t rows, uint32_t* sums) {
    addColumnSums(src, srcStep, columns, rows, sums, 4, 4);
}
void superSampleColumnSumsNch16u(const uint16_t* src, int32_t srcStep, int32_t columns,
                                 int32_t rows, uint32_t* sums, int32_t pixelStride) {
    addColumnSums(src, srcStep, columns, rows, sums, pixelStride, 3);
}
// Float sums are kept in single precision and added row by row, so the result depends on the row
// order.
void superSampleColumnSums1ch32f(const float* src, int32_t srcStep, int32_t columns, int32_t rows,
                                 float* sums) {
    addColumnSums(src, srcStep, columns, rows, sums, 1, 1);
}
void superSampleColumnSums4ch32f(const float* src, int32_t srcStep, int32_t columns, int32_t rows,
                                 float* sums) {
    addColumnSums(src, srcStep, columns, rows, sums, 4, 4);
}
void superSampleColumnSumsNch32f(const float* src, int32_t srcStep, int32_t columns, int32_t rows,
                                 float* sums, int32_t pixelStride) {
    addColumnSums(src, srcStep, columns, rows, sums, pixelStride, 3);
}
