/*
 * Puts region handles in front of rectangle sets: calls look their handles up with findRegion(),
 * work on the set inside the object and answer failure when a handle names no region. New regions
 * go to the object table, which gives back the handle. Combining, moving and measuring answer the
 * kind of the set as it stands afterwards.
 */
#include "platform/ui/gdi/region.h"

#include "platform/ui/gdi/gdi_internal.h"

namespace ui {

using namespace gdi;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto region = std::make_unique<Region>();
    // A rectangle without area adds nothing to the set, so the caller still gets a handle, to an
    // empty region.
    region->rects = RectSet(RECT{left, top, right, bottom});
    return static_cast<HRGN>(ObjectTable::instance().add(std::move(region)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    return rect == nullptr ? nullptr
                           : CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
    Region* r = findRegion(region);
    if (r == nullptr) {
        return FALSE;
    }
    r->rects = RectSet(RECT{left, top, right, bottom});
    return TRUE;
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
    Region* target = findRegion(dst);
    Region* first = findRegion(a);
    // RGN_COPY does not use `b`; putting `first` in its place lets a null `b` pass the check
    // below.
    Region* second = mode == RGN_COPY ? first : findRegion(b);
    if (target == nullptr || first == nullptr || second == nullptr) {
        return RGN_ERROR;
    }
    // Working on a copy lets `dst` be `a` or `b`, and leaves `dst` as it was when the mode is
    // unknown.
    RectSet result = first->rects;
    switch (mode) {
        case RGN_AND:
            result.intersect(second->rects);
            break;
        case RGN_OR:
            result.unite(second->rects);
            break;
        case RGN_DIFF:
            result.subtract(second->rects);
            break;
        case RGN_COPY:
            break;
        default:
            return RGN_ERROR;
    }
    target->rects = std::move(result);
    return target->rects.kind();
}

int GetRgnBox(HRGN region, RECT* box) {
    Region* r = findRegion(region);
    if (r == nullptr) {
        return RGN_ERROR;
    }
    if (box != nullptr) {
        *box = r->rects.bounds();
    }
    return r->rects.kind();
}

int OffsetRgn(HRGN region, int dx, int dy) {
    Region* r = findRegion(region);
    if (r == nullptr) {
        return RGN_ERROR;
    }
    r->rects.offset(dx, dy);
    return r->rects.kind();
}

BOOL PtInRegion(HRGN region, int x, int y) {
    Region* r = findRegion(region);
    return r != nullptr && r->rects.contains(x, y);
}

BOOL EqualRgn(HRGN a, HRGN b) {
    Region* first = findRegion(a);
    Region* second = findRegion(b);
    return first != nullptr && second != nullptr && first->rects == second->rects;
}

namespace gdi {

const RectSet* RegionRects(HRGN region) {
    Region* r = findRegion(region);
    // Points into the region object itself, so later changes to the region show through it and it
    // must not be used after the region is gone.
    return r == nullptr ? nullptr : &r->rects;
}

}  // namespace gdi

}  // namespace ui
