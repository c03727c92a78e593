// Passes of the Lanczos kernels, exposed for checking their arithmetic. The
// kernels themselves are in resize_kernel_table.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Filters one source row of one channel: out[j] = sum over t of
// weights[6j + t] * row[clamp(c + t - 2)], c = columnOffsets[j], summed in
// double in tap order and stored as float. `row` is the row's sample at the
// region's left edge; taps are clamped to columns [-regionLeft,
// columnsToRight - 1] of the image.
void lanczosHorizontal1ch8u(const uint8_t* row, const int64_t* columnOffsets,
                            const float* columnWeights, float* out, int32_t width,
                            int32_t regionLeft, int32_t columnsToRight);
void lanczosHorizontal1ch16u(const uint16_t* row, const int64_t* columnOffsets,
                             const float* columnWeights, float* out, int32_t width,
                             int32_t regionLeft, int32_t columnsToRight);
void lanczosHorizontal1ch32f(const float* row, const int64_t* columnOffsets,
                             const float* columnWeights, float* out, int32_t width,
                             int32_t regionLeft, int32_t columnsToRight);

// Writes count values of one destination row from six buffered rows (rows r - 2
// to r + 3) and their six weights, summed in double in row order. Integer
// results are rounded half up (bias 0.5000001) and clamped to the sample range.
void lanczosVertical8u(uint8_t* dst, std::ptrdiff_t count, const float* weights,
                       const float* const* rows);
void lanczosVertical16u(uint16_t* dst, std::ptrdiff_t count, const float* weights,
                        const float* const* rows);
void lanczosVertical32f(float* dst, std::ptrdiff_t count, const float* weights,
                        const float* const* rows);
