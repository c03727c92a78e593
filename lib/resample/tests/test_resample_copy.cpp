/*
 * Checks the plain copy entries for one, three and four bytes per pixel on each instruction-set
 * level. An entry takes source and source step, destination and destination step, then width and
 * height, with steps in bytes. The tests force a level, call the entries through a wrapper that
 * hands back their status, and compare whole destination buffers, so a stray write counts as much
 * as a missing one.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "resample/resample.h"
#include "resample_test_support.h"

namespace {

using resample_test::ForcedLevel;
using resample_test::kAllLevels;
using resample_test::keepsFloatControl;
using resample_test::levelName;

using CopyEntry = ResampleStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);

struct Entry {
    CopyEntry copy;
    int32_t bytesPerPixel;
};

const Entry kEntries[] = {{resampleCopy1ch, 1}, {resampleCopy3ch, 3}, {resampleCopy4ch, 4}};

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// Holds only while nothing in the process has chosen a level yet. It therefore stands ahead of the
// tests that force one, as gtest runs a suite in definition order unless told to shuffle.
TEST(ResampleCopy, LevelIsGenericBeforeInitialisation) {
    EXPECT_EQ(resampleLevelIndex(), levelGeneric);
}

TEST(ResampleCopy, RejectsNullPointersBeforeSizesAndWritesNothing) {
    const std::vector<uint8_t> src = randomBytes(64, 1);
    for (ResampleLevel level : kAllLevels) {
        ForcedLevel forced(level);
        for (const Entry& e : kEntries) {
            SCOPED_TRACE(testing::Message() << levelName(level) << " " << e.bytesPerPixel);
            std::vector<uint8_t> dst(64, 0x5A);
            auto call = [&](const uint8_t* s, uint8_t* d, int32_t w, int32_t h) {
                return keepsFloatControl([&] { return e.copy(s, 16, d, 16, w, h); });
            };
            // The width of 0 is wrong as well, so this result shows that pointers are checked
            // before sizes.
            EXPECT_EQ(call(src.data(), nullptr, 0, 1), resampleNullPointer);
            EXPECT_EQ(call(nullptr, dst.data(), 0, 0), resampleNullPointer);
            EXPECT_EQ(call(src.data(), dst.data(), 0, 2), resampleBadSize);
            EXPECT_EQ(call(src.data(), dst.data(), 2, 0), resampleBadSize);
            EXPECT_EQ(call(src.data(), dst.data(), -3, 2), resampleBadSize);
            EXPECT_EQ(dst, std::vector<uint8_t>(64, 0x5A));
        }
    }
}

// Unaligned destinations and sources at every offset, around the sizes where
// the vector kernels change path (64-byte blocks, the 16-byte head, streaming
// above 131072 bytes), with guard bytes on both sides of every row.
TEST(ResampleCopy, EveryLevelCopiesExactlyTheRegionAtAnyAlignment) {
    struct Shape {
        int32_t width, height;
        int32_t srcPad, dstPad;  // bytes added to the row size for the steps
    };
    // Widths are in pixels, so one shape gives three row sizes: 21 pixels are 21, 63 or 84 bytes.
    // The 40000 x 4 shape moves 160000 bytes in total with one channel, and 160000 in a single row
    // with four. Zero pads make the rows contiguous.
    const Shape shapes[] = {{21, 3, 0, 0}, {16, 3, 0, 0},  {63, 2, 5, 0},    {64, 2, 0, 9},
                            {7, 5, 1, 1},  {200, 3, 0, 0}, {40000, 4, 0, 0}, {12000, 4, 3, 16}};
    constexpr uint8_t kGuard = 0xC3;
    for (ResampleLevel level : kAllLevels) {
        ForcedLevel forced(level);
        for (const Entry& e : kEntries) {
            for (const Shape& s : shapes) {
                const int32_t rowBytes = s.width * e.bytesPerPixel;
                const int32_t srcStep = rowBytes + s.srcPad, dstStep = rowBytes + s.dstPad;
                const std::vector<uint8_t> src = randomBytes(size_t(srcStep) * s.height + 64, 9);
                for (int offset : {0, 1, 3, 4, 8, 13, 15}) {
                    SCOPED_TRACE(testing::Message()
                                 << levelName(level) << " bpp " << e.bytesPerPixel << " width "
                                 << s.width << " offset " << offset);
                    std::vector<uint8_t> dst(size_t(dstStep) * s.height + 64, kGuard);
                    // Multiplying by 7 gives the source another misalignment than the destination:
                    // offset 1 pairs with 7, and 13 with 11. Offsets 0 and 8 keep both equal.
                    const uint8_t* from = src.data() + (offset * 7) % 16;
                    uint8_t* to = dst.data() + 16 + offset;
                    ASSERT_EQ(keepsFloatControl([&] {
                                  return e.copy(from, srcStep, to, dstStep, s.width, s.height);
                              }),
                              resampleOk);
                    // Built from guard bytes plus the copied rows, so the comparison also covers
                    // the padding between rows and the slack at both ends.
                    std::vector<uint8_t> expected(dst.size(), kGuard);
                    for (int32_t y = 0; y < s.height; ++y) {
                        std::copy_n(from + size_t(y) * srcStep, rowBytes,
                                    expected.begin() + 16 + offset + size_t(y) * dstStep);
                    }
                    ASSERT_EQ(dst, expected);
                }
            }
        }
    }
}

}  // namespace
