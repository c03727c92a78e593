// Where text was drawn in a snapshot: its ink is the pixels darker than mid-grey (the mean of
// their channels under 160), whatever the face's smoothing leaves at the glyphs' edges.
#pragma once

#include <algorithm>

#include "platform/ui/base/win_types.h"
#include "platform/ui/testing/image.h"

namespace photos_ui_test {

// The leftmost and rightmost columns of `shot` with ink inside `box` (image coordinates);
// both -1 when there is none.
struct InkColumns {
    int first = -1;
    int last = -1;
};

inline InkColumns inkColumns(const ui::test::Image& shot, const ui::RECT& box) {
    InkColumns ink;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            const ui::COLORREF p = shot.pixel(x, y);
            if ((ui::GetRValue(p) + ui::GetGValue(p) + ui::GetBValue(p)) / 3 < 160) {
                ink.first = ink.first < 0 ? x : std::min(ink.first, x);
                ink.last = std::max(ink.last, x);
            }
        }
    }
    return ink;
}

}  // namespace photos_ui_test
