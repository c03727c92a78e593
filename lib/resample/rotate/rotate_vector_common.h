// Code shared by the rotation kernels of the SSE, SSE2 and SSE3 levels:
// element access, the span walks with the x and y position in one vector, the
// nearest row functions, linear and cubic sampling of 16-bit and float samples
// in single precision, the set-up of the cubic window and the cubic row driver.
// Only SSE instructions are used here; a level passes what it does better
// (widening 16-bit samples, horizontal sums) through its Level type.
//
// Everything below has internal linkage: each level's translation unit gets
// its own copy, compiled for that level's instruction set, so the linker can
// never hand one level another level's code.
//
// Every sum keeps the order of the arithmetic stated for these levels, so the
// results do not depend on how many lanes compute at once: a wider form of a
// computation is only used where it rounds exactly as the narrow one.
#pragma once

#include <xmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "resample/rotate/rotate_internal.h"
#include "resample/rotate/rotate_pixel_access.h"

namespace {
namespace rotate_vector {

template <typename T>
inline T loadAt(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void storeAt(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename T, int Layout>
inline constexpr ptrdiff_t kPixelBytes = kRotateLayoutShapes[Layout].stride * sizeof(T);

inline const uint8_t* pixelAt(const uint8_t* plane, int32_t step, int32_t column, int32_t row,
                              ptrdiff_t pixelBytes) {
    return plane + static_cast<ptrdiff_t>(row) * step + column * pixelBytes;
}

// Truncates a coordinate to an index in 0..highest; negative values, NaN and
// values past the end are held at the border.
template <typename Real>
inline int32_t clampIndex(Real v, int32_t highest) {
    if (!(v >= 0)) {
        return 0;
    }
    if (v >= static_cast<Real>(highest)) {
        return highest;
    }
    return static_cast<int32_t>(v);
}

// --- Span walks --------------------------------------------------------------

// The walk in single precision: coefficients rounded to float, the first row
// base formed in double and rounded, every further step a float addition. The
// row base is carried as one vector (x, y, 0, 0).
template <typename Row>
inline void walkRowsFloat(const RotateRowJob& job, float half, Row row) {
    const RotateInverse& v = job.inverse;
    const __m128 along = _mm_setr_ps(static_cast<float>(v.a), static_cast<float>(v.d), 0, 0);
    const __m128 down = _mm_setr_ps(static_cast<float>(v.b), static_cast<float>(v.e), 0, 0);
    const __m128 halves = _mm_setr_ps(half, half, 0, 0);
    __m128 base = _mm_setr_ps(static_cast<float>(v.b * job.firstRow + v.c),
                              static_cast<float>(v.e * job.firstRow + v.f), 0, 0);
    ptrdiff_t rowOffset = 0;
    for (int32_t k = 0; k <= job.lastRow - job.firstRow; ++k) {
        const int32_t x0 = job.spans[2 * k];
        const int32_t x1 = job.spans[2 * k + 1];
        if (x0 <= x1) {
            const __m128 first = _mm_add_ps(
                _mm_add_ps(_mm_mul_ps(along, _mm_set1_ps(static_cast<float>(x0))), base), halves);
            row(rowOffset, x0, x1 - x0 + 1, first);
        }
        base = _mm_add_ps(base, down);
        rowOffset += job.dstStep;
    }
}

// --- Element groups ----------------------------------------------------------

// Single floats through memcpy: steps and plane addresses need not keep
// floats 4-byte aligned.
inline __m128 loadFloat(const uint8_t* p) {
    return _mm_set_ss(loadAt<float>(p));
}
inline void storeFloat(uint8_t* p, __m128 v) {
    storeAt<float>(p, _mm_cvtss_f32(v));
}

// N elements (1, 3 or 4) of type T from p, as floats in the low lanes.
template <typename Level, typename T, int N>
inline __m128 loadGroup(const uint8_t* p) {
    if constexpr (std::is_same_v<T, float>) {
        if constexpr (N == 4) {
            return _mm_loadu_ps(reinterpret_cast<const float*>(p));
        } else if constexpr (N == 3) {
            // Three floats without touching the fourth.
            const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
            return _mm_movelh_ps(low, loadFloat(p + 8));
        } else {
            return loadFloat(p);
        }
    } else {
        if constexpr (N == 4) {
            return Level::widenFour16(p);
        } else if constexpr (N == 3) {
            return _mm_setr_ps(loadAt<uint16_t>(p), loadAt<uint16_t>(p + 2),
                               loadAt<uint16_t>(p + 4), 0);
        } else {
            return _mm_set_ss(loadAt<uint16_t>(p));
        }
    }
}

// Rounds to the nearest integer (ties to even, as the processor rounds by
// default) and holds the result to 0..65535.
inline uint16_t roundSample16(float v) {
    const float held = std::min(std::max(v, 0.0f), 65535.0f);
    return static_cast<uint16_t>(_mm_cvtss_si32(_mm_set_ss(held)));
}

// Stores the low N lanes as elements of type T; 16-bit results are rounded.
template <typename T, int N>
inline void storeGroup(uint8_t* p, __m128 v) {
    if constexpr (std::is_same_v<T, float>) {
        if constexpr (N == 4) {
            _mm_storeu_ps(reinterpret_cast<float*>(p), v);
        } else if constexpr (N == 3) {
            _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
            storeFloat(p + 8, _mm_movehl_ps(v, v));
        } else {
            storeFloat(p, v);
        }
    } else {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        for (int i = 0; i < N; ++i) {
            storeAt<uint16_t>(p + 2 * i, roundSample16(lanes[i]));
        }
    }
}

template <int Lane>
inline __m128 broadcast(__m128 v) {
    return _mm_shuffle_ps(v, v, Lane * 0x55);
}

// Calls f.template operator()<K>() for K = 0 .. count - 1 (count at most 4).
template <typename F>
inline void forLanes(int32_t count, F f) {
    f.template operator()<0>();
    if (count > 1)
        f.template operator()<1>();
    if (count > 2)
        f.template operator()<2>();
    if (count > 3)
        f.template operator()<3>();
}

// --- Nearest -----------------------------------------------------------------

// Copies the written elements of the source pixel at each position; the half
// pixel is in the position. Indices are held inside the image.
template <typename T, int Layout>
inline void copyNearest(const RotateRowJob& job, ptrdiff_t rowOffset, int32_t x, int32_t ix,
                        int32_t iy) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = kPixelBytes<T, Layout>;
    for (int32_t plane = 0; plane < shape.planes; ++plane) {
        std::memcpy(job.dst[plane] + rowOffset + x * pixelBytes,
                    pixelAt(job.src[plane], job.srcStep, ix, iy, pixelBytes),
                    sizeof(T) * shape.written);
    }
}

// --- Linear, 16-bit and float ------------------------------------------------

// Source indices and fractions of up to four pixels in a row: (ix, iy) is the
// upper left of the 2 x 2 neighbourhood, (gx, gy) the fractions in single
// precision, lane k for pixel k.
struct LinearQuad {
    alignas(16) int32_t ix[4];
    alignas(16) int32_t iy[4];
    __m128 gx, gy;
};

// Interpolates `count` pixels (at most 4) and writes them from column x on.
template <typename Level, typename T, int Layout>
inline void sampleLinearReal(const RotateRowJob& job, ptrdiff_t rowOffset, int32_t x, int32_t count,
                             const LinearQuad& q) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = kPixelBytes<T, Layout>;
    const ptrdiff_t step = job.srcStep;
    const __m128 one = _mm_set1_ps(1.0f);
    if constexpr (shape.stride == 1) {
        // One element per plane: lanes are pixels.
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            alignas(16) float a[4], b[4], c[4], d[4];
            for (int32_t k = 0; k < 4; ++k) {
                const uint8_t* p =
                    pixelAt(job.src[plane], job.srcStep, q.ix[k], q.iy[k], sizeof(T));
                a[k] = static_cast<float>(loadAt<T>(p));
                b[k] = static_cast<float>(loadAt<T>(p + sizeof(T)));
                c[k] = static_cast<float>(loadAt<T>(p + step));
                d[k] = static_cast<float>(loadAt<T>(p + step + sizeof(T)));
            }
            const __m128 va = _mm_load_ps(a), vb = _mm_load_ps(b);
            const __m128 vc = _mm_load_ps(c), vd = _mm_load_ps(d);
            __m128 v;
            if constexpr (Layout == rotateLayoutC1) {
                const __m128 rx = _mm_sub_ps(one, q.gx);
                const __m128 top = _mm_add_ps(_mm_mul_ps(va, rx), _mm_mul_ps(vb, q.gx));
                const __m128 bottom = _mm_add_ps(_mm_mul_ps(vc, rx), _mm_mul_ps(vd, q.gx));
                v = _mm_add_ps(_mm_mul_ps(top, _mm_sub_ps(one, q.gy)), _mm_mul_ps(bottom, q.gy));
            } else {
                const __m128 top = _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(vb, va), q.gx));
                const __m128 bottom = _mm_add_ps(vc, _mm_mul_ps(_mm_sub_ps(vd, vc), q.gx));
                v = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), q.gy));
            }
            uint8_t* out = job.dst[plane] + rowOffset + x * pixelBytes;
            if constexpr (std::is_same_v<T, float>) {
                if (count == 4) {
                    _mm_storeu_ps(reinterpret_cast<float*>(out), v);
                    continue;
                }
            }
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, v);
            for (int32_t k = 0; k < count; ++k) {
                if constexpr (std::is_same_v<T, float>) {
                    storeAt<float>(out + 4 * k, lanes[k]);
                } else {
                    storeAt<uint16_t>(out + 2 * k, roundSample16(lanes[k]));
                }
            }
        }
    } else {
        // Interleaved channels: lanes are channels, one pixel at a time.
        constexpr int N = shape.written;
        forLanes(count, [&]<int K>() {
            const uint8_t* p = pixelAt(job.src[0], job.srcStep, q.ix[K], q.iy[K], pixelBytes);
            const __m128 a = loadGroup<Level, T, N>(p);
            const __m128 b = loadGroup<Level, T, N>(p + pixelBytes);
            const __m128 c = loadGroup<Level, T, N>(p + step);
            const __m128 d = loadGroup<Level, T, N>(p + step + pixelBytes);
            const __m128 gx = broadcast<K>(q.gx);
            const __m128 gy = broadcast<K>(q.gy);
            const __m128 top = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), gx));
            const __m128 bottom = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), gx));
            const __m128 v = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), gy));
            storeGroup<T, N>(job.dst[0] + rowOffset + (x + K) * pixelBytes, v);
        });
    }
}

// --- Cubic -------------------------------------------------------------------

// First index of the four-tap window: one before the sample's own index in the
// interior, held against the border next to the first and last index, and
// always inside the image.
inline int32_t windowOrigin(float s, int32_t highest) {
    int32_t origin = std::min(static_cast<int32_t>(s), highest - 2);
    if (origin > 0) {
        origin -= 1;
    }
    return std::clamp(origin, 0, highest - 3);
}

// Entry of the weight table for a position in the window: s * 512 rounded to
// the nearest integer, held to the table.
inline int32_t tableIndex(float s) {
    const int32_t u = _mm_cvtss_si32(_mm_set_ss(s * 512.0f));
    return std::clamp(u, 0, kRotateCubicTableSize - 1);
}

// Weights of one position as two 32-bit words of 16-bit pairs: taps (0, 1) and
// taps (2, 3), the latter read from the mirrored entry with its halves swapped.
struct CubicWeightPairs {
    uint32_t near;
    uint32_t far;
};
inline CubicWeightPairs weightPairs(const RotateCubicWeights* table, float s) {
    const int32_t u = tableIndex(s);
    uint32_t near, mirror;
    std::memcpy(&near, &table[u], 4);
    std::memcpy(&mirror, &table[kRotateCubicTableSize - 1 - u], 4);
    return {near, (mirror >> 16) | (mirror << 16)};
}

// Weights of taps -1, 0, +1, +2 at t from tap 0, one tap per lane, as
// (t^3 k3 + t^2 k2) + (t k1 + k0) in single precision.
inline __m128 polynomialWeights(float t) {
    constexpr float sixth = 1.0f / 6.0f;
    constexpr float third = 1.0f / 3.0f;
    const __m128 k3 = _mm_setr_ps(-sixth, 0.5f, -0.5f, sixth);
    const __m128 k2 = _mm_setr_ps(0.5f, -1.0f, 0.5f, 0.0f);
    const __m128 k1 = _mm_setr_ps(-third, -0.5f, 1.0f, -sixth);
    const __m128 k0 = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);
    const __m128 vt = _mm_set1_ps(t);
    const __m128 t2 = _mm_mul_ps(vt, vt);
    const __m128 t3 = _mm_mul_ps(t2, vt);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(t3, k3), _mm_mul_ps(t2, k2)),
                      _mm_add_ps(_mm_mul_ps(vt, k1), k0));
}

// (r0 v0 + r2 v2) + (r1 v1 + r3 v3) of the lanes of r and v.
inline float combineRows(__m128 r, __m128 v) {
    const __m128 q = _mm_mul_ps(r, v);
    const __m128 pairs = _mm_add_ps(q, _mm_movehl_ps(q, q));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

// Cubic sampling of 16-bit and float samples. One-element layouts take each
// window row as one vector and sum the four rows' products with the level's
// row sum; interleaved layouts run the channels in the lanes.
template <typename Level, typename T, int Layout>
void sampleCubicReal(const RotateCubicRun& run) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = kPixelBytes<T, Layout>;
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
        const __m128 wx = polynomialWeights((x - static_cast<float>(ox)) - 1.0f);
        const __m128 wy = polynomialWeights((y - static_cast<float>(oy)) - 1.0f);
        if constexpr (shape.stride == 1) {
            for (int32_t plane = 0; plane < shape.planes; ++plane) {
                const uint8_t* w = pixelAt(run.src[plane], run.srcStep, ox, oy, sizeof(T));
                const __m128 r =
                    Level::sumRows(_mm_mul_ps(loadGroup<Level, T, 4>(w), wx),
                                   _mm_mul_ps(loadGroup<Level, T, 4>(w + step), wx),
                                   _mm_mul_ps(loadGroup<Level, T, 4>(w + 2 * step), wx),
                                   _mm_mul_ps(loadGroup<Level, T, 4>(w + 3 * step), wx));
                storeGroup<T, 1>(run.dst[plane] + i * pixelBytes, _mm_set_ss(combineRows(r, wy)));
            }
        } else {
            constexpr int N = shape.written;
            const __m128 w0 = broadcast<0>(wx), w1 = broadcast<1>(wx);
            const __m128 w2 = broadcast<2>(wx), w3 = broadcast<3>(wx);
            const uint8_t* w = pixelAt(run.src[0], run.srcStep, ox, oy, pixelBytes);
            __m128 r[4];
            for (int k = 0; k < 4; ++k, w += step) {
                const __m128 p0 = loadGroup<Level, T, N>(w);
                const __m128 p1 = loadGroup<Level, T, N>(w + pixelBytes);
                const __m128 p2 = loadGroup<Level, T, N>(w + 2 * pixelBytes);
                const __m128 p3 = loadGroup<Level, T, N>(w + 3 * pixelBytes);
                r[k] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p0, w0), _mm_mul_ps(p1, w1)),
                                  _mm_add_ps(_mm_mul_ps(p2, w2), _mm_mul_ps(p3, w3)));
            }
            const __m128 v = _mm_add_ps(
                _mm_add_ps(_mm_mul_ps(r[0], broadcast<0>(wy)), _mm_mul_ps(r[2], broadcast<2>(wy))),
                _mm_add_ps(_mm_mul_ps(r[1], broadcast<1>(wy)), _mm_mul_ps(r[3], broadcast<3>(wy))));
            storeGroup<T, N>(run.dst[0] + i * pixelBytes, v);
        }
    }
}

// Transposes the four product rows and adds their taps as (p0 + p1) + (p2 + p3):
// lane k of the result is row k's sum.
inline __m128 sumRowsByTranspose(__m128 a, __m128 b, __m128 c, __m128 d) {
    _MM_TRANSPOSE4_PS(a, b, c, d);
    return _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d));
}

}  // namespace rotate_vector
}  // namespace
