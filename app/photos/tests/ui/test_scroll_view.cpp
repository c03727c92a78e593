// The skinned scroll view base on a plain pane with the program's vertical (and horizontal) set:
// bar layout, wheel, held arrows on the fake clock, thumb drags, keys, hit testing, the mapping
// guards, the premultiplied caps and the drawn bar, and drag-edge scrolling.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bars_test_support.h"
#include "framework/tests/test_process_util.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "ui/views/c_scroll_view_ex.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// A pane that scrolls nothing of its own and records every ScrollBy it is asked for.
class PaneScrollView : public CScrollViewEx {
  public:
    // Left empty because the tests look at the scroll position and the bar, not at drawn content.
    void OnDraw(CDC*) override {}
    void PostNcDestroy() override {}  // a member of the test
    // The arguments are recorded as asked, before the base class limits or applies them, so a test
    // can check the order and size of requests as well as the final position. Forwarding keeps
    // real scrolling working.
    void ScrollBy(int dx, int dy, UINT flags = kScrollFlags) override {
        calls.emplace_back(dx, dy);
        CScrollViewEx::ScrollBy(dx, dy, flags);
    }
    std::vector<std::pair<int, int>> calls;
};

class ScrollViewTest : public photos_ui_test::UiFixture {
  protected:
    // A `width` x `height` pane at the screen's origin over `contentWidth` x `contentHeight`,
    // with the vertical set (inset 10) and, when asked, the horizontal one.
    void open(int width, int height, int contentWidth, int contentHeight, bool horizontal = false) {
        // Parent and view both start at 0, 0, so the view's coordinates are also the screen
        // coordinates that `desktop.press` and `desktop.moveTo` take. A failed assertion here
        // returns from `open` only, and the test body goes on.
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{0, 0, width, height}));
        ASSERT_TRUE(view.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, width, height},
                                &parent, 1, nullptr));
        // The last argument picks the bar: true for the vertical set, false for the horizontal
        // one. Loading the pictures is separate from `wanted`, and a wanted bar is still hidden
        // while the content fits.
        view.SetScrollBarBitmaps(CScrollViewEx::kSetArrowInset, CScrollViewEx::kVerticalSet, true);
        view.verticalBar().wanted = true;
        if (horizontal) {
            view.SetScrollBarBitmaps(CScrollViewEx::kSetArrowInset, CScrollViewEx::kHorizontalSet,
                                     false);
            view.horizontalBar().wanted = true;
        }
        // The size comes last, once the bars are set up, and the pump lets the pending layout run
        // before a test reads rectangles. Clearing `calls` afterwards drops whatever the setup
        // itself scrolled.
        view.SetContentSize(contentWidth, contentHeight);
        desktop.pumpUntilIdle();
        view.calls.clear();
    }

    // Declared before `view`, so it is destroyed after its child.
    CWnd parent;
    PaneScrollView view;
};

// 300 x 200 over 1000 pixels of content: the 16-pixel bar takes the right edge, arrows 25 high,
// the thumb 150 x 200 / 1000 = 30 long with its travel from 16 to 200 - 16 - 30 + 1 = 155.
TEST_F(ScrollViewTest, ABarOnlyWhenContentOverflowsWithTheThumbSizedToTheView) {
    open(300, 200, 280, 1000);
    const auto& bar = view.verticalBar();
    ASSERT_TRUE(bar.visible);
    // 300 - 16 for the bar leaves 284. The height stays 200 because no horizontal bar is wanted
    // here.
    EXPECT_EQ(view.GetClientWidth(), 284);
    EXPECT_EQ(view.GetClientHeight(), 200);
    EXPECT_EQ(bar.barRect, CRect(284, 0, 300, 200));
    EXPECT_EQ(bar.firstArrowRect, CRect(284, 0, 300, 25));
    EXPECT_EQ(bar.secondArrowRect, CRect(284, 175, 300, 200));
    EXPECT_EQ(bar.trackRect, CRect(284, 25, 300, 175));
    // The thumb starts at 16, inside the 25-pixel arrow rectangle: the arrow pictures overlap the
    // thumb's travel by the inset, so the track rectangle's 25 to 175 is not the range the thumb
    // moves in.
    EXPECT_EQ(bar.thumbRect, CRect(284, 16, 300, 46));
    EXPECT_EQ(bar.thumbTravelEnd, 155);
    // `GetClientRect` has to agree with `GetClientWidth`, or code that lays out by the rectangle
    // would run under the bar.
    CRect client;
    view.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 284);

    // Scrolled to the end, a content that now fits hides the bar and pulls the position back.
    view.ScrollToEnd();
    // The last position is content less view, 1000 - 200 = 800, and it must put the thumb exactly
    // at its travel end.
    EXPECT_EQ(view.GetScrollY(), 800);
    EXPECT_EQ(view.verticalBar().thumbRect.top, 155);
    // 150 pixels fit in the 200-pixel view, so the largest valid position drops to 0 and the full
    // 300-pixel width comes back.
    view.SetContentSize(280, 150);
    desktop.pumpUntilIdle();
    EXPECT_FALSE(view.verticalBar().visible);
    EXPECT_EQ(view.GetScrollY(), 0);
    EXPECT_EQ(view.GetClientWidth(), 300);
}

TEST_F(ScrollViewTest, GrowingTheWindowAtTheEndLeavesNoSpaceAfterTheContent) {
    open(300, 200, 280, 1000);
    view.ScrollToEnd();
    ASSERT_EQ(view.GetScrollY(), 800);
    // The parent grows first so that it does not clip the taller child. With 400 pixels visible
    // the end is 1000 - 400 = 600, so the old position 800 has to be pulled back.
    parent.MoveWindow(0, 0, 300, 400);
    view.MoveWindow(0, 0, 300, 400);
    desktop.pumpUntilIdle();
    EXPECT_EQ(view.GetScrollY(), 600);
}

TEST_F(ScrollViewTest, TheWheelScrollsWholeNotchesOfTheLineStep) {
    open(300, 200, 280, 1000);
    view.ScrollTo(0, 100);
    const POINT over{100, 100};
    view.SetFocus();
    // The cases run in sequence from position 100, each starting where the one before ended. A
    // notch is 120 and moves 20 pixels: 240 gives 100 - 40 = 60, 119 and -119 are less than a
    // notch and round to nothing, and -360 gives 60 + 60 = 120.
    const std::vector<std::pair<int, int>> cases = {{240, 60}, {119, 60}, {-119, 60}, {-360, 120}};
    for (const auto& [delta, position] : cases) {
        desktop.wheel(over, delta);
        EXPECT_EQ(view.GetScrollY(), position) << "delta " << delta;
    }
}

TEST_F(ScrollViewTest, AHeldArrowRepeatsEveryPeriodUntilReleasedWhereverThePointerGoes) {
    open(300, 200, 280, 1000);
    // x lies in the bar's 284 to 300 and y is past 185, where the down arrow starts to answer.
    const POINT downArrow{292, 190};
    desktop.press(downArrow);
    EXPECT_EQ(view.GetPressedPart(), CScrollViewEx::kDownArrow);
    // The press itself scrolls one 20-pixel line at once, and the repeats are counted from there.
    EXPECT_EQ(view.GetScrollY(), 20);
    // The period is pinned from both sides: nothing at 199 ms, the second step at 200 ms. The
    // first repeat waits no longer than the later ones.
    desktop.advance(199ms);
    EXPECT_EQ(view.GetScrollY(), 20);
    desktop.advance(1ms);
    EXPECT_EQ(view.GetScrollY(), 40);
    // Leaving the arrow does not pause the repeat: 400 ms are two periods, so 40 becomes 80.
    desktop.moveTo(POINT{100, 100});
    desktop.advance(400ms);
    EXPECT_EQ(view.GetScrollY(), 80);
    desktop.release(POINT{100, 100});
    EXPECT_EQ(view.GetPressedPart(), CScrollViewEx::kNone);
    // Five periods pass without a step, which shows that the release stopped the timer and did not
    // just clear the pressed part.
    desktop.advance(1000ms);
    EXPECT_EQ(view.GetScrollY(), 80);
}

TEST_F(ScrollViewTest, APressWhoseCaptureIsTakenAwayStopsRepeating) {
    open(300, 200, 280, 1000);
    desktop.press(POINT{292, 190});
    ASSERT_EQ(view.GetScrollY(), 20);
    // Another window takes the capture while the button is still down, so the view gets no button
    // release. It has to end the press on the loss of capture, or the arrow would go on repeating.
    parent.SetCapture();
    EXPECT_EQ(view.GetPressedPart(), CScrollViewEx::kNone);
    desktop.advance(1000ms);
    EXPECT_EQ(view.GetScrollY(), 20);
    // Lets go of the button pressed above, so the fake desktop does not end the test with it held.
    desktop.release(POINT{292, 190});
}

TEST_F(ScrollViewTest, ADraggedThumbStopsAtTheEndsOfItsTravel) {
    open(300, 200, 280, 1000);
    // The thumb covers 16 to 46, so pressing at 31 fixes a grab offset of 15. During the drag the
    // thumb's top is the pointer's y less 15.
    desktop.press(POINT{292, 31});  // 15 pixels into the thumb
    ASSERT_EQ(view.GetPressedPart(), CScrollViewEx::kVThumb);
    desktop.moveTo(POINT{292, 86});  // thumb at 71: (71 - 16) x 800 / 139 = 316
    EXPECT_EQ(view.GetScrollY(), 316);
    // The thumb snaps to where 316 maps back: 16 + 316 x 139 / 800 = 70.
    EXPECT_EQ(view.verticalBar().thumbRect.top, 70);
    // The pointer asks for a thumb top of 685, which is held at 155 and so maps to 800.
    desktop.moveTo(POINT{292, 700});
    EXPECT_EQ(view.GetScrollY(), 800);
    EXPECT_EQ(view.verticalBar().thumbRect.top, 155);
    // The grab offset is still 15 after the overshoot: 120 - 15 = 105, which is 89 past the travel
    // start, and 89 x 800 / 139 truncates to 512.
    desktop.moveTo(POINT{292, 120});  // thumb at 105
    const int held = view.GetScrollY();
    EXPECT_EQ(held, 89 * 800 / 139);
    desktop.release(POINT{292, 120});
    EXPECT_EQ(view.GetScrollY(), held);
    // At position 512 the thumb's top is 16 + 512 x 139 / 800 = 104, so 110 lands inside the thumb
    // again. Dragging far above the pane then stops at the travel start, position 0.
    desktop.press(POINT{292, 110});
    desktop.moveTo(POINT{292, -400});
    desktop.release(POINT{292, -400});
    EXPECT_EQ(view.GetScrollY(), 0);
}

TEST_F(ScrollViewTest, ScrollByMovesOneAxisAndHomeGoesToTheTopThenTheLeftEdge) {
    open(300, 200, 1000, 1000, true);
    ASSERT_TRUE(view.horizontalBar().visible);
    // Both bars take 16 pixels, leaving 284 x 184, so the furthest position is 1000 - 284 = 716
    // across and 1000 - 184 = 816 down.
    EXPECT_EQ(view.GetClientWidth(), 284);
    EXPECT_EQ(view.GetClientHeight(), 184);
    // The start position is reached one axis at a time.
    view.ScrollTo(100, 0);
    view.ScrollTo(100, 200);
    // With both deltas given the vertical one wins and x stays at 100. A positive delta moves
    // towards the top: 200 - 5 = 195.
    view.ScrollBy(5, 5);
    EXPECT_EQ(view.GetScrollX(), 100);
    EXPECT_EQ(view.GetScrollY(), 195);

    view.SetFocus();
    view.calls.clear();
    desktop.key(VK_HOME);
    // Because one call moves one axis, Home needs two requests, each carrying the whole remaining
    // offset: 195 up first, then 100 left. Checking the positions alone would not catch a changed
    // order.
    EXPECT_EQ(view.calls, (std::vector<std::pair<int, int>>{{0, 195}, {100, 0}}));
    EXPECT_EQ(view.GetScrollX(), 0);
    EXPECT_EQ(view.GetScrollY(), 0);

    // The keys form a chain, each starting where the one before left the view. Page keys move 100
    // and arrow keys 20, so Page Up takes 120 back to 20. End goes to the far corner on both axes,
    // 716 and 816.
    const std::vector<std::pair<UINT, std::pair<int, int>>> keys = {
        {VK_NEXT, {0, 100}}, {VK_DOWN, {0, 120}},  {VK_RIGHT, {20, 120}}, {VK_PRIOR, {20, 20}},
        {VK_LEFT, {0, 20}},  {VK_END, {716, 816}}, {VK_UP, {716, 796}}};
    for (const auto& [key, position] : keys) {
        desktop.key(key);
        EXPECT_EQ(std::make_pair(view.GetScrollX(), view.GetScrollY()), position) << key;
    }
}

// Client coordinates on the 300 x 200 pane, thumb at 16..46: each arrow reaches 10 pixels
// outward, so the up arrow answers above 15 and the down arrow only from 185.
TEST_F(ScrollViewTest, HitTestingMovesTheArrowsOutwardByTheInset) {
    open(300, 200, 280, 1000);
    // The points sit on both sides of each border. The arrows' inner edges move from 25 to 15 and
    // from 175 to 185, which leaves y = 15 as the one page-up pixel above the thumb. The thumb
    // still answers at 46, its rectangle's bottom, and across the bar 284 counts while 283 and 300
    // do not.
    const std::vector<std::pair<POINT, int>> cases = {
        {{290, -10}, CScrollViewEx::kUpArrow},   {{290, 0}, CScrollViewEx::kUpArrow},
        {{290, 14}, CScrollViewEx::kUpArrow},    {{290, 15}, CScrollViewEx::kPageUp},
        {{290, 16}, CScrollViewEx::kVThumb},     {{290, 46}, CScrollViewEx::kVThumb},
        {{290, 47}, CScrollViewEx::kPageDown},   {{290, 184}, CScrollViewEx::kPageDown},
        {{290, 185}, CScrollViewEx::kDownArrow}, {{290, 199}, CScrollViewEx::kDownArrow},
        {{284, 100}, CScrollViewEx::kPageDown},  {{283, 100}, CScrollViewEx::kNone},
        {{300, 10}, CScrollViewEx::kNone},       {{100, 100}, CScrollViewEx::kNone}};
    for (const auto& [point, part] : cases) {
        EXPECT_EQ(view.HitTestScrollBar(point.x, point.y), part) << point.x << ", " << point.y;
    }
    view.ScrollTo(0, 400);  // thumb at 16 + 400 x 139 / 800 = 85
    // The zones follow the thumb: 84, which was page-down territory while the thumb rested at 16,
    // is now page-up.
    EXPECT_EQ(view.verticalBar().thumbRect.top, 85);
    EXPECT_EQ(view.HitTestScrollBar(290, 84), CScrollViewEx::kPageUp);
    EXPECT_EQ(view.HitTestScrollBar(290, 85), CScrollViewEx::kVThumb);
}

TEST_F(ScrollViewTest, AThumbWithoutTravelMapsEveryPositionToZero) {
    open(300, 40, 280, 1000);  // travel end 40 - 16 - 20 + 1 = 5, before its start
    ASSERT_TRUE(view.verticalBar().visible);
    // The travel would be 5 - 16 = -11 pixels long, so there is no range to scale over and both
    // mappings have to answer 0.
    EXPECT_LE(view.verticalBar().thumbTravelEnd, view.verticalBar().thumbTravelStart);
    // The two mappings take their arguments in opposite order: here the axis flag comes first, in
    // `ScrollPosFromThumbPos` last. Since int and bool convert silently, swapped arguments would
    // still compile.
    EXPECT_EQ(view.ThumbPosFromScrollPos(true, 500), 0);
    EXPECT_EQ(view.ScrollPosFromThumbPos(30, true), 0);
    desktop.press(POINT{292, 5});
    desktop.moveTo(POINT{292, 300});
    desktop.release(POINT{292, 300});
    EXPECT_EQ(view.GetScrollY(), 0);
    // A hidden bar maps to 0 as well.
    EXPECT_EQ(view.ThumbPosFromScrollPos(false, 10), 0);
    EXPECT_EQ(view.ScrollPosFromThumbPos(10, false), 0);
}

// Writes width and height as two 32-bit numbers in the machine's byte order, then the pixels
// unchanged. Binary mode keeps byte values that look like line ends from being translated. The
// stream closes on return, so the data is on disk before the oracle reads it.
void writeRaw(const std::string& path, int width, int height, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    const uint32_t size[2] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ScrollViewTest, PremultiplyingScalesEveryColourByItsAlphaTruncating) {
    vl_test_process::TempDir dir;
    const int width = 16;
    const int height = 16;
    std::vector<uint8_t> bytes(width * height * 4);
    // A fixed seed gives the same pixels on every run, so a failure can be repeated. The
    // arithmetic is unsigned, where overflow wraps by definition.
    uint32_t seed = 12345;
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    // The corners: fully opaque, fully transparent, white at alpha 1 and at 254.
    const std::vector<std::vector<uint8_t>> corners = {
        {10, 200, 255, 255}, {77, 88, 99, 0}, {255, 255, 255, 1}, {255, 255, 255, 254}};
    // The corner cases replace the first four pixels of the random data. The fourth byte of each
    // is its alpha.
    for (std::size_t i = 0; i < corners.size(); ++i) {
        std::copy(corners[i].begin(), corners[i].end(), bytes.begin() + i * 4);
    }
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateBitmap(width, height, 1, 32, bytes.data()));
    // The bitmap is changed in place while `bytes` keeps the unscaled pixels, which the oracle
    // needs as its input.
    CScrollViewEx::PremultiplyBitmapAlpha(bitmap);
    std::vector<uint8_t> out(bytes.size());
    // `GetBitmapBits` returns the number of bytes copied, so this also makes sure that all 16 x 16
    // x 4 = 1024 of them came back.
    ASSERT_EQ(bitmap.GetBitmapBits(static_cast<DWORD>(out.size()), out.data()), out.size());
    writeRaw(dir.file("in.raw"), width, height, bytes);
    writeRaw(dir.file("out.raw"), width, height, out);
    EXPECT_EQ(vl_test::runOracle("scroll_bar_oracle.py premultiply " + dir.file("in.raw") + " " +
                                     dir.file("out.raw"),
                                 ""),
              "ok\n");
}

// The bar as Pillow draws it from the program's pictures: track stretched, arrows copied, the
// caps composited with their alpha.
TEST_F(ScrollViewTest, TheBarIsDrawnFromItsBitmapsAndAHeldArrowShowsPressed) {
    vl_test_process::TempDir dir;
    open(300, 200, 280, 1000);
    const std::string resources = photos_ui_test::resourceFile("");
    // Cuts the 16-pixel bar out of a snapshot and hands it to the oracle with the bar height 200,
    // the expected thumb top, the thumb length 30 and the state of both arrows. A failed save
    // leaves the lambda only, not the test.
    auto check = [&](const std::string& name, int thumbTop, const char* first, const char* second) {
        const test::Image shot = desktop.snapshot(view.m_hWnd);
        ASSERT_TRUE(photos_ui_test::crop(shot, RECT{284, 0, 300, 200}).savePng(dir.file(name)));
        EXPECT_EQ(vl_test::runOracle("scroll_bar_oracle.py vbar " + resources + " " +
                                         dir.file(name) + " 200 " + std::to_string(thumbTop) +
                                         " 30 " + first + " " + second,
                                     ""),
                  "ok\n")
            << name;
    };
    check("rest.png", 16, "normal", "normal");
    desktop.press(POINT{292, 190});
    // The press also scrolled one line, so the thumb has moved: 20 x 139 / 800 truncates to 3,
    // which puts its top at 19.
    check("pressed.png", 16 + 20 * 139 / 800, "normal", "pressed");
    desktop.release(POINT{292, 190});
}

TEST_F(ScrollViewTest, DragEdgeScrollingFollowsTheOvershootUntilStopped) {
    open(300, 200, 280, 1000);
    // The first call only arms the timer, so the position is still 0. The speed is a fifth of the
    // overshoot: 230 - 200 = 30, and 30 / 5 = 6 pixels for each 16 ms tick.
    view.StartAutoScroll(VK_DOWN, 100, 230);  // 30 below the bottom: 6 a tick
    EXPECT_TRUE(view.IsAutoScrolling());
    EXPECT_EQ(view.GetScrollY(), 0);
    desktop.advance(16ms);
    EXPECT_EQ(view.GetScrollY(), 6);
    // A call while already scrolling moves at once, without the clock: 50 / 2 = 25, and 6 + 25 =
    // 31.
    view.StartAutoScroll(VK_DOWN, 100, 250);  // moved: half the 50-pixel overshoot at once
    EXPECT_EQ(view.GetScrollY(), 31);
    view.StopAutoScroll();
    // Time for a dozen ticks, none of which may arrive after the stop.
    desktop.advance(200ms);
    EXPECT_EQ(view.GetScrollY(), 31);
    EXPECT_FALSE(view.IsAutoScrolling());
    // After a stop the next call counts as a first one again, so nothing moves until the tick. 20
    // pixels above the top give 20 / 5 = 4 a tick, and 31 - 4 = 27.
    view.StartAutoScroll(VK_UP, 100, -20);
    desktop.advance(16ms);
    EXPECT_EQ(view.GetScrollY(), 27);
    view.StopAutoScroll();
}

}  // namespace
