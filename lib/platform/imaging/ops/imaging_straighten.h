// Straightening: turning a picture by a small angle and keeping the largest rectangle of its
// proportions that the turned picture covers.
#pragma once

#include <cstdint>

#include "platform/imaging/ops/imaging_view.h"

// The largest turn, in tenths of a degree either way (15 degrees); larger angles are taken as
// this.
constexpr int32_t kImagingStraightenMax = 150;

inline int32_t imagingStraightenAngle(int32_t tenths) {
    return tenths < -kImagingStraightenMax  ? -kImagingStraightenMax
           : tenths > kImagingStraightenMax ? kImagingStraightenMax
                                            : tenths;
}

// Whether straightening by `tenths` of a degree turns a width x height picture: not for an
// angle of 0 (after clamping), nor for a picture under 2 x 2, which cannot be sampled between
// pixels; those keep their size and are copied.
inline bool imagingStraightenTurns(int32_t width, int32_t height, int32_t tenths) {
    return imagingStraightenAngle(tenths) != 0 && width >= 2 && height >= 2;
}

// The size of a width x height picture straightened by `tenths` of a degree (clamped by
// imagingStraightenAngle): with a the angle and s = 1 / (cos|a| + max(w / h, h / w) sin|a|),
// the largest rectangle of the picture's proportions inside the turned picture is
// max(1, floor(s w)) x max(1, floor(s h)). Where a side of that is raised to one pixel (a
// picture a few pixels thin), the other side is shortened until the turned picture covers the
// rectangle. Pictures that imagingStraightenTurns does not turn keep their size.
void imagingStraightenedSize(int32_t width, int32_t height, int32_t tenths, int32_t& straightWidth,
                             int32_t& straightHeight);

// Turns the picture, as displayed, counter-clockwise by `tenths` of a degree (clamped; negative
// angles turn clockwise) about its centre with linear sampling, and writes the centred
// rectangle of imagingStraightenedSize into `destination`, which must have that size and the
// source's channel count. Every destination pixel lies inside the turned picture, so none is
// left blank: the placement is checked before anything is written. Pictures that
// imagingStraightenTurns does not turn are copied. A fourth byte is turned like the others. Fails,
// writing nothing, for an invalid view or when the resampling library refuses the turn.
ImagingStatus imagingStraighten(const ImagingConstView& source, int32_t tenths,
                                const ImagingView& destination);
