// Lanczos weights of the SSE2 level: the six taps of a position in two
// four-lane vectors (taps 0-3, then taps 4 and 5 beside a discarded copy of
// taps 0 and 1), single precision throughout.
#include <emmintrin.h>

#include "resample/lanczos_weights.h"

namespace {

// Tap values for the distances in x: the magnitude is limited to 3 before the
// table lookup, which lands on entry 300 (and its zero neighbour 301), so taps
// outside the window come out as exactly 0 without a branch. A NaN distance is
// limited to 3 as well (minps returns its second operand then).
__m128 tapValues(__m128 x, const float* table) {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    const __m128 a = _mm_mul_ps(_mm_min_ps(magnitude, _mm_set1_ps(3.0f)), _mm_set1_ps(100.0f));
    const __m128i k = _mm_cvttps_epi32(a);
    const __m128 part = _mm_sub_ps(a, _mm_cvtepi32_ps(k));
    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), k);
    alignas(16) float lower[4];
    alignas(16) float upper[4];
    for (int lane = 0; lane < 4; ++lane) {
        lower[lane] = table[index[lane]];
        upper[lane] = table[index[lane] + 1];
    }
    const __m128 t0 = _mm_load_ps(lower);
    return _mm_add_ps(_mm_mul_ps(part, _mm_sub_ps(_mm_load_ps(upper), t0)), t0);
}

}  // namespace

void lanczosWeightsSse2(const float* fractions, int32_t count, float* weights, const float* table) {
    const __m128 firstOffsets = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 secondOffsets = _mm_setr_ps(4.0f, 5.0f, 0.0f, 1.0f);
    for (int32_t i = 0; i < count; ++i) {
        const float x0 = -fractions[i] - 2.0f;
        const __m128 base = _mm_set1_ps(x0);
        alignas(16) float u[8];
        _mm_store_ps(u, tapValues(_mm_add_ps(base, firstOffsets), table));
        _mm_store_ps(u + 4, tapValues(_mm_add_ps(base, secondOffsets), table));
        // The order of the vector reduction: taps 0, 1, 3, 2, 4, 5.
        const float sum = ((((u[0] + u[1]) + u[3]) + u[2]) + u[4]) + u[5];
        const __m128 divisor = _mm_set1_ps(sum);
        alignas(16) float out[8];
        _mm_store_ps(out, _mm_div_ps(_mm_load_ps(u), divisor));
        _mm_store_ps(out + 4, _mm_div_ps(_mm_load_ps(u + 4), divisor));
        float* w = weights + 6 * static_cast<int64_t>(i);
        for (int tap = 0; tap < 6; ++tap)
            w[tap] = out[tap];
    }
}
