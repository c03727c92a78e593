// Lanczos weights of the SSE level: the generic formula in single precision,
// one tap at a time, summed in tap order.
#include <cmath>

#include "resample/lanczos_weights.h"

void lanczosWeightsSse(const float* fractions, int32_t count, float* weights) {
    for (int32_t i = 0; i < count; ++i) {
        float* w = weights + 6 * static_cast<int64_t>(i);
        float x = -fractions[i] - 2.0f;
        float sum = 0.0f;
        for (int tap = 0; tap < 6; ++tap) {
            float u = 0.0f;
            if (std::fabs(x) < 3.0f) {  // false for NaN as well
                float a = std::fabs(x) * 100.0f;
                int32_t k = static_cast<int32_t>(a);
                float lower = lanczosTable[k];
                u = (a - static_cast<float>(k)) * (lanczosTable[k + 1] - lower) + lower;
            }
            w[tap] = u;
            sum += u;
            x += 1.0f;
        }
        for (int tap = 0; tap < 6; ++tap)
            w[tap] = w[tap] / sum;
    }
}
