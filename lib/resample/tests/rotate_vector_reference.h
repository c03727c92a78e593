// The vector levels' rotation arithmetic written one value at a time: the
// nearest and linear row functions (positions in double precision, or in
// single precision for the SSE level) and the cubic row driver with its
// sampling. The vector kernels must give exactly these bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "resample/rotate/rotate_internal.h"
#include "resample/rotate/rotate_pixel_access.h"

namespace rotate_reference {

// The same walk in single precision: the coefficients are rounded to float,
// the first row base is formed in double and rounded, and every further step
// is a float addition.
template <typename Pixel>
inline void walkSpansFloat(const RotateRowJob& job, float half, Pixel pixel) {
    const RotateInverse& v = job.inverse;
    const float a = static_cast<float>(v.a);
    const float b = static_cast<float>(v.b);
    const float d = static_cast<float>(v.d);
    const float e = static_cast<float>(v.e);
    // Row k starts from this base after k float additions of b and e, so rounding error carries
    // from row to row. Computing each base afresh from the row number could give different bytes.
    float baseX = static_cast<float>(v.b * job.firstRow + v.c);
    float baseY = static_cast<float>(v.e * job.firstRow + v.f);
    ptrdiff_t rowOffset = 0;
    // Spans holds one inclusive pair of columns per row, counted from firstRow, and a pair with x0
    // > x1 marks an empty row.
    for (int32_t k = 0; k <= job.lastRow - job.firstRow; ++k) {
        const int32_t x0 = job.spans[2 * k];
        const int32_t x1 = job.spans[2 * k + 1];
        if (x0 <= x1) {
            // The start of each span is a fresh product, added left to right; within the span the
            // position then moves by repeated addition. Both the order of the sums and the
            // stepping decide the last bit of the position.
            float sx = a * static_cast<float>(x0) + baseX + half;
            float sy = d * static_cast<float>(x0) + baseY + half;
            for (int32_t x = x0; x <= x1; ++x) {
                pixel(rowOffset, x, sx, sy);
                sx += a;
                sy += d;
            }
        }
        // Kept outside the span test, because an empty row must still move the base and the
        // destination offset on for the rows below it.
        baseX += b;
        baseY += e;
        rowOffset += job.dstStep;
    }
}

// Real picks the precision of the walk. Only the nearest rows get the half pixel; the linear rows
// need the unshifted position, since their fraction is measured from it.
template <typename Real, typename Pixel>
inline void walkSpans(const RotateRowJob& job, bool nearest, Pixel pixel) {
    if constexpr (std::is_same_v<Real, double>) {
        rotateWalkSpansDouble(job, nearest ? 0.5 : 0.0, pixel);
    } else {
        walkSpansFloat(job, nearest ? 0.5f : 0.0f, pixel);
    }
}

template <typename T, int Layout, typename Real>
void rowsNearest(const RotateRowJob& job) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    walkSpans<Real>(job, true, [&](ptrdiff_t rowOffset, int32_t x, Real sx, Real sy) {
        // The half pixel is already in the position.
        const int32_t ix = rotateClampIndex(sx, job.lastColumn);
        const int32_t iy = rotateClampIndex(sy, job.lastRowIndex);
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            // The pixel is copied as raw bytes with no conversion. Only the first shape.written
            // values are written, so anything else within the stride keeps its destination
            // content.
            std::memcpy(rotateDestAt<T, Layout>(job.dst[plane] + rowOffset, x),
                        rotateSourceAt<T, Layout>(job.src[plane], job.srcStep, ix, iy),
                        sizeof(T) * shape.written);
        }
    });
}

// Index of the left (upper) neighbour, held so that its partner is inside the
// image, and the fraction from it, held to 0..1.
template <typename Real>
inline int32_t linearIndex(Real s, int32_t highest, Real* fraction) {
    int32_t i = rotateClampIndex(s, highest);
    // On the last index the pair steps back by one and the fraction becomes 1: s = 9 with highest
    // = 9 gives index 8 and fraction 1, which selects pixel 9 alone. This needs highest to be at
    // least 1, or the index would be -1.
    if (i >= highest) {
        i = highest - 1;
    }
    *fraction = std::clamp(s - static_cast<Real>(i), Real(0), Real(1));
    return i;
}

// Turns a fraction in 0..1 into a weight in 0..16384, so 0.25 becomes 4096. Rounding follows the
// current rounding mode, and the float overload keeps the product in single precision.
inline int32_t fixedWeight(double fraction) {
    return static_cast<int32_t>(std::nearbyint(fraction * 16384.0));
}
inline int32_t fixedWeight(float fraction) {
    return static_cast<int32_t>(std::nearbyint(fraction * 16384.0f));
}

// Widening to float is exact for 16-bit values, so no rounding happens before the interpolation
// itself.
template <typename T>
inline float load(const uint8_t* p) {
    return static_cast<float>(rotateLoad<T>(p));
}

template <typename T, int Layout, typename Real>
void rowsLinear(const RotateRowJob& job) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = shape.stride * sizeof(T);
    walkSpans<Real>(job, false, [&](ptrdiff_t rowOffset, int32_t x, Real sx, Real sy) {
        Real fx, fy;
        const int32_t ix = linearIndex(sx, job.lastColumn, &fx);
        const int32_t iy = linearIndex(sy, job.lastRowIndex, &fy);
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            const uint8_t* p00 = rotateSourceAt<T, Layout>(job.src[plane], job.srcStep, ix, iy);
            // Reading the next row and the next pixel stays inside the image because linearIndex
            // keeps both indices below the highest one.
            const uint8_t* p10 = p00 + job.srcStep;
            uint8_t* out = rotateDestAt<T, Layout>(job.dst[plane] + rowOffset, x);
            for (int32_t c = 0; c < shape.written; ++c) {
                const ptrdiff_t o = c * static_cast<ptrdiff_t>(sizeof(T));
                if constexpr (std::is_same_v<T, uint8_t>) {
                    const int32_t wx = fixedWeight(fx);
                    const int32_t wy = fixedWeight(fy);
                    // The horizontal pass keeps 6 fractional bits, so the vertical product stays
                    // within 32 bits (at most 16320 * 16384). For 100 and 200 with wx = 4096 the
                    // sum is 2048000, and the shift leaves 8000, which is 125 * 64. With an equal
                    // bottom row, adding 524288 (half of 2^20) and shifting by 20 gives 125.
                    const int32_t top = (p00[o] * (16384 - wx) + p00[pixelBytes + o] * wx) >> 8;
                    const int32_t bottom = (p10[o] * (16384 - wx) + p10[pixelBytes + o] * wx) >> 8;
                    const int32_t v = (top * (16384 - wy) + bottom * wy + 524288) >> 20;
                    out[o] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                } else {
                    // The fraction is narrowed only after it was taken from the position, so a
                    // double walk keeps its precision up to here and the blending is single
                    // precision in both cases.
                    const float gx = static_cast<float>(fx);
                    const float gy = static_cast<float>(fy);
                    const float a = load<T>(p00 + o);
                    const float b = load<T>(p00 + pixelBytes + o);
                    const float cc = load<T>(p10 + o);
                    const float d = load<T>(p10 + pixelBytes + o);
                    float v;
                    // The two forms are equal in algebra but round differently, so merging them
                    // would change the output for some layouts.
                    if constexpr (Layout == rotateLayoutC1) {
                        v = (a * (1 - gx) + b * gx) * (1 - gy) + (cc * (1 - gx) + d * gx) * gy;
                    } else {
                        const float top = a + (b - a) * gx;
                        const float bottom = cc + (d - cc) * gx;
                        v = top + (bottom - top) * gy;
                    }
                    if constexpr (std::is_same_v<T, float>) {
                        rotateStore<float>(out + o, v);
                    } else {
                        // Rounding and clamping come before the cast, since converting a float
                        // outside the 16-bit range is undefined. Float output above is stored
                        // unclamped.
                        rotateStore<uint16_t>(out + o, static_cast<uint16_t>(std::clamp(
                                                           std::nearbyint(v), 0.0f, 65535.0f)));
                    }
                }
            }
        }
    });
}

// First index of the four-tap window: one before the sample's own index in the
// interior, held against the border next to the first and last index.
inline int32_t windowOrigin(float s, int32_t highest) {
    // With highest = 9, s = 5.7 gives origin 4 and taps 4 to 7, s = 0.4 gives origin 0, and s = 9
    // gives origin 6. The sample therefore lies 0 to 3 from the origin, and 1 to 2 in the
    // interior.
    int32_t origin = std::min(static_cast<int32_t>(s), highest - 2);
    if (origin > 0) {
        origin -= 1;
    }
    // Highest must be at least 3, both for four taps to fit and because std::clamp needs ordered
    // bounds.
    return std::clamp(origin, 0, highest - 3);
}

inline int32_t tableIndex(float position) {
    // There are 512 steps per source pixel over a window 3 pixels long, hence the top index 1536.
    // A position of 1.25 gives 640.
    const float u = std::nearbyint(position * 512.0f);
    return static_cast<int32_t>(std::clamp(u, 0.0f, 1536.0f));
}

// Weights of taps -1, 0, +1, +2 at t from tap 0, as (t^3 k3 + t^2 k2) +
// (t k1 + k0) in single precision.
struct FloatWeights {
    float w[4];
};
// The weights interpolate through all four taps: t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.0625,
// 0.5625, 0.5625, -0.0625. They also hold for t from -1 to 2, which occurs where windowOrigin is
// held at a border.
inline FloatWeights polynomialWeights(float t) {
    constexpr float sixth = 1.0f / 6.0f;
    constexpr float third = 1.0f / 3.0f;
    constexpr float k3[4] = {-sixth, 0.5f, -0.5f, sixth};
    constexpr float k2[4] = {0.5f, -1.0f, 0.5f, 0.0f};
    constexpr float k1[4] = {-third, -0.5f, 1.0f, -sixth};
    constexpr float k0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    const float t2 = t * t;
    const float t3 = t2 * t;
    FloatWeights out{};
    for (int i = 0; i < 4; ++i) {
        // The grouping of the sums is part of the result; regrouping the terms can change the last
        // bit.
        out.w[i] = (t3 * k3[i] + t2 * k2[i]) + (t * k1[i] + k0[i]);
    }
    return out;
}

template <typename T, int Layout>
void sampleCubic(const RotateCubicRun& run) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    const RotateCubicWeights* table = rotateCubicWeightTable();
    constexpr ptrdiff_t pixelBytes = shape.stride * sizeof(T);
    const float lowX = static_cast<float>(run.lowX);
    const float lowY = static_cast<float>(run.lowY);
    const float highX = static_cast<float>(run.highX);
    const float highY = static_cast<float>(run.highY);
    for (int32_t i = 0; i < run.count; ++i) {
        const float x = run.xs[i];
        const float y = run.ys[i];
        // Written as a negated conjunction so that a NaN position is skipped as well. A skipped
        // sample leaves its destination pixel untouched.
        if (!(x >= lowX && y >= lowY && x <= highX && y <= highY)) {
            continue;
        }
        const int32_t ox = windowOrigin(x, run.lastColumn);
        const int32_t oy = windowOrigin(y, run.lastRowIndex);
        const float sx = x - static_cast<float>(ox);
        const float sy = y - static_cast<float>(oy);
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            const uint8_t* window = rotateSourceAt<T, Layout>(run.src[plane], run.srcStep, ox, oy);
            // Indexed by i rather than by a running pointer, so skipped samples still take up
            // their slot.
            uint8_t* out = run.dst[plane] + static_cast<ptrdiff_t>(i) * pixelBytes;
            if constexpr (std::is_same_v<T, uint8_t>) {
                const RotateCubicWeights& hx = table[tableIndex(sx)];
                // An entry holds the weights of the first two taps; the other two come from the
                // mirrored position. Index 640 (1.25 from the first tap) pairs with 896 (1.75, the
                // same distance from the last tap).
                const RotateCubicWeights& hxMirror = table[1536 - tableIndex(sx)];
                const RotateCubicWeights& vy = table[tableIndex(sy)];
                const RotateCubicWeights& vyMirror = table[1536 - tableIndex(sy)];
                const int32_t wx[4] = {hx.first, hx.second, hxMirror.second, hxMirror.first};
                const int32_t wy[4] = {vy.first, vy.second, vyMirror.second, vyMirror.first};
                for (int32_t c = 0; c < shape.written; ++c) {
                    int32_t sum = 0;
                    for (int k = 0; k < 4; ++k) {
                        const uint8_t* p = window + k * static_cast<ptrdiff_t>(run.srcStep) + c;
                        // Outer weights can be negative, so a row sum may be too; the shift then
                        // rounds down, not toward zero.
                        const int32_t h = (p[0] * wx[0] + p[pixelBytes] * wx[1] +
                                           p[2 * pixelBytes] * wx[2] + p[3 * pixelBytes] * wx[3]) >>
                                          8;
                        sum += h * wy[k];
                    }
                    // Unlike in the linear case the clamp matters here, because negative weights
                    // let the result overshoot 0..255.
                    out[c] = static_cast<uint8_t>(std::clamp((sum + 524288) >> 20, 0, 255));
                }
            } else {
                // The polynomial measures t from the second tap, while the table index is measured
                // from the first, hence the 1 subtracted.
                const FloatWeights wx = polynomialWeights(sx - 1.0f);
                const FloatWeights wy = polynomialWeights(sy - 1.0f);
                for (int32_t c = 0; c < shape.written; ++c) {
                    const ptrdiff_t o = c * static_cast<ptrdiff_t>(sizeof(T));
                    float r[4];
                    for (int k = 0; k < 4; ++k) {
                        const uint8_t* p = window + k * static_cast<ptrdiff_t>(run.srcStep) + o;
                        const float p0 = static_cast<float>(rotateLoad<T>(p));
                        const float p1 = static_cast<float>(rotateLoad<T>(p + pixelBytes));
                        const float p2 = static_cast<float>(rotateLoad<T>(p + 2 * pixelBytes));
                        const float p3 = static_cast<float>(rotateLoad<T>(p + 3 * pixelBytes));
                        r[k] = (p0 * wx.w[0] + p1 * wx.w[1]) + (p2 * wx.w[2] + p3 * wx.w[3]);
                    }
                    // Rows are paired 0 with 2 and 1 with 3, unlike the neighbouring pairs used
                    // across a row. The order affects rounding and must stay as it is.
                    const float v =
                        (r[0] * wy.w[0] + r[2] * wy.w[2]) + (r[1] * wy.w[1] + r[3] * wy.w[3]);
                    if constexpr (std::is_same_v<T, float>) {
                        rotateStore<float>(out + o, v);
                    } else {
                        // Overshoot is real here: middle taps of 65535 between zeros at t = 0.5
                        // give about 73727, which is held to 65535.
                        rotateStore<uint16_t>(out + o, static_cast<uint16_t>(std::clamp(
                                                           std::nearbyint(v), 0.0f, 65535.0f)));
                    }
                }
            }
        }
    }
}

template <typename T, int Layout>
void rowsCubic(const RotateRowJob& job) {
    // The sampler is passed as a template argument, so rotateCubicRows supplies the runs and only
    // the sampling arithmetic is defined here.
    rotateCubicRows<&sampleCubic<T, Layout>, T, Layout>(job);
}

}  // namespace rotate_reference
