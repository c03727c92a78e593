// The bitmap slider: positions and their points (also for an empty range and a thumb without
// travel), the mouse and keys with the messages posted to the parent, focus moving on with Tab,
// and the disabled state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bars_test_support.h"
#include "framework/tests/test_process_util.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/res/resource_module.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "ui/controls/c_bitmap_slider.h"

using namespace ui;

namespace {

// The slider passes this id as the wParam of its messages; posted() checks it on each record.
constexpr int kSliderId = 1021;
constexpr int kEditId = 1022;
// Bitmap ids of the test resources and their colours: channel normal, active, disabled; thumb
// normal, active, disabled; a thumb as wide as the channel.
constexpr UINT kChannel = 901;
// A slider part takes three consecutive ids, so open() derives the active and disabled images as
// base + 1 and base + 2.
constexpr UINT kThumb = 904;
constexpr UINT kWideThumb = 907;
constexpr UINT kHalfThumb = 910;  // the thumb's colour on the left, black on the right
// Entry i is the colour of bitmap 901 + i: entry 3 belongs to 904, the normal thumb, and entry 6
// to 907, the wide one. Each image is one solid colour, so a single pixel tells which image was
// drawn.
constexpr COLORREF kColours[7] = {RGB(200, 200, 200), RGB(180, 210, 240), RGB(120, 120, 120),
                                  RGB(20, 60, 160),   RGB(230, 90, 30),   RGB(70, 70, 70),
                                  RGB(10, 150, 10)};
constexpr COLORREF kActiveChannel = kColours[1];
constexpr COLORREF kDisabledChannel = kColours[2];
constexpr COLORREF kThumbColour = kColours[3];
constexpr COLORREF kDisabledThumb = kColours[5];

class SliderTest : public photos_ui_test::UiFixture {
  protected:
    // The images are written before the test resources are opened over their directory, each under
    // its resource id as file name.
    SliderTest() {
        const int widths[7] = {210, 210, 210, 10, 10, 10, 210};
        for (int i = 0; i < 7; ++i) {
            EXPECT_TRUE(photos_ui_test::makeTiles(dir.file(std::to_string(901 + i) + ".png"),
                                                  widths[i], 12, {kColours[i]}));
        }
        // Two tiles of 5 pixels make a thumb 10 wide, like the ordinary one.
        EXPECT_TRUE(photos_ui_test::makeTiles(dir.file(std::to_string(kHalfThumb) + ".png"), 5, 12,
                                              {kThumbColour, RGB(0, 0, 0)}));
        resources = std::make_unique<res::ScopedTestResources>(dir.path());
    }
    // A 210 × 12 slider at (10, 10) of a pop-up, range 0 to 40: 5 pixels a step.
    void open(CWnd* parent = nullptr, UINT thumb = kThumb) {
        if (parent == nullptr) {
            ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{0, 0, 300, 60}));
            parent = &owner;
        }
        // For a static control, SS_NOTIFY is what lets it receive the mouse; without it, clicks
        // would pass to the window behind.
        ASSERT_TRUE(slider.Create(u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, RECT{10, 10, 220, 22},
                                  parent, kSliderId));
        ASSERT_TRUE(slider.SetChannelBitmaps(kChannel, kChannel + 1, kChannel + 2));
        // No images 908 and 909 are made for the wide thumb, so a step of 0 passes 907 three
        // times.
        const UINT step = thumb == kWideThumb ? 0 : 1;  // the wide thumb has one form
        ASSERT_TRUE(slider.SetThumbBitmaps(thumb, thumb + step, thumb + 2 * step));
        // The thumb's travel is the channel less the thumb, 210 − 10 = 200 pixels, or 5 for each
        // of 40 steps. At position p it covers pixels 5p to 5p + 9.
        slider.m_nMax = 40;
        // The spy exists only from here on, so posted() must not be called before open().
        spy = desktop.spy(parent->m_hWnd,
                          {CBitmapSlider::kMovingMessage, CBitmapSlider::kReleasedMessage});
        desktop.pumpUntilIdle();
    }
    // Row 6 is the middle of the slider's 12 rows.
    POINT at(int x) { return mfc_test::ScreenPoint(slider, POINT{x, 6}); }
    // The colour of slider pixel (x, y) on the screen.
    COLORREF shown(int x, int y = 6) {
        // Pending paints have to land before the screen is read, or the previous picture would be
        // compared.
        desktop.pumpUntilIdle();
        const POINT p = at(x);
        // The point p lies on row 6, so p.y − 6 is the slider's top edge and adding y gives the
        // wanted row.
        return desktop.snapshotScreen().pixel(p.x, y + p.y - 6);
    }
    // Pairs of message and position, in the order posted since open() or the last spy->clear().
    std::vector<std::pair<UINT, LPARAM>> posted() const {
        std::vector<std::pair<UINT, LPARAM>> out;
        for (const test::Spy::Record& r : spy->records()) {
            EXPECT_EQ(r.wParam, static_cast<WPARAM>(kSliderId));
            out.emplace_back(r.message, r.lParam);
        }
        return out;
    }
    // Waits out the double-click time, so that the next press starts a new click rather than
    // completing a double click.
    void pause() { desktop.advance(std::chrono::milliseconds(GetDoubleClickTime() + 1)); }

    // Declared before the resources that read from it, so the directory is destroyed after them.
    vl_test_process::TempDir dir;
    std::unique_ptr<res::ScopedTestResources> resources;
    CWnd owner;
    CBitmapSlider slider;
    std::shared_ptr<test::Spy> spy;
};

using Posts = std::vector<std::pair<UINT, LPARAM>>;
constexpr UINT kMoving = CBitmapSlider::kMovingMessage;
constexpr UINT kReleased = CBitmapSlider::kReleasedMessage;

TEST_F(SliderTest, SetPosClampsToTheRangeTheMinimumWinningAndPostsNothing) {
    open();
    EXPECT_EQ(slider.SetPos(50), 40);
    EXPECT_EQ(slider.SetPos(-3), 0);
    EXPECT_EQ(slider.SetPos(17), 17);
    // In this reversed range 7 is first cut to the maximum 5, then raised to the minimum 10. The
    // other order would give 5.
    slider.m_nMin = 10;
    slider.m_nMax = 5;
    EXPECT_EQ(slider.SetPos(7), 10);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(posted().empty());
    // No image 999 exists, so the setter has to report failure although the other two ids are
    // good.
    EXPECT_FALSE(slider.SetChannelBitmaps(kChannel, 999, kChannel + 2));
}

TEST_F(SliderTest, EveryPositionDrawsTheThumbAtItsStepAndAPressOnItKeepsIt) {
    open();
    for (int p = 0; p <= 40; ++p) {
        slider.SetPos(p);
        EXPECT_EQ(shown(5 * p), kThumbColour) << p;
        EXPECT_EQ(shown(5 * p + 9), kThumbColour) << p;
        // At position 0 the thumb begins at pixel 0 and no channel shows to its left; at 40 it
        // ends at 209, the last column.
        if (p > 0) {
            EXPECT_EQ(shown(5 * p - 1), kActiveChannel) << p;
        }
        if (p < 40) {
            EXPECT_EQ(shown(5 * p + 10), kActiveChannel) << p;
        }
        spy->clear();
        // The press hits the thumb's centre, 5p + 5, which already stands for position p. Nothing
        // moves, so only the release is posted.
        desktop.click(at(5 * p + 5));
        pause();
        EXPECT_EQ(slider.GetPos(), p);
        EXPECT_EQ(posted(), (Posts{{kReleased, p}}));
    }
}

TEST_F(SliderTest, DraggingPastTheEndsStopsTheThumbAtTheEndsOfItsTravel) {
    open();
    slider.SetPos(20);
    // At position 20 the thumb covers 100 to 109, so the drag grips its centre and ends far beyond
    // the channel's 210 pixels.
    desktop.drag(at(105), at(400));
    EXPECT_EQ(slider.GetPos(), 40);
    EXPECT_EQ(shown(200), kThumbColour);
    EXPECT_EQ(shown(209), kThumbColour);
    EXPECT_EQ(shown(199), kActiveChannel);
    pause();
    spy->clear();
    desktop.drag(at(205), at(-200));
    EXPECT_EQ(slider.GetPos(), 0);
    EXPECT_EQ(shown(0), kThumbColour);
    EXPECT_EQ(shown(10), kActiveChannel);
    // Rising or falling, every change was posted while dragging, then the release.
    const Posts p = posted();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.back(), (std::pair<UINT, LPARAM>{kReleased, 0}));
    // The last post is the release, so the loop stops before it. Leftward, each posted position
    // must be lower than the one before, which also rules out repeats.
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        EXPECT_EQ(p[i].first, kMoving);
        EXPECT_TRUE(i == 0 || p[i].second < p[i - 1].second);
    }
}

TEST_F(SliderTest, AnEmptyRangeOrAThumbWithoutTravelGivesTheMinimum) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "thumb as wide as the channel" : "range 75 to 75");
        open(nullptr, wide ? kWideThumb : kThumb);
        // Both cases would put a zero into the conversion between pixels and positions: the range
        // 75 to 75 has no steps, and the wide thumb has 210 − 210 = 0 pixels of travel.
        slider.m_nMin = 75;
        slider.m_nMax = wide ? 400 : 75;
        slider.SetPos(wide ? 158 : 100);
        EXPECT_EQ(shown(0), wide ? kColours[6] : kThumbColour);
        desktop.drag(at(5), at(150));
        EXPECT_EQ(slider.GetPos(), 75);
        EXPECT_EQ(shown(0), wide ? kColours[6] : kThumbColour);
        // The second round creates both windows anew through the same members, so they have to be
        // destroyed first.
        slider.DestroyWindow();
        owner.DestroyWindow();
        pause();
    }
}

TEST_F(SliderTest, AThumbWithAMaskShowsTheChannelWhereTheMaskIsWhite) {
    // Left half: the thumb's colour over a black mask; right half: black over a white one.
    ASSERT_TRUE(
        photos_ui_test::makeTiles(dir.file("mask.png"), 5, 12, {RGB(0, 0, 0), RGB(255, 255, 255)}));
    open();
    // Position 10 puts the thumb at pixels 50 to 59: 52 lies in its left half and 57 in its right
    // half.
    slider.SetPos(10);
    // The unmasked round comes first because the mask and the flag stay set once the other round
    // has run.
    for (const bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "copied");
        ASSERT_TRUE(slider.SetThumbBitmaps(kHalfThumb, kHalfThumb, kHalfThumb));
        if (masked) {
            ASSERT_TRUE(slider.m_bmThumbMask.Attach(gdi::LoadPngBitmapFile(dir.file("mask.png"))));
            slider.m_bTransparentThumb = true;
        }
        // The mask and the flag are set directly on the slider, so a repaint is requested here.
        slider.Invalidate();
        EXPECT_EQ(shown(52), kThumbColour);
        EXPECT_EQ(shown(57), masked ? kActiveChannel : RGB(0, 0, 0));
    }
}

TEST_F(SliderTest, APressAwayFromTheThumbBringsItsCentreAndTheReleaseIsPosted) {
    open();
    // The press at 105 centres the 10-pixel thumb there: its left edge goes to 100, which is
    // position 100 / 5 = 20.
    desktop.press(at(105));
    EXPECT_EQ(slider.GetPos(), 20);
    EXPECT_EQ(GetCapture(), slider.m_hWnd);
    EXPECT_EQ(GetFocus(), slider.m_hWnd);
    EXPECT_EQ(shown(100), kColours[4]);  // the active thumb while dragging
    desktop.release(at(105));
    EXPECT_EQ(posted(), (Posts{{kMoving, 20}, {kReleased, 20}}));
    EXPECT_EQ(shown(100), kThumbColour);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(SliderTest, KeysMoveByPageEndAndStepAndPostOnlyTheRelease) {
    open();
    slider.SetPos(20);
    slider.SetFocus();
    // A page is 20 positions here, half the range: 20 to 40 and back. End and Home go to 40 and 0;
    // Right and Down add one, Left and Up take one off.
    for (const UINT key : {VK_NEXT, VK_PRIOR, VK_END, VK_HOME, VK_RIGHT, VK_LEFT, VK_DOWN, VK_UP}) {
        desktop.key(key);
    }
    EXPECT_EQ(posted(), (Posts{{kReleased, 40},
                               {kReleased, 20},
                               {kReleased, 40},
                               {kReleased, 0},
                               {kReleased, 1},
                               {kReleased, 0},
                               {kReleased, 1},
                               {kReleased, 0}}));
}

TEST_F(SliderTest, InADialogTabMovesTheFocusOnAndArrowsStayWithTheSlider) {
    res::DialogTemplate t = photos_ui_test::dialogTemplate({photos_ui_test::item(
        u"Edit", kEditId, u"", 10, 40, 100, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER)});
    CDialog dialog;
    ASSERT_TRUE(dialog.CreateIndirect(&t));
    dialog.ShowWindow(SW_SHOW);
    open(&dialog);
    slider.SetFocus();
    desktop.key(VK_RIGHT);
    EXPECT_EQ(GetFocus(), slider.m_hWnd);
    EXPECT_EQ(slider.GetPos(), 1);
    // The edit is the dialog's tab stop. Tab must leave the slider without a post, so the Right
    // key's release remains the only record.
    desktop.key(VK_TAB);
    EXPECT_EQ(GetFocus(), dialog.GetDlgItem(kEditId)->m_hWnd);
    EXPECT_EQ(posted(), (Posts{{kReleased, 1}}));
}

TEST_F(SliderTest, ADisabledSliderIgnoresMouseAndKeysAndShowsItsDisabledImages) {
    open();
    slider.SetPos(20);
    slider.SetEnabled(false);
    // Enabled, each of these inputs would leave 20: the click at 30 would give (30 − 5) / 5 = 5,
    // the drag 29 and End 40.
    desktop.click(at(30));
    desktop.drag(at(105), at(150));
    slider.SetFocus();
    desktop.key(VK_END);
    EXPECT_EQ(slider.GetPos(), 20);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(shown(100), kDisabledThumb);
    EXPECT_EQ(shown(50), kDisabledChannel);
}

TEST_F(SliderTest, DisablingDuringADragEndsItAndReleasesTheMouse) {
    open();
    // Pixel 5 is the thumb's centre at position 0, so the press captures the mouse without posting
    // a move.
    desktop.press(at(5));
    ASSERT_EQ(GetCapture(), slider.m_hWnd);
    slider.SetEnabled(false);
    EXPECT_EQ(GetCapture(), nullptr);
    desktop.moveTo(at(150));
    desktop.release(at(150));
    EXPECT_EQ(slider.GetPos(), 0);
    // The drag is dropped silently: not even the release message reaches the parent.
    EXPECT_TRUE(posted().empty());
    // Enabled again, the pointer's moves no longer drag.
    slider.SetEnabled(true);
    desktop.moveTo(at(100));
    EXPECT_EQ(slider.GetPos(), 0);
}

}  // namespace
