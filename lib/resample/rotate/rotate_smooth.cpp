// Optional smoothing of the rotated picture's border: each destination pixel
// just outside an oblique edge is blended with its neighbour across the edge,
// weighted by where the edge crosses between them.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "resample/rotate/rotate_internal.h"

namespace {

// Works in place on a destination that already holds the rotated picture, since both pixels of a
// blend are read from it. The quad is clipped to the destination bounds, then each remaining
// oblique edge is walked one whole column or row at a time. Every crossing between two pixel
// centres yields an outer and an inner pixel, and only the outer one is rewritten. Target carries
// the plane addresses and pixel geometry, so the edge walk needs no knowledge of element type or
// layout.
struct Target {
    uint8_t* planes[4];
    int32_t planeCount;
    int32_t channels;  // elements blended per pixel and plane
    int32_t pixelBytes;
    int32_t element;
    int32_t step;
    RotateBounds bounds;
};

template <typename T>
void blendElement(uint8_t* outer, const uint8_t* inner, double outerWeight, double innerWeight) {
    const double v = static_cast<double>(rotateLoad<T>(outer)) * outerWeight +
                     static_cast<double>(rotateLoad<T>(inner)) * innerWeight;
    if constexpr (std::is_same_v<T, float>) {
        rotateStore<float>(outer, static_cast<float>(v));
    } else {
        // Adding 0.5 before truncation rounds to nearest: 40 and 201 at weights 0.25 and 0.75 give
        // 160.75, stored as 161.
        rotateStore<T>(outer, static_cast<T>(v + 0.5));
    }
}

// The bounds are inclusive on all four sides.
bool inside(const RotateBounds& b, int64_t x, int64_t y) {
    return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
}

// Sets every channel of the outer pixel to outer * outerWeight + inner *
// innerWeight (the weights add up to 1, so 8-bit and 16-bit results stay in
// range). Pixels outside the destination region are left alone.
void rotateBlendEdgePixel(const Target& t, int64_t outerX, int64_t outerY, int64_t innerX,
                          int64_t innerY, double outerWeight, double innerWeight) {
    // The inner pixel is tested too because it is read from the destination, not from the source
    // image.
    if (!inside(t.bounds, outerX, outerY) || !inside(t.bounds, innerX, innerY)) {
        return;
    }
    const int32_t elementBytes = kRotateElementBytes[t.element];
    for (int32_t p = 0; p < t.planeCount; ++p) {
        uint8_t* outer = t.planes[p] + outerY * t.step + outerX * t.pixelBytes;
        const uint8_t* inner = t.planes[p] + innerY * t.step + innerX * t.pixelBytes;
        for (int32_t c = 0; c < t.channels; ++c) {
            const int32_t o = c * elementBytes;
            switch (t.element) {
                case rotateElement8u:
                    blendElement<uint8_t>(outer + o, inner + o, outerWeight, innerWeight);
                    break;
                case rotateElement32f:
                    blendElement<float>(outer + o, inner + o, outerWeight, innerWeight);
                    break;
                // Every element code other than 8u and 32f is handled as 16-bit unsigned.
                default:
                    blendElement<uint16_t>(outer + o, inner + o, outerWeight, innerWeight);
                    break;
            }
        }
    }
}

Target targetOf(void* dst, int32_t dstStep, int32_t kind, const RotateBounds& bounds) {
    const int32_t layout = rotateKindLayout(kind);
    const RotateLayoutShape& shape = kRotateLayoutShapes[layout];
    Target t{};
    t.element = rotateKindElement(kind);
    t.pixelBytes = shape.stride * kRotateElementBytes[t.element];
    t.step = dstStep;
    t.bounds = bounds;
    if (layout == rotateLayoutP3 || layout == rotateLayoutP4) {
        // For the planar layouts dst points to an array of plane pointers; otherwise it is the
        // address of the pixels themselves.
        void* const* array = static_cast<void* const*>(dst);
        t.planeCount = shape.planes;
        for (int32_t i = 0; i < shape.planes; ++i) {
            t.planes[i] = static_cast<uint8_t*>(array[i]);
        }
    } else {
        t.planeCount = 1;
        t.planes[0] = static_cast<uint8_t*>(dst);
    }
    // The fourth element of AC4 pixels is blended as well.
    t.channels = shape.stride;
    return t;
}

}  // namespace

void rotateSmoothEdges(void* dst, int32_t dstStep, int32_t kind, const RotateQuad& quad,
                       const RotateBounds& bounds, int32_t orientation) {
    RotatePolygon polygon{};
    RotatePolygon scratch{};
    std::copy(quad.p, quad.p + 4, polygon.p);
    polygon.count = 4;
    rotateClipPolygon(&polygon, &scratch, bounds.left, bounds.top, bounds.right, bounds.bottom);
    // The count is read after clipping, which can add corners as well as remove them. Fewer than
    // three corners enclose no area.
    const int32_t n = polygon.count;
    if (n < 3) {
        return;
    }
    const Target target = targetOf(dst, dstStep, kind, bounds);
    const bool clockwise = orientation != 0;
    for (int32_t i = 0; i < n; ++i) {
        const RotatePoint& a = polygon.p[i];
        const RotatePoint& b = polygon.p[(i + 1) % n];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        // Edges parallel to an axis are left unsmoothed, including those that clipping creates
        // along the bounds. The test also drops edges of zero length.
        if (dx == 0 || dy == 0) {
            continue;
        }
        // Stepping along the longer axis moves the crossing by at most one pixel per step, so no
        // row or column along the edge is skipped.
        if (std::fabs(dx) >= std::fabs(dy)) {
            // Walk the columns; the pixels above and below the crossing.
            const double from = std::ceil(std::min(a.x, b.x));
            // Only whole columns within the edge count: from 2.3 to 5.8 these are 3, 4 and 5, and
            // from 2.3 to 2.8 there are none.
            const double to = std::floor(std::max(a.x, b.x));
            // Rows grow downwards, so a clockwise outline runs rightwards along its top, where the
            // outside lies above. The opposite orientation swaps the sides.
            const bool outerAbove = clockwise == (dx > 0);
            for (double x = from; x <= to; x += 1) {
                const double y = (x - a.x) * dy / dx + a.y;
                const double above = std::floor(y);
                // On a whole row, floor and ceil coincide and both weights would be 0, which would
                // overwrite the pixel with 0.
                if (y == above) {
                    continue;
                }
                const double below = std::ceil(y);
                const double outerY = outerAbove ? above : below;
                const double innerY = outerAbove ? below : above;
                // Each weight is the distance from the crossing to that same pixel, so the two add
                // up to 1. A crossing at 10.25 with the outer pixel at 10 gives weights 0.25 outer
                // and 0.75 inner: the closer the edge comes to the outer pixel, the more it takes
                // on the picture's colour.
                rotateBlendEdgePixel(target, static_cast<int64_t>(x), static_cast<int64_t>(outerY),
                                     static_cast<int64_t>(x), static_cast<int64_t>(innerY),
                                     std::fabs(y - outerY), std::fabs(innerY - y));
            }
        } else {
            // Walk the rows; the pixels left and right of the crossing.
            const double from = std::ceil(std::min(a.y, b.y));
            const double to = std::floor(std::max(a.y, b.y));
            // A clockwise outline runs downwards along its right side, so there the outer pixel is
            // the right one.
            const bool outerRight = clockwise == (dy > 0);
            for (double y = from; y <= to; y += 1) {
                const double x = (y - a.y) * dx / dy + a.x;
                const double left = std::floor(x);
                // A crossing exactly on a column is skipped for the same reason as a whole row
                // above.
                if (x == left) {
                    continue;
                }
                const double right = std::ceil(x);
                const double outerX = outerRight ? right : left;
                const double innerX = outerRight ? left : right;
                rotateBlendEdgePixel(target, static_cast<int64_t>(outerX), static_cast<int64_t>(y),
                                     static_cast<int64_t>(innerX), static_cast<int64_t>(y),
                                     std::fabs(x - outerX), std::fabs(innerX - x));
            }
        }
    }
}
