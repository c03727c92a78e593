// Lanczos kernels: each destination sample weighs a 6 x 6 block of source
// samples (offsets -2 to +3 around the base pixel in each direction), along
// source rows into float row buffers and then down six buffered rows. Taps
// reach beyond the region into the image and are clamped at the image's edges.
#include "resample/lanczos_kernels.h"

#include <algorithm>

#include "resample/resize_general_window.h"
#include "resample/resize_kernel_table.h"

namespace {

// Rounds halves up and limits the result to 0..kMax. The buffers can hold overshoot, because some
// Lanczos weights are negative.
template <typename Sample, int kMax>
Sample roundAndClamp(double value) {
    const double biased = value + 0.5000001;
    // NaN fails the comparison and is stored as 0, so it never reaches the integer cast.
    if (!(biased > 0.0))
        return 0;
    // Tested before the cast, since an out-of-range double to int32_t conversion is undefined. For
    // 8 bits, 254.5 already reaches 255 here.
    if (biased >= double(kMax))
        return static_cast<Sample>(kMax);
    return static_cast<Sample>(static_cast<int32_t>(biased));
}

// The unnamed pointer is never read; its type alone selects the overload, which lets the templates
// pass dst as a tag.
uint8_t store(double value, uint8_t*) {
    return roundAndClamp<uint8_t, 255>(value);
}
uint16_t store(double value, uint16_t*) {
    return roundAndClamp<uint16_t, 65535>(value);
}
float store(double value, float*) {
    return static_cast<float>(value);
}

// kValues samples per pixel are filtered; neighbouring pixels lie `distance`
// samples apart and column offsets are pixel index times `distance`.
template <typename Sample, int kValues>
void lanczosHorizontal(const Sample* row, const int64_t* columnOffsets, const float* weights,
                       float* out, int32_t width, std::ptrdiff_t distance, int32_t regionLeft,
                       int32_t columnsToRight) {
    // row points at the region's left edge, so columns left of it have negative indices. With
    // regionLeft 10 and columnsToRight 50, taps may use columns -10 to 49. The range must not be
    // empty, as std::clamp requires first <= last.
    const int64_t first = -int64_t(regionLeft);
    const int64_t last = int64_t(columnsToRight) - 1;
    for (int32_t j = 0; j < width; ++j) {
        // Back to a pixel index, so that clamping works on whole pixels; clamping sample offsets
        // could land on another channel. With distance 4, offset 20 is pixel 5 and its taps are
        // pixels 3 to 8.
        const int64_t base = columnOffsets[j] / distance;
        const Sample* taps[6];
        // Taps past an edge repeat the edge pixel and keep their own weights, so the weight total
        // is unchanged.
        for (int t = 0; t < 6; ++t)
            taps[t] = row + std::clamp(base + t - 2, first, last) * distance;
        const float* w = weights + 6 * std::ptrdiff_t(j);
        for (int k = 0; k < kValues; ++k) {
            // Adds the products in tap order in double; another order could change the last bits.
            double sum = double(w[0]) * double(taps[0][k]) + double(w[1]) * double(taps[1][k]);
            for (int t = 2; t < 6; ++t)
                sum += double(w[t]) * double(taps[t][k]);
            out[k] = static_cast<float>(sum);
        }
        out += kValues;
    }
}

// Weighs value n of the six buffered rows, adding in row order. n indexes packed buffer values,
// not destination samples.
double blendRows(const float* w, const float* const* rows, std::ptrdiff_t n) {
    double sum = double(rows[0][n]) * double(w[0]) + double(rows[1][n]) * double(w[1]);
    for (int r = 2; r < 6; ++r)
        sum += double(rows[r][n]) * double(w[r]);
    return sum;
}

// count is in values, not pixels, and the destination is written without gaps.
template <typename Sample>
void lanczosVertical(Sample* dst, std::ptrdiff_t count, const float* weights,
                     const float* const* rows) {
    for (std::ptrdiff_t n = 0; n < count; ++n)
        dst[n] = store(blendRows(weights, rows, n), dst);
}

// Three values per pixel in the buffers; every fourth destination sample is
// left as it is.
template <typename Sample>
void lanczosVertical3in4(Sample* dst, std::ptrdiff_t pixels, const float* weights,
                         const float* const* rows) {
    // Counts pixels, unlike lanczosVertical. Pixel p reads buffer values 3p to 3p + 2 and writes
    // destination samples 4p to 4p + 2.
    for (std::ptrdiff_t p = 0; p < pixels; ++p) {
        for (int k = 0; k < 3; ++k)
            dst[k] = store(blendRows(weights, rows, 3 * p + k), dst);
        dst += 4;
    }
}

// Connects the two passes through three callbacks: one lists the six source rows for a destination
// row, one filters a source row into a buffer, and one blends six buffers into the output.
template <typename Sample, int kValues, bool kThreeInFour>
void lanczosRows(const ResizeKernelArgs& args, std::ptrdiff_t distance) {
    const Sample* src = static_cast<const Sample*>(args.src);
    Sample* dst = static_cast<Sample*>(args.dst);
    const float* rowWeights = static_cast<const float*>(args.rowWeights);
    const int64_t step = args.srcStep;
    // Row limits relative to the region's first row, negative above it, so taps can use image rows
    // outside the region.
    const int64_t top = -int64_t(args.regionTop);
    const int64_t bottom = int64_t(args.rowsToBottom) - 1;
    resizeSeparable<float, 6>(
        args,
        [&](int32_t i, int64_t* offsets) {
            // Row offsets are whole multiples of the step; with a zero step
            // every row is the same memory.
            const int64_t base = step != 0 ? args.rowOffsets[i] / step : 0;
            // Clamps row indices before scaling them back to offsets. At the image's top row with
            // step 100, base 0 asks for rows -2 to 3 and gets offsets 0, 0, 0, 100, 200 and 300,
            // provided that many rows exist below.
            for (int r = 0; r < 6; ++r)
                offsets[r] = std::clamp(base + r - 2, top, bottom) * step;
        },
        [&](int64_t offset, float* buffer) {
            // offset may be negative for rows above the region. The column limits stay the same
            // for each row.
            lanczosHorizontal<Sample, kValues>(
                src + offset, args.columnOffsets, static_cast<const float*>(args.columnWeights),
                buffer, args.width, distance, args.regionLeft, args.columnsToRight);
        },
        [&](int32_t i, const float* const* rows) {
            Sample* row = dst + std::ptrdiff_t(i) * args.dstStep;
            // Row weights are stored six per destination row, in the same order as the six rows
            // chosen above.
            const float* w = rowWeights + 6 * std::ptrdiff_t(i);
            // The gapped form takes a pixel count and the packed form a value count, hence the
            // different arguments.
            if (kThreeInFour)
                lanczosVertical3in4(row, args.width, w, rows);
            else
                lanczosVertical(row, std::ptrdiff_t(args.width) * kValues, w, rows);
        });
}

template <typename Sample>
void lanczosSeveral(const ResizeKernelArgs& args) {
    // Layouts other than 3 filter four samples per pixel. Layout 3 filters three, and when
    // channels is not 3 the destination still advances by 4, so channels has to be 4 there.
    if (args.layout != 3)
        lanczosRows<Sample, 4, false>(args, 4);
    else if (args.channels == 3)
        lanczosRows<Sample, 3, false>(args, 3);
    else
        lanczosRows<Sample, 3, true>(args, args.channels);
}

}  // namespace

// With distance 1, a column offset is the column index itself.
void lanczosHorizontal1ch8u(const uint8_t* row, const int64_t* columnOffsets,
                            const float* columnWeights, float* out, int32_t width,
                            int32_t regionLeft, int32_t columnsToRight) {
    lanczosHorizontal<uint8_t, 1>(row, columnOffsets, columnWeights, out, width, 1, regionLeft,
                                  columnsToRight);
}
void lanczosHorizontal1ch16u(const uint16_t* row, const int64_t* columnOffsets,
                             const float* columnWeights, float* out, int32_t width,
                             int32_t regionLeft, int32_t columnsToRight) {
    lanczosHorizontal<uint16_t, 1>(row, columnOffsets, columnWeights, out, width, 1, regionLeft,
                                   columnsToRight);
}
void lanczosHorizontal1ch32f(const float* row, const int64_t* columnOffsets,
                             const float* columnWeights, float* out, int32_t width,
                             int32_t regionLeft, int32_t columnsToRight) {
    lanczosHorizontal<float, 1>(row, columnOffsets, columnWeights, out, width, 1, regionLeft,
                                columnsToRight);
}
// Runs the same packed vertical pass as the kernels, so checks made through it cover their
// arithmetic too.
void lanczosVertical8u(uint8_t* dst, std::ptrdiff_t count, const float* weights,
                       const float* const* rows) {
    lanczosVertical(dst, count, weights, rows);
}
void lanczosVertical16u(uint16_t* dst, std::ptrdiff_t count, const float* weights,
                        const float* const* rows) {
    lanczosVertical(dst, count, weights, rows);
}
void lanczosVertical32f(float* dst, std::ptrdiff_t count, const float* weights,
                        const float* const* rows) {
    lanczosVertical(dst, count, weights, rows);
}

// Takes the pixel layout from args at run time, whereas the 1ch kernels fix it at compile time.
void lanczosKernelNch8u(const ResizeKernelArgs& args) {
    lanczosSeveral<uint8_t>(args);
}
void lanczosKernelNch16u(const ResizeKernelArgs& args) {
    lanczosSeveral<uint16_t>(args);
}
void lanczosKernelNch32f(const ResizeKernelArgs& args) {
    lanczosSeveral<float>(args);
}
void lanczosKernel1ch8u(const ResizeKernelArgs& args) {
    lanczosRows<uint8_t, 1, false>(args, 1);
}
void lanczosKernel1ch16u(const ResizeKernelArgs& args) {
    lanczosRows<uint16_t, 1, false>(args, 1);
}
void lanczosKernel1ch32f(const ResizeKernelArgs& args) {
    lanczosRows<float, 1, false>(args, 1);
}
