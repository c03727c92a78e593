// The SSE3 level: the SSE2 arithmetic and column sums, with one-channel runs
// of 11 or more whole columns joining their lanes pairwise side by side.
#include "resample/super_sample_kernel_impl.h"

namespace {

// Constants and hooks that fit the shared run template to SSE3. Unlike the SSE2 structure it has
// no columnSums, addRow or addRowWeighted functions; its column sums come as a table covering all
// three sample types.
struct Sse3Level {
    static constexpr bool kPixelVectors = true;
    static constexpr bool kIntegerRowBlocks = true;
    static constexpr bool kSinglePrecision = true;
    // Float addition is not associative, so a different join order can change the last bits of a
    // result.
    static constexpr LaneJoin kJoin = LaneJoin::adjacent;
    // SSE3 processors also run SSE2 code, so the SSE2 forms serve here. They store rather than
    // add, and need the sums buffer on a 16-byte boundary. Entries run by sample type, then by
    // one, four and several channels.
    static constexpr ColumnSumSet kColumnSums = {
        superSampleColumnSums1ch8uSse2,  superSampleColumnSums4ch8uSse2,
        superSampleColumnSumsNch8uSse2,  superSampleColumnSums1ch16uSse2,
        superSampleColumnSums4ch16uSse2, superSampleColumnSumsNch16uSse2,
        superSampleColumnSums1ch32fSse2, superSampleColumnSums4ch32fSse2,
        superSampleColumnSumsNch32fSse2,
    };

    // The returned status is dropped; a byte count of 0 simply writes nothing.
    static void zero(void* p, int32_t bytes) { resampleZeroSse3(p, bytes); }
    static float* allocFloats(int32_t n) { return resampleAllocFloat32(n); }
};

template <typename T, int kLayout>
ResampleStatus kernel(const SuperSampleJob& job) {
    return SuperSampleRun<T, kLayout, Sse3Level>(job).run();
}

// All nine entries run on Sse3Level, whereas the SSE2 table uses generic kernels for 16-bit and
// float samples.
constexpr SuperSampleKernelSet kSse3Kernels = {{
    {superSampleKernel1ch8uSse3, superSampleKernel4ch8uSse3, superSampleKernelNch8uSse3},
    {superSampleKernel1ch16uSse3, superSampleKernel4ch16uSse3, superSampleKernelNch16uSse3},
    {superSampleKernel1ch32fSse3, superSampleKernel4ch32fSse3, superSampleKernelNch32fSse3},
}};

}  // namespace

ResampleStatus superSampleKernel1ch8uSse3(const SuperSampleJob& job) {
    return kernel<uint8_t, 1>(job);
}
ResampleStatus superSampleKernel4ch8uSse3(const SuperSampleJob& job) {
    return kernel<uint8_t, 4>(job);
}
// Layout 3 is the several-channel case; the actual stride is read from the job, not from this
// constant.
ResampleStatus superSampleKernelNch8uSse3(const SuperSampleJob& job) {
    return kernel<uint8_t, 3>(job);
}
ResampleStatus superSampleKernel1ch16uSse3(const SuperSampleJob& job) {
    return kernel<uint16_t, 1>(job);
}
ResampleStatus superSampleKernel4ch16uSse3(const SuperSampleJob& job) {
    return kernel<uint16_t, 4>(job);
}
ResampleStatus superSampleKernelNch16uSse3(const SuperSampleJob& job) {
    return kernel<uint16_t, 3>(job);
}
ResampleStatus superSampleKernel1ch32fSse3(const SuperSampleJob& job) {
    return kernel<float, 1>(job);
}
ResampleStatus superSampleKernel4ch32fSse3(const SuperSampleJob& job) {
    return kernel<float, 4>(job);
}
ResampleStatus superSampleKernelNch32fSse3(const SuperSampleJob& job) {
    return kernel<float, 3>(job);
}

// Passes every argument on unchecked; the shared driver validates them and picks the table entry
// by sample type and layout.
ResampleStatus resizeSuperSampleSse3(const void* src, int32_t srcWidth, int32_t srcHeight,
                                     int32_t srcStep, ResampleRect srcRect, void* dst,
                                     int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                     double xFactor, double yFactor, int32_t channels,
                                     int32_t layout, int32_t sampleType, int32_t planar) {
    return resizeSuperSampleWith(kSse3Kernels, src, srcWidth, srcHeight, srcStep, srcRect, dst,
                                 dstStep, dstWidth, dstHeight, xFactor, yFactor, channels, layout,
                                 sampleType, planar);
}
