// The general resize: nearest-neighbour, linear, cubic and Lanczos scaling of a
// source rectangle into a destination region, for 8-bit, 16-bit and float
// samples, packed or planar. One driver per processor level; they give the same
// bytes on every level except for Lanczos, whose weights differ by level in the
// last bits. The resize entries call these for every interpolation but the
// super-sampling reduction.
#pragma once

#include <cstdint>

#include "resample/resample.h"

// Arguments:
//   src, dst      packed: first byte of row 0 of the source image / of the
//                 destination region; planar: arrays of plane pointers (three
//                 planes for layout 3, four otherwise), passed as const void*
//                 const* and void* const*.
//   srcWidth, srcHeight, srcStep  the whole source image; steps are bytes
//                 between rows (any sign, a multiple of the sample size).
//   srcRect       the region to resize; clipped to the image.
//   dstStep, dstWidth, dstHeight  destination rows; the width and height are
//                 upper bounds: only the scaled size is written.
//   xFactor, yFactor  factorMode 1: destination over source; factorMode 0:
//                 source steps per destination pixel.
//   xShift, yShift added to every source position (the entries pass 0).
//   channels, layout  (1, 1), (3, 3), (4, 4), or (4, 3) to process three of four
//                 samples and keep the destination's fourth; planar data ignores
//                 channels.
//   sampleType    SampleType; planar non-zero for planar data.
//   interpolation 1, 2, 4 or 16; lowered for source images under 8, 4 or 2
//                 pixels in either direction.
// Statuses, tested in this order; nothing is written on failure:
//   -8  a null pointer (also a null plane pointer);
//   -6  a source size, rectangle origin or rectangle size out of range;
//   29  the rectangle starts outside the image;
//   -6  a destination size below 1;
//   -23 a factor not above 0 (NaN included), a shift that is not finite, or a
//       factorMode other than 0 and 1;
//   -22 an interpolation other than 1, 2, 4 and 16;
//   -6  an unknown sample type, layout or channel count, or a step that is not
//       a multiple of the sample size;
//   -201 the scaled rectangle is under half a pixel (factorMode 1);
//   -9  working memory exhausted; 0 otherwise.
// Re-entrant; all working memory is obtained and released within the call.
ResampleStatus resizeGeneral(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                             ResampleRect srcRect, void* dst, int32_t dstStep, int32_t dstWidth,
                             int32_t dstHeight, double xFactor, double yFactor, double xShift,
                             double yShift, int32_t channels, int32_t layout, int32_t sampleType,
                             int32_t planar, int32_t interpolation, int32_t factorMode);
ResampleStatus resizeGeneralSse(const void* src, int32_t srcWidth, int32_t srcHeight,
                                int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                                int32_t dstWidth, int32_t dstHeight, double xFactor, double yFactor,
                                double xShift, double yShift, int32_t channels, int32_t layout,
                                int32_t sampleType, int32_t planar, int32_t interpolation,
                                int32_t factorMode);
ResampleStatus resizeGeneralSse2(const void* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                                 int32_t dstWidth, int32_t dstHeight, double xFactor,
                                 double yFactor, double xShift, double yShift, int32_t channels,
                                 int32_t layout, int32_t sampleType, int32_t planar,
                                 int32_t interpolation, int32_t factorMode);
ResampleStatus resizeGeneralSse3(const void* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                                 int32_t dstWidth, int32_t dstHeight, double xFactor,
                                 double yFactor, double xShift, double yShift, int32_t channels,
                                 int32_t layout, int32_t sampleType, int32_t planar,
                                 int32_t interpolation, int32_t factorMode);

// The same signature, for dispatch tables.
using ResizeGeneralVariant = ResampleStatus (*)(const void*, int32_t, int32_t, int32_t,
                                                ResampleRect, void*, int32_t, int32_t, int32_t,
                                                double, double, double, double, int32_t, int32_t,
                                                int32_t, int32_t, int32_t, int32_t);

// The level-independent body of the drivers: `weights` is the level's Lanczos
// weight routine (fractions, count, weights), called for the columns and then
// for the rows.
using LanczosWeightsRoutine = void (*)(const float* fractions, int32_t count, float* weights);
ResampleStatus resizeGeneralWith(LanczosWeightsRoutine weights, const void* src, int32_t srcWidth,
                                 int32_t srcHeight, int32_t srcStep, ResampleRect srcRect,
                                 void* dst, int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                 double xFactor, double yFactor, double xShift, double yShift,
                                 int32_t channels, int32_t layout, int32_t sampleType,
                                 int32_t planar, int32_t interpolation, int32_t factorMode);
