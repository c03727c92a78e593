// Colour balance: shifting channels by hand and removing a colour cast.
//
// Both leave a grey (1-channel) picture as it is: they copy it.
#pragma once

#include <cstdint>

#include "platform/imaging/ops/imaging_view.h"

// The largest shift of a channel, in hundredths of the value range; larger shifts are taken as
// this, in either direction.
constexpr int32_t kImagingColourShiftMax = 100;

// Adds v x 255 / 100 (integer division, toward zero) to every red, green and blue byte, v being
// `red`, `green` or `blue` clamped to -100 ... 100, and clamps the result to 0 ... 255; a fourth
// byte is copied. Zeros copy the picture. `destination` has the source's size and channel
// count; nothing is written for an invalid view.
ImagingStatus imagingShiftColours(const ImagingConstView& source, int32_t red, int32_t green,
                                  int32_t blue, const ImagingView& destination);

// Removes a colour cast on the assumption that the scene averages to grey ("grey world"): each
// of the blue, green and red bytes is multiplied by its own gain, with rounding and clamping to
// 0 ... 255, the gain chosen (within 1/4 ... 4) so that the channel's mean after the mapping
// comes as close as it can to the mean of the three channel means. A picture without a cast
// keeps its values (up to rounding of gains near 1); a fourth byte is copied. Checks as above.
ImagingStatus imagingBalanceColours(const ImagingConstView& source, const ImagingView& destination);
