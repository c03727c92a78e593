// The SSE level's rotation row functions and cubic sampling kernels. Source
// positions are carried in single precision, (x, y) advanced by one vector
// addition per pixel; four pixels of a row share their index and weight
// computation. 8-bit samples are interpolated exactly with 16-bit fixed-point
// weights by the 64-bit pmaddwd of this level, so the results equal the other
// vector levels' wherever the positions do.
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <utility>

#include "resample/rotate/rotate_vector_common.h"

namespace {

using namespace rotate_vector;

// Level policy for the shared templates sampleLinearReal and sampleCubicReal. widenFour16 converts
// through an MMX register, so _mm_empty has to run before any x87 arithmetic; rowsLinear and
// sampleCubic do that at their end.
struct SseLevel {
    static __m128 widenFour16(const uint8_t* p) {
        __m64 words;
        std::memcpy(&words, p, 8);
        return _mm_cvtpu16_ps(words);
    }
    static __m128 sumRows(__m128 a, __m128 b, __m128 c, __m128 d) {
        return sumRowsByTranspose(a, b, c, d);
    }
};

__m64 load64(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
__m64 load32(const uint8_t* p) {
    return _mm_cvtsi32_si64(loadAt<int32_t>(p));
}

// Lower of a and b in each 32-bit lane.
__m64 minPi32(__m64 a, __m64 b) {
    // SSE has a packed minimum for signed 16-bit lanes but not for 32-bit ones, so a compare mask
    // picks b where a is greater and a elsewhere.
    const __m64 greater = _mm_cmpgt_pi32(a, b);
    return _mm_or_si64(_mm_and_si64(greater, b), _mm_andnot_si64(greater, a));
}

// (16384 - w, w) as two 16-bit halves of each 32-bit lane.
__m64 weightPairs16(__m64 w) {
    // w has to lie in 0..16384 so that both halves fit a signed 16-bit word. For w = 4096 the lane
    // holds (12288, 4096), and pmaddwd with a sample pair (p0, p1) yields p0 * 12288 + p1 * 4096.
    return _mm_or_si64(_mm_sub_pi32(_mm_set1_pi32(16384), w), _mm_slli_pi32(w, 16));
}

// Two 64-bit halves: pixels (or channels) 0, 1 and 2, 3.
struct Halves {
    __m64 low, high;
};

// --- Nearest -----------------------------------------------------------------

template <typename T, int Layout>
void rowsNearest(const RotateRowJob& job) {
    const __m128 along =
        _mm_setr_ps(static_cast<float>(job.inverse.a), static_cast<float>(job.inverse.d), 0, 0);
    walkRowsFloat(job, 0.5f, [&](ptrdiff_t rowOffset, int32_t x0, int32_t count, __m128 p) {
        for (int32_t x = x0; x < x0 + count; ++x) {
            const int32_t ix = clampIndex(_mm_cvtss_f32(p), job.lastColumn);
            const int32_t iy = clampIndex(_mm_cvtss_f32(_mm_shuffle_ps(p, p, 1)), job.lastRowIndex);
            copyNearest<T, Layout>(job, rowOffset, x, ix, iy);
            p = _mm_add_ps(p, along);
        }
    });
}

// --- Linear ------------------------------------------------------------------

// Linear neighbourhood of four positions along one axis: indices (lanes 0, 1
// and 2, 3) held so that the partner is inside the image, fractions held to
// 0..1.
struct LinearAxis {
    __m64 index01, index23;
    __m128 fraction;
};
LinearAxis linearAxis(__m128 s, int32_t highest) {
    const __m128 zero = _mm_setzero_ps();
    // max(s, 0) turns NaN into 0, like the scalar index rule.
    const __m128 held = _mm_min_ps(_mm_max_ps(s, zero), _mm_set1_ps(static_cast<float>(highest)));
    const __m64 last = _mm_set1_pi32(highest - 1);
    // held is not negative, so truncation equals floor here. Only the two low lanes are converted;
    // movehl brings down lanes 2 and 3 for the second pair.
    const __m64 i01 = minPi32(_mm_cvttps_pi32(held), last);
    const __m64 i23 = minPi32(_mm_cvttps_pi32(_mm_movehl_ps(held, held)), last);
    // The fraction is taken from s rather than held, so a NaN position makes f NaN as well; the
    // maximum with zero then turns it into 0, since _mm_max_ps returns its second operand in that
    // case.
    const __m128 f = _mm_sub_ps(s, _mm_cvtpi32x2_ps(i01, i23));
    return {i01, i23, _mm_min_ps(_mm_max_ps(f, zero), _mm_set1_ps(1.0f))};
}

void storeIndices(const LinearAxis& a, int32_t* out) {
    std::memcpy(out, &a.index01, 8);
    std::memcpy(out + 2, &a.index23, 8);
}

// Weight pairs of pixels 0, 1 and of pixels 2, 3.
Halves fixedWeightPairs(const LinearAxis& a) {
    // Scaled to 14 fractional bits and rounded by the conversion: 0.25 becomes 4096, and 1.0
    // becomes 16384, which still fits a signed 16-bit half.
    const __m128 w = _mm_mul_ps(a.fraction, _mm_set1_ps(16384.0f));
    return {weightPairs16(_mm_cvtps_pi32(w)), weightPairs16(_mm_cvtps_pi32(_mm_movehl_ps(w, w)))};
}

// Two (p0, p1) pixel rows' pairs weighted horizontally (shifted by 8) then
// vertically (rounded, shifted by 20): top and bottom hold the first and
// second half of the 16-bit pairs in lanes 0, 1 and 2, 3 of the result.
Halves blend(__m64 top01, __m64 top23, __m64 bottom01, __m64 bottom23, __m64 wy01, __m64 wy23) {
    // A flat area of 255 arrives as 255 * 16384 >> 8 = 16320, inside the signed 16-bit range, so
    // this pack loses nothing. The vertical step gives 16320 * 16384 = 255 << 20, and adding
    // 524288, half of 1 << 20, before the shift returns 255. The shifts 8 and 20 together remove
    // the 14 bits of each weight.
    const __m64 top = _mm_packs_pi32(top01, top23);
    const __m64 bottom = _mm_packs_pi32(bottom01, bottom23);
    const __m64 round = _mm_set1_pi32(524288);
    const __m64 r01 = _mm_madd_pi16(_mm_unpacklo_pi16(top, bottom), wy01);
    const __m64 r23 = _mm_madd_pi16(_mm_unpackhi_pi16(top, bottom), wy23);
    return {_mm_srai_pi32(_mm_add_pi32(r01, round), 20),
            _mm_srai_pi32(_mm_add_pi32(r23, round), 20)};
}

// Both packs saturate, first to signed 16 bits and then to 0..255, which is what clamps cubic
// overshoot. Lane 0 of r01 ends up in the lowest byte.
uint32_t saturateBytes(__m64 r01, __m64 r23) {
    const __m64 words = _mm_packs_pi32(r01, r23);
    return static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_packs_pu16(words, words)));
}

__m64 weighted(__m64 pairs, __m64 w) {
    return _mm_srai_pi32(_mm_madd_pi16(pairs, w), 8);
}

// Planar layouts (stride 1) blend four pixels of one plane at a time, the others the four bytes of
// one pixel. ix and iy must hold four valid entries even when count is smaller, since the planar
// branch loads all four.
template <int Layout>
void sampleLinearBytes(const RotateRowJob& job, ptrdiff_t rowOffset, int32_t x, int32_t count,
                       const int32_t* ix, const int32_t* iy, Halves wx, Halves wy) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = kPixelBytes<uint8_t, Layout>;
    const ptrdiff_t step = job.srcStep;
    const __m64 zero = _mm_setzero_si64();
    if constexpr (shape.stride == 1) {
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            int16_t top[4], bottom[4];
            for (int32_t k = 0; k < 4; ++k) {
                const uint8_t* p = pixelAt(job.src[plane], job.srcStep, ix[k], iy[k], 1);
                // One 16-bit load fetches both horizontal neighbours, p0 in the low byte;
                // interleaving with zero later widens them to the (p0, p1) word pairs that the
                // weights expect.
                top[k] = loadAt<int16_t>(p);
                bottom[k] = loadAt<int16_t>(p + step);
            }
            const __m64 t = _mm_setr_pi16(top[0], top[1], top[2], top[3]);
            const __m64 b = _mm_setr_pi16(bottom[0], bottom[1], bottom[2], bottom[3]);
            const auto [r01, r23] =
                blend(weighted(_mm_unpacklo_pi8(t, zero), wx.low),
                      weighted(_mm_unpackhi_pi8(t, zero), wx.high),
                      weighted(_mm_unpacklo_pi8(b, zero), wx.low),
                      weighted(_mm_unpackhi_pi8(b, zero), wx.high), wy.low, wy.high);
            const uint32_t bytes = saturateBytes(r01, r23);
            // Writes count bytes rather than four, so a short last group does not overwrite what
            // follows the span.
            std::memcpy(job.dst[plane] + rowOffset + x, &bytes, static_cast<size_t>(count));
        }
    } else {
        // Each pixel's weight pair is copied into both lanes, because one register holds two
        // channels of the same pixel. wxLanes[2] is lane 0 of wx.high, the pair of pixel 2.
        const __m64 wxLanes[4] = {
            _mm_unpacklo_pi32(wx.low, wx.low), _mm_unpackhi_pi32(wx.low, wx.low),
            _mm_unpacklo_pi32(wx.high, wx.high), _mm_unpackhi_pi32(wx.high, wx.high)};
        const __m64 wyLanes[4] = {
            _mm_unpacklo_pi32(wy.low, wy.low), _mm_unpackhi_pi32(wy.low, wy.low),
            _mm_unpacklo_pi32(wy.high, wy.high), _mm_unpackhi_pi32(wy.high, wy.high)};
        for (int32_t k = 0; k < count; ++k) {
            const uint8_t* p = pixelAt(job.src[0], job.srcStep, ix[k], iy[k], pixelBytes);
            __m64 top, bottom;
            // A 4-byte load at p + 3 would touch byte 6, beyond the two pixels. Bytes 2..5 shifted
            // by 8 bits leave 3, 4, 5 and a zero, so the fourth pair is (p[3], 0) and carries no
            // channel.
            if constexpr (Layout == rotateLayoutC3) {
                // Bytes 0..5 of each row only: the second pixel is read from
                // offset 2 and shifted into place.
                top = _mm_unpacklo_pi8(load32(p), _mm_srli_si64(load32(p + 2), 8));
                bottom = _mm_unpacklo_pi8(load32(p + step), _mm_srli_si64(load32(p + step + 2), 8));
            } else {
                top = _mm_unpacklo_pi8(load32(p), load32(p + 4));
                bottom = _mm_unpacklo_pi8(load32(p + step), load32(p + step + 4));
            }
            const __m64 w = wxLanes[k];
            const auto [r01, r23] = blend(
                weighted(_mm_unpacklo_pi8(top, zero), w), weighted(_mm_unpackhi_pi8(top, zero), w),
                weighted(_mm_unpacklo_pi8(bottom, zero), w),
                weighted(_mm_unpackhi_pi8(bottom, zero), w), wyLanes[k], wyLanes[k]);
            const uint32_t bytes = saturateBytes(r01, r23);
            std::memcpy(job.dst[0] + rowOffset + (x + k) * pixelBytes, &bytes, shape.written);
        }
    }
}

template <typename T, int Layout>
void rowsLinear(const RotateRowJob& job) {
    const __m128 along =
        _mm_setr_ps(static_cast<float>(job.inverse.a), static_cast<float>(job.inverse.d), 0, 0);
    walkRowsFloat(job, 0.0f, [&](ptrdiff_t rowOffset, int32_t x0, int32_t count, __m128 p) {
        for (int32_t done = 0; done < count; done += 4) {
            // Positions past the span are computed too; their indices are held
            // inside the image and their results are not stored.
            const __m128 p0 = p;
            // Chained additions keep the rounding of a one-pixel step; p0 + 3 * along could round
            // differently and change a sample's weights.
            const __m128 p1 = _mm_add_ps(p0, along);
            const __m128 p2 = _mm_add_ps(p1, along);
            const __m128 p3 = _mm_add_ps(p2, along);
            p = _mm_add_ps(p3, along);
            const __m128 low = _mm_unpacklo_ps(p0, p1);   // x0 x1 y0 y1
            const __m128 high = _mm_unpacklo_ps(p2, p3);  // x2 x3 y2 y3
            const LinearAxis ax = linearAxis(_mm_movelh_ps(low, high), job.lastColumn);
            // movehl takes its low lanes from the second operand, so low comes last to give y0 y1
            // y2 y3.
            const LinearAxis ay = linearAxis(_mm_movehl_ps(high, low), job.lastRowIndex);
            const int32_t n = std::min(count - done, 4);
            if constexpr (std::is_same_v<T, uint8_t>) {
                int32_t ix[4], iy[4];
                storeIndices(ax, ix);
                storeIndices(ay, iy);
                sampleLinearBytes<Layout>(job, rowOffset, x0 + done, n, ix, iy,
                                          fixedWeightPairs(ax), fixedWeightPairs(ay));
            } else {
                LinearQuad quad;
                storeIndices(ax, quad.ix);
                storeIndices(ay, quad.iy);
                quad.gx = ax.fraction;
                quad.gy = ay.fraction;
                sampleLinearReal<SseLevel, T, Layout>(job, rowOffset, x0 + done, n, quad);
            }
        }
    });
    // The index computation in linearAxis uses MMX for every element type, so the x87 state is
    // released on both paths.
    _mm_empty();
}

// --- Cubic, 8-bit ------------------------------------------------------------

// One-element window: rows as 4-byte groups; result before the clamp.
int32_t cubicOneByte(const uint8_t* w, ptrdiff_t step, __m64 wx, __m64 wy) {
    const __m64 zero = _mm_setzero_si64();
    __m64 taps[4];
    for (int k = 0; k < 4; ++k) {
        // Each register holds two partial sums of its row, tap 0 + tap 1 and tap 2 + tap 3; the
        // unpacks below line up two rows so that one addition completes both.
        taps[k] = _mm_madd_pi16(_mm_unpacklo_pi8(load32(w + k * step), zero), wx);
    }
    // (taps 0 + 1, taps 2 + 3) of rows 0, 1 and of rows 2, 3, summed per row.
    const __m64 h01 = _mm_srai_pi32(
        _mm_add_pi32(_mm_unpacklo_pi32(taps[0], taps[1]), _mm_unpackhi_pi32(taps[0], taps[1])), 8);
    const __m64 h23 = _mm_srai_pi32(
        _mm_add_pi32(_mm_unpacklo_pi32(taps[2], taps[3]), _mm_unpackhi_pi32(taps[2], taps[3])), 8);
    // The packed rows 0..3 meet wy as two pairs, leaving two partial sums to add. The result may
    // lie outside 0..255, which the caller clamps.
    const __m64 m = _mm_madd_pi16(_mm_packs_pi32(h01, h23), wy);
    const int32_t sum = _mm_cvtsi64_si32(m) + _mm_cvtsi64_si32(_mm_srli_si64(m, 32));
    return (sum + 524288) >> 20;
}

// One window row of interleaved pixels as four 16-bit channel sums (shifted
// by 8): the taps' bytes paired (tap 0, tap 1) and (tap 2, tap 3) per channel.
template <int Layout>
__m64 cubicChannelRow(const uint8_t* w, __m64 near, __m64 far) {
    __m64 pairs01, pairs23;
    if constexpr (Layout == rotateLayoutC3) {
        const __m64 a = load64(w);
        // Four 3-byte pixels span bytes 0..11. Loading at w + 4 and shifting out two bytes puts
        // byte 6, the start of tap 2, lowest without reading past byte 11. The 24-bit shifts then
        // pair each byte with the one a pixel further on; the fourth pair holds no channel.
        const __m64 b = _mm_srli_si64(load64(w + 4), 16);
        pairs01 = _mm_unpacklo_pi8(a, _mm_srli_si64(a, 24));
        pairs23 = _mm_unpacklo_pi8(b, _mm_srli_si64(b, 24));
    } else {
        const __m64 a = load64(w);
        const __m64 b = load64(w + 8);
        pairs01 = _mm_unpacklo_pi8(a, _mm_srli_si64(a, 32));
        pairs23 = _mm_unpacklo_pi8(b, _mm_srli_si64(b, 32));
    }
    const __m64 zero = _mm_setzero_si64();
    const __m64 c01 = _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi8(pairs01, zero), near),
                                   _mm_madd_pi16(_mm_unpacklo_pi8(pairs23, zero), far));
    const __m64 c23 = _mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi8(pairs01, zero), near),
                                   _mm_madd_pi16(_mm_unpackhi_pi8(pairs23, zero), far));
    return _mm_packs_pi32(_mm_srai_pi32(c01, 8), _mm_srai_pi32(c23, 8));
}

template <int Layout>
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
        // Written as a negated conjunction so that a NaN position, for which the comparisons are
        // false, is skipped too. A skipped position leaves its destination pixel unchanged.
        if (!(x >= lowX && y >= lowY && x <= highX && y <= highY)) {
            continue;
        }
        const int32_t ox = windowOrigin(x, run.lastColumn);
        const int32_t oy = windowOrigin(y, run.lastRowIndex);
        const CubicWeightPairs hx = weightPairs(table, x - static_cast<float>(ox));
        const CubicWeightPairs vy = weightPairs(table, y - static_cast<float>(oy));
        if constexpr (shape.stride == 1) {
            // _mm_set_pi32 takes the high lane first, so near, the pair for taps 0 and 1, lands in
            // lane 0.
            const __m64 wx =
                _mm_set_pi32(static_cast<int32_t>(hx.far), static_cast<int32_t>(hx.near));
            const __m64 wy =
                _mm_set_pi32(static_cast<int32_t>(vy.far), static_cast<int32_t>(vy.near));
            for (int32_t plane = 0; plane < shape.planes; ++plane) {
                const int32_t v =
                    cubicOneByte(pixelAt(run.src[plane], run.srcStep, ox, oy, 1), step, wx, wy);
                run.dst[plane][i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        } else {
            const __m64 near = _mm_set1_pi32(static_cast<int32_t>(hx.near));
            const __m64 far = _mm_set1_pi32(static_cast<int32_t>(hx.far));
            const uint8_t* w = pixelAt(run.src[0], run.srcStep, ox, oy, pixelBytes);
            const __m64 h0 = cubicChannelRow<Layout>(w, near, far);
            const __m64 h1 = cubicChannelRow<Layout>(w + step, near, far);
            const __m64 h2 = cubicChannelRow<Layout>(w + 2 * step, near, far);
            const __m64 h3 = cubicChannelRow<Layout>(w + 3 * step, near, far);
            const __m64 v01 = _mm_set1_pi32(static_cast<int32_t>(vy.near));
            const __m64 v23 = _mm_set1_pi32(static_cast<int32_t>(vy.far));
            const __m64 round = _mm_set1_pi32(524288);
            // Rows 0 and 1 are interleaved per channel for the near vertical pair, rows 2 and 3
            // for the far pair; s01 covers channels 0 and 1, s23 the other two.
            const __m64 s01 = _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(h0, h1), v01),
                                           _mm_madd_pi16(_mm_unpacklo_pi16(h2, h3), v23));
            const __m64 s23 = _mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(h0, h1), v01),
                                           _mm_madd_pi16(_mm_unpackhi_pi16(h2, h3), v23));
            const uint32_t bytes = saturateBytes(_mm_srai_pi32(_mm_add_pi32(s01, round), 20),
                                                 _mm_srai_pi32(_mm_add_pi32(s23, round), 20));
            std::memcpy(run.dst[0] + i * pixelBytes, &bytes, shape.written);
        }
    }
}

template <typename T, int Layout>
void sampleCubic(const RotateCubicRun& run) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        sampleCubicBytes<Layout>(run);
    } else {
        sampleCubicReal<SseLevel, T, Layout>(run);
    }
    // The kernel is also handed out singly through rotateCubicKernelSse, so it releases the MMX
    // state itself after each run.
    _mm_empty();
}

// --- Tables ------------------------------------------------------------------

template <int Slot>
constexpr RotateRowFunction rowSlot() {
    // Slots count the sampling method fastest, then layout, then element. Slot 40 gives element 40
    // / 18 = 2, layout (40 / 3) % 6 = 1 and method 40 % 3 = 1, the linear rows.
    constexpr int element = Slot / 18;
    constexpr int layout = (Slot / 3) % 6;
    using T = typename RotateElementType<element>::type;
    if constexpr (Slot % 3 == 0) {
        return &rowsNearest<T, layout>;
    } else if constexpr (Slot % 3 == 1) {
        return &rowsLinear<T, layout>;
    } else {
        return &rotateCubicRows<&sampleCubic<T, layout>, T, layout>;
    }
}

template <size_t... I>
constexpr std::array<RotateRowFunction, sizeof...(I)> makeRowTable(std::index_sequence<I...>) {
    return {rowSlot<static_cast<int>(I)>()...};
}

// Same order without the method: entry 17 is element 17 / 6 = 2 and layout 17 % 6 = 5.
template <size_t... I>
constexpr std::array<RotateCubicKernel, sizeof...(I)> makeCubicKernels(std::index_sequence<I...>) {
    return {&sampleCubic<typename RotateElementType<static_cast<int>(I) / 6>::type,
                         static_cast<int>(I) % 6>...};
}

// 3 elements * 6 layouts * 3 methods; the count has to agree with the divisors in rowSlot.
constexpr std::array<RotateRowFunction, 54> kRows = makeRowTable(std::make_index_sequence<54>());
constexpr std::array<RotateCubicKernel, 18> kCubicKernels =
    makeCubicKernels(std::make_index_sequence<18>());

}  // namespace

const RotateRowFunction* rotateRowTableSse() {
    return kRows.data();
}

// No range check is made, so kind must decode to an element of 0..2 and a layout of 0..5.
RotateCubicKernel rotateCubicKernelSse(int32_t kind) {
    return kCubicKernels[rotateKindElement(kind) * 6 + rotateKindLayout(kind)];
}
