/*
 * Draws shapes into a device context by two routes. Plain fills, edges and one-pixel lines are
 * worked out as whole pixels in surface coordinates, which are logical coordinates plus the
 * target's offset; wide pens and rounded shapes go through cairo in logical coordinates. Public
 * calls first turn the handle into a draw target and fail without one, then take pen, brush and
 * colours from the DC state. Shapes are filled before they are outlined, so the outline stays on
 * top.
 */
#include "platform/ui/gdi/shapes.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/ui/base/metrics.h"
#include "platform/ui/gdi/gdi_internal.h"

namespace ui {

using namespace gdi;

namespace gdi {

// The colour a brush paints with, or nothing for a null-style or unknown brush. Callers take
// nothing as "leave the inside alone" and still report success.
std::optional<COLORREF> brushColour(HBRUSH brush) {
    const auto value = reinterpret_cast<std::uintptr_t>(brush);
    // Small handle values are not objects but a system colour index plus one, so a handle of 6
    // gives GetSysColor(5). The plus one keeps index 0 apart from a null handle.
    if (value >= 1 && value <= static_cast<std::uintptr_t>(kSysColorCount)) {
        return GetSysColor(static_cast<int>(value) - 1);
    }
    const Brush* b = findBrush(brush);
    if (b == nullptr || b->style == BS_NULL) {
        return std::nullopt;
    }
    return b->colour;
}

}  // namespace gdi

namespace {

void putPixel(DrawTarget& t, int x, int y, COLORREF colour) {
    // Takes surface coordinates, as the clip does; callers add the target's offset first. Pixels
    // outside the clip are dropped one by one, so a line may run partly outside it.
    if (t.clip.contains(x, y)) {
        std::uint8_t* p = t.pixel(x, y);
        p[0] = GetBValue(colour);
        p[1] = GetGValue(colour);
        p[2] = GetRValue(colour);
        p[3] = 0xFF;
    }
}

// Calls f(x, y) for the pixels from `a` towards `b`, `b` itself excluded.
template <class F>
void walkLine(POINT a, POINT b, F f) {
    const int dx = std::abs(b.x - a.x);
    const int dy = std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1;
    const int sy = a.y < b.y ? 1 : -1;
    // Bresenham's method: `err` holds the balance between the two axes, and a step may move along
    // x, y or both. From (0, 0) to (3, 1) it starts at 3 - 1 = 2 and visits (0, 0), (1, 0) and (2,
    // 1). Equal end points visit nothing.
    int err = dx - dy;
    int x = a.x;
    int y = a.y;
    while (x != b.x || y != b.y) {
        f(x, y);
        // Both tests must use the value from before this step; the first branch already changes
        // `err`.
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

// Draws segments with the DC's pen, keeping the style pattern running from one to the next.
class PenStroke {
  public:
    // The pen is looked up once and kept as a plain pointer, so the object must not outlive the
    // pen or the target.
    explicit PenStroke(DrawTarget& target)
        : m_target(target), m_pen(findPen(target.dc->state.pen)) {}

    bool visible() const { return m_pen != nullptr && m_pen->style != PS_NULL; }

    void segment(POINT from, POINT to) {
        if (!visible()) {
            return;
        }
        // Wide pens leave the pattern counter alone, as their strokes are solid.
        if (m_pen->width > 1) {
            wideSegment(from, to);
            return;
        }
        const DcState& s = m_target.dc->state;
        const POINT a{from.x + m_target.offset.x, from.y + m_target.offset.y};
        const POINT b{to.x + m_target.offset.x, to.y + m_target.offset.y};
        walkLine(a, b, [&](int x, int y) {
            // The counter moves on for gaps and clipped pixels as well, so clipping does not shift
            // the pattern along the line.
            if (patternOn(m_step++)) {
                putPixel(m_target, x, y, m_pen->colour);
            } else if (s.bkMode == OPAQUE) {
                putPixel(m_target, x, y, s.bkColour);
            }
        });
    }

  private:
    bool patternOn(int step) const {
        switch (m_pen->style) {
            case PS_DOT:
                // Steps 0 to 2 of every six are on and 3 to 5 off; a 4-pixel segment ends after
                // step 3, so the next one begins with two more off pixels.
                return step % 6 < 3;
            case PS_DASH:
                return step % 24 < 18;
            default:
                return true;
        }
    }

    void wideSegment(POINT from, POINT to) {
        CairoScope scope(m_target);
        cairo_t* cr = scope.cr();
        setSourceColour(cr, m_pen->colour);
        cairo_set_line_width(cr, m_pen->width);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // Adding 0.5 moves from a pixel's corner to its centre, so the stroke lies evenly around
        // the pixels named. No target offset is added here, unlike in segment().
        cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
        cairo_line_to(cr, to.x + 0.5, to.y + 0.5);
        cairo_stroke(cr);
    }

    DrawTarget& m_target;
    Pen* m_pen;
    int m_step = 0;
};

// Puts swapped corners in order, so callers may name any two opposite corners; (10, 8, 2, 3)
// becomes (2, 3, 10, 8).
RECT normalised(int left, int top, int right, int bottom) {
    return RECT{std::min(left, right), std::min(top, bottom), std::max(left, right),
                std::max(top, bottom)};
}

// A rounded-rectangle path with corner radii rx, ry (0: square corners).
void roundedPath(cairo_t* cr, double l, double t, double r, double b, double rx, double ry) {
    // Larger radii would make neighbouring arcs cross. In a box 10 wide, a radius of 20 becomes 5
    // and the two arcs of a side meet in the middle.
    rx = std::min(rx, (r - l) / 2);
    ry = std::min(ry, (b - t) / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, l, t, r - l, b - t);
        return;
    }
    // Adds a quarter ellipse by drawing a unit circle arc under a scaled matrix. The matrix is
    // restored before any stroke, so the pen width is not stretched, while the path itself
    // survives cairo_restore().
    auto corner = [&](double cx, double cy, double from) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
        cairo_restore(cr);
    };
    cairo_new_path(cr);
    // The corners run clockwise from the top right, each arc starting where the last one's
    // direction ended; cairo_arc() joins them with the straight sides. Another order would make
    // the sides cross.
    corner(r - rx, t + ry, -M_PI / 2);
    corner(r - rx, b - ry, 0);
    corner(l + rx, b - ry, M_PI / 2);
    corner(l + rx, t + ry, M_PI);
    cairo_close_path(cr);
}

// Fills then outlines a rounded rectangle or ellipse inside (l, t, r, b).
BOOL roundShape(HDC hdc, RECT box, double rx, double ry) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target) {
        return FALSE;
    }
    // Nothing to draw on or an empty box is not an error; just a bad handle fails.
    if (!target->writable() || IsRectEmpty(&box)) {
        return TRUE;
    }
    const DcState& s = target->dc->state;
    const Pen* pen = findPen(s.pen);
    const bool outlined = pen != nullptr && pen->style != PS_NULL;
    CairoScope scope(*target);
    cairo_t* cr = scope.cr();
    if (std::optional<COLORREF> fill = brushColour(s.brush)) {
        const double shrink = outlined ? 0.0 : 1.0;  // the null pen leaves the last row out
        roundedPath(cr, box.left, box.top, box.right - shrink, box.bottom - shrink, rx, ry);
        setSourceColour(cr, *fill);
        cairo_fill(cr);
    }
    if (outlined) {
        // Half a pixel in on each side lets a one-pixel stroke fill exactly the outermost pixels:
        // for a box from 0 to 10 the path runs from 0.5 to 9.5 and the stroke covers 0 to 10. The
        // radii shrink by the same half, so the outline keeps the curve of the fill.
        roundedPath(cr, box.left + 0.5, box.top + 0.5, box.right - 0.5, box.bottom - 0.5,
                    std::max(0.0, rx - 0.5), std::max(0.0, ry - 0.5));
        setSourceColour(cr, pen->colour);
        cairo_set_line_width(cr, pen->width);
        cairo_stroke(cr);
    }
    return TRUE;
}

}  // namespace

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target || rect == nullptr) {
        return 0;
    }
    if (std::optional<COLORREF> colour = brushColour(brush)) {
        fillSurfaceRect(*target, target->toSurface(*rect), *colour);
    }
    return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target || rect == nullptr) {
        return 0;
    }
    std::optional<COLORREF> colour = brushColour(brush);
    if (!colour || IsRectEmpty(rect)) {
        return 1;
    }
    // The last row and column sit at bottom - 1 and right - 1, because the far edges are
    // exclusive. The four strips share their corner pixels, which get the same colour twice.
    const RECT r = target->toSurface(*rect);
    fillSurfaceRect(*target, RECT{r.left, r.top, r.right, r.top + 1}, *colour);
    fillSurfaceRect(*target, RECT{r.left, r.bottom - 1, r.right, r.bottom}, *colour);
    fillSurfaceRect(*target, RECT{r.left, r.top, r.left + 1, r.bottom}, *colour);
    fillSurfaceRect(*target, RECT{r.right - 1, r.top, r.right, r.bottom}, *colour);
    return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target) {
        return FALSE;
    }
    const RECT box = normalised(left, top, right, bottom);
    if (!target->writable() || IsRectEmpty(&box)) {
        return TRUE;
    }
    PenStroke stroke(*target);
    const int inset = stroke.visible() ? 1 : 0;
    if (std::optional<COLORREF> fill = brushColour(target->dc->state.brush)) {
        // With a pen, the outermost pixel ring is left to the outline.
        const RECT inside = stroke.visible()
                                ? RECT{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1}
                                : RECT{box.left, box.top, box.right - 1, box.bottom - 1};
        fillSurfaceRect(*target, target->toSurface(inside), *fill);
    }
    if (inset == 0) {
        return TRUE;
    }
    // Cannot be null here: a nonzero inset means `stroke` found a visible pen under this same
    // handle.
    const Pen* pen = findPen(target->dc->state.pen);
    if (pen->width > 1) {
        CairoScope scope(*target);
        cairo_t* cr = scope.cr();
        cairo_rectangle(cr, box.left + 0.5, box.top + 0.5, box.right - box.left - 1,
                        box.bottom - box.top - 1);
        setSourceColour(cr, pen->colour);
        cairo_set_line_width(cr, pen->width);
        cairo_stroke(cr);
        return TRUE;
    }
    // Each side leaves out its end point, which the next side starts on, so closing the loop at
    // the first corner draws every border pixel once. A 4 by 3 box takes 3 + 2 + 3 + 2 = 10
    // pixels.
    const POINT corners[] = {{box.left, box.top},
                             {box.right - 1, box.top},
                             {box.right - 1, box.bottom - 1},
                             {box.left, box.bottom - 1},
                             {box.left, box.top}};
    for (int i = 0; i + 1 < 5; ++i) {
        stroke.segment(corners[i], corners[i + 1]);
    }
    return TRUE;
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    // The arguments are full ellipse axes, so half of each is the radius; the sign is ignored.
    return roundShape(hdc, normalised(left, top, right, bottom), std::abs(width) / 2.0,
                      std::abs(height) / 2.0);
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    const RECT box = normalised(left, top, right, bottom);
    // Radii of half the box leave no straight sides, so the four corner arcs of roundedPath() form
    // the whole ellipse.
    return roundShape(hdc, box, (box.right - box.left) / 2.0, (box.bottom - box.top) / 2.0);
}

BOOL LineTo(HDC hdc, int x, int y) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target) {
        return FALSE;
    }
    // Read the old position before replacing it. The position moves even when nothing can be
    // drawn, so later lines still start in the right place.
    const POINT from = target->dc->state.position;
    target->dc->state.position = POINT{x, y};
    if (target->writable()) {
        PenStroke(*target).segment(from, POINT{x, y});
    }
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target || points == nullptr || count < 2) {
        return FALSE;
    }
    if (target->writable()) {
        // One stroke object serves all segments, which carries the dash pattern round the bends.
        // Each inner point is drawn once, as the start of the segment that follows.
        PenStroke stroke(*target);
        for (int i = 0; i + 1 < count; ++i) {
            stroke.segment(points[i], points[i + 1]);
        }
    }
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target) {
        return CLR_INVALID;
    }
    const int sx = x + target->offset.x;
    const int sy = y + target->offset.y;
    // The null check belongs here because putPixel() tests the clip alone.
    if (target->data == nullptr || !target->clip.contains(sx, sy)) {
        return CLR_INVALID;
    }
    putPixel(*target, sx, sy, colour);
    // Dropping the top byte gives the colour as stored and keeps a valid answer distinct from
    // CLR_INVALID, which has all bits set.
    return colour & 0xFFFFFF;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target) {
        return CLR_INVALID;
    }
    const int sx = x + target->offset.x;
    const int sy = y + target->offset.y;
    if (target->data == nullptr || !target->clip.contains(sx, sy)) {
        return CLR_INVALID;
    }
    const std::uint8_t* p = target->pixel(sx, sy);
    return RGB(p[2], p[1], p[0]);
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target || rop != PATCOPY) {
        return FALSE;
    }
    if (std::optional<COLORREF> colour = brushColour(target->dc->state.brush)) {
        // Negative sizes reach to the left or upwards: x = 10 with width = -4 fills columns 6 to
        // 9.
        const RECT box = normalised(x, y, x + width, y + height);
        fillSurfaceRect(*target, target->toSurface(box), *colour);
    }
    return TRUE;
}

BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags) {
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (!target || rect == nullptr) {
        return FALSE;
    }
    struct Ring {
        UINT raised;
        UINT sunken;
        int raisedTopLeft, raisedBottomRight, sunkenTopLeft, sunkenBottomRight;
    };
    // Outer ring first, then inner, since each ring drawn moves the rectangle in for the next.
    static constexpr Ring kRings[] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW,
         COLOR_BTNHIGHLIGHT},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW,
         COLOR_3DLIGHT},
    };
    RECT r = *rect;
    for (const Ring& ring : kRings) {
        if ((edge & (ring.raised | ring.sunken)) == 0) {
            continue;
        }
        // If both the raised and the sunken bit of a ring are set, raised wins.
        const bool raised = (edge & ring.raised) != 0;
        const COLORREF topLeft = GetSysColor(raised ? ring.raisedTopLeft : ring.sunkenTopLeft);
        const COLORREF bottomRight =
            GetSysColor(raised ? ring.raisedBottomRight : ring.sunkenBottomRight);
        const RECT s = target->toSurface(r);
        if (flags & BF_TOP) {
            fillSurfaceRect(*target, RECT{s.left, s.top, s.right, s.top + 1}, topLeft);
        }
        if (flags & BF_LEFT) {
            fillSurfaceRect(*target, RECT{s.left, s.top, s.left + 1, s.bottom}, topLeft);
        }
        // Bottom and right come after top and left and so take the corner pixels they share with
        // them.
        if (flags & BF_BOTTOM) {
            fillSurfaceRect(*target, RECT{s.left, s.bottom - 1, s.right, s.bottom}, bottomRight);
        }
        if (flags & BF_RIGHT) {
            fillSurfaceRect(*target, RECT{s.right - 1, s.top, s.right, s.bottom}, bottomRight);
        }
        // Just the sides drawn move in. With both rings and all four sides, (0, 0, 10, 10) ends as
        // (2, 2, 8, 8); a side without its flag stays put. `r` stays in logical coordinates, ready
        // for BF_ADJUST to hand back.
        r.left += (flags & BF_LEFT) ? 1 : 0;
        r.top += (flags & BF_TOP) ? 1 : 0;
        r.right -= (flags & BF_RIGHT) ? 1 : 0;
        r.bottom -= (flags & BF_BOTTOM) ? 1 : 0;
    }
    if (flags & BF_MIDDLE) {
        fillSurfaceRect(*target, target->toSurface(r), GetSysColor(COLOR_BTNFACE));
    }
    if (flags & BF_ADJUST) {
        *rect = r;
    }
    return TRUE;
}

}  // namespace ui
