/*
 * Shrinks a rectangle of an image by averaging source areas, with the averaging itself left to a
 * kernel. A request is checked, its rectangle clipped and its output size lowered to what the
 * source can fill; the results go into one SuperSampleJob. The sample type and layout then pick a
 * kernel from the set. Interleaved data needs one kernel call, while planar data reuses the same
 * job for each plane with only the two pointers changed.
 */
#include <algorithm>
#include <cmath>

#include "resample/resample_internal.h"
#include "resample/super_sample.h"

namespace {

// Products that fall just short of a whole number count as that number.
constexpr double kSizeTolerance = 1e-7;

// The destination size along one direction: the requested size, lowered to
// what `length` source pixels give at `factor`. Returns 0 for an empty result.
int32_t scaledSize(int32_t length, double factor, int32_t requested) {
    double s = length * factor + kSizeTolerance;
    double n = std::trunc(s);
    // Comparing as doubles before the cast keeps a huge product out of int32_t.
    if (n >= requested)
        return requested;
    if (n > 0)
        return int32_t(n);
    // A result below one pixel still yields a pixel from one half up: 3 pixels at 0.2 give 0.6 and
    // so 1, while 2 pixels give 0.4 and so 0.
    return s >= 0.5 ? 1 : 0;
}

bool isWhole(double ratio) {
    return ratio - std::trunc(ratio) == 0.0;
}

int32_t bytesPerSample(int32_t sampleType) {
    return sampleType == sample16u ? 2 : sampleType == sample32f ? 4 : 1;
}

}  // namespace

ResampleStatus resizeSuperSampleWith(const SuperSampleKernelSet& set, const void* src,
                                     int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                                     ResampleRect srcRect, void* dst, int32_t dstStep,
                                     int32_t dstWidth, int32_t dstHeight, double xFactor,
                                     double yFactor, int32_t channels, int32_t layout,
                                     int32_t sampleType, int32_t planar) {
    if (src == nullptr || dst == nullptr)
        return resampleNullPointer;
    if (srcWidth <= 0 || srcHeight <= 0 || srcRect.x < 0 || srcRect.y < 0 || srcRect.width <= 0 ||
        srcRect.height <= 0) {
        return resampleBadSize;
    }
    // Past this check at least one source column and row remain, so the clipped sizes below stay
    // positive.
    if (srcRect.x >= srcWidth || srcRect.y >= srcHeight)
        return resampleNoOverlap;
    if (dstWidth <= 0 || dstHeight <= 0)
        return resampleBadSize;
    // Written as a negation so that NaN is rejected too.
    if (!(xFactor > 0))
        return resampleBadFactor;
    if (!(yFactor > 0))
        return resampleBadFactor;

    // Clip at the right and bottom edges; the origin never moves.
    const int32_t width = std::min(srcRect.width, srcWidth - srcRect.x);
    const int32_t height = std::min(srcRect.height, srcHeight - srcRect.y);

    SuperSampleJob job{};
    job.dstWidth = scaledSize(width, xFactor, dstWidth);
    if (job.dstWidth == 0)
        return resampleEmptyResult;
    job.dstHeight = scaledSize(height, yFactor, dstHeight);
    if (job.dstHeight == 0)
        return resampleEmptyResult;

    // An unknown sample type has no kernel: report it rather than claim success.
    if (sampleType < sample8u || sampleType > sample32f)
        return resampleBadSize;
    // Several-channel data needs three samples per pixel.
    if (!planar && layout != 1 && layout != 4 && channels < 3)
        return resampleBadSize;

    job.xRatio = 1.0 / xFactor;
    job.yRatio = 1.0 / yFactor;
    // Kernels multiply each area sum by this to get the mean: factors of 0.5 and 0.5 sum four
    // samples and scale by 0.25.
    job.scale = xFactor * yFactor;
    // Only columns the output can reach are accumulated, with a margin. Two pixels at ratio 2.5
    // cover 5 columns, and this gives trunc(3 * 2.5) + 1 = 8, cut to the clipped width if that is
    // smaller.
    const double columns = std::trunc((job.dstWidth + 1) * job.xRatio) + 1;
    job.srcColumns = columns > width ? width : int32_t(columns);
    job.srcRows = height;
    // Bit 0 marks a fractional vertical ratio and bit 1 a fractional horizontal one: ratios of 2
    // across and 2.5 down give mode 1.
    job.mode = (isWhole(job.yRatio) ? 0 : 1) | (isWhole(job.xRatio) ? 0 : 2);
    job.srcStep = srcStep;
    job.dstStep = dstStep;
    job.pixelStride = channels;

    const int64_t rowOffset = int64_t(srcRect.y) * srcStep;
    const int32_t sampleBytes = bytesPerSample(sampleType);
    // The index is unchecked here and relies on the sample type test above.
    const SuperSampleKernel* kernels = set.kernels[sampleType];
    if (!planar) {
        const int32_t layoutIndex = layout == 1 ? 0 : layout == 4 ? 1 : 2;
        job.src = static_cast<const uint8_t*>(src) + rowOffset +
                  int64_t(srcRect.x) * channels * sampleBytes;
        job.dst = dst;
        return kernels[layoutIndex](job);
    }

    // Planar src and dst are arrays of plane pointers, and both must hold this many entries.
    const int32_t planes = layout == 3 ? 3 : 4;
    const void* const* srcPlanes = static_cast<const void* const*>(src);
    void* const* dstPlanes = static_cast<void* const*>(dst);
    // Every pointer is tested before any kernel runs, so a null plane leaves all destinations
    // unwritten.
    for (int32_t p = 0; p < planes; ++p) {
        if (srcPlanes[p] == nullptr || dstPlanes[p] == nullptr)
            return resampleNullPointer;
    }
    for (int32_t p = 0; p < planes; ++p) {
        // A plane holds one sample per pixel, so the x offset leaves out the channel count.
        job.src = static_cast<const uint8_t*>(srcPlanes[p]) + rowOffset +
                  int64_t(srcRect.x) * sampleBytes;
        job.dst = dstPlanes[p];
        // A failing plane ends the call with its status; later planes would
        // only hide it.
        ResampleStatus status = kernels[0](job);
        if (status != resampleOk)
            return status;
    }
    return resampleOk;
}

namespace {

// Rows follow the sample type values and columns the layoutIndex order, so neither can be
// reordered alone.
constexpr SuperSampleKernelSet kGenericKernels = {{
    {superSampleKernel1ch8u, superSampleKernel4ch8u, superSampleKernelNch8u},
    {superSampleKernel1ch16u, superSampleKernel4ch16u, superSampleKernelNch16u},
    {superSampleKernel1ch32f, superSampleKernel4ch32f, superSampleKernelNch32f},
}};

}  // namespace

ResampleStatus resizeSuperSample(const void* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                                 int32_t dstWidth, int32_t dstHeight, double xFactor,
                                 double yFactor, int32_t channels, int32_t layout,
                                 int32_t sampleType, int32_t planar) {
    return resizeSuperSampleWith(kGenericKernels, src, srcWidth, srcHeight, srcStep, srcRect, dst,
                                 dstStep, dstWidth, dstHeight, xFactor, yFactor, channels, layout,
                                 sampleType, planar);
}
