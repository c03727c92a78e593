// Conversion of a picture to grey.
#pragma once

#include <cstdint>

#include "platform/imaging/ops/imaging_view.h"

// The grey value of a colour: BT.601 luma in 16-bit fixed point, rounded half up.
inline uint8_t imagingGreyOf(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint8_t>((red * 19595u + green * 38470u + blue * 7471u + 32768u) >> 16);
}

// Writes the grey value of every source pixel into `destination`, a 1-channel view of the
// source's size. Colour pixels hold blue, green and red at bytes 0, 1 and 2 (a fourth byte is
// ignored); a 1-channel source is copied. Fails, writing nothing, for an invalid view.
ImagingStatus imagingGrey(const ImagingConstView& source, const ImagingView& destination);
