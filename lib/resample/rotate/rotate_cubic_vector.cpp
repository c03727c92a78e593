// Cubic sampling of the vector levels: each destination row's positions are
// converted once into float arrays, and a kernel interpolates every listed
// position from its 4 x 4 source neighbourhood. 8-bit samples use a table of
// fixed-point Lagrange weights; 16-bit and float samples evaluate the weight
// polynomials in single precision.
#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

#include "resample/rotate/rotate_internal.h"
#include "resample/rotate/rotate_pixel_access.h"

namespace {

// Round to nearest for values that never fall on a half.
constexpr int16_t roundWeight(double v) {
    // The cast truncates toward zero, so a negative value is negated first and rounds
    // symmetrically: -1023.98 becomes -(int)(1024.48) = -1024.
    return v >= 0 ? static_cast<int16_t>(static_cast<int32_t>(v + 0.5))
                  : static_cast<int16_t>(-static_cast<int32_t>(-v + 0.5));
}

// Runs at compile time. Entry j holds the weights of the first two taps at s = j / 512, with s
// running from 0 to 3 across the four taps. The other two taps need no storage, because the
// weights mirror around s = 1.5. At j = 768 the entry is {-1024, 9216}, and twice its sum is
// 16384, the fixed-point value of one.
constexpr std::array<RotateCubicWeights, kRotateCubicTableSize> makeWeightTable() {
    std::array<RotateCubicWeights, kRotateCubicTableSize> table{};
    for (int32_t j = 0; j < kRotateCubicTableSize; ++j) {
        const double s = j / 512.0;
        const double l0 = -((s - 1) * (s - 2) * (s - 3)) / 6;
        const double l1 = s * (s - 2) * (s - 3) / 2;
        table[j] = {roundWeight(l0 * 16384), roundWeight(l1 * 16384)};
    }
    return table;
}

constexpr std::array<RotateCubicWeights, kRotateCubicTableSize> kWeightTable = makeWeightTable();

// First index of the four-tap window: one before the sample's own index in the
// interior, held against the border next to the first and last index.
inline int32_t windowOrigin(float s, int32_t highest) {
    // Example with highest = 9: s = 5.3 gives 5, then 4, so taps 4 to 7; s = 8.7 is cut to 7, then
    // 6, so taps 6 to 9; s = 0.5 stays at 0.
    int32_t origin = std::min(static_cast<int32_t>(s), highest - 2);
    if (origin > 0) {
        origin -= 1;
    }
    // The lower bound catches s = -1, which truncates to -1. highest must be at least 3, since
    // std::clamp needs its bounds in order.
    return std::clamp(origin, 0, highest - 3);
}

// Maps a position relative to the window origin to a table entry, 1.25 to 640 for instance.
// Positions before the first tap or past the last are held at 0 or 1536, which puts the full
// weight on the border sample.
inline int32_t tableIndex(float position) {
    const float u = std::nearbyint(position * 512.0f);
    return static_cast<int32_t>(std::clamp(u, 0.0f, 1536.0f));
}

// Weights of taps -1, 0, +1, +2 at t from tap 0, as (t^3 k3 + t^2 k2) +
// (t k1 + k0) in single precision.
struct FloatWeights {
    float w[4];
};
// Evaluates the same cubic as the table without quantizing the position: t = 0.5 gives -0.0625,
// 0.5625, 0.5625, -0.0625. In the interior t lies from 0 up to 1; next to a border the window
// stops moving and t leaves that range.
inline FloatWeights polynomialWeights(float t) {
    constexpr float sixth = 1.0f / 6.0f;
    constexpr float third = 1.0f / 3.0f;
    constexpr float k3[4] = {-sixth, 0.5f, -0.5f, sixth};
    constexpr float k2[4] = {0.5f, -1.0f, 0.5f, 0.0f};
    constexpr float k1[4] = {-third, -0.5f, 1.0f, -sixth};
    constexpr float k0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    const float t2 = t * t;
    const float t3 = t2 * t;
    FloatWeights out{};
    for (int i = 0; i < 4; ++i) {
        // Float addition is not associative, so regrouping these terms can change the low bits of
        // the result.
        out.w[i] = (t3 * k3[i] + t2 * k2[i]) + (t * k1[i] + k0[i]);
    }
    return out;
}

// Filters the four rows of the window horizontally, then combines the four results vertically,
// separately for each plane and written element. Elements in the stride but not in shape.written,
// such as the fourth of AC4, keep their destination value.
template <typename T, int Layout>
void sampleCubic(const RotateCubicRun& run) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = shape.stride * sizeof(T);
    const float lowX = static_cast<float>(run.lowX);
    const float lowY = static_cast<float>(run.lowY);
    const float highX = static_cast<float>(run.highX);
    const float highY = static_cast<float>(run.highY);
    for (int32_t i = 0; i < run.count; ++i) {
        const float x = run.xs[i];
        const float y = run.ys[i];
        // Written as a negated conjunction so that a NaN coordinate also fails and leaves its
        // pixel untouched.
        if (!(x >= lowX && y >= lowY && x <= highX && y <= highY)) {
            continue;
        }
        const int32_t ox = windowOrigin(x, run.lastColumn);
        const int32_t oy = windowOrigin(y, run.lastRowIndex);
        const float sx = x - static_cast<float>(ox);
        const float sy = y - static_cast<float>(oy);
        for (int32_t plane = 0; plane < shape.planes; ++plane) {
            const uint8_t* window = rotateSourceAt<T, Layout>(run.src[plane], run.srcStep, ox, oy);
            uint8_t* out = run.dst[plane] + static_cast<ptrdiff_t>(i) * pixelBytes;
            if constexpr (std::is_same_v<T, uint8_t>) {
                const RotateCubicWeights& hx = kWeightTable[tableIndex(sx)];
                // Taps 2 and 3 at s weigh the same as taps 1 and 0 at 3 - s, hence the index 1536
                // - j and the swapped order in wx and wy.
                const RotateCubicWeights& hxMirror = kWeightTable[1536 - tableIndex(sx)];
                const RotateCubicWeights& vy = kWeightTable[tableIndex(sy)];
                const RotateCubicWeights& vyMirror = kWeightTable[1536 - tableIndex(sy)];
                const int32_t wx[4] = {hx.first, hx.second, hxMirror.second, hxMirror.first};
                const int32_t wy[4] = {vy.first, vy.second, vyMirror.second, vyMirror.first};
                for (int32_t c = 0; c < shape.written; ++c) {
                    int32_t sum = 0;
                    for (int k = 0; k < 4; ++k) {
                        const uint8_t* p = window + k * static_cast<ptrdiff_t>(run.srcStep) + c;
                        // Dropping 8 of the 14 weight bits leaves 6 fractional bits, so the
                        // vertical sum fits in 32 bits; 255 * 16384 * 16384 would not.
                        const int32_t h = (p[0] * wx[0] + p[pixelBytes] * wx[1] +
                                           p[2 * pixelBytes] * wx[2] + p[3 * pixelBytes] * wx[3]) >>
                                          8;
                        sum += h * wy[k];
                    }
                    // The sum carries 6 + 14 = 20 fractional bits and 524288 is one half. The
                    // clamp is needed because negative outer weights overshoot: rows of 0, 255,
                    // 255, 0 sampled midway give 287, stored as 255.
                    out[c] = static_cast<uint8_t>(std::clamp((sum + 524288) >> 20, 0, 255));
                }
            } else {
                // sx counts from the first tap of the window, while polynomialWeights counts from
                // the second, hence the 1.
                const FloatWeights wx = polynomialWeights(sx - 1.0f);
                const FloatWeights wy = polynomialWeights(sy - 1.0f);
                for (int32_t c = 0; c < shape.written; ++c) {
                    const ptrdiff_t o = c * static_cast<ptrdiff_t>(sizeof(T));
                    float r[4];
                    for (int k = 0; k < 4; ++k) {
                        const uint8_t* p = window + k * static_cast<ptrdiff_t>(run.srcStep) + o;
                        const float p0 = static_cast<float>(rotateLoad<T>(p));
                        const float p1 = static_cast<float>(rotateLoad<T>(p + pixelBytes));
                        const float p2 = static_cast<float>(rotateLoad<T>(p + 2 * pixelBytes));
                        const float p3 = static_cast<float>(rotateLoad<T>(p + 3 * pixelBytes));
                        r[k] = (p0 * wx.w[0] + p1 * wx.w[1]) + (p2 * wx.w[2] + p3 * wx.w[3]);
                    }
                    // Rows are paired 0 with 2 and 1 with 3, unlike the columns above; the pairing
                    // affects rounding.
                    const float v =
                        (r[0] * wy.w[0] + r[2] * wy.w[2]) + (r[1] * wy.w[1] + r[3] * wy.w[3]);
                    if constexpr (std::is_same_v<T, float>) {
                        // Float results are stored unclamped and may overshoot the range of the
                        // source samples.
                        rotateStore<float>(out + o, v);
                    } else {
                        // Clamping comes before the cast because converting an out-of-range float
                        // to an integer is undefined.
                        rotateStore<uint16_t>(out + o, static_cast<uint16_t>(std::clamp(
                                                           std::nearbyint(v), 0.0f, 65535.0f)));
                    }
                }
            }
        }
    }
}

// Turns each row span into a run of source positions for sampleCubic. The bases hold the source
// position of destination column 0 in the current row.
template <typename T, int Layout>
void rowsCubic(const RotateRowJob& job) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr ptrdiff_t pixelBytes = shape.stride * sizeof(T);
    const RotateInverse& v = job.inverse;
    double baseX = v.b * job.firstRow + v.c;
    double baseY = v.e * job.firstRow + v.f;
    ptrdiff_t rowOffset = 0;
    for (int32_t k = 0; k <= job.lastRow - job.firstRow; ++k) {
        const int32_t x0 = job.spans[2 * k];
        // Spans are inclusive, so the empty span (0, -1) gives n = 0 and the row is skipped.
        const int32_t n = job.spans[2 * k + 1] - x0 + 1;
        if (n > 0) {
            // Both arrays share the scratch buffer, which must hold 2 * n floats for the widest
            // span.
            float* xs = job.scratch;
            float* ys = job.scratch + n;
            double sx = baseX + v.a * x0;
            double sy = baseY + v.d * x0;
            for (int32_t i = 0; i < n; ++i) {
                // Stepping stays in double and only the stored copy is narrowed, so float rounding
                // does not build up along the row.
                xs[i] = static_cast<float>(sx);
                ys[i] = static_cast<float>(sy);
                sx += v.a;
                sy += v.d;
            }
            RotateCubicRun run{};
            for (int32_t plane = 0; plane < shape.planes; ++plane) {
                run.src[plane] = job.src[plane];
                run.dst[plane] = job.dst[plane] + rowOffset + x0 * pixelBytes;
            }
            run.srcStep = job.srcStep;
            run.xs = xs;
            run.ys = ys;
            run.count = n;
            // Positions up to one pixel outside the source are still sampled; windowOrigin keeps
            // the taps themselves inside the image.
            run.lowX = -1;
            run.lowY = -1;
            run.highX = job.lastColumn + 1;
            run.highY = job.lastRowIndex + 1;
            run.lastColumn = job.lastColumn;
            run.lastRowIndex = job.lastRowIndex;
            sampleCubic<T, Layout>(run);
        }
        // Advanced for empty rows too, otherwise later rows would sample and write at the wrong
        // place.
        baseX += v.b;
        baseY += v.e;
        rowOffset += job.dstStep;
    }
}

// Kind here is the dense slot element * 6 + layout, not the kind code with its layout in the low
// three bits. Slot 13 is 16-bit C3, whose kind code is 17.
template <int Kind>
constexpr RotateCubicKernel kernelSlot() {
    using T = typename RotateElementType<Kind / 6>::type;
    return &sampleCubic<T, Kind % 6>;
}
template <int Kind>
constexpr RotateRowFunction driverSlot() {
    using T = typename RotateElementType<Kind / 6>::type;
    return &rowsCubic<T, Kind % 6>;
}

template <size_t... I>
constexpr std::array<RotateCubicKernel, sizeof...(I)> makeKernels(std::index_sequence<I...>) {
    return {kernelSlot<static_cast<int>(I)>()...};
}
template <size_t... I>
constexpr std::array<RotateRowFunction, sizeof...(I)> makeDrivers(std::index_sequence<I...>) {
    return {driverSlot<static_cast<int>(I)>()...};
}

// Indexed by element * 6 + layout.
constexpr std::array<RotateCubicKernel, 18> kKernels = makeKernels(std::make_index_sequence<18>());
constexpr std::array<RotateRowFunction, 18> kDrivers = makeDrivers(std::make_index_sequence<18>());

}  // namespace

const RotateCubicWeights* rotateCubicWeightTable() {
    return kWeightTable.data();
}

// Repacks the kind code into a dense slot, 17 into 2 * 6 + 1 = 13. The kind must satisfy
// rotateKindValid, as layout 6 or 7 would land on a slot of the next element.
RotateCubicKernel rotateCubicKernel(int32_t kind) {
    return kKernels[rotateKindElement(kind) * 6 + rotateKindLayout(kind)];
}

RotateRowFunction rotateCubicRowDriver(int32_t kind) {
    return kDrivers[rotateKindElement(kind) * 6 + rotateKindLayout(kind)];
}
