// Super-sampling: reduction of a source rectangle by area averaging. Every
// destination pixel is the mean of the source area it covers, boundary pixels
// weighted by the part inside. One driver per processor level; each calls the
// kernels of its own level. The resize entries send interpolation 8 here when
// neither factor exceeds 1.
#pragma once

#include <cstdint>

#include "resample/resample.h"

// Arguments as the general resize (resize_general.h) without shifts,
// interpolation and factor mode: src/dst are the first byte of the source image
// and of the destination region (packed) or arrays of plane pointers (planar:
// three planes for layout 3, four otherwise); factors are destination over
// source and must lie in (0, 1]; layout 1 one channel, 4 four channels, any
// other several channels of which the first three are averaged.
// Statuses in order: -8 null src or dst; -6 bad source size or rectangle; 29
// rectangle origin outside the image; -6 destination size below 1; -23 a
// factor not above 0 (NaN included); -201 the scaled rectangle is under half a
// pixel; -9 no memory; -6 an unknown sample type; 0 otherwise. Nothing is
// written on failure; destination pixels beyond the scaled size are untouched.
ResampleStatus resizeSuperSample(const void* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                                 int32_t dstWidth, int32_t dstHeight, double xFactor,
                                 double yFactor, int32_t channels, int32_t layout,
                                 int32_t sampleType, int32_t planar);
ResampleStatus resizeSuperSampleSse(const void* src, int32_t srcWidth, int32_t srcHeight,
                                    int32_t srcStep, ResampleRect srcRect, void* dst,
                                    int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                    double xFactor, double yFactor, int32_t channels,
                                    int32_t layout, int32_t sampleType, int32_t planar);
ResampleStatus resizeSuperSampleSse2(const void* src, int32_t srcWidth, int32_t srcHeight,
                                     int32_t srcStep, ResampleRect srcRect, void* dst,
                                     int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                     double xFactor, double yFactor, int32_t channels,
                                     int32_t layout, int32_t sampleType, int32_t planar);
ResampleStatus resizeSuperSampleSse3(const void* src, int32_t srcWidth, int32_t srcHeight,
                                     int32_t srcStep, ResampleRect srcRect, void* dst,
                                     int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                     double xFactor, double yFactor, int32_t channels,
                                     int32_t layout, int32_t sampleType, int32_t planar);

using SuperSampleVariant = ResampleStatus (*)(const void*, int32_t, int32_t, int32_t, ResampleRect,
                                              void*, int32_t, int32_t, int32_t, double, double,
                                              int32_t, int32_t, int32_t, int32_t);

// What the driver hands a kernel: the clipped rectangle's first sample, the
// destination, the steps in bytes, the source columns to accumulate per row and
// the rows the clipped rectangle has (no read goes below its last row), the
// destination size, the ratios (source pixels per destination pixel, at least
// 1), scale = 1 / (xRatio * yRatio), the pixel stride of the several-channel
// kernels, and the mode (bit 0: rows fractional, bit 1: columns fractional).
struct SuperSampleJob {
    const void* src;
    void* dst;
    int32_t srcStep;
    int32_t dstStep;
    int32_t srcColumns;
    int32_t srcRows;
    int32_t dstWidth;
    int32_t dstHeight;
    double xRatio;
    double yRatio;
    double scale;
    int32_t pixelStride;
    int32_t mode;
};

// A kernel returns resampleOk, or resampleNoMemory (nothing written) when its
// row buffer cannot be allocated or srcColumns is below 1. A mode outside 0..3
// returns resampleOk and does nothing.
using SuperSampleKernel = ResampleStatus (*)(const SuperSampleJob& job);

// The nine kernels of one level: [sample type][layout 1, 4, several].
struct SuperSampleKernelSet {
    SuperSampleKernel kernels[3][3];
};

// The level-independent driver body: checks, clipping, destination size,
// ratios and mode, then the kernel of `set`.
ResampleStatus resizeSuperSampleWith(const SuperSampleKernelSet& set, const void* src,
                                     int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                                     ResampleRect srcRect, void* dst, int32_t dstStep,
                                     int32_t dstWidth, int32_t dstHeight, double xFactor,
                                     double yFactor, int32_t channels, int32_t layout,
                                     int32_t sampleType, int32_t planar);

// Generic kernels (double-precision accumulation).
ResampleStatus superSampleKernel1ch8u(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch8u(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch8u(const SuperSampleJob& job);
ResampleStatus superSampleKernel1ch16u(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch16u(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch16u(const SuperSampleJob& job);
ResampleStatus superSampleKernel1ch32f(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch32f(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch32f(const SuperSampleJob& job);

// Vector kernels of 8-bit samples (single-precision accumulation).
ResampleStatus superSampleKernel1ch8uSse(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch8uSse(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch8uSse(const SuperSampleJob& job);
ResampleStatus superSampleKernel1ch8uSse2(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch8uSse2(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch8uSse2(const SuperSampleJob& job);
ResampleStatus superSampleKernel1ch8uSse3(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch8uSse3(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch8uSse3(const SuperSampleJob& job);

// Vector kernels of 16-bit samples: the 8-bit arithmetic with 16-bit outputs.
ResampleStatus superSampleKernel1ch16uSse(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch16uSse(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch16uSse(const SuperSampleJob& job);
ResampleStatus superSampleKernel1ch16uSse2(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch16uSse2(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch16uSse2(const SuperSampleJob& job);
ResampleStatus superSampleKernel1ch16uSse3(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch16uSse3(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch16uSse3(const SuperSampleJob& job);

// Vector kernels of float samples: single-precision sums; one- and
// four-channel row passes and outputs take the block form where the row they
// store into is aligned (see super_sample_kernel_impl.h), so results may
// depend on the destination's address.
ResampleStatus superSampleKernel1ch32fSse(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch32fSse(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch32fSse(const SuperSampleJob& job);
ResampleStatus superSampleKernel1ch32fSse2(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch32fSse2(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch32fSse2(const SuperSampleJob& job);
ResampleStatus superSampleKernel1ch32fSse3(const SuperSampleJob& job);
ResampleStatus superSampleKernel4ch32fSse3(const SuperSampleJob& job);
ResampleStatus superSampleKernelNch32fSse3(const SuperSampleJob& job);

// Column sums of whole-ratio reductions: for each of `columns` pixels and each
// averaged sample, the sum over `rows` rows (srcStep bytes apart) goes into the
// matching buffer element (32-bit, wrapping, for integer samples; float for
// float samples). Elements of samples not averaged are not touched. The
// generic and SSE forms add into the buffer; the SSE2 forms store.
void superSampleColumnSums1ch8u(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                                uint32_t* sums);
void superSampleColumnSums4ch8u(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                                uint32_t* sums);
void superSampleColumnSumsNch8u(const uint8_t* src, int32_t srcStep, int32_t columns, int32_t rows,
                                uint32_t* sums, int32_t pixelStride);
void superSampleColumnSums1ch16u(const uint16_t* src, int32_t srcStep, int32_t columns,
                                 int32_t rows, uint32_t* sums);
void superSampleColumnSums4ch16u(const uint16_t* src, int32_t srcStep, int32_t columns,
                                 int32_t rows, uint32_t* sums);
void superSampleColumnSumsNch16u(const uint16_t* src, int32_t srcStep, int32_t columns,
                                 int32_t rows, uint32_t* sums, int32_t pixelStride);
void superSampleColumnSums1ch32f(const float* src, int32_t srcStep, int32_t columns, int32_t rows,
                                 float* sums);
void superSampleColumnSums4ch32f(const float* src, int32_t srcStep, int32_t columns, int32_t rows,
                                 float* sums);
void superSampleColumnSumsNch32f(const float* src, int32_t srcStep, int32_t columns, int32_t rows,
                                 float* sums, int32_t pixelStride);
// SSE level: the generic sums row by row, in vector steps where the buffer's
// alignment allows; the several-channel 8-bit and 16-bit kinds use the generic
// routine. Float sums equal the generic ones.
void superSampleColumnSums1ch8uSse(const uint8_t* src, int32_t srcStep, int32_t columns,
                                   int32_t rows, uint32_t* sums);
void superSampleColumnSums4ch8uSse(const uint8_t* src, int32_t srcStep, int32_t columns,
                                   int32_t rows, uint32_t* sums);
void superSampleColumnSums1ch16uSse(const uint16_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums);
void superSampleColumnSums4ch16uSse(const uint16_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums);
void superSampleColumnSums1ch32fSse(const float* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, float* sums);
void superSampleColumnSums4ch32fSse(const float* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, float* sums);
void superSampleColumnSumsNch32fSse(const float* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, float* sums, int32_t pixelStride);
// SSE2 and SSE3 levels: block by block down all rows, stored once (aligned:
// the buffer must start on a 16-byte boundary). rows >= 1; pixel strides other
// than 3 and 4 use the generic routine. The one-channel float columns after
// the last block of 16 are summed in double and rounded once, so they may
// differ from the generic sums in the last bit.
void superSampleColumnSums1ch8uSse2(const uint8_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums);
void superSampleColumnSums4ch8uSse2(const uint8_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums);
void superSampleColumnSumsNch8uSse2(const uint8_t* src, int32_t srcStep, int32_t columns,
                                    int32_t rows, uint32_t* sums, int32_t pixelStride);
void superSampleColumnSums1ch16uSse2(const uint16_t* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, uint32_t* sums);
void superSampleColumnSums4ch16uSse2(const uint16_t* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, uint32_t* sums);
void superSampleColumnSumsNch16uSse2(const uint16_t* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, uint32_t* sums, int32_t pixelStride);
void superSampleColumnSums1ch32fSse2(const float* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, float* sums);
void superSampleColumnSums4ch32fSse2(const float* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, float* sums);
void superSampleColumnSumsNch32fSse2(const float* src, int32_t srcStep, int32_t columns,
                                     int32_t rows, float* sums, int32_t pixelStride);
