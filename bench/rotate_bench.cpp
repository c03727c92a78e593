// Rotation of a 1600 x 1200 three-channel photo by 7 degrees about its centre
// on each processor level, with linear and cubic interpolation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "resample/resample.h"
#include "resample/rotate/resample_rotate.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;
constexpr int kChannels = 3;
constexpr double kAngle = 7;

// Indexed by the same level number as kTypeForLevel, so both arrays and the level list in
// ArgsProduct must keep one order and length.
const char* const kLevelNames[] = {"generic", "sse", "sse2", "sse3"};
constexpr int32_t kTypeForLevel[] = {0, 5, 9, 8};

// A photo-like source: smooth gradients, hard edges and noise.
const std::vector<uint8_t>& source() {
    // Built on the first call and shared by all later runs, so every level and interpolation
    // rotates the same pixels.
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * kChannels);
        // The fixed seed repeats the same noise from one process to the next, which keeps timings
        // comparable.
        std::mt19937 random(42);
        std::normal_distribution<double> noise(0, 12);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (int k = 0; k < kChannels; ++k) {
                    double v = 128 + 90 * std::sin(x / (170.0 + 30 * k)) * std::cos(y / 230.0);
                    // Integer division makes 97 x 61 blocks, and those whose indices sum to a
                    // multiple of 7 are darkened. In the top row, x 0 to 96 (sum 0) and 679 to 775
                    // (sum 7) are dark.
                    if ((x / 97 + y / 61) % 7 == 0) {
                        v *= 0.4;
                    }
                    v += noise(random);
                    // Noise can push v outside 0 to 255, and converting such a double to uint8_t
                    // is undefined, hence the clamp first.
                    bytes[(size_t(y) * kWidth + x) * kChannels + k] =
                        uint8_t(std::clamp(v, 0.0, 255.0));
                }
            }
        }
        return bytes;
    }();
    return image;
}

void rotate(benchmark::State& state) {
    const int level = int(state.range(0));
    const int32_t interpolation = int32_t(state.range(1));
    if (resampleInitForType(kTypeForLevel[level]) != resampleOk) {
        state.SkipWithError("level not available");
        return;
    }
    const std::vector<uint8_t>& src = source();
    std::vector<uint8_t> dst(src.size());
    const int32_t step = kWidth * kChannels;
    // Turn about the centre of the picture and keep the centre in place.
    const double radians = kAngle / 180 * 3.141592653589793;
    const double cx = (kWidth - 1) / 2.0, cy = (kHeight - 1) / 2.0;
    // The shift is the centre minus its rotated position. With the centre at (799.5, 599.5), 7
    // degrees takes it to about (866.6, 497.6), giving shifts of about -67.1 and 101.9.
    const double xShift = cx - (std::cos(radians) * cx + std::sin(radians) * cy);
    const double yShift = cy - (-std::sin(radians) * cx + std::cos(radians) * cy);
    const ResampleRect whole{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        const ResampleStatus status =
            resampleRotate3ch(src.data(), kWidth, kHeight, step, whole, dst.data(), step, whole,
                              kAngle, xShift, yShift, interpolation);
        if (status != resampleOk) {
            state.SkipWithError("rotation failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(kLevelNames[level]) +
                   (interpolation == interpolationLinear ? " linear" : " cubic"));
    // An item is one pixel, not one channel byte, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    resampleInitForType(0);
}

BENCHMARK(rotate)
    ->ArgsProduct({{0, 1, 2, 3}, {interpolationLinear, interpolationCubic}})
    ->ArgNames({"level", "interpolation"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
