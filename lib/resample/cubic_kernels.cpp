// Cubic kernels: the polynomial through four consecutive samples at positions
// -1, 0, 1 and 2, evaluated at the destination's fractional position t in
// Newton's forward-difference form; first along source rows into float row
// buffers, then down four buffered rows. Buffers keep any overshoot; 8-bit and
// 16-bit results are clamped.
#include <cstddef>

#include "resample/resize_general_window.h"
#include "resample/resize_kernel_table.h"

namespace {

// The samples enter at positions -1, 0, 1, 2; the caller's t is relative to 0.
struct CubicCoefficients {
    // Distance of t from the first sample, s = t + 1; it scales the first difference.
    double c1;
    // Equals s(s - 1) / 2 and scales the second difference.
    double c2;
    // Equals s(s - 1)(s - 2) / 6 and scales the third difference; it vanishes at both t = 0 and t
    // = 1.
    double c3;

    // Each coefficient is built from the one before, so the order of assignment matters. For t =
    // 0.5 they are 1.5, 0.375 and -0.0625. For t = 0 they are 1, 0 and 0, which reduces the result
    // to y0 + (y1 - y0), the base sample.
    explicit CubicCoefficients(double t) {
        c1 = t + 1.0;
        c2 = (t * c1) * 0.5;
        c3 = ((t - 1.0) * c2) / 3.0;
    }
};

// d1, d2 and d3 are the forward differences starting at y0. Samples 0, 10, 20, 60 give 10, 0 and
// 30, so t = 0.5 yields 0 - 1.875 + 0 + 15 = 13.125.
double cubicAlongRow(const CubicCoefficients& c, double y0, double y1, double y2, double y3) {
    const double d1 = y1 - y0;
    const double d2 = (y2 - y1) - d1;
    const double d3 = (((y1 - y2) - y2) + y3) - d2;
    return ((y0 + c.c3 * d3) + c.c2 * d2) + c.c1 * d1;
}

// Same polynomial as cubicAlongRow, but d3 is summed in another order. That can change the last
// bits, so merging the two could alter results.
double cubicDownRows(const CubicCoefficients& c, double y0, double y1, double y2, double y3) {
    const double d1 = y1 - y0;
    const double d2 = (y2 - y1) - d1;
    const double d3 = (((y3 - y2) - y2) + y1) - d2;
    return ((y0 + c.c3 * d3) + c.c2 * d2) + c.c1 * d1;
}

// Exact halves go up; overshoot is clamped to the sample range.
template <typename Sample, int kMax>
Sample roundAndClamp(double value) {
    // The bias is slightly more than a half, so values just below a half also go up: 2.49999995 is
    // stored as 3.
    const double biased = value + 0.5000001;
    // The negated test also catches NaN, which fails every ordered comparison and so becomes 0
    // instead of reaching the cast.
    if (!(biased > 0.0))
        return 0;
    // Has to precede the cast, because converting a double outside the int32_t range is undefined.
    if (biased >= double(kMax))
        return static_cast<Sample>(kMax);
    return static_cast<Sample>(static_cast<int32_t>(biased));
}

struct Cubic8u {
    using Sample = uint8_t;
    static Sample store(double value) { return roundAndClamp<uint8_t, 255>(value); }
};
struct Cubic16u {
    using Sample = uint16_t;
    static Sample store(double value) { return roundAndClamp<uint16_t, 65535>(value); }
};
struct Cubic32f {
    using Sample = float;
    static Sample store(double value) { return static_cast<float>(value); }
};

// Computes one coefficient set per destination column and shares it among the pixel's kValues
// samples, which are packed in out without gaps.
template <typename Out, int kValues>
void cubicHorizontal(const typename Out::Sample* row, const ResizeKernelArgs& args,
                     std::ptrdiff_t distance, float* out) {
    const float* fractions = static_cast<const float*>(args.columnWeights);
    for (int32_t j = 0; j < args.width; ++j) {
        const CubicCoefficients c(fractions[j]);
        const typename Out::Sample* base = row + args.columnOffsets[j];
        for (int k = 0; k < kValues; ++k) {
            // Reads one pixel before the base and two after it without clamping, so the column
            // offsets must leave those neighbours readable. With distance 4 and the base at sample
            // 8, k = 0 uses samples 4, 8, 12 and 16.
            out[k] = static_cast<float>(cubicAlongRow(c, base[k - distance], base[k],
                                                      base[k + distance], base[k + 2 * distance]));
        }
        out += kValues;
    }
}

template <typename Out>
void cubicVertical(typename Out::Sample* dst, std::ptrdiff_t values, float t,
                   const float* const* rows) {
    CubicCoefficients c(t);
    // Only c3 loses precision here; c1 and c2 stay double, as do all three in the horizontal pass.
    c.c3 = static_cast<float>(c.c3);  // rounded to single once per row
    for (std::ptrdiff_t n = 0; n < values; ++n)
        dst[n] = Out::store(cubicDownRows(c, rows[0][n], rows[1][n], rows[2][n], rows[3][n]));
}

template <typename Out>
void cubicVertical3in4(typename Out::Sample* dst, std::ptrdiff_t values, float t,
                       const float* const* rows) {
    CubicCoefficients c(t);
    c.c3 = static_cast<float>(c.c3);
    // values counts buffered samples, three per pixel, and must be a multiple of 3 because whole
    // pixels are processed.
    for (std::ptrdiff_t n = 0; n < values; n += 3) {
        for (int k = 0; k < 3; ++k) {
            dst[k] = Out::store(
                cubicDownRows(c, rows[0][n + k], rows[1][n + k], rows[2][n + k], rows[3][n + k]));
        }
        // The buffers move on by 3 and the destination by 4, so the fourth sample keeps its old
        // content.
        dst += 4;
    }
}

// The float form that keeps the fourth sample works in single precision
// throughout, with its own summation order.
template <>
void cubicVertical3in4<Cubic32f>(float* dst, std::ptrdiff_t values, float t,
                                 const float* const* rows) {
    // The coefficients are formed in double and rounded afterwards; forming them in float could
    // give different last bits.
    const CubicCoefficients exact(t);
    const float c1 = static_cast<float>(exact.c1);
    const float c2 = static_cast<float>(exact.c2);
    const float c3 = static_cast<float>(exact.c3);
    for (std::ptrdiff_t n = 0; n < values; n += 3) {
        for (int k = 0; k < 3; ++k) {
            const float y0 = rows[0][n + k];
            const float y1 = rows[1][n + k];
            const float y2 = rows[2][n + k];
            const float y3 = rows[3][n + k];
            const float d1 = y1 - y0;
            // Algebraically the same differences as in cubicDownRows. Floating-point addition is
            // not associative, so regrouping these lines changes the output.
            const float d2 = (y2 - d1) - y1;
            const float d3 = (((y3 - d2) - y2) - y2) + y1;
            dst[k] = ((c3 * d3 + c2 * d2) + c1 * d1) + y0;
        }
        dst += 4;
    }
}

template <typename Out, int kValues, bool kThreeInFour>
void cubicRows(const ResizeKernelArgs& args, std::ptrdiff_t distance) {
    using Sample = typename Out::Sample;
    const Sample* src = static_cast<const Sample*>(args.src);
    Sample* dst = static_cast<Sample*>(args.dst);
    const float* fractions = static_cast<const float*>(args.rowWeights);
    // Widened before multiplying so that a large width cannot overflow 32 bits.
    const std::ptrdiff_t values = std::ptrdiff_t(args.width) * kValues;
    resizeSeparable<float, 4>(
        args,
        [&](int32_t i, int64_t* offsets) {
            // Picks the rows at -1, 0, 1 and 2 around the base, again without clamping: base
            // offset 1000 and step 100 give 900, 1000, 1100 and 1200.
            for (int r = 0; r < 4; ++r)
                offsets[r] = args.rowOffsets[i] + int64_t(r - 1) * args.srcStep;
        },
        [&](int64_t offset, float* buffer) {
            cubicHorizontal<Out, kValues>(src + offset, args, distance, buffer);
        },
        [&](int32_t i, const float* const* rows) {
            // Both steps count samples, not bytes, since they are applied to Sample pointers or
            // sample offsets.
            Sample* row = dst + std::ptrdiff_t(i) * args.dstStep;
            if (kThreeInFour)
                cubicVertical3in4<Out>(row, values, fractions[i], rows);
            else
                cubicVertical<Out>(row, values, fractions[i], rows);
        });
}

template <typename Out>
void cubicSeveral(const ResizeKernelArgs& args) {
    // In layout 3 with other than 3 channels, the source pixel distance is args.channels while the
    // vertical pass always advances the destination by 4, so the two agree only for 4 channels.
    if (args.layout != 3)
        cubicRows<Out, 4, false>(args, 4);
    else if (args.channels == 3)
        cubicRows<Out, 3, false>(args, 3);
    else
        cubicRows<Out, 3, true>(args, args.channels);
}

}  // namespace

void cubicKernelNch8u(const ResizeKernelArgs& args) {
    cubicSeveral<Cubic8u>(args);
}
void cubicKernelNch16u(const ResizeKernelArgs& args) {
    cubicSeveral<Cubic16u>(args);
}
void cubicKernelNch32f(const ResizeKernelArgs& args) {
    cubicSeveral<Cubic32f>(args);
}
// A single channel is the case of one value per pixel with neighbours one sample apart.
void cubicKernel1ch8u(const ResizeKernelArgs& args) {
    cubicRows<Cubic8u, 1, false>(args, 1);
}
void cubicKernel1ch16u(const ResizeKernelArgs& args) {
    cubicRows<Cubic16u, 1, false>(args, 1);
}
void cubicKernel1ch32f(const ResizeKernelArgs& args) {
    cubicRows<Cubic32f, 1, false>(args, 1);
}
