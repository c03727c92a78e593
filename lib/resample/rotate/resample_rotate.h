// Rotation of 8-bit images of one, three or four interleaved channels by any
// angle, with nearest, linear or cubic interpolation, on every processor level.
//
// The rotation turns about source pixel (0, 0) and then shifts:
//   x' = cos(angle) * x + sin(angle) * y + xShift
//   y' = -sin(angle) * x + cos(angle) * y + yShift
// so that, with rows running downward, a positive angle turns the picture
// counter-clockwise as displayed. All coordinates are absolute pixel positions
// of the whole images. Only destination pixels inside dstRect whose centre lies
// inside the mapped source region are written; every other byte is untouched.
// There is no destination size: the caller guarantees that dstRect lies inside
// the destination memory.
//
// Angles of exactly 90, 180 or 270 degrees (after reduction modulo 360) with
// whole-number shifts are exact pixel copies and ignore the interpolation.
//
// Statuses (nothing is written unless resampleOk is returned), in the order
// the checks are made:
//   resampleNullPointer (-8)       src or dst is null
//   resampleBadSize (-6)           srcWidth or srcHeight <= 0, a region x or y < 0,
//                                  a region width or height <= 0
//   resampleBadStep (-14)          srcStep or dstStep <= 0
//   resampleBadFactor (-23)        the angle or a shift is not finite, |angle| is
//                                  360 * 2^31 or more, or |shift| is 2^31 or more
//   resampleBadInterpolation (-22) interpolation (smoothing bit cleared) is not 1, 2
//                                  or 4 (general rotations only)
//   resampleBadQuadrangle (-56)    the mapped region is degenerate
//   resampleNoOverlap (29)         srcRect starts outside the source image; for a
//                                  quarter turn also when it misses dstRect
//   resampleRegionTooSmall (-57)   srcRect clipped to the image is under 2 x 2
//                                  (general rotations only)
//   resampleNothingCovered (30)    no destination pixel is covered
//   resampleNoMemory (-9)          working memory could not be obtained
//
// Re-entrant; calls on disjoint destinations may run on any threads at once.
#pragma once

#include <cstdint>

#include "resample/resample.h"

// Or-ed into the interpolation: additionally blend the destination pixels just
// outside the oblique borders of the rotated picture (general rotations only).
constexpr int32_t resampleRotateSmoothEdges = INT32_MIN;

ResampleStatus resampleRotate1ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, ResampleRect dstRect, double angle, double xShift,
                                 double yShift, int32_t interpolation);
ResampleStatus resampleRotate3ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, ResampleRect dstRect, double angle, double xShift,
                                 double yShift, int32_t interpolation);
ResampleStatus resampleRotate4ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, ResampleRect dstRect, double angle, double xShift,
                                 double yShift, int32_t interpolation);
