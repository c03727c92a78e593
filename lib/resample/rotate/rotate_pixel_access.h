// Pixel addressing and the double-precision span walk of the generic row functions.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "resample/rotate/rotate_internal.h"

// Truncates a non-negative coordinate to an index in 0..highest; negative
// values (down to -1 they truncate to 0 anyway), NaN and values past the end
// are held at the border so that a stray coordinate never reads outside the
// image.
template <typename Real>
inline int32_t rotateClampIndex(Real v, int32_t highest) {
    if (!(v >= 0)) {
        return 0;
    }
    if (v >= static_cast<Real>(highest)) {
        return highest;
    }
    return static_cast<int32_t>(v);
}

// Address of element `channel` of source pixel (column, row) in a plane.
template <typename T, int Layout>
inline const uint8_t* rotateSourceAt(const uint8_t* plane, int32_t step, int32_t column,
                                     int32_t row, int32_t channel = 0) {
    constexpr int32_t stride = kRotateLayoutShapes[Layout].stride;
    return plane + static_cast<ptrdiff_t>(row) * step +
           (static_cast<ptrdiff_t>(column) * stride + channel) * static_cast<ptrdiff_t>(sizeof(T));
}

// Address of destination pixel `column` in a row.
template <typename T, int Layout>
inline uint8_t* rotateDestAt(uint8_t* row, int32_t column) {
    constexpr int32_t stride = kRotateLayoutShapes[Layout].stride;
    return row + static_cast<ptrdiff_t>(column) * stride * static_cast<ptrdiff_t>(sizeof(T));
}

// Calls row(rowOffset, x0, count, sx, sy) for every non-empty span of the job,
// (sx, sy) being the position of the span's first pixel in double precision:
// the row base starts at (b y0 + c, e y0 + f) and grows by (b, e) per row, and
// the first position is base + (a x0, d x0) + half. Advancing along the row by
// (a, d) per pixel is left to the callee.
template <typename Row>
inline void rotateWalkRowsDouble(const RotateRowJob& job, double half, Row row) {
    const RotateInverse& v = job.inverse;
    double baseX = v.b * job.firstRow + v.c;
    double baseY = v.e * job.firstRow + v.f;
    ptrdiff_t rowOffset = 0;
    for (int32_t k = 0; k <= job.lastRow - job.firstRow; ++k) {
        const int32_t x0 = job.spans[2 * k];
        const int32_t x1 = job.spans[2 * k + 1];
        if (x0 <= x1) {
            row(rowOffset, x0, x1 - x0 + 1, baseX + v.a * x0 + half, baseY + v.d * x0 + half);
        }
        baseX += v.b;
        baseY += v.e;
        rowOffset += job.dstStep;
    }
}

// Calls pixel(rowOffset, column, sx, sy) for every destination pixel of the
// job's spans, the position growing by (a, d) per pixel from the span's first
// position (rotateWalkRowsDouble).
template <typename Pixel>
inline void rotateWalkSpansDouble(const RotateRowJob& job, double half, Pixel pixel) {
    const RotateInverse& v = job.inverse;
    rotateWalkRowsDouble(job, half,
                         [&](ptrdiff_t rowOffset, int32_t x0, int32_t count, double sx, double sy) {
                             for (int32_t x = x0; x < x0 + count; ++x) {
                                 pixel(rowOffset, x, sx, sy);
                                 sx += v.a;
                                 sy += v.d;
                             }
                         });
}

// The cubic row driver of every vector level: converts each row's positions into the
// job's scratch (x values, then y values, as floats) and hands the row to the
// level's sampling kernel with bounds one pixel beyond the image on all sides.
template <RotateCubicKernel Kernel, typename T, int Layout>
inline void rotateCubicRows(const RotateRowJob& job) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = shape.stride * static_cast<ptrdiff_t>(sizeof(T));
    const RotateInverse& v = job.inverse;
    rotateWalkRowsDouble(job, 0.0,
                         [&](ptrdiff_t rowOffset, int32_t x0, int32_t n, double sx, double sy) {
                             float* xs = job.scratch;
                             float* ys = job.scratch + n;
                             for (int32_t i = 0; i < n; ++i) {
                                 xs[i] = static_cast<float>(sx);
                                 ys[i] = static_cast<float>(sy);
                                 sx += v.a;
                                 sy += v.d;
                             }
                             RotateCubicRun run{};
                             for (int32_t plane = 0; plane < shape.planes; ++plane) {
                                 run.src[plane] = job.src[plane];
                                 run.dst[plane] = job.dst[plane] + rowOffset + x0 * pixelBytes;
                             }
                             run.srcStep = job.srcStep;
                             run.xs = xs;
                             run.ys = ys;
                             run.count = n;
                             run.lowX = -1;
                             run.lowY = -1;
                             run.highX = job.lastColumn + 1;
                             run.highY = job.lastRowIndex + 1;
                             run.lastColumn = job.lastColumn;
                             run.lastRowIndex = job.lastRowIndex;
                             Kernel(run);
                         });
}
