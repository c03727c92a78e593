// Rotations compared with the numpy oracle: quarter and half turns against
// np.rot90/np.flip, general rotations byte for byte against a model of the
// geometry and the generic sampling, and the written pixels against an
// independent point-in-polygon test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "test_rotate_support.h"

namespace {

using namespace rotate_test;

constexpr uint8_t kSentinel = 0;

// Per level: status and destination bytes.
struct LevelRun {
    ResampleStatus status;
    std::vector<uint8_t> bytes;
};

LevelRun runAt(int level, Image& src, const Image& blank, const Request& r) {
    selectLevel(level);
    Image dst = blank;
    const ResampleStatus status = rotate(src, dst, r);
    resampleInitForType(0);
    return {status, dst.bytes};
}

TEST(RotateOracle, QuarterAndHalfTurnsMatchNumpyOnEveryLevel) {
    struct Turn {
        double angle;
        double xShift, yShift;
    };
    // Shifts place the turned picture partly outside the destination region
    // for some angles, so clipping on both sides is exercised.
    const Turn turns[] = {{90, 5, 40}, {180, 40, 30}, {270, 30, -2}, {-90, 3, 36}, {630, 25, 50}};
    // 33 one-channel columns and 17 three-channel columns cross a block
    // boundary of the column-block copies.
    const struct {
        int channels;
        int width;
    } shapes[] = {{1, 33}, {3, 17}, {4, 17}};
    for (const auto& shape : shapes) {
        Image src = randomImage(shape.width, 21, shape.channels, 7u + shape.width, 1, 255);
        const Image blank(60, 56, shape.channels, kSentinel);
        for (const Turn& t : turns) {
            // The region runs past the source's right edge and is clipped.
            const Request r{
                {2, 1, shape.width + 5, 18}, {1, 2, 50, 51}, t.angle, t.xShift, t.yShift,
                interpolationCubic};
            SCOPED_TRACE(testing::Message() << shape.channels << "ch angle " << t.angle);
            const OracleResult oracle = runOracle(src, blank, r);
            for (int level = 0; level < 4; ++level) {
                SCOPED_TRACE(kLevelNames[level]);
                const LevelRun run = runAt(level, src, blank, r);
                ASSERT_EQ(run.status, oracle.status);
                EXPECT_EQ(run.bytes, oracle.expected);
            }
        }
    }
}

// Written pixels of a nearest rotation of a source without zeros.
std::vector<uint8_t> writtenMask(const Image& dst) {
    std::vector<uint8_t> mask(static_cast<size_t>(dst.width) * dst.height);
    for (int y = 0; y < dst.height; ++y) {
        for (int x = 0; x < dst.width; ++x) {
            bool written = false;
            for (int c = 0; c < dst.channels; ++c) {
                written |= dst.bytes[y * dst.step + x * dst.channels + c] != kSentinel;
            }
            mask[y * dst.width + x] = written ? 1 : 0;
        }
    }
    return mask;
}

TEST(RotateOracle, GeneralRotationsMatchModelAndCoverExactlyTheMappedRegion) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> angle(-400, 400);
    std::uniform_real_distribution<double> shift(-6, 6);
    const int channelsList[] = {1, 3, 4};
    const int32_t methods[] = {interpolationNearest, interpolationLinear, interpolationCubic};
    int checked = 0;
    for (int round = 0; round < 4; ++round) {
        for (int channels : channelsList) {
            // Values 1..255: a nearest rotation never writes the sentinel.
            Image src = randomImage(23, 17, channels, rng(), 1, 255);
            const Image blank(44, 40, channels, kSentinel);
            const double a = angle(rng);
            // Turn about the source origin, then bring the picture to the middle.
            const double rad = a / 180 * M_PI;
            const double cx = 11, cy = 8;
            const double xs = 22 - (std::cos(rad) * cx + std::sin(rad) * cy) + shift(rng);
            const double ys = 20 - (-std::sin(rad) * cx + std::cos(rad) * cy) + shift(rng);
            // The destination region cuts the picture on some rounds.
            const ResampleRect dstRect =
                round % 2 == 0 ? ResampleRect{0, 0, 44, 40} : ResampleRect{9, 6, 25, 27};
            for (int32_t method : methods) {
                const Request r{{1, 2, 21, 40}, dstRect, a, xs, ys, method};
                SCOPED_TRACE(testing::Message() << channels << "ch angle " << a << " method "
                                                << method << " shift " << xs << "," << ys);
                const OracleResult oracle = runOracle(src, blank, r);
                ASSERT_EQ(oracle.status, 0);
                const LevelRun generic = runAt(0, src, blank, r);
                ASSERT_EQ(generic.status, resampleOk);
                EXPECT_EQ(generic.bytes, oracle.expected);

                Image written = blank;
                written.bytes = generic.bytes;
                const std::vector<uint8_t> mask = writtenMask(written);
                if (method == interpolationNearest) {
                    for (size_t i = 0; i < mask.size(); ++i) {
                        if (oracle.inside[i] != 2) {
                            ASSERT_EQ(mask[i], oracle.inside[i])
                                << "pixel " << i % blank.width << "," << i / blank.width;
                        }
                    }
                }
                // Vector levels: the same pixels, 8-bit values within one of
                // the generic level's for linear and cubic.
                for (int level = 1; level < 4; ++level) {
                    SCOPED_TRACE(kLevelNames[level]);
                    const LevelRun run = runAt(level, src, blank, r);
                    ASSERT_EQ(run.status, resampleOk);
                    Image other = blank;
                    other.bytes = run.bytes;
                    if (method == interpolationNearest) {
                        EXPECT_EQ(writtenMask(other), mask);
                        if (level >= 2) {
                            EXPECT_EQ(run.bytes, generic.bytes);
                        }
                        continue;
                    }
                    int worst = 0;
                    for (size_t i = 0; i < run.bytes.size(); ++i) {
                        worst = std::max(worst, std::abs(run.bytes[i] - generic.bytes[i]));
                    }
                    EXPECT_LE(worst, 1);
                }
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 36);
}

}  // namespace
