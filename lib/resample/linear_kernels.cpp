// Linear kernels: each destination pixel blends a 2 x 2 block of source pixels,
// first along source rows into a row buffer, then between two buffered rows.
// 8-bit and 16-bit samples use weights in 1/16384; float samples use fractions
// and double-precision arithmetic.
#include <cstddef>

#include "resample/resize_general_window.h"
#include "resample/resize_kernel_table.h"

namespace {

// 8-bit: buffered rows hold the sample times 64, rounded half up.
struct Linear8u {
    using Sample = uint8_t;
    using Value = uint16_t;
    struct RowWeight {
        uint32_t lower;
    };
    static Value horizontal(Sample a, Sample b, const void* columnWeights, int32_t j) {
        const uint16_t* pair = static_cast<const uint16_t*>(columnWeights) + 2 * std::ptrdiff_t(j);
        return static_cast<Value>((uint32_t(a) * pair[0] + uint32_t(b) * pair[1] + 128) >> 8);
    }
    static RowWeight rowWeight(const void* rowWeights, int32_t i) {
        return {static_cast<const uint16_t*>(rowWeights)[i]};
    }
    static Sample vertical(Value upper, Value lower, RowWeight w) {
        // At most 16320 * 16384 + 0x80000 < 2^28: never above 255.
        return static_cast<Sample>(
            (uint32_t(upper) * (16384 - w.lower) + uint32_t(lower) * w.lower + 0x80000) >> 20);
    }
};

// 16-bit: buffered rows hold whole sample values.
struct Linear16u {
    using Sample = uint16_t;
    using Value = uint16_t;
    using RowWeight = Linear8u::RowWeight;
    static Value horizontal(Sample a, Sample b, const void* columnWeights, int32_t j) {
        const uint16_t* pair = static_cast<const uint16_t*>(columnWeights) + 2 * std::ptrdiff_t(j);
        return static_cast<Value>((uint32_t(a) * pair[0] + uint32_t(b) * pair[1] + 8192) >> 14);
    }
    static RowWeight rowWeight(const void* rowWeights, int32_t i) {
        return Linear8u::rowWeight(rowWeights, i);
    }
    static Sample vertical(Value upper, Value lower, RowWeight w) {
        return static_cast<Sample>(
            (uint32_t(upper) * (16384 - w.lower) + uint32_t(lower) * w.lower + 8192) >> 14);
    }
};

struct Linear32f {
    using Sample = float;
    using Value = float;
    struct RowWeight {
        double t;
        double complement;  // 1 - t, formed once per destination row
    };
    static Value horizontal(Sample a, Sample b, const void* columnFractions, int32_t j) {
        const double t = static_cast<const float*>(columnFractions)[j];
        return static_cast<Value>(double(a) + (double(b) - double(a)) * t);
    }
    static RowWeight rowWeight(const void* rowFractions, int32_t i) {
        const double t = static_cast<const float*>(rowFractions)[i];
        return {t, 1.0 - t};
    }
    static Sample vertical(Value upper, Value lower, RowWeight w) {
        return static_cast<Sample>(double(lower) * w.t + double(upper) * w.complement);
    }
};

// kValues samples per pixel are filtered; the right neighbour lies `distance`
// samples further on. The buffer holds kValues values per pixel, packed.
template <typename Arith, int kValues>
void linearHorizontal(const typename Arith::Sample* row, const ResizeKernelArgs& args,
                      std::ptrdiff_t distance, typename Arith::Value* out) {
    for (int32_t j = 0; j < args.width; ++j) {
        const typename Arith::Sample* left = row + args.columnOffsets[j];
        for (int k = 0; k < kValues; ++k)
            out[k] = Arith::horizontal(left[k], left[distance + k], args.columnWeights, j);
        out += kValues;
    }
}

// Blends two buffered rows into one destination row. With kThreeInFour the
// buffers hold three values per pixel and every fourth destination sample is
// left as it is.
template <typename Arith, bool kThreeInFour>
void linearVertical(typename Arith::Sample* dst, std::ptrdiff_t values, typename Arith::RowWeight w,
                    const typename Arith::Value* upper, const typename Arith::Value* lower) {
    if (!kThreeInFour) {
        for (std::ptrdiff_t n = 0; n < values; ++n)
            dst[n] = Arith::vertical(upper[n], lower[n], w);
        return;
    }
    for (std::ptrdiff_t n = 0; n < values; n += 3) {
        for (int k = 0; k < 3; ++k)
            dst[k] = Arith::vertical(upper[n + k], lower[n + k], w);
        dst += 4;
    }
}

template <typename Arith, int kValues, bool kThreeInFour>
void linearRows(const ResizeKernelArgs& args, std::ptrdiff_t distance) {
    using Sample = typename Arith::Sample;
    using Value = typename Arith::Value;
    const Sample* src = static_cast<const Sample*>(args.src);
    Sample* dst = static_cast<Sample*>(args.dst);
    const std::ptrdiff_t values = std::ptrdiff_t(args.width) * kValues;
    resizeSeparable<Value, 2>(
        args,
        [&](int32_t i, int64_t* offsets) {
            offsets[0] = args.rowOffsets[i];
            offsets[1] = args.rowOffsets[i] + args.srcStep;
        },
        [&](int64_t offset, Value* buffer) {
            linearHorizontal<Arith, kValues>(src + offset, args, distance, buffer);
        },
        [&](int32_t i, const Value* const* rows) {
            linearVertical<Arith, kThreeInFour>(dst + std::ptrdiff_t(i) * args.dstStep, values,
                                                Arith::rowWeight(args.rowWeights, i), rows[0],
                                                rows[1]);
        });
}

template <typename Arith>
void linearSeveral(const ResizeKernelArgs& args) {
    if (args.layout != 3)
        linearRows<Arith, 4, false>(args, 4);
    else if (args.channels == 3)
        linearRows<Arith, 3, false>(args, 3);
    else
        linearRows<Arith, 3, true>(args, args.channels);
}

}  // namespace

void linearKernelNch8u(const ResizeKernelArgs& args) {
    linearSeveral<Linear8u>(args);
}
void linearKernelNch16u(const ResizeKernelArgs& args) {
    linearSeveral<Linear16u>(args);
}
void linearKernelNch32f(const ResizeKernelArgs& args) {
    linearSeveral<Linear32f>(args);
}
void linearKernel1ch8u(const ResizeKernelArgs& args) {
    linearRows<Linear8u, 1, false>(args, 1);
}
void linearKernel1ch16u(const ResizeKernelArgs& args) {
    linearRows<Linear16u, 1, false>(args, 1);
}
void linearKernel1ch32f(const ResizeKernelArgs& args) {
    linearRows<Linear32f, 1, false>(args, 1);
}
