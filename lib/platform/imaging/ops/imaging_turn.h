// Turning a picture by whole quarter turns.
#pragma once

#include "platform/imaging/ops/imaging_view.h"

// The size of a width x height picture after `quarterTurns` quarter turns: width and height
// exchange for odd counts.
inline void imagingTurnedSize(int32_t width, int32_t height, int32_t quarterTurns,
                              int32_t& turnedWidth, int32_t& turnedHeight) {
    const bool odd = quarterTurns % 2 != 0;
    turnedWidth = odd ? height : width;
    turnedHeight = odd ? width : height;
}

// Turns the picture, as displayed, by `quarterTurns` (1, 2 or 3) times 90 degrees clockwise
// into `destination`, which must have the turned size (imagingTurnedSize) and the source's
// channel count. Every destination pixel is an exact copy of one source pixel. Fails, writing
// nothing, for any other count or an invalid view.
ImagingStatus imagingTurn(const ImagingConstView& source, int32_t quarterTurns,
                          const ImagingView& destination);
