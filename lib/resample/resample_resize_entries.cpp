/*
 * Resizes 8-bit packed images of one, three or four channels. Each entry passes its arguments and
 * its channel count to one shared helper, which takes the pair of cores for the current level from
 * a constant table and then picks one by interpolation and factors. Nothing is checked here, so
 * the returned status is whatever the chosen core reports.
 */
#include "resample/resample_internal.h"
#include "resample/resize_general.h"
#include "resample/super_sample.h"

namespace {

struct ResizeCores {
    SuperSampleVariant superSample;
    ResizeGeneralVariant general;
};

// The two resize cores of each level, in level order.
#if RESAMPLE_HAVE_X86
constexpr ResizeCores kCores[4] = {
    {resizeSuperSample, resizeGeneral},
    {resizeSuperSampleSse, resizeGeneralSse},
    {resizeSuperSampleSse2, resizeGeneralSse2},
    {resizeSuperSampleSse3, resizeGeneralSse3},
};
#else
// Without the x86 variants each level still has a row, so the same level values stay valid as
// indexes.
constexpr ResizeCores kCores[4] = {{resizeSuperSample, resizeGeneral},
                                   {resizeSuperSample, resizeGeneral},
                                   {resizeSuperSample, resizeGeneral},
                                   {resizeSuperSample, resizeGeneral}};
#endif

// Reductions by area averaging go to super-sampling; everything else, including
// interpolation 8 with a factor above 1 (which it rejects), to the general core.
ResampleStatus resize(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                      ResampleRect srcRect, uint8_t* dst, int32_t dstStep, int32_t dstWidth,
                      int32_t dstHeight, double xFactor, double yFactor, int32_t interpolation,
                      int32_t channels) {
    // The level indexes the table unchecked, so it must lie between 0 and 3. Relaxed order is
    // enough because the table is constant and no other data depends on the load.
    const ResizeCores& cores = kCores[resampleLevelValue.load(std::memory_order_relaxed)];
    // A NaN factor fails both comparisons.
    if (interpolation == interpolationSuper && xFactor <= 1.0 && yFactor <= 1.0) {
        // Both factors must be at most 1: 0.5 by 0.5 comes here, while 0.5 by 2.0 goes on to the
        // general core and returns resampleBadInterpolation.
        return cores.superSample(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth,
                                 dstHeight, xFactor, yFactor, channels, channels, sample8u, 0);
    }
    // The last argument makes the factors destination over source: 100 source columns at 0.5 fill
    // 50, even when dstWidth is 80. Passing channels as the layout too has every sample processed.
    return cores.general(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth,
                         dstHeight, xFactor, yFactor, 0.0, 0.0, channels, channels, sample8u, 0,
                         interpolation, 1);
}

}  // namespace

ResampleStatus resampleResize1ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                 double xFactor, double yFactor, int32_t interpolation) {
    return resize(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight,
                  xFactor, yFactor, interpolation, 1);
}

ResampleStatus resampleResize3ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                 double xFactor, double yFactor, int32_t interpolation) {
    return resize(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight,
                  xFactor, yFactor, interpolation, 3);
}

ResampleStatus resampleResize4ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                 double xFactor, double yFactor, int32_t interpolation) {
    return resize(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight,
                  xFactor, yFactor, interpolation, 4);
}
