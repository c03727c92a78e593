// Row kernels of the general resize and the table the drivers choose them from.
//
// A kernel fills the whole destination region of one resize (one plane of
// planar data) from precomputed source offsets and weights. Kernels exist once
// and serve every processor level; only the Lanczos weights differ by level.
// All steps and offsets count samples (elements of the sample type), not bytes.
// Kernels touch nothing but what their arguments point to, allocate nothing and
// may run concurrently on distinct destinations and buffers.
#pragma once

#include <cstdint>

struct ResizeKernelArgs {
    // First sample of the region's origin pixel, inside the whole source image.
    const void* src;
    // First sample of the first destination row.
    void* dst;
    // Distances between rows, in samples; either may be negative (bottom-up rows).
    int32_t srcStep;
    int32_t dstStep;
    // Destination region in pixels; zero or less writes nothing.
    int32_t width;
    int32_t height;
    // Per destination row: offset from src to its (upper or base) source row.
    const int64_t* rowOffsets;
    // Per destination column: offset from a row start to its (left or base)
    // source pixel: pixel index times channels for packed pixels, the index for
    // one channel.
    const int64_t* columnOffsets;
    // Linear 8/16-bit: uint16 weights in 1/16384 (one per row, a (left, right)
    // pair per column). Linear float and cubic: one float fraction per row and
    // per column. Lanczos: six floats per row and per column. Nearest: unused.
    const void* rowWeights;
    const void* columnWeights;
    // Working rows from the driver: 2 (linear), 4 (cubic) or 6 (Lanczos), each
    // width * values per pixel elements: uint16 for linear 8/16-bit, float
    // otherwise.
    void* buffers[6];
    // Lanczos only: where the region lies in the image. Taps are clamped to
    // columns [-regionLeft, columnsToRight - 1] and rows [-regionTop,
    // rowsToBottom - 1], relative to the region's origin.
    int32_t regionLeft;
    int32_t regionTop;
    int32_t columnsToRight;
    int32_t rowsToBottom;
    // 1 when the base row advances by at most one row per destination row.
    int32_t upscaleRows;
    // Samples per pixel in source and destination (0 for planes).
    int32_t channels;
    // 3: three samples processed per pixel (the fourth of four kept as it is),
    // 4: four samples per pixel (0 for one channel and planes).
    int32_t layout;
};

using ResizeKernel = void (*)(const ResizeKernelArgs& args);

// Nine groups of three kernels (8-bit, 16-bit, float): position 3 * group +
// sampleType.
//   0 nearest, three samples copied, pixel stride `channels`;
//   1 nearest, one channel (and planes); 2 nearest, four channels;
//   3 linear, several channels; 4 linear, one channel;
//   5 cubic, several channels;  6 cubic, one channel;
//   7 Lanczos, several channels; 8 Lanczos, one channel.
constexpr int32_t kResizeKernelCount = 27;
extern const ResizeKernel resizeKernelTable[kResizeKernelCount];

enum ResizeKernelGroup : int32_t {
    kernelGroupNearest3ch = 0,
    kernelGroupNearest1ch = 1,
    kernelGroupNearest4ch = 2,
    kernelGroupLinearNch = 3,
    kernelGroupLinear1ch = 4,
    kernelGroupCubicNch = 5,
    kernelGroupCubic1ch = 6,
    kernelGroupLanczosNch = 7,
    kernelGroupLanczos1ch = 8,
};

void nearestKernel3ch8u(const ResizeKernelArgs& args);
void nearestKernel3ch16u(const ResizeKernelArgs& args);
void nearestKernel3ch32f(const ResizeKernelArgs& args);
void nearestKernel1ch8u(const ResizeKernelArgs& args);
void nearestKernel1ch16u(const ResizeKernelArgs& args);
void nearestKernel1ch32f(const ResizeKernelArgs& args);
void nearestKernel4ch8u(const ResizeKernelArgs& args);
void nearestKernel4ch16u(const ResizeKernelArgs& args);
void nearestKernel4ch32f(const ResizeKernelArgs& args);

void linearKernelNch8u(const ResizeKernelArgs& args);
void linearKernelNch16u(const ResizeKernelArgs& args);
void linearKernelNch32f(const ResizeKernelArgs& args);
void linearKernel1ch8u(const ResizeKernelArgs& args);
void linearKernel1ch16u(const ResizeKernelArgs& args);
void linearKernel1ch32f(const ResizeKernelArgs& args);

void cubicKernelNch8u(const ResizeKernelArgs& args);
void cubicKernelNch16u(const ResizeKernelArgs& args);
void cubicKernelNch32f(const ResizeKernelArgs& args);
void cubicKernel1ch8u(const ResizeKernelArgs& args);
void cubicKernel1ch16u(const ResizeKernelArgs& args);
void cubicKernel1ch32f(const ResizeKernelArgs& args);

void lanczosKernelNch8u(const ResizeKernelArgs& args);
void lanczosKernelNch16u(const ResizeKernelArgs& args);
void lanczosKernelNch32f(const ResizeKernelArgs& args);
void lanczosKernel1ch8u(const ResizeKernelArgs& args);
void lanczosKernel1ch16u(const ResizeKernelArgs& args);
void lanczosKernel1ch32f(const ResizeKernelArgs& args);
