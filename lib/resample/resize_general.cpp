// The general resize driver: argument checks, lowering for small images,
// clipping, destination sizing, the per-row and per-column source positions and
// weights, working memory, and one call of a row kernel per image or plane.
#include "resample/resize_general.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "resample/lanczos_weights.h"
#include "resample/resize_kernel_table.h"

namespace {

// Positions within this much below a whole number count as that number.
constexpr double kTolerance = 1e-7;
// Linear weights of 8-bit and 16-bit samples are in units of 1/16384.
constexpr int32_t kWeightOne = 16384;

struct BlockRelease {
    void operator()(void* block) const { resampleFree(block); }
};
template <typename T>
using Block = std::unique_ptr<T[], BlockRelease>;

// An aligned block of count elements, empty when the count does not fit the
// allocators (the caller reports that as exhausted memory) or the heap is
// exhausted.
template <typename T>
Block<T> allocateBlock(int64_t count) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    const int64_t words = count * int64_t(sizeof(T) == 8 ? 2 : 1);
    if (count <= 0 || words > std::numeric_limits<int32_t>::max())
        return Block<T>();
    void* block;
    if (sizeof(T) == 1)
        block = resampleAllocBytes(int32_t(words));
    else if (sizeof(T) == 2)
        block = resampleAllocInt16(int32_t(words));
    else if (sizeof(T) == 4)
        block = resampleAllocFloat32(int32_t(words));
    else
        block = resampleAllocInt32(int32_t(words));
    return Block<T>(static_cast<T*>(block));
}

int32_t sampleSize(int32_t sampleType) {
    return sampleType == sample8u ? 1 : sampleType == sample16u ? 2 : 4;
}

int32_t planeCount(int32_t layout) {
    return layout == 3 ? 3 : 4;
}

bool validInterpolation(int32_t interpolation) {
    return interpolation == interpolationNearest || interpolation == interpolationLinear ||
           interpolation == interpolationCubic || interpolation == interpolationLanczos;
}

// Packed pixels are one channel, three channels, four channels, or four
// channels of which the first three are processed.
bool validPixelFormat(int32_t channels, int32_t layout, int32_t planar) {
    if (planar != 0)
        return layout == 1 || layout == 3 || layout == 4;
    return (layout == 1 && channels == 1) || (layout == 3 && (channels == 3 || channels == 4)) ||
           (layout == 4 && channels == 4);
}

bool anyPlaneNull(const void* planes, int32_t count) {
    const void* const* pointers = static_cast<const void* const*>(planes);
    for (int32_t p = 0; p < count; ++p) {
        if (pointers[p] == nullptr)
            return true;
    }
    return false;
}

// Interpolations that need more source pixels than the image has fall back to
// simpler ones.
int32_t lowerForSmallImage(int32_t interpolation, int32_t srcWidth, int32_t srcHeight) {
    const int32_t smaller = srcWidth < srcHeight ? srcWidth : srcHeight;
    if (smaller < 8 && interpolation == interpolationLanczos)
        interpolation = interpolationCubic;
    if (smaller < 4 && interpolation == interpolationCubic)
        interpolation = interpolationLinear;
    if (smaller < 2)
        interpolation = interpolationNearest;
    return interpolation;
}

// Destination size and source positions along one axis.
struct AxisMapping {
    int32_t count;
    double start;
    double step;
};

// extent: source pixels of the clipped rectangle along the axis.
ResampleStatus mapAxis(int64_t extent, int32_t requested, double factor, double shift,
                       int32_t factorMode, bool nearest, AxisMapping* out) {
    const double w = double(extent);
    if (factorMode == 1) {
        const double scaled = w * factor;
        const double whole = std::trunc(scaled + kTolerance);
        if (double(requested) <= whole)
            out->count = requested;
        else if (whole > 0.0)
            out->count = int32_t(whole);
        else if (scaled + kTolerance >= 0.5)
            out->count = 1;
        else
            return resampleEmptyResult;
        // Interpolations other than nearest map the first and last source pixels
        // onto the first and last destination pixels of the exact scaled length.
        if (nearest)
            out->step = 1.0 / factor;
        else
            out->step = scaled > 1.0 ? (w - 1.0) / (scaled - 1.0) : 0.0;
    } else {
        const double steps = std::trunc((nearest ? w : w - 1.0) / factor + kTolerance);
        if (steps < double(requested) - 1.0)
            out->count = nearest ? (steps < 1.0 ? 1 : int32_t(steps)) : int32_t(steps) + 1;
        else
            out->count = requested;
        out->step = factor;
    }
    // Nearest samples at pixel centres, the others at pixel corners.
    out->start = nearest ? out->step / 2.0 + shift : shift;
    return resampleOk;
}

// Where the tables of one axis go. Linear 8/16-bit fills fixedWeights (pairs
// for columns, the lower row's weight for rows); linear float, cubic and
// Lanczos fill fractions.
struct AxisTables {
    int64_t* offsets;
    uint16_t* fixedWeights;
    bool fixedPairs;
    float* fractions;
};

// Limits a position to the source image: positions are never negative, and a
// position whose base pixel lies past the image's last pixel moves onto that
// pixel. Neither happens without a shift, except where a half-pixel rounding
// of the destination size maps a nearest sample just past the image's edge.
double limitPosition(double p, double last) {
    if (!(p >= 0.0))
        return 0.0;
    if (std::trunc(p + kTolerance) > last)
        return last;
    return p;
}

// Fills the offsets and weights of every destination index along one axis.
// origin: the rectangle's first pixel in the image; imageExtent: the image's
// pixels along the axis; multiplier: elements per source pixel or row.
void fillAxis(const AxisMapping& map, int32_t origin, int32_t imageExtent, int32_t interpolation,
              bool fixedPoint, int64_t multiplier, const AxisTables& out) {
    const double last = double(imageExtent) - 1.0 - double(origin);
    const int64_t lastPixel = int64_t(imageExtent) - 1;
    double position = map.start;
    for (int32_t i = 0; i < map.count; ++i, position += map.step) {
        const double p = limitPosition(position, last);
        int64_t j = int64_t(std::trunc(p + kTolerance));
        const int64_t absolute = origin + j;
        if (interpolation == interpolationLinear) {
            // The right (lower) neighbour must exist: the last pixel is taken as
            // the neighbour of the one before it, with full weight.
            const bool atEdge = absolute == lastPixel;
            if (atEdge)
                j -= 1;
            if (fixedPoint) {
                const int32_t f =
                    atEdge ? kWeightOne
                           : int32_t(std::trunc((p - double(j)) * kWeightOne + kTolerance));
                if (out.fixedPairs) {
                    out.fixedWeights[2 * std::ptrdiff_t(i)] = uint16_t(kWeightOne - f);
                    out.fixedWeights[2 * std::ptrdiff_t(i) + 1] = uint16_t(f);
                } else {
                    out.fixedWeights[i] = uint16_t(f);
                }
            } else {
                out.fractions[i] = atEdge ? 1.0f : float(p - double(j));
            }
        } else if (interpolation == interpolationCubic) {
            // All four taps, base - 1 to base + 2, must lie inside the image.
            if (absolute == lastPixel) {
                j -= 2;
                out.fractions[i] = 2.0f;
            } else {
                if (absolute == 0)
                    j += 1;
                else if (absolute == lastPixel - 1)
                    j -= 1;
                out.fractions[i] = float(p - double(j));
            }
        } else if (interpolation == interpolationLanczos) {
            // The kernel clamps its taps at the image's edges itself.
            out.fractions[i] = float(p - double(j));
        }
        out.offsets[i] = j * multiplier;
    }
}

int32_t kernelGroup(int32_t interpolation, int32_t layout, bool planar) {
    const bool oneChannel = planar || layout == 1;
    switch (interpolation) {
        case interpolationNearest:
            return oneChannel    ? kernelGroupNearest1ch
                   : layout == 4 ? kernelGroupNearest4ch
                                 : kernelGroupNearest3ch;
        case interpolationLinear:
            return oneChannel ? kernelGroupLinear1ch : kernelGroupLinearNch;
        case interpolationCubic:
            return oneChannel ? kernelGroupCubic1ch : kernelGroupCubicNch;
        default:
            return oneChannel ? kernelGroupLanczos1ch : kernelGroupLanczosNch;
    }
}

int32_t rowBufferCount(int32_t interpolation) {
    switch (interpolation) {
        case interpolationLinear:
            return 2;
        case interpolationCubic:
            return 4;
        case interpolationLanczos:
            return 6;
        default:
            return 0;
    }
}

// The working memory of one call: tables of the destination columns and rows
// and the kernel's row buffers. Every block is released when it goes out of
// scope, on every path.
struct Workspace {
    Block<int64_t> rowOffsets, columnOffsets;
    Block<uint16_t> rowFixed, columnFixed;  // linear weights of 8/16-bit samples
    Block<float> rowFractions, columnFractions;
    Block<float> rowLanczos, columnLanczos;  // six weights per row and column
    Block<uint16_t> fixedBuffers[2];
    Block<float> floatBuffers[6];
    void* buffers[6] = {};

    // Returns false when any block could not be obtained.
    bool allocate(int32_t interpolation, bool fixedPoint, int32_t width, int32_t height,
                  int64_t valuesPerPixel) {
        rowOffsets = allocateBlock<int64_t>(height);
        columnOffsets = allocateBlock<int64_t>(width);
        bool allocated = rowOffsets && columnOffsets;
        if (fixedPoint) {
            rowFixed = allocateBlock<uint16_t>(height);
            columnFixed = allocateBlock<uint16_t>(2 * int64_t(width));
            allocated = allocated && rowFixed && columnFixed;
        } else if (interpolation != interpolationNearest) {
            rowFractions = allocateBlock<float>(height);
            columnFractions = allocateBlock<float>(width);
            allocated = allocated && rowFractions && columnFractions;
        }
        if (interpolation == interpolationLanczos) {
            rowLanczos = allocateBlock<float>(6 * int64_t(height));
            columnLanczos = allocateBlock<float>(6 * int64_t(width));
            allocated = allocated && rowLanczos && columnLanczos;
        }
        // Each row buffer holds one filtered row plus four spare pixels.
        const int64_t elements = valuesPerPixel * (int64_t(width) + 4);
        for (int32_t b = 0; b < rowBufferCount(interpolation) && allocated; ++b) {
            if (fixedPoint) {
                fixedBuffers[b] = allocateBlock<uint16_t>(elements);
                buffers[b] = fixedBuffers[b].get();
            } else {
                floatBuffers[b] = allocateBlock<float>(elements);
                buffers[b] = floatBuffers[b].get();
            }
            allocated = buffers[b] != nullptr;
        }
        return allocated;
    }
};

// The checks of a call, in their fixed order; the first failure decides.
ResampleStatus checkArguments(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                              ResampleRect srcRect, const void* dst, int32_t dstStep,
                              int32_t dstWidth, int32_t dstHeight, double xFactor, double yFactor,
                              double xShift, double yShift, int32_t channels, int32_t layout,
                              int32_t sampleType, int32_t planar, int32_t interpolation,
                              int32_t factorMode) {
    if (src == nullptr || dst == nullptr)
        return resampleNullPointer;
    if (planar != 0 &&
        (anyPlaneNull(src, planeCount(layout)) || anyPlaneNull(dst, planeCount(layout))))
        return resampleNullPointer;
    if (srcWidth <= 0 || srcHeight <= 0 || srcRect.x < 0 || srcRect.y < 0 || srcRect.width <= 0 ||
        srcRect.height <= 0)
        return resampleBadSize;
    if (srcRect.x >= srcWidth || srcRect.y >= srcHeight)
        return resampleNoOverlap;
    if (dstWidth <= 0 || dstHeight <= 0)
        return resampleBadSize;
    if (!(xFactor > 0.0) || !(yFactor > 0.0) || !std::isfinite(xShift) || !std::isfinite(yShift) ||
        (factorMode != 0 && factorMode != 1))
        return resampleBadFactor;
    if (!validInterpolation(interpolation))
        return resampleBadInterpolation;
    // Beyond the stated checks: arguments that would index past the kernel
    // table, mix pixel formats, or step rows by part of a sample.
    if (sampleType < sample8u || sampleType > sample32f ||
        !validPixelFormat(channels, layout, planar))
        return resampleBadSize;
    const int32_t elementSize = sampleSize(sampleType);
    if (srcStep % elementSize != 0 || dstStep % elementSize != 0)
        return resampleBadSize;
    return resampleOk;
}

}  // namespace

ResampleStatus resizeGeneralWith(LanczosWeightsRoutine weights, const void* src, int32_t srcWidth,
                                 int32_t srcHeight, int32_t srcStep, ResampleRect srcRect,
                                 void* dst, int32_t dstStep, int32_t dstWidth, int32_t dstHeight,
                                 double xFactor, double yFactor, double xShift, double yShift,
                                 int32_t channels, int32_t layout, int32_t sampleType,
                                 int32_t planar, int32_t interpolation, int32_t factorMode) {
    // Nothing is written on failure.
    ResampleStatus status = checkArguments(
        src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight, xFactor,
        yFactor, xShift, yShift, channels, layout, sampleType, planar, interpolation, factorMode);
    if (status != resampleOk)
        return status;
    const int32_t elementSize = sampleSize(sampleType);

    interpolation = lowerForSmallImage(interpolation, srcWidth, srcHeight);
    const bool nearest = interpolation == interpolationNearest;

    // Clip the rectangle to the image.
    const int64_t w = std::min<int64_t>(srcRect.width, int64_t(srcWidth) - srcRect.x);
    const int64_t h = std::min<int64_t>(srcRect.height, int64_t(srcHeight) - srcRect.y);

    // The height is settled after the width.
    AxisMapping columns;
    status = mapAxis(w, dstWidth, xFactor, xShift, factorMode, nearest, &columns);
    if (status != resampleOk)
        return status;
    AxisMapping rows;
    status = mapAxis(h, dstHeight, yFactor, yShift, factorMode, nearest, &rows);
    if (status != resampleOk)
        return status;
    const int32_t width = columns.count;
    const int32_t height = rows.count;

    // Steps in elements; both are whole multiples of the element size.
    const int32_t srcStepElements = srcStep / elementSize;
    const int32_t dstStepElements = dstStep / elementSize;
    const bool isPlanar = planar != 0;
    const int64_t pixelSamples = (isPlanar || layout == 1) ? 1 : channels;

    const bool fixedPoint = interpolation == interpolationLinear && sampleType != sample32f;
    const bool lanczos = interpolation == interpolationLanczos;
    const int64_t valuesPerPixel = (isPlanar || layout == 1) ? 1 : layout == 3 ? 3 : 4;
    Workspace work;
    if (!work.allocate(interpolation, fixedPoint, width, height, valuesPerPixel))
        return resampleNoMemory;

    // Positions, offsets and weights of every destination column and row.
    fillAxis(columns, srcRect.x, srcWidth, interpolation, fixedPoint, pixelSamples,
             {work.columnOffsets.get(), work.columnFixed.get(), true, work.columnFractions.get()});
    fillAxis(rows, srcRect.y, srcHeight, interpolation, fixedPoint, srcStepElements,
             {work.rowOffsets.get(), work.rowFixed.get(), false, work.rowFractions.get()});
    if (lanczos) {
        weights(work.columnFractions.get(), width, work.columnLanczos.get());
        weights(work.rowFractions.get(), height, work.rowLanczos.get());
    }

    ResizeKernelArgs args = {};
    args.srcStep = srcStepElements;
    args.dstStep = dstStepElements;
    args.width = width;
    args.height = height;
    args.rowOffsets = work.rowOffsets.get();
    args.columnOffsets = work.columnOffsets.get();
    if (fixedPoint) {
        args.rowWeights = work.rowFixed.get();
        args.columnWeights = work.columnFixed.get();
    } else if (lanczos) {
        args.rowWeights = work.rowLanczos.get();
        args.columnWeights = work.columnLanczos.get();
    } else {
        args.rowWeights = work.rowFractions.get();
        args.columnWeights = work.columnFractions.get();
    }
    for (int32_t b = 0; b < 6; ++b)
        args.buffers[b] = work.buffers[b];
    args.regionLeft = srcRect.x;
    args.regionTop = srcRect.y;
    args.columnsToRight = srcWidth - srcRect.x;
    args.rowsToBottom = srcHeight - srcRect.y;
    args.upscaleRows = (factorMode == 1) == (yFactor >= 1.0) ? 1 : 0;
    const ResizeKernel kernel =
        resizeKernelTable[3 * kernelGroup(interpolation, layout, isPlanar) + sampleType];

    // The rectangle's origin, in bytes from the image's first row.
    const int64_t rowStart = int64_t(srcRect.y) * srcStep;
    if (!isPlanar) {
        const int64_t origin = rowStart + int64_t(srcRect.x) * channels * elementSize;
        args.src = static_cast<const uint8_t*>(src) + origin;
        args.dst = dst;
        args.channels = channels;
        args.layout = layout;
        kernel(args);
        return resampleOk;
    }
    const void* const* srcPlanes = static_cast<const void* const*>(src);
    void* const* dstPlanes = static_cast<void* const*>(dst);
    const int64_t origin = rowStart + int64_t(srcRect.x) * elementSize;
    for (int32_t p = 0; p < planeCount(layout); ++p) {
        args.src = static_cast<const uint8_t*>(srcPlanes[p]) + origin;
        args.dst = dstPlanes[p];
        args.channels = 0;
        args.layout = 0;
        kernel(args);
    }
    return resampleOk;
}

ResampleStatus resizeGeneral(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                             ResampleRect srcRect, void* dst, int32_t dstStep, int32_t dstWidth,
                             int32_t dstHeight, double xFactor, double yFactor, double xShift,
                             double yShift, int32_t channels, int32_t layout, int32_t sampleType,
                             int32_t planar, int32_t interpolation, int32_t factorMode) {
    return resizeGeneralWith(lanczosWeightsGeneric, src, srcWidth, srcHeight, srcStep, srcRect, dst,
                             dstStep, dstWidth, dstHeight, xFactor, yFactor, xShift, yShift,
                             channels, layout, sampleType, planar, interpolation, factorMode);
}
