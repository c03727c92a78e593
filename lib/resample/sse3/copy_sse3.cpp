/*
 * Forwards SSE3 copies and fills to the SSE2 routines, adding argument checks and the walk over
 * rows for regions.
 */
#include "resample/resample_internal.h"

// The SSE3 level copies with the SSE2 kernel: SSE3 adds nothing a copy uses.
void copyRowsSse3(const uint8_t* src, uint8_t* dst, int64_t n, bool large) {
    copyRowsSse2(src, dst, n, large);
}

ResampleStatus copyRegionSse3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (src == nullptr || dst == nullptr)
        return resampleNullPointer;
    if (width < 1 || height < 1)
        return resampleBadSize;
    const int64_t rowBytes = int64_t(width) * bytesPerPixel;
    const int64_t total = rowBytes * height;
    // Decided from the whole region, so every row of a big image gets the same flag however short
    // it is.
    const bool large = total > kCopyStreamingThreshold;
    // Without padding on either side the rows form one run and need a single call.
    if (srcStep == dstStep && srcStep == rowBytes) {
        copyRowsSse3(src, dst, total, large);
        return resampleOk;
    }
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
        copyRowsSse3(src, dst, rowBytes, large);
    }
    return resampleOk;
}

ResampleStatus resampleZeroSse3(void* dst, int32_t n) {
    return resampleZeroSse2(dst, n);
}
