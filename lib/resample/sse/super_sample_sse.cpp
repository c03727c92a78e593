// The SSE level: single-precision sums with double-precision weights, rows and
// outputs one value at a time for integer samples, float rows in blocks of 8.
#include "resample/super_sample_kernel_impl.h"

namespace {

// Level policy for SuperSampleRun, given as constants and static functions that the template
// resolves at compile time. The column sums are listed by sample type (8-bit, 16-bit, float) and
// within each as one, four and several channels. The order is positional, and swapping two entries
// of equal signature would still compile.
struct SseLevel {
    static constexpr bool kPixelVectors = false;
    static constexpr bool kIntegerRowBlocks = false;
    static constexpr bool kSinglePrecision = true;
    static constexpr LaneJoin kJoin = LaneJoin::evenOdd;
    // The several-channel integer kinds have no form of their own here.
    static constexpr ColumnSumSet kColumnSums = {
        superSampleColumnSums1ch8uSse,  superSampleColumnSums4ch8uSse,
        superSampleColumnSumsNch8u,     superSampleColumnSums1ch16uSse,
        superSampleColumnSums4ch16uSse, superSampleColumnSumsNch16u,
        superSampleColumnSums1ch32fSse, superSampleColumnSums4ch32fSse,
        superSampleColumnSumsNch32fSse,
    };

    // Drops the status of resampleZeroSse, so a null p or a bytes value below 1 leaves memory
    // unchanged without a report.
    static void zero(void* p, int32_t bytes) { resampleZeroSse(p, bytes); }
    static float* allocFloats(int32_t n) { return resampleAllocFloat32(n); }
};

// A fresh SuperSampleRun serves each call, so no member state passes from one job to the next.
template <typename T, int kLayout>
ResampleStatus kernel(const SuperSampleJob& job) {
    return SuperSampleRun<T, kLayout, SseLevel>(job).run();
}

// Rows follow the sample type, columns the one-, four- and several-channel kernels, in the same
// order as kColumnSums. The addresses are taken ahead of the definitions below, so the functions
// must already be declared by the header.
constexpr SuperSampleKernelSet kSseKernels = {{
    {superSampleKernel1ch8uSse, superSampleKernel4ch8uSse, superSampleKernelNch8uSse},
    {superSampleKernel1ch16uSse, superSampleKernel4ch16uSse, superSampleKernelNch16uSse},
    {superSampleKernel1ch32fSse, superSampleKernel4ch32fSse, superSampleKernelNch32fSse},
}};

}  // namespace

ResampleStatus superSampleKernel1ch8uSse(const SuperSampleJob& job) {
    return kernel<uint8_t, 1>(job);
}
ResampleStatus superSampleKernel4ch8uSse(const SuperSampleJob& job) {
    return kernel<uint8_t, 4>(job);
}
// The Nch kernels use kLayout 3; their float column sums add three samples per pixel, with pixels
// pixelStride values apart.
ResampleStatus superSampleKernelNch8uSse(const SuperSampleJob& job) {
    return kernel<uint8_t, 3>(job);
}
ResampleStatus superSampleKernel1ch16uSse(const SuperSampleJob& job) {
    return kernel<uint16_t, 1>(job);
}
ResampleStatus superSampleKernel4ch16uSse(const SuperSampleJob& job) {
    return kernel<uint16_t, 4>(job);
}
ResampleStatus superSampleKernelNch16uSse(const SuperSampleJob& job) {
    return kernel<uint16_t, 3>(job);
}
ResampleStatus superSampleKernel1ch32fSse(const SuperSampleJob& job) {
    return kernel<float, 1>(job);
}
ResampleStatus superSampleKernel4ch32fSse(const SuperSampleJob& job) {
    return kernel<float, 4>(job);
}
ResampleStatus superSampleKernelNch32fSse(const SuperSampleJob& job) {
    return kernel<float, 3>(job);
}

// Binds the shared driver to this level's kernel table; the arguments and the returned status pass
// through unchanged.
ResampleStatus resizeSuperSampleSse(const void* src, int32_t srcWidth, int32_t srcHeight,
                                    int32_t srcStep, ResampleRect srcRect, void* dst,
                                    int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                    double xFactor, double yFactor, int32_t channels,
                                    int32_t layout, int32_t sampleType, int32_t planar) {
    return resizeSuperSampleWith(kSseKernels, src, srcWidth, srcHeight, srcStep, srcRect, dst,
                                 dstStep, dstWidth, dstHeight, xFactor, yFactor, channels, layout,
                                 sampleType, planar);
}
