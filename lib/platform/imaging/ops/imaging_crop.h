// Cutting a rectangle out of a picture.
#pragma once

#include "platform/imaging/ops/imaging_view.h"

// Succeeds when `rect` holds at least one pixel and lies wholly inside a picture of `width` x
// `height` pixels. Callers that size a destination from the rectangle check it first.
ImagingStatus imagingCheckCrop(int32_t width, int32_t height, const ImagingRect& rect);

// Copies the pixels of `rect` (top-down coordinates) into `destination`, which must be
// (right - left + 1) x (bottom - top + 1) pixels of the source's channel count. Fails, writing
// nothing and reading nothing outside the source, when a view is invalid or the rectangle is
// refused by imagingCheckCrop.
ImagingStatus imagingCrop(const ImagingConstView& source, const ImagingRect& rect,
                          const ImagingView& destination);
