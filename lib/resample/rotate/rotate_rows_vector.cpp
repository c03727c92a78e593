// Nearest and linear row functions of the vector levels, and the row-function
// tables of the SSE, SSE2 and SSE3 levels.
//
// The SSE2 and SSE3 levels carry source positions in double precision, the SSE
// level in single precision. Against the generic level the position is not
// nudged before truncation, 8-bit samples are interpolated with 14-bit fixed
// point weights, and 16-bit results are rounded to nearest. Indices are held
// inside the image and 8-bit and 16-bit results are saturated, so a stray
// position can neither read outside the source nor wrap a sample.
#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

#include "resample/rotate/rotate_internal.h"
#include "resample/rotate/rotate_pixel_access.h"

namespace {

template <typename Real, typename Pixel>
inline void walkSpans(const RotateRowJob& job, bool nearest, Pixel pixel) {
    if constexpr (std::is_same_v<Real, double>) {
        rotateWalkSpansDouble(job, nearest ? 0.5 : 0.0, pixel);
    } else {
        rotateWalkSpansFloat(job, nearest ? 0.5f : 0.0f, pixel);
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
    if (i >= highest) {
        i = highest - 1;
    }
    *fraction = std::clamp(s - static_cast<Real>(i), Real(0), Real(1));
    return i;
}

inline int32_t fixedWeight(double fraction) {
    return static_cast<int32_t>(std::nearbyint(fraction * 16384.0));
}
inline int32_t fixedWeight(float fraction) {
    return static_cast<int32_t>(std::nearbyint(fraction * 16384.0f));
}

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
            const uint8_t* p10 = p00 + job.srcStep;
            uint8_t* out = rotateDestAt<T, Layout>(job.dst[plane] + rowOffset, x);
            for (int32_t c = 0; c < shape.written; ++c) {
                const ptrdiff_t o = c * static_cast<ptrdiff_t>(sizeof(T));
                if constexpr (std::is_same_v<T, uint8_t>) {
                    const int32_t wx = fixedWeight(fx);
                    const int32_t wy = fixedWeight(fy);
                    const int32_t top = (p00[o] * (16384 - wx) + p00[pixelBytes + o] * wx) >> 8;
                    const int32_t bottom = (p10[o] * (16384 - wx) + p10[pixelBytes + o] * wx) >> 8;
                    const int32_t v = (top * (16384 - wy) + bottom * wy + 524288) >> 20;
                    out[o] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                } else {
                    const float gx = static_cast<float>(fx);
                    const float gy = static_cast<float>(fy);
                    const float a = load<T>(p00 + o);
                    const float b = load<T>(p00 + pixelBytes + o);
                    const float cc = load<T>(p10 + o);
                    const float d = load<T>(p10 + pixelBytes + o);
                    float v;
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
                        rotateStore<uint16_t>(out + o, static_cast<uint16_t>(std::clamp(
                                                           std::nearbyint(v), 0.0f, 65535.0f)));
                    }
                }
            }
        }
    });
}

template <typename Real, int Slot>
RotateRowFunction vectorSlot() {
    constexpr int element = Slot / 18;
    constexpr int layout = (Slot / 3) % 6;
    using T = typename RotateElementType<element>::type;
    if constexpr (Slot % 3 == 0) {
        return &rowsNearest<T, layout, Real>;
    } else if constexpr (Slot % 3 == 1) {
        return &rowsLinear<T, layout, Real>;
    } else {
        return rotateCubicRowDriver(
            rotateKind(static_cast<RotateElement>(element), static_cast<RotateLayout>(layout)));
    }
}

template <typename Real, size_t... I>
std::array<RotateRowFunction, sizeof...(I)> makeTable(std::index_sequence<I...>) {
    return {vectorSlot<Real, static_cast<int>(I)>()...};
}

// Single-precision positions.
const std::array<RotateRowFunction, 54> kSseTable =
    makeTable<float>(std::make_index_sequence<54>());
// Double-precision positions; the SSE2 and SSE3 levels compute identically
// and share these members.
const std::array<RotateRowFunction, 54> kSse2Table =
    makeTable<double>(std::make_index_sequence<54>());

}  // namespace

const RotateRowFunction* rotateRowTableSse() {
    return kSseTable.data();
}
const RotateRowFunction* rotateRowTableSse2() {
    return kSse2Table.data();
}
const RotateRowFunction* rotateRowTableSse3() {
    return kSse2Table.data();
}
