// The fixed-point Lagrange weight table of the vector levels' 8-bit cubic
// sampling kernels: taps 0 and 1 of a four-tap window at s = j / 512.
#include <array>

#include "resample/rotate/rotate_internal.h"

namespace {

// Round to nearest for values that never fall on a half.
constexpr int16_t roundWeight(double v) {
    return v >= 0 ? static_cast<int16_t>(static_cast<int32_t>(v + 0.5))
                  : static_cast<int16_t>(-static_cast<int32_t>(-v + 0.5));
}

constexpr std::array<RotateCubicWeights, kRotateCubicTableSize> makeWeightTable() {
    std::array<RotateCubicWeights, kRotateCubicTableSize> table{};
    for (int32_t j = 0; j < kRotateCubicTableSize; ++j) {
        const double s = j / 512.0;
        const double l0 = -((s - 1) * (s - 2) * (s - 3)) / 6;
        const double l1 = s * (s - 2) * (s - 3) / 2;
        table[j] = {roundWeight(l0 * 16384), roundWeight(l1 * 16384)};
    }
    return table;
}

constexpr std::array<RotateCubicWeights, kRotateCubicTableSize> kWeightTable = makeWeightTable();

}  // namespace

const RotateCubicWeights* rotateCubicWeightTable() {
    return kWeightTable.data();
}
