#include "resample/lanczos_weights.h"

// The SSE3 level has no instruction that helps here; it shares the SSE2
// routine and so gives identical weights.
void lanczosWeightsSse3(const float* fractions, int32_t count, float* weights, const float* table) {
    lanczosWeightsSse2(fractions, count, weights, table);
}
