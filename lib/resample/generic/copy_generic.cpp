/*
 * Copies a rectangle of pixels row by row, byte by byte, after rejecting null pointers and empty
 * sizes; both steps are in bytes.
 */
#include "resample/resample_internal.h"

ResampleStatus copyRegion(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                          int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (src == nullptr || dst == nullptr)
        return resampleNullPointer;
    if (width < 1 || height < 1)
        return resampleBadSize;
    // Widened first so that width times bytesPerPixel cannot overflow 32 bits.
    const int64_t rowBytes = int64_t(width) * bytesPerPixel;
    for (int32_t y = 0; y < height; ++y) {
        for (int64_t i = 0; i < rowBytes; ++i)
            dst[i] = src[i];
        src += srcStep;
        dst += dstStep;
    }
    return resampleOk;
}
