// Regions: sets of pixels built from rectangles (no curved or polygonal regions exist).
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"

namespace ui {

HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
// dst = a AND/OR/DIFF b, or a copy of a (RGN_COPY); answers the kind of the result or
// RGN_ERROR. `dst` may be `a` or `b`.
int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
int GetRgnBox(HRGN region, RECT* box);
int OffsetRgn(HRGN region, int dx, int dy);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL EqualRgn(HRGN a, HRGN b);

namespace gdi {
class RectSet;
// The pixels of a live region, or null.
const RectSet* RegionRects(HRGN region);
}  // namespace gdi

}  // namespace ui
