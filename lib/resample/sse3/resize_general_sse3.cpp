/*
 * Runs the shared general resize with a callback that supplies the Lanczos weights, all other
 * arguments passing through unchanged.
 */
#include "resample/lanczos_weights.h"
#include "resample/resize_general.h"

// The SSE3 level differs from the generic one only in its Lanczos weights.
namespace {

// Binds lanczosTable, since the callback signature has no table argument. Six weights are written
// per fraction, so count 10 fills 60 floats; fraction 0.25 puts the taps at -2.25, -1.25, -0.25,
// 0.75, 1.75 and 2.75.
void weightsWithTable(const float* fractions, int32_t count, float* weights) {
    lanczosWeightsSse3(fractions, count, weights, lanczosTable);
}

}  // namespace

ResampleStatus resizeGeneralSse3(const void* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                                 int32_t dstWidth, int32_t dstHeight, double xFactor,
                                 double yFactor, double xShift, double yShift, int32_t channels,
                                 int32_t layout, int32_t sampleType, int32_t planar,
                                 int32_t interpolation, int32_t factorMode) {
    return resizeGeneralWith(weightsWithTable, src, srcWidth, srcHeight, srcStep, srcRect, dst,
                             dstStep, dstWidth, dstHeight, xFactor, yFactor, xShift, yShift,
                             channels, layout, sampleType, planar, interpolation, factorMode);
}
