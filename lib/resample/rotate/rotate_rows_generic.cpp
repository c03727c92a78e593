// Row functions of the generic level: every pixel of the spans is sampled in
// scalar double precision with nearest, linear or cubic interpolation.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "resample/rotate/rotate_internal.h"
#include "resample/rotate/rotate_pixel_access.h"

namespace {

// Maps each destination pixel of a job's spans to a source position and writes the sample found
// there, plane by plane. The span walk supplies the positions; the axis helpers turn them into a
// neighbourhood that starts and ends inside the image, so the row functions read their taps
// without further checks. Each row function is instantiated per element type and layout and is
// reached through the table, whose slot number encodes element, layout and interpolation.
template <typename T>
inline double fetch(const uint8_t* p) {
    return static_cast<double>(rotateLoad<T>(p));
}

// Upper limit for integer results. Float samples are stored without a limit, so the 0 of the
// general case takes no part for them.
template <typename T>
constexpr double kMaxSample = 0;
template <>
constexpr double kMaxSample<uint8_t> = 255;
template <>
constexpr double kMaxSample<uint16_t> = 65535;

// Stores an integer sample computed as v + 0.5 truncated, held to the type's
// range (linear results stay inside it up to the 1e-7 nudge of the index).
template <typename T>
inline void storeTruncated(uint8_t* p, double withHalf) {
    if constexpr (std::is_same_v<T, float>) {
        rotateStore<float>(p, static_cast<float>(withHalf));
    } else {
        // The limit must come before the cast, because converting an out-of-range double to an
        // integer is undefined. A full 8-bit sample arrives as 255.5, is held to 255 and stored as
        // 255.
        const double v = std::clamp(withHalf, 0.0, kMaxSample<T>);
        rotateStore<T>(p, static_cast<T>(v));
    }
}

template <typename T, int Layout>
void rowsNearest(const RotateRowJob& job) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    rotateWalkSpansDouble(job, 0.0, [&](ptrdiff_t rowOffset, int32_t x, double sx, double sy) {
        // Adding 0.5 and truncating picks the nearest index, with halves going up: 2.49 gives 2
        // and 2.5 gives 3. A position of -0.3 becomes 0.2 and so index 0.
        const int32_t ix = rotateClampIndex(std::trunc(sx + 0.5), job.lastColumn);
        const int32_t iy = rotateClampIndex(std::trunc(sy + 0.5), job.lastRowIndex);
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            // Only the written elements are copied, so a fourth element the layout does not write
            // keeps its destination value.
            std::memcpy(rotateDestAt<T, Layout>(job.dst[plane] + rowOffset, x),
                        rotateSourceAt<T, Layout>(job.src[plane], job.srcStep, ix, iy),
                        sizeof(T) * shape.written);
        }
    });
}

// Linear neighbourhood along one axis: index i with i + 1 inside the image and
// the fraction from i; on the last index the pair ends there with fraction 1.
inline void linearAxis(double s, int32_t highest, int32_t* index, double* fraction) {
    // The nudge absorbs rounding gathered along the row: 2.99999995 counts as index 3, not 2. The
    // fraction is still taken from the plain position, so it can be a tiny negative number, here
    // about -5e-8.
    const int32_t i = rotateClampIndex(s + 1e-7, highest);
    // With highest 7, position 7 gives index 6 and fraction 1, which selects pixel 7 without
    // reading pixel 8. This needs at least two pixels along the axis.
    if (i < highest) {
        *index = i;
        *fraction = s - i;
    } else {
        *index = highest - 1;
        *fraction = 1;
    }
}

template <typename T, int Layout>
void rowsLinear(const RotateRowJob& job) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = shape.stride * sizeof(T);
    rotateWalkSpansDouble(job, 0.0, [&](ptrdiff_t rowOffset, int32_t x, double sx, double sy) {
        int32_t ix, iy;
        double fx, fy;
        linearAxis(sx, job.lastColumn, &ix, &fx);
        linearAxis(sy, job.lastRowIndex, &iy, &fy);
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            const uint8_t* p00 = rotateSourceAt<T, Layout>(job.src[plane], job.srcStep, ix, iy);
            const uint8_t* p01 = p00 + job.srcStep;
            uint8_t* out = rotateDestAt<T, Layout>(job.dst[plane] + rowOffset, x);
            for (int32_t c = 0; c < shape.written; ++c) {
                const ptrdiff_t o = c * static_cast<ptrdiff_t>(sizeof(T));
                const double a = fetch<T>(p00 + o);
                const double b = fetch<T>(p00 + pixelBytes + o);
                const double cc = fetch<T>(p01 + o);
                const double d = fetch<T>(p01 + pixelBytes + o);
                const double top = a + fx * (b - a);
                const double bottom = cc + fx * (d - cc);
                if constexpr (std::is_same_v<T, float>) {
                    rotateStore<float>(out + o, static_cast<float>(top + fy * (bottom - top)));
                } else {
                    // The added half makes the truncating store round to nearest. Samples 10, 20
                    // over 30, 40 with fx 0.25 and fy 0.5 give top 12.5 and bottom 32.5, then 13 +
                    // 10 = 23 for the exact 22.5.
                    storeTruncated<T>(out + o, top + 0.5 + fy * (bottom - top));
                }
            }
        }
    });
}

// First index of the four-tap window along one axis (always inside the image
// of at least four pixels) and the offset of the position from the window's
// second tap, rounded to float.
inline void cubicAxis(double s, int32_t highest, int32_t* first, float* offset) {
    const double n = std::trunc(s + 1e-7);
    int32_t origin;
    // Both borders are tested before the integer cast, so huge values and NaN never reach it. With
    // highest 9, position 4.3 gives origin 3 and offset 0.3, while 8.4 gives origin 6 and offset
    // 1.4: near a border the window stays put and the offset leaves 0..1.
    if (n >= highest - 1) {
        origin = highest - 3;
    } else if (!(n >= 1)) {
        origin = 0;
    } else {
        origin = static_cast<int32_t>(n) - 1;
    }
    *first = origin;
    *offset = static_cast<float>(s - 1 - origin);
}

// Lagrange weights of the taps at -1, 0, 1, 2 for an offset t from tap 0.
struct CubicWeights {
    double w[4];
};
// The weights sum to 1 and reproduce a tap exactly when t falls on it; t = 0.5 gives -0.0625,
// 0.5625, 0.5625, -0.0625. Regrouping the terms can change the last bits of the results.
inline CubicWeights cubicWeights(float offset) {
    const double t = offset;
    const double h = t * 0.5;
    const double s = t * (1.0 / 6.0);
    return {{(t * h + t * (t * (t * (-1.0 / 6.0)))) - t * (1.0 / 3.0),
             ((t * (t * h) + 1) - t * t) - h, t + (t * h + t * (t * (t * (-0.5)))),
             t * (t * s) - s}};
}

template <typename T, int Layout>
void rowsCubic(const RotateRowJob& job) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = shape.stride * sizeof(T);
    rotateWalkSpansDouble(job, 0.0, [&](ptrdiff_t rowOffset, int32_t x, double sx, double sy) {
        int32_t ox, oy;
        float tx, ty;
        cubicAxis(sx, job.lastColumn, &ox, &tx);
        cubicAxis(sy, job.lastRowIndex, &oy, &ty);
        const CubicWeights wx = cubicWeights(tx);
        const CubicWeights wy = cubicWeights(ty);
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            const uint8_t* window = rotateSourceAt<T, Layout>(job.src[plane], job.srcStep, ox, oy);
            uint8_t* out = rotateDestAt<T, Layout>(job.dst[plane] + rowOffset, x);
            for (int32_t c = 0; c < shape.written; ++c) {
                const ptrdiff_t o = c * static_cast<ptrdiff_t>(sizeof(T));
                double value = 0;
                for (int k = 0; k < 4; ++k) {
                    const uint8_t* p = window + k * static_cast<ptrdiff_t>(job.srcStep) + o;
                    const double r = ((wx.w[0] * fetch<T>(p) + wx.w[1] * fetch<T>(p + pixelBytes)) +
                                      wx.w[2] * fetch<T>(p + 2 * pixelBytes)) +
                                     wx.w[3] * fetch<T>(p + 3 * pixelBytes);
                    value = k == 0 ? wy.w[0] * r : value + wy.w[k] * r;
                }
                // Negative weights let the sum overshoot the samples: 0, 255, 255, 255 at t = 0.5
                // along a row gives about 270.9, stored as 255 in 8 bits. Float results keep the
                // overshoot.
                if constexpr (std::is_same_v<T, float>) {
                    rotateStore<float>(out + o, static_cast<float>(value));
                } else if (value > kMaxSample<T>) {
                    rotateStore<T>(out + o, static_cast<T>(kMaxSample<T>));
                } else if (value < 0) {
                    rotateStore<T>(out + o, 0);
                } else {
                    rotateStore<T>(out + o, static_cast<T>(value + 0.5));
                }
            }
        }
    });
}

// The slot is element * 18 + layout * 3 + interpolation. Slot 25 is element 1, layout 2, linear.
template <int Slot>
constexpr RotateRowFunction genericSlot() {
    constexpr int element = Slot / 18;
    constexpr int layout = (Slot / 3) % 6;
    using T = typename RotateElementType<element>::type;
    if constexpr (Slot % 3 == 0) {
        return &rowsNearest<T, layout>;
    } else if constexpr (Slot % 3 == 1) {
        return &rowsLinear<T, layout>;
    } else {
        return &rowsCubic<T, layout>;
    }
}

template <size_t... I>
constexpr std::array<RotateRowFunction, sizeof...(I)> makeTable(std::index_sequence<I...>) {
    return {genericSlot<static_cast<int>(I)>()...};
}

// Three elements, six layouts and three interpolations make the 54 entries.
constexpr std::array<RotateRowFunction, 54> kGenericTable =
    makeTable(std::make_index_sequence<54>());

}  // namespace

const RotateRowFunction* rotateRowTableGeneric() {
    return kGenericTable.data();
}
