// The SSE2 level's rotation row functions and cubic sampling kernels.
#include "resample/rotate/rotate_vector_sse2.h"

namespace {

// Instruction choices handed to the shared row and cubic templates; loadSixteen uses an unaligned
// load, so it accepts any address.
struct Sse2Level {
    static __m128 widenFour16(const uint8_t* p) { return rotate_vector::widenFour16Sse2(p); }
    static __m128i loadSixteen(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static __m128 sumRows(__m128 a, __m128 b, __m128 c, __m128 d) {
        return rotate_vector::sumRowsByTranspose(a, b, c, d);
    }
};

constexpr std::array<RotateRowFunction, 54> kRows =
    rotate_vector::makeRowTable<Sse2Level>(std::make_index_sequence<54>());
constexpr std::array<RotateCubicKernel, 18> kCubicKernels =
    rotate_vector::makeCubicKernels<Sse2Level>(std::make_index_sequence<18>());

}  // namespace

const RotateRowFunction* rotateRowTableSse2() {
    return kRows.data();
}

// Six layouts follow each other per element, so element 2 with layout 5 gives 2 * 6 + 5 = 17, the
// last entry. The lookup is unchecked: kind must decode to 0-2 and 0-5.
RotateCubicKernel rotateCubicKernelSse2(int32_t kind) {
    return kCubicKernels[rotateKindElement(kind) * 6 + rotateKindLayout(kind)];
}
