// The SSE3 level's rotation row functions and cubic sampling kernels: the
// SSE2 arithmetic, with horizontal additions for the row sums of the cubic
// window (they add the taps in the same order) and lddqu for window rows.
#include <pmmintrin.h>

#include "resample/rotate/rotate_vector_sse2.h"

namespace {

struct Sse3Level {
    static __m128 widenFour16(const uint8_t* p) { return rotate_vector::widenFour16Sse2(p); }
    static __m128i loadSixteen(const uint8_t* p) {
        return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
    }
    // Lane k: (row k tap 0 + tap 1) + (tap 2 + tap 3).
    static __m128 sumRows(__m128 a, __m128 b, __m128 c, __m128 d) {
        return _mm_hadd_ps(_mm_hadd_ps(a, b), _mm_hadd_ps(c, d));
    }
};

constexpr std::array<RotateRowFunction, 54> kRows =
    rotate_vector::makeRowTable<Sse3Level>(std::make_index_sequence<54>());
constexpr std::array<RotateCubicKernel, 18> kCubicKernels =
    rotate_vector::makeCubicKernels<Sse3Level>(std::make_index_sequence<18>());

}  // namespace

const RotateRowFunction* rotateRowTableSse3() {
    return kRows.data();
}

RotateCubicKernel rotateCubicKernelSse3(int32_t kind) {
    return kCubicKernels[rotateKindElement(kind) * 6 + rotateKindLayout(kind)];
}
