// Geometry of the general rotation path: the mapped quadrangle, its inverse,
// clipping to the destination region and scan conversion into row spans.
// Every step is double precision in a fixed order, so results are repeatable
// to the bit on every level.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "resample/rotate/rotate_internal.h"

void rotateMapQuad(const RotateForward& forward, double x0, double y0, double x1, double y1,
                   RotateQuad* quad) {
    const double* c = forward.c;
    const double xs[4] = {x0, x1, x1, x0};
    const double ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) {
        quad->p[i].x = c[0] * xs[i] + c[1] * ys[i] + c[2];
        quad->p[i].y = c[3] * xs[i] + c[4] * ys[i] + c[5];
    }
}

void rotateSetupQuad(int32_t x, int32_t y, int32_t width, int32_t height,
                     const RotateForward& forward, RotateQuad* quad) {
    rotateMapQuad(forward, x, y, static_cast<double>(x) + width - 1,
                  static_cast<double>(y) + height - 1, quad);
}

int32_t rotateCheckQuad(const RotateQuad& quad) {
    int positive = 0;
    int negative = 0;
    for (int i = 0; i < 4; ++i) {
        const RotatePoint& prev = quad.p[(i + 3) % 4];
        const RotatePoint& here = quad.p[i];
        const RotatePoint& next = quad.p[(i + 1) % 4];
        const double ux = here.x - prev.x;
        const double uy = here.y - prev.y;
        const double vx = next.x - here.x;
        const double vy = next.y - here.y;
        const double cross = ux * vy - uy * vx;
        // A corner that cannot be measured counts as straight.
        if (cross == 0 || !std::isfinite(cross)) {
            return -5;
        }
        (cross > 0 ? positive : negative)++;
    }
    if (positive != 0 && negative != 0) {
        return -4;
    }
    return positive != 0 ? 1 : 0;
}

void rotateInverseFromQuad(double x0, double y0, double x1, double y1, const RotateQuad& quad,
                           RotateInverse* inverse, int32_t* orientation) {
    const RotatePoint& p0 = quad.p[0];
    const RotatePoint& p1 = quad.p[1];
    const RotatePoint& p2 = quad.p[2];
    const double l = p1.x - p0.x;
    const double d = p2.x - p1.x;
    const double k = p1.y - p0.y;
    const double g = p2.y - p1.y;
    const double w = x1 - x0;
    const double h = y1 - y0;
    const double m = l * g - d * k;
    inverse->a = g * w / m;
    inverse->b = -d * w / m;
    inverse->c = x0 - inverse->b * p0.y - inverse->a * p0.x;
    inverse->d = -k * h / m;
    inverse->e = l * h / m;
    inverse->f = y0 - inverse->d * p0.x - inverse->e * p0.y;
    *orientation = m > 0 ? 1 : 0;
}

namespace {

// One Sutherland-Hodgman pass against an axis-parallel line. `inside` tells a
// kept point (a point on the line is kept); `cross` gives the crossing point.
template <typename Inside, typename Cross>
void clipPass(const RotatePolygon& in, RotatePolygon* out, Inside inside, Cross cross) {
    const int32_t n = in.count;
    out->count = 0;
    if (n == 0) {
        return;
    }
    RotatePoint closed[9];
    std::copy(in.p, in.p + n, closed);
    closed[n] = in.p[0];
    auto emit = [out](const RotatePoint& p) {
        // A convex polygon gains at most one vertex per pass; the guard keeps a
        // pathological input inside the buffer.
        if (out->count < 8) {
            out->p[out->count++] = p;
        }
    };
    for (int32_t i = 0; i < n; ++i) {
        const RotatePoint& q = closed[i];
        const RotatePoint& r = closed[i + 1];
        const int qIn = inside(q);
        const int rIn = inside(r);  // 2 strictly inside, 1 on the line, 0 outside
        if (qIn != 0 && rIn != 0) {
            emit(r);
        } else if (qIn != 0) {
            emit(cross(q, r));
        } else if (rIn == 2) {
            emit(cross(q, r));
            emit(r);
        } else if (rIn == 1) {
            emit(r);
        }
    }
}

RotatePoint crossHorizontal(const RotatePoint& q, const RotatePoint& r, double t) {
    return {q.x + (t - q.y) * (r.x - q.x) / (r.y - q.y), t};
}

RotatePoint crossVertical(const RotatePoint& q, const RotatePoint& r, double t) {
    return {t, q.y + (t - q.x) * (r.y - q.y) / (r.x - q.x)};
}

int sideAtLeast(double v, double limit) {
    return v > limit ? 2 : (v == limit ? 1 : 0);
}
int sideAtMost(double v, double limit) {
    return v < limit ? 2 : (v == limit ? 1 : 0);
}

}  // namespace

void rotateClipPolygon(RotatePolygon* polygon, RotatePolygon* scratch, double left, double top,
                       double right, double bottom) {
    const int32_t n = polygon->count;
    if (n <= 0) {
        polygon->count = 0;
        return;
    }
    double minX = polygon->p[0].x, maxX = minX, minY = polygon->p[0].y, maxY = minY;
    for (int32_t i = 1; i < n; ++i) {
        minX = std::min(minX, polygon->p[i].x);
        maxX = std::max(maxX, polygon->p[i].x);
        minY = std::min(minY, polygon->p[i].y);
        maxY = std::max(maxY, polygon->p[i].y);
    }
    if (maxY < top || minY > bottom || maxX < left || minX > right) {
        polygon->count = 0;
        return;
    }
    if (minY >= top && maxY <= bottom && minX >= left && maxX <= right) {
        return;
    }
    // Each pass runs only when the polygon reaches beyond its line; otherwise
    // it just hands the vertices over to the other buffer.
    if (top > minY) {
        clipPass(
            *polygon, scratch, [=](const RotatePoint& p) { return sideAtLeast(p.y, top); },
            [=](const RotatePoint& q, const RotatePoint& r) { return crossHorizontal(q, r, top); });
    } else {
        *scratch = *polygon;
    }
    if (bottom < maxY) {
        clipPass(
            *scratch, polygon, [=](const RotatePoint& p) { return sideAtMost(p.y, bottom); },
            [=](const RotatePoint& q, const RotatePoint& r) {
                return crossHorizontal(q, r, bottom);
            });
    } else {
        *polygon = *scratch;
    }
    if (left > minX) {
        clipPass(
            *polygon, scratch, [=](const RotatePoint& p) { return sideAtLeast(p.x, left); },
            [=](const RotatePoint& q, const RotatePoint& r) { return crossVertical(q, r, left); });
    } else {
        *scratch = *polygon;
    }
    if (right < maxX) {
        clipPass(
            *scratch, polygon, [=](const RotatePoint& p) { return sideAtMost(p.x, right); },
            [=](const RotatePoint& q, const RotatePoint& r) { return crossVertical(q, r, right); });
    } else {
        *polygon = *scratch;
    }
    // Drop vertices repeating their predecessor (the last is not compared with
    // the first).
    int32_t kept = 0;
    for (int32_t i = 0; i < polygon->count; ++i) {
        if (kept > 0 && polygon->p[i].x == polygon->p[kept - 1].x &&
            polygon->p[i].y == polygon->p[kept - 1].y) {
            continue;
        }
        polygon->p[kept++] = polygon->p[i];
    }
    polygon->count = kept;
}

namespace {

// One side of the polygon walked downward from the top vertex.
struct Chain {
    int32_t end;  // index of the vertex the current edge runs to
    RotatePoint start;
    double slope;  // dx / dy of the current edge
};

// Moves the chain to its next edge with a non-zero y difference. Fails when the
// two chains together have used up the polygon's edges.
bool advanceChain(const RotatePolygon& polygon, int32_t direction, int32_t* edgesUsed,
                  Chain* chain) {
    const int32_t n = polygon.count;
    int32_t current = chain->end;
    while (*edgesUsed < n) {
        const int32_t next = (current + direction + n) % n;
        ++*edgesUsed;
        const double dy = polygon.p[next].y - polygon.p[current].y;
        if (dy != 0) {
            chain->start = polygon.p[current];
            chain->end = next;
            chain->slope = (polygon.p[next].x - polygon.p[current].x) / dy;
            return true;
        }
        current = next;
    }
    return false;
}

// Columns are kept inside the destination region; a value that cannot be a
// column (never produced by sound geometry) empties the row.
int32_t startColumn(double x, const RotateBounds& bounds) {
    if (!(x >= bounds.left)) {
        return std::isnan(x) ? bounds.right + 1 : bounds.left;
    }
    return x > bounds.right ? bounds.right + 1 : static_cast<int32_t>(x);
}

int32_t endColumn(double x, const RotateBounds& bounds) {
    if (!(x <= bounds.right)) {
        return std::isnan(x) ? bounds.left - 1 : bounds.right;
    }
    return x < bounds.left ? bounds.left - 1 : static_cast<int32_t>(x);
}

}  // namespace

void rotateScanSpans(const RotatePolygon& polygon, int32_t orientation, const RotateBounds& bounds,
                     int32_t* spans, int32_t rows) {
    for (int32_t k = 0; k < rows; ++k) {
        spans[2 * k] = 0;
        spans[2 * k + 1] = -1;
    }
    const int32_t n = polygon.count;
    if (n <= 0 || rows <= 0) {
        return;
    }
    int32_t top = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (polygon.p[i].y < polygon.p[top].y) {
            top = i;
        }
    }
    const double firstRow = std::ceil(polygon.p[top].y);
    const RotatePoint& v0 = polygon.p[0];
    if (n == 1) {
        spans[0] = startColumn(std::floor(v0.x), bounds);
        spans[1] = endColumn(std::floor(v0.x), bounds);
        return;
    }
    // Stands only when every edge is horizontal.
    const RotatePoint& v1 = polygon.p[1];
    spans[0] = startColumn(std::ceil(std::min(v0.x, v1.x)), bounds);
    spans[1] = endColumn(std::floor(std::max(v0.x, v1.x)), bounds);

    Chain backward{top, polygon.p[top], 0};
    Chain forward{top, polygon.p[top], 0};
    int32_t edgesUsed = 0;
    bool started = false;
    double row = firstRow;
    for (;;) {
        // Once the chains have used up the edges they have met at the bottom;
        // the rows down to the meeting point are still drawn.
        // The chain whose edge ends first moves on (both when they end on the
        // same height); both tests see the chains as they were.
        const double backwardEnd = polygon.p[backward.end].y;
        const double forwardEnd = polygon.p[forward.end].y;
        bool more = true;
        if (backwardEnd <= forwardEnd) {
            more = advanceChain(polygon, -1, &edgesUsed, &backward);
        }
        if (more && forwardEnd <= backwardEnd) {
            more = advanceChain(polygon, +1, &edgesUsed, &forward);
        }
        if (!started) {
            if (!more) {
                break;  // every edge is horizontal
            }
            started = true;
        }
        const double lastRow =
            std::floor(std::min(polygon.p[backward.end].y, polygon.p[forward.end].y));
        for (; row <= lastRow; row += 1) {
            const double xb = (row - backward.start.y) * backward.slope + backward.start.x;
            const double xf = (row - forward.start.y) * forward.slope + forward.start.x;
            const double startX = orientation != 0 ? xb : xf;
            const double endX = orientation != 0 ? xf : xb;
            double first = std::ceil(startX);
            if ((startX + 1) - first < 1e-14) {
                first -= 1;
            }
            double last = std::floor(endX);
            if (last + (1 - endX) < 1e-14) {
                last += 1;
            }
            const double index = row - firstRow;
            if (index >= 0 && index < rows) {
                const int32_t k = static_cast<int32_t>(index);
                spans[2 * k] = startColumn(first, bounds);
                spans[2 * k + 1] = endColumn(last, bounds);
            }
        }
        if (!more) {
            break;
        }
    }
}

RotateSpanResult rotateRowSpans(const RotateQuad& quad, const RotateBounds& bounds,
                                int32_t orientation, int32_t** spans, int32_t* firstRow,
                                int32_t* lastRow) {
    RotatePolygon polygon{};
    RotatePolygon scratch{};
    std::copy(quad.p, quad.p + 4, polygon.p);
    polygon.count = 4;
    rotateClipPolygon(&polygon, &scratch, bounds.left, bounds.top, bounds.right, bounds.bottom);
    if (polygon.count == 0) {
        return RotateSpanResult::nothing;
    }
    double minX = polygon.p[0].x, maxX = minX, minY = polygon.p[0].y, maxY = minY;
    for (int32_t i = 1; i < polygon.count; ++i) {
        minX = std::min(minX, polygon.p[i].x);
        maxX = std::max(maxX, polygon.p[i].x);
        minY = std::min(minY, polygon.p[i].y);
        maxY = std::max(maxY, polygon.p[i].y);
    }
    // The clipped polygon lies inside the bounds, so these are 32-bit rows.
    const double top = std::ceil(minY);
    const double bottom = std::floor(maxY);
    if (bottom - top + 1 <= 0 || std::floor(maxX) < std::ceil(minX)) {
        return RotateSpanResult::nothing;
    }
    const int64_t rows = static_cast<int64_t>(bottom - top) + 1;
    if (2 * rows > std::numeric_limits<int32_t>::max()) {
        return RotateSpanResult::noMemory;
    }
    int32_t* table = resampleAllocInt32(static_cast<int32_t>(2 * rows));
    if (table == nullptr) {
        return RotateSpanResult::noMemory;
    }
    rotateScanSpans(polygon, orientation, bounds, table, static_cast<int32_t>(rows));
    *spans = table;
    *firstRow = static_cast<int32_t>(top);
    *lastRow = static_cast<int32_t>(bottom);
    return RotateSpanResult::drawn;
}
