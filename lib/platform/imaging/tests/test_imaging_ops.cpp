/*
 * Checks the quarter turns, the crop and the grey conversion on pictures small enough to list byte
 * by byte, then the wording of their refusals. A Picture owns the bytes and hands the operations a
 * view onto them. Buffers hold the bottom row first, so expected bytes read upside down against
 * the picture as displayed. Where a destination has padding, it is filled with 0xEE beforehand to
 * show that the padding is left alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/imaging/ops/imaging_crop.h"
#include "platform/imaging/ops/imaging_grey.h"
#include "platform/imaging/ops/imaging_turn.h"

namespace {

// A picture of `width` x `height` pixels in a vector, rows `stride` bytes apart.
struct Picture {
    // Must stay declared before view, whose initializer takes bytes.data(): members are
    // initialized in declaration order.
    std::vector<uint8_t> bytes;
    ImagingView view;

    Picture(int32_t width, int32_t height, int32_t channels, int32_t stride, uint8_t fill = 0)
        : bytes(static_cast<size_t>(stride) * height, fill),
          view{bytes.data(), width, height, stride, channels} {}
};

TEST(ImagingOps, QuarterTurnsAreClockwiseAsDisplayed) {
    // Displayed:  1 2 3     Row 0 of a buffer is the picture's bottom row.
    //             4 5 6
    Picture source(3, 2, 1, 3);
    // Exactly the 6 bytes already held. A longer list could move the vector's storage and leave
    // source.view pointing at the old one.
    source.bytes = {4, 5, 6, 1, 2, 3};
    const struct {
        int32_t turns;
        int32_t width;
        std::vector<uint8_t> bottomRowFirst;
    } cases[] = {
        {1, 2, {6, 3, 5, 2, 4, 1}},  // 4 1 / 5 2 / 6 3
        {2, 3, {3, 2, 1, 6, 5, 4}},  // 6 5 4 / 3 2 1
        {3, 2, {1, 4, 2, 5, 3, 6}},  // 3 6 / 2 5 / 1 4
    };
    for (const auto& c : cases) {
        // The turned picture still has 6 pixels, so its height follows from the width: 2 wide is 3
        // high.
        Picture turned(c.width, 6 / c.width, 1, c.width);
        ASSERT_TRUE(imagingTurn(source.view, c.turns, turned.view).ok());
        EXPECT_EQ(turned.bytes, c.bottomRowFirst) << c.turns << " quarter turns";
    }
}

TEST(ImagingOps, CropCopiesRowsFromTheBottomUpAndWritesOnlyPixels) {
    Picture source(4, 3, 3, 12);
    for (size_t i = 0; i < source.bytes.size(); ++i) {
        source.bytes[i] = static_cast<uint8_t>(i);
    }
    // Columns 1-2 of the picture's two top rows: buffer rows 1 and 2.
    Picture cropped(2, 2, 3, 8, 0xEE);
    // The rectangle is left, top, right, bottom with the last two included, counted from the
    // displayed top. Buffer row 1 starts at byte 12 and column 1 is 3 bytes further, hence 15; the
    // next row gives 27.
    ASSERT_TRUE(imagingCrop(source.view, {1, 0, 2, 1}, cropped.view).ok());
    EXPECT_EQ(cropped.bytes, (std::vector<uint8_t>{15, 16, 17, 18, 19, 20, 0xEE, 0xEE, 27, 28, 29,
                                                   30, 31, 32, 0xEE, 0xEE}));
}

TEST(ImagingOps, GreyIsRoundedLumaOfTheColourBytes) {
    Picture source(3, 1, 4, 12);
    // Bytes are blue, green, red and a fourth that is ignored. The last pixel tests the rounding:
    // its weighted sum is 127.51 * 65536, which gives 128 and would give 127 without the added
    // half.
    source.bytes = {0, 0, 255, 9, 255, 255, 255, 0, 10, 200, 30, 77};
    Picture grey(3, 1, 1, 4, 0xEE);
    ASSERT_TRUE(imagingGrey(source.view, grey.view).ok());
    // (R 19595 + G 38470 + B 7471 + 32768) >> 16
    EXPECT_EQ(grey.bytes, (std::vector<uint8_t>{76, 255, 128, 0xEE}));
}

TEST(ImagingOps, RefusalsNameTheirReason) {
    Picture source(4, 3, 3, 12);
    Picture destination(4, 3, 1, 4);
    Picture turned(3, 4, 3, 12);
    ImagingView noPixels = source.view;
    noPixels.pixels = nullptr;
    ImagingView twoChannels = source.view;
    twoChannels.channels = 2;
    ImagingView shortRows = source.view;
    shortRows.stride = 11;
    ImagingView empty = source.view;
    empty.width = 0;
    // Some calls break two rules and so fix the order of the checks: turned also has the wrong
    // channel count for grey, yet its size is reported, and a bad rectangle is named before the
    // destination's size.
    const struct {
        std::function<ImagingStatus()> run;
        std::string reason;
    } cases[] = {
        {[&] { return imagingGrey(noPixels, destination.view); }, "source has no pixels"},
        {[&] { return imagingGrey(empty, destination.view); }, "source is 0 x 3 pixels"},
        {[&] { return imagingGrey(twoChannels, destination.view); },
         "source has 2 bytes per pixel"},
        {[&] { return imagingGrey(shortRows, destination.view); },
         "source rows of 11 bytes are shorter than 4 pixels"},
        {[&] { return imagingGrey(source.view, turned.view); },
         "destination is 3 x 4 pixels instead of 4 x 3"},
        {[&] { return imagingTurn(source.view, 1, destination.view); },
         "destination is 4 x 3 pixels instead of 3 x 4"},
        {[&] { return imagingTurn(source.view, 2, source.view); },
         "source and destination share pixels"},
        {[&] { return imagingTurn(source.view, 4, turned.view); },
         "4 is not a turn of 1, 2 or 3 quarters"},
        {[&] {
             return imagingCrop(source.view, {0, 0, 3, 2}, destination.view);
         },
         "destination has 1 bytes per pixel instead of 3"},
        {[&] {
             return imagingCrop(source.view, {1, 1, 4, 2}, turned.view);
         },
         "rectangle (1, 1, 4, 2) is not inside the 4 x 3 picture"},
        {[&] {
             return imagingCrop(source.view, {1, 1, 0, 2}, turned.view);
         },
         "rectangle (1, 1, 0, 2) is empty"},
    };
    for (const auto& c : cases) {
        const ImagingStatus status = c.run();
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(status.reason(), c.reason);
    }
}

}  // namespace
