// The image resampling library: copies and resizes of 8-bit images with one,
// three or four interleaved channels, in four processor levels.
//
// Every entry reads the process-wide level index on each call and continues in
// the variant of that level. resampleInit() sets the index once at start-up;
// before that the generic level runs. All other routines are re-entrant: their
// state lies in their arguments and in working memory obtained and released
// within the call. No routine throws, locks or logs; every outcome is a status.
#pragma once

#include <cstdint>

// Status of every entry, driver and kernel: 0 success, negative errors, positive
// warnings (after which nothing was written).
enum ResampleStatus : int32_t {
    resampleOk = 0,
    resampleBadSize = -6,
    resampleNullPointer = -8,
    resampleNoMemory = -9,
    resampleBadStep = -14,  // rotation: a source or destination step <= 0
    resampleBadInterpolation = -22,
    resampleBadFactor = -23,
    resampleBadQuadrangle = -56,   // rotation: singular coefficients or improper mapped region
    resampleRegionTooSmall = -57,  // rotation: clipped source region under 2 pixels wide or high
    resampleEmptyResult = -201,
    resampleOtherVendor = 20,
    resampleBadProcessorType = 21,
    resampleNoOverlap = 29,
    resampleNothingCovered = 30,  // rotation: no destination pixel is covered
};

enum ResampleLevel : int32_t {
    levelGeneric = 0,
    levelSse = 1,
    levelSse2 = 2,
    levelSse3 = 3,
};

enum ResampleInterpolation : int32_t {
    interpolationNearest = 1,
    interpolationLinear = 2,
    interpolationCubic = 4,
    interpolationSuper = 8,
    interpolationLanczos = 16,
};

// Element sizes 1, 2 and 4 bytes.
enum SampleType : int32_t {
    sample8u = 0,
    sample16u = 1,
    sample32f = 2,
};

// A region in source pixels, passed by value.
struct ResampleRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Processor classes of detectProcessorType() and resampleInitForType().
enum ProcessorType : int32_t {
    cpuUnknown = 0,
    cpuFamily5 = 1,
    cpuFamily5Mmx = 2,
    cpuFamily6 = 3,
    cpuFamily6Mmx = 4,
    cpuFamily6Sse = 5,
    cpuFamily15Sse2 = 6,
    cpuFamily15Sse2Multi = 7,
    cpuFamily15Sse3 = 8,
    cpuFamily6Sse2 = 9,
    cpuFamily7 = 16,
    cpuFamily15NoSse2 = 17,
    cpuFamily15Sse3Ext64 = 32,
    cpuOtherSse = 64,
    cpuOtherSse2 = 65,
    cpuOtherSse3 = 66,
};

// --- Initialisation and dispatch -------------------------------------------

// Detects the processor and sets the level index from its class. Returns
// resampleOk for a processor with the identification instruction and the
// vendor "GenuineIntel", resampleOtherVendor otherwise; the level is set in
// either case. Called once at start-up, before the first copy or resize.
ResampleStatus resampleInit();

// Sets the level for a processor class code: 5, 16, 17, 64 -> SSE; 6, 7, 9, 65 ->
// SSE2; 8, 32, 66 -> SSE3; -1, 0..4 -> generic. Any other code returns
// resampleBadProcessorType and leaves the level unchanged. Not synchronised:
// only for start-up and tests.
ResampleStatus resampleInitForType(int32_t processorType);

// The level every entry runs at: levelGeneric until an initialiser sets it.
ResampleLevel resampleLevelIndex();

// Classifies the processor this code runs on (0 without identification).
int32_t detectProcessorType();

// --- Copies ----------------------------------------------------------------

// Copy a width x height region of 1, 3 or 4 bytes per pixel; rows are srcStep
// and dstStep bytes apart (any sign). The regions must not overlap. Returns -8
// for a null pointer (tested first), -6 for width or height below 1; nothing is
// written on failure. Every level produces the same bytes.
ResampleStatus resampleCopy1ch(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                               int32_t width, int32_t height);
ResampleStatus resampleCopy3ch(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                               int32_t width, int32_t height);
ResampleStatus resampleCopy4ch(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                               int32_t width, int32_t height);

// --- Resizes ---------------------------------------------------------------

// Scale srcRect of the whole source image (srcWidth x srcHeight, rows srcStep
// bytes apart) into the destination region (dstWidth x dstHeight, upper bounds)
// by xFactor and yFactor (destination over source). Interpolation 8 with both
// factors at most 1 averages areas; otherwise 1, 2, 4 or 16 interpolate and 8
// gives resampleBadInterpolation. Errors: -8, -6, 29, -23, -22, -201, -9;
// nothing is written on failure.
ResampleStatus resampleResize1ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                 double xFactor, double yFactor, int32_t interpolation);
ResampleStatus resampleResize3ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                 double xFactor, double yFactor, int32_t interpolation);
ResampleStatus resampleResize4ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                 double xFactor, double yFactor, int32_t interpolation);

// --- Working memory --------------------------------------------------------

// 32-byte aligned blocks of n elements (4, 4, 2 and 1 bytes each). Null when
// n <= 0, when the size cannot be represented, or when the heap is exhausted.
// Every block is released with resampleFree.
int32_t* resampleAllocInt32(int32_t n);
float* resampleAllocFloat32(int32_t n);
int16_t* resampleAllocInt16(int32_t n);
uint8_t* resampleAllocBytes(int32_t n);

// Releases a block of the allocators above; null is ignored.
void resampleFree(void* block);
