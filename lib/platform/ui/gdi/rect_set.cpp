/*
 * Set algebra on pixels held as a list of rectangles. Subtraction, union and equality all rest on
 * one helper that splits a rectangle around another, and union cuts the newcomer against every
 * stored rectangle before adding what is left, which keeps the list free of overlaps. Pieces are
 * not merged again, so equal pixel sets can have different lists.
 */
#include "platform/ui/gdi/rect_set.h"

#include <algorithm>

#include "platform/ui/gdi/gdi_types.h"

namespace ui::gdi {
namespace {

// The parts of `a` outside `b` (up to four rectangles) appended to `out`.
void appendDifference(const RECT& a, const RECT& b, std::vector<RECT>& out) {
    RECT common;
    if (!IntersectRect(&common, &a, &b)) {
        out.push_back(a);
        return;
    }
    // The bands above and below take the full width of `a`, the side pieces just the shared rows,
    // so no two pieces overlap. Cutting (3, 3, 6, 6) out of (0, 0, 10, 10) gives (0, 0, 10, 3),
    // (0, 6, 10, 10), (0, 3, 3, 6) and (6, 3, 10, 6).
    if (a.top < common.top) {
        out.push_back(RECT{a.left, a.top, a.right, common.top});
    }
    if (common.bottom < a.bottom) {
        out.push_back(RECT{a.left, common.bottom, a.right, a.bottom});
    }
    if (a.left < common.left) {
        out.push_back(RECT{a.left, common.top, common.left, common.bottom});
    }
    if (common.right < a.right) {
        out.push_back(RECT{common.right, common.top, a.right, common.bottom});
    }
}

}  // namespace

RECT RectSet::bounds() const {
    RECT box{0, 0, 0, 0};
    for (const RECT& r : m_rects) {
        UnionRect(&box, &box, &r);
    }
    return box;
}

int RectSet::kind() const {
    if (m_rects.empty()) {
        return NULLREGION;
    }
    // Counts stored pieces, not shape: (0, 0, 5, 5) united with (5, 0, 10, 5) covers one rectangle
    // but answers COMPLEXREGION.
    return m_rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool RectSet::contains(int x, int y) const {
    return std::any_of(m_rects.begin(), m_rects.end(), [&](const RECT& r) {
        return PtInRect(&r, POINT{x, y});
    });
}

bool RectSet::operator==(const RectSet& other) const {
    // Comparing the lists would fail for equal pixels cut differently, so each side is subtracted
    // from the other and both rests must be empty.
    RectSet a = *this;
    a.subtract(other);
    RectSet b = other;
    b.subtract(*this);
    return a.empty() && b.empty();
}

void RectSet::unite(const RECT& rect) {
    if (IsRectEmpty(&rect)) {
        return;
    }
    std::vector<RECT> pieces{rect};
    for (const RECT& existing : m_rects) {
        std::vector<RECT> rest;
        for (const RECT& piece : pieces) {
            appendDifference(piece, existing, rest);
        }
        pieces.swap(rest);
    }
    m_rects.insert(m_rects.end(), pieces.begin(), pieces.end());
}

void RectSet::unite(const RectSet& other) {
    for (const RECT& r : other.m_rects) {
        unite(r);
    }
}

void RectSet::intersect(const RECT& rect) {
    std::vector<RECT> kept;
    for (const RECT& r : m_rects) {
        RECT common;
        if (IntersectRect(&common, &r, &rect)) {
            kept.push_back(common);
        }
    }
    m_rects.swap(kept);
}

void RectSet::intersect(const RectSet& other) {
    std::vector<RECT> kept;
    for (const RECT& a : m_rects) {
        for (const RECT& b : other.m_rects) {
            RECT common;
            if (IntersectRect(&common, &a, &b)) {
                // Both lists are disjoint, so these overlaps are too and need no cutting through
                // unite().
                kept.push_back(common);
            }
        }
    }
    m_rects.swap(kept);
}

void RectSet::subtract(const RECT& rect) {
    if (IsRectEmpty(&rect)) {
        return;
    }
    std::vector<RECT> kept;
    for (const RECT& r : m_rects) {
        appendDifference(r, rect, kept);
    }
    m_rects.swap(kept);
}

void RectSet::subtract(const RectSet& other) {
    for (const RECT& r : other.m_rects) {
        subtract(r);
    }
}

void RectSet::offset(int dx, int dy) {
    for (RECT& r : m_rects) {
        OffsetRect(&r, dx, dy);
    }
}

}  // namespace ui::gdi
