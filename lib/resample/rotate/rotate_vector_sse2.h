// Rotation kernels of the SSE2 and SSE3 levels, which compute identically:
// source positions in double precision, (x, y) advanced by one vector addition
// per pixel; four pixels of a row share their index and weight computation;
// 8-bit samples are interpolated with 16-bit fixed-point weights by pmaddwd,
// exactly, with no floating point per channel.
//
// Included once by each level's translation unit with a Level type that says
// how that level widens 16-bit samples and sums the rows of a cubic window.
// Internal linkage throughout (see rotate_vector_common.h).
#pragma once

#include <emmintrin.h>

#include <array>
#include <utility>

#include "resample/rotate/rotate_vector_common.h"

namespace {
namespace rotate_vector {

// Widening of four 16-bit samples to floats with SSE2.
inline __m128 widenFour16Sse2(const uint8_t* p) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
}

inline uint32_t load32(const uint8_t* p) {
    return loadAt<uint32_t>(p);
}

// Lower of a and b in each 32-bit lane.
inline __m128i minEpi32(__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}

// (16384 - w, w) as two 16-bit halves of each 32-bit lane.
inline __m128i weightPairs16(__m128i w) {
    return _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(16384), w), _mm_slli_epi32(w, 16));
}

// Positions of four consecutive pixels of a row, as x and y pairs.
struct QuadPositions {
    __m128d x01, x23, y01, y23;
};

// Takes four positions from p (advancing p by `along` after each).
inline QuadPositions nextFour(__m128d& p, __m128d along) {
    const __m128d p0 = p;
    const __m128d p1 = _mm_add_pd(p0, along);
    const __m128d p2 = _mm_add_pd(p1, along);
    const __m128d p3 = _mm_add_pd(p2, along);
    p = _mm_add_pd(p3, along);
    return {_mm_unpacklo_pd(p0, p1), _mm_unpacklo_pd(p2, p3), _mm_unpackhi_pd(p0, p1),
            _mm_unpackhi_pd(p2, p3)};
}

// Linear neighbourhood of four positions along one axis: the index held so
// that its partner is inside the image, and the fraction from it held to 0..1.
struct LinearAxis {
    __m128i index;
    __m128d fraction01, fraction23;
};
inline LinearAxis linearAxis(__m128d s01, __m128d s23, int32_t highest) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(highest);
    // max(s, 0) turns NaN into 0, like the scalar index rule.
    const __m128i i01 = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(s01, zero), top));
    const __m128i i23 = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(s23, zero), top));
    const __m128i index = minEpi32(_mm_unpacklo_epi64(i01, i23), _mm_set1_epi32(highest - 1));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d f01 = _mm_sub_pd(s01, _mm_cvtepi32_pd(index));
    const __m128d f23 = _mm_sub_pd(s23, _mm_cvtepi32_pd(_mm_srli_si128(index, 8)));
    return {index, _mm_min_pd(_mm_max_pd(f01, zero), one), _mm_min_pd(_mm_max_pd(f23, zero), one)};
}

// Fractions as 14-bit weights, rounded to nearest.
inline __m128i fixedWeights(const LinearAxis& a) {
    const __m128d scale = _mm_set1_pd(16384.0);
    return _mm_unpacklo_epi64(_mm_cvtpd_epi32(_mm_mul_pd(a.fraction01, scale)),
                              _mm_cvtpd_epi32(_mm_mul_pd(a.fraction23, scale)));
}

inline __m128 singleFractions(const LinearAxis& a) {
    return _mm_movelh_ps(_mm_cvtpd_ps(a.fraction01), _mm_cvtpd_ps(a.fraction23));
}

// --- Nearest -----------------------------------------------------------------

template <typename T, int Layout>
void rowsNearest(const RotateRowJob& job) {
    const __m128d along = _mm_setr_pd(job.inverse.a, job.inverse.d);
    const __m128d zero = _mm_setzero_pd();
    const __m128d last = _mm_setr_pd(job.lastColumn, job.lastRowIndex);
    rotateWalkRowsDouble(
        job, 0.5, [&](ptrdiff_t rowOffset, int32_t x0, int32_t count, double sx, double sy) {
            __m128d p = _mm_setr_pd(sx, sy);
            for (int32_t x = x0; x < x0 + count; ++x) {
                const __m128i index = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(p, zero), last));
                copyNearest<T, Layout>(job, rowOffset, x, _mm_cvtsi128_si32(index),
                                       _mm_cvtsi128_si32(_mm_srli_si128(index, 4)));
                p = _mm_add_pd(p, along);
            }
        });
}

// --- Linear, 8-bit -----------------------------------------------------------

// Rows (16384 - w, w)-weighted and shifted by 8, then the two rows weighted
// the same way vertically, rounded and shifted by 20; four int32 results.
inline __m128i blendRows(__m128i topPairs, __m128i bottomPairs, __m128i wx, __m128i wy) {
    const __m128i top = _mm_srai_epi32(_mm_madd_epi16(topPairs, wx), 8);
    const __m128i bottom = _mm_srai_epi32(_mm_madd_epi16(bottomPairs, wx), 8);
    const __m128i both = _mm_packs_epi32(top, bottom);
    const __m128i pairs = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(pairs, wy), _mm_set1_epi32(524288));
    return _mm_srai_epi32(sum, 20);
}

// Four int32 results saturated to bytes, in the low 32 bits.
inline uint32_t saturateBytes(__m128i v) {
    const __m128i words = _mm_packs_epi32(v, v);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

inline void storeBytes(uint8_t* out, uint32_t bytes, int32_t count) {
    if (count == 4) {
        storeAt<uint32_t>(out, bytes);
    } else {
        std::memcpy(out, &bytes, static_cast<size_t>(count));
    }
}

// Per-pixel (p00, p01) and (p10, p11) byte pairs of each channel, as 16-bit
// lanes: the first result holds the top row, the second the bottom row.
struct RowPairs {
    __m128i top, bottom;
};
template <int Layout>
inline RowPairs channelPairs(const uint8_t* p, ptrdiff_t step) {
    __m128i s;
    if constexpr (Layout == rotateLayoutC3) {
        // Bytes 0..5 of each row only: the second pixel's three bytes are read
        // from offset 2 and shifted into place.
        s = _mm_setr_epi32(static_cast<int32_t>(load32(p)), static_cast<int32_t>(load32(p + step)),
                           static_cast<int32_t>(load32(p + 2) >> 8),
                           static_cast<int32_t>(load32(p + step + 2) >> 8));
    } else {
        const __m128i rows =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step)));
        s = _mm_shuffle_epi32(rows, _MM_SHUFFLE(3, 1, 2, 0));
    }
    // s = [left top, left bottom, right top, right bottom] as 32-bit groups.
    const __m128i pairs = _mm_unpacklo_epi8(s, _mm_srli_si128(s, 8));
    const __m128i zero = _mm_setzero_si128();
    return {_mm_unpacklo_epi8(pairs, zero), _mm_unpackhi_epi8(pairs, zero)};
}

template <int Lane>
inline __m128i broadcastEpi32(__m128i v) {
    return _mm_shuffle_epi32(v, Lane * 0x55);
}

template <int Layout>
inline void sampleLinearBytes(const RotateRowJob& job, ptrdiff_t rowOffset, int32_t x,
                              int32_t count, const int32_t* ix, const int32_t* iy, __m128i wx,
                              __m128i wy) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = kPixelBytes<uint8_t, Layout>;
    const ptrdiff_t step = job.srcStep;
    if constexpr (shape.stride == 1) {
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            const uint8_t* src = job.src[plane];
            uint16_t top[4], bottom[4];
            for (int32_t k = 0; k < 4; ++k) {
                const uint8_t* p = pixelAt(src, job.srcStep, ix[k], iy[k], 1);
                top[k] = loadAt<uint16_t>(p);
                bottom[k] = loadAt<uint16_t>(p + step);
            }
            const __m128i v =
                _mm_setr_epi16(static_cast<int16_t>(top[0]), static_cast<int16_t>(top[1]),
                               static_cast<int16_t>(top[2]), static_cast<int16_t>(top[3]),
                               static_cast<int16_t>(bottom[0]), static_cast<int16_t>(bottom[1]),
                               static_cast<int16_t>(bottom[2]), static_cast<int16_t>(bottom[3]));
            const __m128i zero = _mm_setzero_si128();
            const __m128i r =
                blendRows(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero), wx, wy);
            storeBytes(job.dst[plane] + rowOffset + x, saturateBytes(r), count);
        }
    } else {
        forLanes(count, [&]<int K>() {
            const auto [top, bottom] = channelPairs<Layout>(
                pixelAt(job.src[0], job.srcStep, ix[K], iy[K], pixelBytes), step);
            const uint32_t bytes =
                saturateBytes(blendRows(top, bottom, broadcastEpi32<K>(wx), broadcastEpi32<K>(wy)));
            uint8_t* out = job.dst[0] + rowOffset + (x + K) * pixelBytes;
            std::memcpy(out, &bytes, shape.written);
        });
    }
}

template <typename Level, typename T, int Layout>
void rowsLinear(const RotateRowJob& job) {
    const __m128d along = _mm_setr_pd(job.inverse.a, job.inverse.d);
    rotateWalkRowsDouble(
        job, 0.0, [&](ptrdiff_t rowOffset, int32_t x0, int32_t count, double sx, double sy) {
            __m128d p = _mm_setr_pd(sx, sy);
            for (int32_t done = 0; done < count; done += 4) {
                // Positions past the span are computed too; their indices are held
                // inside the image and their results are not stored.
                const QuadPositions q = nextFour(p, along);
                const LinearAxis ax = linearAxis(q.x01, q.x23, job.lastColumn);
                const LinearAxis ay = linearAxis(q.y01, q.y23, job.lastRowIndex);
                const int32_t n = std::min(count - done, 4);
                if constexpr (std::is_same_v<T, uint8_t>) {
                    alignas(16) int32_t ix[4], iy[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(ix), ax.index);
                    _mm_store_si128(reinterpret_cast<__m128i*>(iy), ay.index);
                    sampleLinearBytes<Layout>(job, rowOffset, x0 + done, n, ix, iy,
                                              weightPairs16(fixedWeights(ax)),
                                              weightPairs16(fixedWeights(ay)));
                } else {
                    LinearQuad quad;
                    _mm_store_si128(reinterpret_cast<__m128i*>(quad.ix), ax.index);
                    _mm_store_si128(reinterpret_cast<__m128i*>(quad.iy), ay.index);
                    quad.gx = singleFractions(ax);
                    quad.gy = singleFractions(ay);
                    sampleLinearReal<Level, T, Layout>(job, rowOffset, x0 + done, n, quad);
                }
            }
        });
}

// --- Cubic, 8-bit ------------------------------------------------------------

// Sum of the four taps of each of four window rows: a holds rows 0 and 1 as
// (taps 0 + 1, taps 2 + 3) pairs, b rows 2 and 3; shifted right by 8.
inline __m128i rowSums(__m128i a, __m128i b) {
    const __m128i ta = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i tb = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi64(ta, tb), _mm_unpackhi_epi64(ta, tb)), 8);
}

// One-element window: rows as 4-byte groups; result before the clamp.
inline int32_t cubicOneByte(const uint8_t* w, ptrdiff_t step, __m128i wx, __m128i wy) {
    const __m128i rows = _mm_setr_epi32(
        static_cast<int32_t>(load32(w)), static_cast<int32_t>(load32(w + step)),
        static_cast<int32_t>(load32(w + 2 * step)), static_cast<int32_t>(load32(w + 3 * step)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i h = rowSums(_mm_madd_epi16(_mm_unpacklo_epi8(rows, zero), wx),
                              _mm_madd_epi16(_mm_unpackhi_epi8(rows, zero), wx));
    const __m128i m = _mm_madd_epi16(_mm_packs_epi32(h, h), wy);
    const int32_t sum = _mm_cvtsi128_si32(_mm_add_epi32(m, _mm_srli_si128(m, 4)));
    return (sum + 524288) >> 20;
}

// One window row of interleaved pixels: the four taps' bytes of every channel
// paired (tap 0, tap 1) and (tap 2, tap 3), weighted and summed per channel.
template <typename Level, int Layout>
inline __m128i cubicChannelRow(const uint8_t* w, __m128i near, __m128i far) {
    __m128i pairs01, pairs23;
    if constexpr (Layout == rotateLayoutC3) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
        const __m128i b =
            _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4)), 16);
        pairs01 = _mm_unpacklo_epi8(a, _mm_srli_si128(a, 3));
        pairs23 = _mm_unpacklo_epi8(b, _mm_srli_si128(b, 3));
    } else {
        const __m128i v = Level::loadSixteen(w);
        const __m128i shifted = _mm_srli_si128(v, 4);
        pairs01 = _mm_unpacklo_epi8(v, shifted);
        pairs23 = _mm_unpackhi_epi8(v, shifted);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(pairs01, zero), near),
                                      _mm_madd_epi16(_mm_unpacklo_epi8(pairs23, zero), far));
    return _mm_srai_epi32(sum, 8);
}

// Two rows' channel sums as (row a, row b) 16-bit pairs, weighted by wy.
inline __m128i weighRowPair(__m128i a, __m128i b, __m128i wy) {
    const __m128i both = _mm_packs_epi32(a, b);
    return _mm_madd_epi16(_mm_unpacklo_epi16(both, _mm_srli_si128(both, 8)), wy);
}

template <typename Level, int Layout>
void sampleCubicBytes(const RotateCubicRun& run) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = kPixelBytes<uint8_t, Layout>;
    const RotateCubicWeights* table = rotateCubicWeightTable();
    const ptrdiff_t step = run.srcStep;
    const float lowX = static_cast<float>(run.lowX);
    const float lowY = static_cast<float>(run.lowY);
    const float highX = static_cast<float>(run.highX);
    const float highY = static_cast<float>(run.highY);
    for (int32_t i = 0; i < run.count; ++i) {
        const float x = run.xs[i];
        const float y = run.ys[i];
        if (!(x >= lowX && y >= lowY && x <= highX && y <= highY)) {
            continue;
        }
        const int32_t ox = windowOrigin(x, run.lastColumn);
        const int32_t oy = windowOrigin(y, run.lastRowIndex);
        const CubicWeightPairs hx = weightPairs(table, x - static_cast<float>(ox));
        const CubicWeightPairs vy = weightPairs(table, y - static_cast<float>(oy));
        if constexpr (shape.stride == 1) {
            const __m128i wx =
                _mm_setr_epi32(static_cast<int32_t>(hx.near), static_cast<int32_t>(hx.far),
                               static_cast<int32_t>(hx.near), static_cast<int32_t>(hx.far));
            const __m128i wy =
                _mm_setr_epi32(static_cast<int32_t>(vy.near), static_cast<int32_t>(vy.far), 0, 0);
            for (int32_t plane = 0; plane < shape.planes; ++plane) {
                const int32_t v =
                    cubicOneByte(pixelAt(run.src[plane], run.srcStep, ox, oy, 1), step, wx, wy);
                run.dst[plane][i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        } else {
            const __m128i near = _mm_set1_epi32(static_cast<int32_t>(hx.near));
            const __m128i far = _mm_set1_epi32(static_cast<int32_t>(hx.far));
            const uint8_t* w = pixelAt(run.src[0], run.srcStep, ox, oy, pixelBytes);
            const __m128i h0 = cubicChannelRow<Level, Layout>(w, near, far);
            const __m128i h1 = cubicChannelRow<Level, Layout>(w + step, near, far);
            const __m128i h2 = cubicChannelRow<Level, Layout>(w + 2 * step, near, far);
            const __m128i h3 = cubicChannelRow<Level, Layout>(w + 3 * step, near, far);
            const __m128i sum =
                _mm_add_epi32(weighRowPair(h0, h1, _mm_set1_epi32(static_cast<int32_t>(vy.near))),
                              weighRowPair(h2, h3, _mm_set1_epi32(static_cast<int32_t>(vy.far))));
            const uint32_t bytes =
                saturateBytes(_mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(524288)), 20));
            std::memcpy(run.dst[0] + i * pixelBytes, &bytes, shape.written);
        }
    }
}

// --- Tables ------------------------------------------------------------------

template <typename Level, typename T, int Layout>
void sampleCubic(const RotateCubicRun& run) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        sampleCubicBytes<Level, Layout>(run);
    } else {
        sampleCubicReal<Level, T, Layout>(run);
    }
}

template <typename Level, int Slot>
constexpr RotateRowFunction rowSlot() {
    constexpr int element = Slot / 18;
    constexpr int layout = (Slot / 3) % 6;
    using T = typename RotateElementType<element>::type;
    if constexpr (Slot % 3 == 0) {
        return &rowsNearest<T, layout>;
    } else if constexpr (Slot % 3 == 1) {
        return &rowsLinear<Level, T, layout>;
    } else {
        return &rotateCubicRows<&sampleCubic<Level, T, layout>, T, layout>;
    }
}

template <typename Level, size_t... I>
constexpr std::array<RotateRowFunction, sizeof...(I)> makeRowTable(std::index_sequence<I...>) {
    return {rowSlot<Level, static_cast<int>(I)>()...};
}

template <typename Level, size_t... I>
constexpr std::array<RotateCubicKernel, sizeof...(I)> makeCubicKernels(std::index_sequence<I...>) {
    return {&sampleCubic<Level, typename RotateElementType<static_cast<int>(I) / 6>::type,
                         static_cast<int>(I) % 6>...};
}

}  // namespace rotate_vector
}  // namespace
