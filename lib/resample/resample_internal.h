// Internals shared by the levels of the resampling library: the level index,
// the zero fills and element copies, and the per-level copy variants and
// kernels. Nothing outside lib/resample includes this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "resample/resample.h"

// The process-wide level index: written by the initialisers only, read
// (relaxed) by every entry. Holds 0 to 3.
extern std::atomic<int32_t> resampleLevelValue;

// True when the vector levels are compiled in (x86 builds). Elsewhere their
// dispatch columns hold the generic variants.
#if defined(__x86_64__) || defined(__i386__)
#define RESAMPLE_HAVE_X86 1
#else
#define RESAMPLE_HAVE_X86 0
#endif

// --- Zero fills and element copies -----------------------------------------

// Set n bytes to zero: -8 for a null destination, -6 for n <= 0, else 0. Every
// level writes the same bytes; the SSE2 and SSE3 fills are one routine.
ResampleStatus resampleZeroGeneric(void* dst, int32_t n);
ResampleStatus resampleZeroSse(void* dst, int32_t n);
ResampleStatus resampleZeroSse2(void* dst, int32_t n);
ResampleStatus resampleZeroSse3(void* dst, int32_t n);

// Copy n floats: -8 for a null pointer, -6 for n <= 0, else 0.
ResampleStatus resampleCopyFloat32(const float* src, float* dst, int32_t n);

// Forward copy of n bytes (nothing for n <= 0); the ranges must not overlap.
// Returns dst.
void* resampleCopyBytes(const void* src, void* dst, int32_t n);

// --- Copy variants and kernels ---------------------------------------------

// A copy variant of one level: checks its arguments and copies the region of
// bytesPerPixel (1, 3 or 4) bytes per pixel.
using ResampleCopyVariant = ResampleStatus (*)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, int32_t width, int32_t height,
                                               int32_t bytesPerPixel);

ResampleStatus copyRegion(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                          int32_t width, int32_t height, int32_t bytesPerPixel);
ResampleStatus copyRegionSse(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             int32_t width, int32_t height, int32_t bytesPerPixel);
ResampleStatus copyRegionSse2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              int32_t width, int32_t height, int32_t bytesPerPixel);
ResampleStatus copyRegionSse3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              int32_t width, int32_t height, int32_t bytesPerPixel);

// Row copy kernels of the vector levels (x86 only). The SSE2 and SSE3 kernels
// are one routine; `large` allows streaming stores.
void copyRowsSse(const uint8_t* src, uint8_t* dst, int64_t n);
void copyRowsSse2(const uint8_t* src, uint8_t* dst, int64_t n, bool large);
void copyRowsSse3(const uint8_t* src, uint8_t* dst, int64_t n, bool large);

// Regions above this many bytes are copied with streaming stores on the SSE2
// and SSE3 levels.
constexpr int64_t kCopyStreamingThreshold = 0x20000;
