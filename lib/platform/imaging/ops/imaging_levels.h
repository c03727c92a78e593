// Automatic levels and contrast: stretching the values between two clipping points over the
// whole range.
//
// A clip percentage is clamped to 0 ... 50 (imagingClipPercent); the low point is the value
// below which clipLow % of the values lie and the high point the value above which clipHigh %
// lie (imagingLowPoint, imagingHighPoint), and values map linearly from low ... high to
// 0 ... 255, those outside going to 0 or 255. Where the high point is not above the low point
// (a flat picture or channel) the values stay as they are. A fourth byte is copied;
// `destination` has the source's size and channel count, and nothing is written for an invalid
// view.
#pragma once

#include "platform/imaging/ops/imaging_view.h"

// The clip percentages of the automatic lightness, which stretches luma between its 0.5 % and
// 99.5 % points.
constexpr double kImagingAutoLightnessClip = 0.5;

// Stretches blue, green and red each between its own points (which also removes a cast that
// lifts or darkens one channel). A grey picture stretches its byte.
ImagingStatus imagingStretchChannels(const ImagingConstView& source, double clipLow,
                                     double clipHigh, const ImagingView& destination);

// Finds the points on the pixels' luma and maps blue, green and red through the one stretch, so
// that hues stay. A grey picture stretches its byte.
ImagingStatus imagingStretchLuma(const ImagingConstView& source, double clipLow, double clipHigh,
                                 const ImagingView& destination);
