// VlRect: a rectangle of whole pixels.
#pragma once

#include <cstdint>

// Left, top, right and bottom, all inclusive, in the picture's top-down coordinates (row 0 at
// the top). It carries crop and red-eye regions and the rectangles of copies and resizes.
struct VlRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    VlRect() = default;
    VlRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}

    // Computed in 64 bits: an empty rectangle gives 0 or less, never an overflow.
    int64_t width() const { return int64_t{right} - left + 1; }
    int64_t height() const { return int64_t{bottom} - top + 1; }

    bool operator==(const VlRect&) const = default;
};
