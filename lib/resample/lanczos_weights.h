// Weights of the three-lobe Lanczos interpolation of the general resize.
//
// For every position the routines produce six single-precision weights for the
// source samples at offsets -2, -1, 0, +1, +2 and +3 from the position's base
// sample, normalised to add up to 1. Each processor level has its own routine;
// they agree to within 4e-7 per weight, and the generic one is the reference.
// All are re-entrant: they read their arguments and the constant table only.
#pragma once

#include <cstdint>

// L(i / 100) for i = 0..300 with L(x) = sinc(x) * sinc(x / 3), rounded to single
// precision, plus a trailing 0 so that entry k + 1 exists for k = 300. The zeros
// of L (entries 100, 200, 300) are exact (entry 100 is -0.0f), so a fraction of
// 0 reproduces the base sample with weights 0, -0, 1, -0, 0, 0.
constexpr int32_t kLanczosTableSize = 302;
extern const float lanczosTable[kLanczosTableSize];

// fractions: count floats (the mapped position minus its base sample; any
// value is accepted). weights: 6 * count floats, written. A count below 1
// writes nothing. The generic routine works in double precision.
void lanczosWeightsGeneric(const float* fractions, int32_t count, float* weights);

// The vector levels work in single precision. The SSE2 and SSE3 routines take
// the table (lanczosTable) as their fourth argument and give identical results.
void lanczosWeightsSse(const float* fractions, int32_t count, float* weights);
void lanczosWeightsSse2(const float* fractions, int32_t count, float* weights, const float* table);
void lanczosWeightsSse3(const float* fractions, int32_t count, float* weights, const float* table);
