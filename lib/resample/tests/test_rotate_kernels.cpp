// The vector levels' cubic sampling kernels: the fixed-point weight table
// against numpy, exact values at chosen positions, the bound test, and
// positions on the very edge of the accepted range (run under ASan to see that
// nothing outside the image is read).
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "resample/resample_internal.h"
#include "resample/rotate/rotate_internal.h"

namespace {

TEST(RotateCubicTable, MatchesNumpyAndTheStatedRows) {
    const std::string command = std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                "/tests/oracles/resample_rotate_cubic_table.py";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const RotateCubicWeights* table = rotateCubicWeightTable();
    int rows = 0;
    int first = 0, second = 0;
    while (std::fscanf(pipe, "%d %d", &first, &second) == 2) {
        ASSERT_LT(rows, kRotateCubicTableSize);
        EXPECT_EQ(table[rows].first, first) << rows;
        EXPECT_EQ(table[rows].second, second) << rows;
        ++rows;
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(rows, kRotateCubicTableSize);

    const struct {
        int j, first, second;
    } stated[] = {{0, 16384, 0}, {128, 9856, 9856},   {512, 0, 16384}, {768, -1024, 9216},
                  {1024, 0, 0},  {1280, 1024, -5120}, {1536, 0, 0}};
    for (const auto& s : stated) {
        EXPECT_EQ(table[s.j].first, s.first) << s.j;
        EXPECT_EQ(table[s.j].second, s.second) << s.j;
    }
    int low = 0, high = 0;
    for (int j = 0; j < kRotateCubicTableSize; ++j) {
        const RotateCubicWeights& m = table[kRotateCubicTableSize - 1 - j];
        const int sum = table[j].first + table[j].second + m.second + m.first;
        EXPECT_NEAR(sum, 16384, 1) << j;
        low = std::min({low, int{table[j].first}, int{table[j].second}});
        high = std::max({high, int{table[j].first}, int{table[j].second}});
    }
    EXPECT_EQ(low, -5170);
    EXPECT_EQ(high, 17307);
}

#if RESAMPLE_HAVE_X86

// The cubic kernels of the SSE, SSE2 and SSE3 levels.
using KernelFor = RotateCubicKernel (*)(int32_t kind);
constexpr KernelFor kKernelLevels[3] = {&rotateCubicKernelSse, &rotateCubicKernelSse2,
                                        &rotateCubicKernelSse3};

// A 6 x 5 one-channel image whose rows all hold `row`, sampled along row 2.
std::vector<uint8_t> sampleRow(KernelFor kernelFor, const uint8_t (&row)[6],
                               const std::vector<float>& xs, uint8_t background = 99) {
    std::vector<uint8_t> image(6 * 5);
    for (int y = 0; y < 5; ++y) {
        std::copy(row, row + 6, image.begin() + y * 6);
    }
    std::vector<float> ys(xs.size(), 2.0f);
    std::vector<uint8_t> out(xs.size(), background);
    RotateCubicRun run{};
    run.src[0] = image.data();
    run.srcStep = 6;
    run.dst[0] = out.data();
    run.xs = xs.data();
    run.ys = ys.data();
    run.count = static_cast<int32_t>(xs.size());
    run.lowX = run.lowY = -1;
    run.highX = 6;
    run.highY = 5;
    run.lastColumn = 5;
    run.lastRowIndex = 4;
    kernelFor(rotateKind(rotateElement8u, rotateLayoutC1))(run);
    return out;
}

TEST(RotateCubicKernel, ExactValuesAtChosenPositions) {
    for (KernelFor kernel : kKernelLevels) {
        const uint8_t ramp[6] = {3, 50, 7, 200, 31, 250};
        // Whole positions reproduce the source, including the first and last
        // column; -1.5 and 6.5 fail the bound test and keep the background while
        // the next pixel still lands in its own place.
        EXPECT_EQ(sampleRow(kernel, ramp, {0, 1, 2, 3, 4, 5, -1.5f, 6.5f, 2}),
                  (std::vector<uint8_t>{3, 50, 7, 200, 31, 250, 99, 99, 7}));

        const uint8_t step[6] = {0, 0, 255, 255, 255, 255};
        EXPECT_EQ(sampleRow(kernel, step, {1.5f})[0], 128);  // (8160 * 16384 + 524288) >> 20
        const uint8_t spike[6] = {0, 0, 0, 255, 255, 255};
        // Weights -640, 4480, 13440, -896 on 0, 0, 0, 255 overshoot below 0.
        EXPECT_EQ(sampleRow(kernel, spike, {1.75f})[0], 0);
        const uint8_t peak[6] = {0, 255, 255, 0, 0, 0};
        EXPECT_EQ(sampleRow(kernel, peak, {1.5f})[0], 255);  // overshoot above 255
    }
}

TEST(RotateCubicKernel, PositionsOnTheEdgeOfTheAcceptedRangeStayInsideTheImage) {
    // Every kind, at -1 and one past the last index in both directions, on an
    // image allocated to its exact size.
    const int32_t width = 5, height = 4;
    for (int32_t element = 0; element < 3; ++element) {
        for (int32_t layout = 0; layout < 6; ++layout) {
            const int32_t kind = (element << 3) | layout;
            const RotateLayoutShape shape = kRotateLayoutShapes[layout];
            const int32_t pixelBytes = shape.stride * kRotateElementBytes[element];
            const int32_t step = width * pixelBytes;
            const std::vector<float> xs = {-1, 5, -1, 5, 2.5f};
            const std::vector<float> ys = {-1, 4, 4, -1, 1.5f};
            std::vector<std::vector<uint8_t>> src(shape.planes);
            std::vector<std::vector<uint8_t>> dst(shape.planes);
            RotateCubicRun run{};
            for (int32_t p = 0; p < shape.planes; ++p) {
                src[p].assign(static_cast<size_t>(step) * height, 0);
                dst[p].assign(xs.size() * pixelBytes, 0);
                for (size_t i = 0; i < src[p].size(); ++i) {
                    src[p][i] = static_cast<uint8_t>(i * 7);
                }
                run.src[p] = src[p].data();
                run.dst[p] = dst[p].data();
            }
            run.srcStep = step;
            run.xs = xs.data();
            run.ys = ys.data();
            run.count = static_cast<int32_t>(xs.size());
            run.lowX = run.lowY = -1;
            run.highX = width;
            run.highY = height;
            run.lastColumn = width - 1;
            run.lastRowIndex = height - 1;
            for (KernelFor kernel : kKernelLevels) {
                kernel(kind)(run);
            }
        }
    }
}

#endif  // RESAMPLE_HAVE_X86

}  // namespace
