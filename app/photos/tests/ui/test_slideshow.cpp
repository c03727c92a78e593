// The full-screen slideshow as the user drives it: what it plays when it starts, how it waits
// for the next photo, fades its bar, steps through selections and album trees, and answers its
// buttons and keys while the views underneath stay still.
#include <gtest/gtest.h>

#include <chrono>

#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/window.h"
#include "slideshow_fixture.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_view_wnd.h"
#include "ui/panes/c_photo_edit_mode.h"
#include "ui/views/c_photos_view.h"

using namespace ui;
using namespace std::chrono_literals;
using slideshow_test::kRoot;

namespace {

// The paths are flat: ta1 lies below ta because of the parent given to placeAlbumUnder, not
// because of its text. A photo's own path comes from photoPath(album, index), and pathOf gives the
// string that shown() is compared with.
constexpr const char16_t* kA = u"/vl/3/a";
constexpr const char16_t* kB = u"/vl/3/b";
constexpr const char16_t* kTree = u"/vl/3/t";
constexpr const char16_t* kTreeA = u"/vl/3/ta";
constexpr const char16_t* kTreeA1 = u"/vl/3/ta1";
constexpr const char16_t* kTreeB = u"/vl/3/tb";
// The colour of the empty screen. A probed pixel equal to it means that neither photo, bar nor
// caption box covers that point.
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Several tests run a table of cases inside one fixture, so albums, selection, preferences and
// bitmap statuses carry over from case to case. The helpers reset what the next case depends on,
// and closeShow() belongs at the end of such a case.
class SlideshowTest : public slideshow_test::SlideshowFixture {
  protected:
    // Albums a (3 photos) and b (2 photos) under the root, a current, nothing selected. A
    // table's later cases find them placed already.
    void twoAlbums() {
        // Album a alone stands for all four placements. A test that places a by itself and then
        // calls this gets no album b.
        if (album(kA) == nullptr) {
            placeAlbumUnder(kA, u"A", kRoot, 1);
            placeAlbumUnder(kB, u"B", kRoot, 2);
            placePhotos(kA, 3);
            placePhotos(kB, 2);
        }
        // The selection decides the mode of the show. Without this, three photos left selected by
        // an earlier case would make an album tree case play the selection instead.
        albums().clearSelection();
        makeCurrent(kA);
        // No loop, three seconds. A test that wants other values must call setPreferences after
        // twoAlbums(), or they are overwritten here.
        setPreferences(false, 3);
    }
    // The photo leaves the store as the mirror hears it: its tiles go, then the object with
    // its user data.
    void removeFromStore(const std::u16string& path) {
        VlDatastoreObject* object = store().resultSet->getObject(VlPath(path));
        // A failed ASSERT leaves only this helper, not the test that called it. The object is
        // looked up before handleRemove because the pointer is still needed afterwards to clear
        // the user data.
        ASSERT_NE(object, nullptr);
        storeMirror().handleRemove(object, false);
        object->setUserData(nullptr);
        desktop.pumpUntilIdle();
    }
    // Ends the show of a table's case.
    void closeShow() {
        // The show may have ended by itself, as when the last photo is passed without loop; then
        // only the pending messages are left to handle.
        if (show() != nullptr) {
            show()->DestroyWindow();
        }
        desktop.pumpUntilIdle();
    }
    // t (1 photo) with children ta (1) and tb (1), ta with ta1 (1); t current.
    void nestedAlbums() {
        // Albums are placed in the order t, ta, tb, ta1 but play as t, ta, ta1, tb. With one photo
        // in each, every step crosses into another album, and a breadth-first walk would show tb
        // too early.
        placeAlbumUnder(kTree, u"T", kRoot, 1);
        placeAlbumUnder(kTreeA, u"TA", kTree, 1);
        placeAlbumUnder(kTreeB, u"TB", kTree, 2);
        placeAlbumUnder(kTreeA1, u"TA1", kTreeA, 1);
        for (const char16_t* a : {kTree, kTreeA, kTreeA1, kTreeB}) {
            placePhotos(a, 1);
        }
        makeCurrent(kTree);
        setPreferences(false, 3);
    }
    // b:1, a:0, b:0 selected in that order (a is current).
    void selectThree() {
        // The two calls with true keep what is already selected, so three photos remain. The order
        // differs from both the album order and the photo order within b, so playing in any sorted
        // order would be noticed.
        albums().selectPhoto(tile(1, kB), album(kB), false, false);
        albums().selectPhoto(tile(0, kA), album(kA), true, false);
        albums().selectPhoto(tile(0, kB), album(kB), true, false);
        desktop.pumpUntilIdle();
    }
    void key(UINT vk) {
        desktop.key(vk);
        desktop.pumpUntilIdle();
    }
    // The photos shown by pressing Right `count` times, the first one included.
    std::vector<std::string> playByKeys(int count) {
        // Needs a running show. The result has up to count + 1 entries; once the show closes,
        // "closed" is added once and the loop stops. Three photos without loop and count 3 give
        // three paths and "closed".
        std::vector<std::string> seen{shown()};
        for (int i = 0; i < count && show() != nullptr; ++i) {
            key(VK_RIGHT);
            seen.push_back(show() != nullptr ? shown() : "closed");
        }
        return seen;
    }
    // The rectangle's centre is used as a screen point without conversion. That works because the
    // show's window starts at 0,0.
    POINT barButton(int index) { return show()->bar().button(index).m_rect.CenterPoint(); }
    void clickBar(int index) {
        desktop.click(barButton(index));
        desktop.pumpUntilIdle();
    }
};

// ---- Starting ----------------------------------------------------------------------------------

TEST_F(SlideshowTest, NothingToPlayOpensNothing) {
    // The current album exists but holds no photo and has no album below it, so there is nothing
    // to start with.
    placeAlbumUnder(kA, u"A", kRoot, 1);
    makeCurrent(kA);
    start();
    EXPECT_EQ(show(), nullptr);
}

TEST_F(SlideshowTest, OneSelectedPhotoStartsTheTreeAtIt) {
    twoAlbums();
    // Photo 1 rather than 0, so that starting at the selection can be told from starting at the
    // album's first photo. A single selected photo still gives tree mode; selection mode takes
    // several.
    select(1, kA);
    start();
    ASSERT_NE(show(), nullptr);
    EXPECT_EQ(show()->mode(), CFullScreenWnd::kModeTree);
    EXPECT_EQ(shown(), pathOf(kA, 1));
    RECT r{};
    GetWindowRect(showHwnd(), &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 1280);
    EXPECT_EQ(r.bottom, 800);
}

TEST_F(SlideshowTest, SeveralSelectedPlayInSelectionOrderAndLeaveNothingBehind) {
    twoAlbums();
    selectThree();
    start();
    ASSERT_NE(show(), nullptr);
    EXPECT_EQ(show()->mode(), CFullScreenWnd::kModeSelection);
    // The list is copied because it must outlive the show. After Escape these pointers may only be
    // compared, not followed.
    const std::vector<CPhoto*> temporary = show()->temporaryPhotos();
    ASSERT_EQ(temporary.size(), 3u);
    for (CPhoto* photo : temporary) {
        EXPECT_TRUE(albums().isTrackedPhoto(photo));
        // Two tiles share the stored photo: the one in the user's album and the temporary one made
        // for the show.
        EXPECT_EQ(DsPhotoUserData::fromObject(*photo->getStoredPhoto())->getTileCount(), 2);
    }
    EXPECT_EQ(playByKeys(2),
              (std::vector<std::string>{pathOf(kB, 1), pathOf(kA, 0), pathOf(kB, 0)}));

    key(VK_ESCAPE);
    EXPECT_EQ(show(), nullptr);
    for (const char16_t* a : {kA, kB}) {
        // Covers photos 0 and 1 of both albums, including a:1, which was not selected. The count
        // must be back to one, and the tile that is left must be the user's own.
        for (int i = 0; i < 2; ++i) {
            const DsPhotoUserData* data =
                DsPhotoUserData::fromObject(*tile(i, a)->getStoredPhoto());
            EXPECT_EQ(data->getTileCount(), 1);
            EXPECT_EQ(data->getPhotoAt(0), tile(i, a));
        }
    }
    for (CPhoto* photo : temporary) {
        EXPECT_FALSE(albums().isTrackedPhoto(photo));  // compared by address only
    }
}

TEST_F(SlideshowTest, ASecondStartWhileOneRunsOpensNothing) {
    twoAlbums();
    start();
    CFullScreenWnd* first = show();
    ASSERT_NE(first, nullptr);
    // Counts the visible top-level popup windows. show() alone would not reveal a second window
    // opened beside the first, since it could go on returning the first.
    const auto visiblePopups = [] {
        int count = 0;
        for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w != nullptr;
             w = GetWindow(w, GW_HWNDNEXT)) {
            count += IsWindowVisible(w) && (GetWindowLong(w, GWL_STYLE) & WS_POPUP) != 0 ? 1 : 0;
        }
        return count;
    };
    const int before = visiblePopups();
    contentView().StartSlideshow();
    desktop.pumpUntilIdle();
    EXPECT_EQ(show(), first);
    EXPECT_EQ(visiblePopups(), before);
}

TEST_F(SlideshowTest, AnOpenEditSessionEndsBeforeTheShowStarts) {
    twoAlbums();
    select(0, kA);
    contentView().SetContentTab(1);
    contentView().SetRightPaneMode(CRightWnd::kPhotoEdit, false);
    desktop.pumpUntilIdle();
    auto* edit =
        dynamic_cast<CPhotoEditMode*>(contentView().rightWnd()->GetMode(CRightWnd::kPhotoEdit));
    ASSERT_NE(edit, nullptr);
    edit->BeginEdit(tile(0, kA));
    desktop.pumpUntilIdle();
    // Without a session that is really open, the checks after start() would hold from the outset
    // and prove nothing.
    ASSERT_TRUE(contentView().IsEditingPhoto());
    start();
    ASSERT_NE(show(), nullptr);
    EXPECT_FALSE(edit->IsSessionOpen());
    EXPECT_FALSE(tile(0, kA)->isEditMode());
}

TEST_F(SlideshowTest, TheShowEndsWithTheMainWindow) {
    twoAlbums();
    // A selection is used so that temporary photos exist as well when the main window goes down.
    selectThree();
    start();
    ASSERT_NE(show(), nullptr);
    // The handle is taken beforehand because the show is reached through the main window's views,
    // while IsWindow can be asked about a handle whose window is gone.
    const HWND running = showHwnd();
    frame().DestroyWindow();
    desktop.pumpUntilIdle();
    EXPECT_FALSE(IsWindow(running));
}

// ---- Timing ------------------------------------------------------------------------------------

TEST_F(SlideshowTest, AdvancesAfterTheDelayOnlyOnceTheNextPhotoIsReady) {
    struct Case {
        int32_t nextStatus;
        bool advancesAtDelay;
    };
    // Only kBitmapNothingYet holds the show back. When nothing is queued for the photo there is
    // nothing to wait for, so the show moves on just as it does for a served bitmap.
    for (const Case c : {Case{kBitmapServed, true}, Case{kBitmapNothingQueued, true},
                         Case{kBitmapNothingYet, false}}) {
        SCOPED_TRACE("next photo's status " + std::to_string(c.nextStatus));
        twoAlbums();
        setPreferences(false, 3);
        // Photo 1 follows photo 0, where the show starts. The status is set before the start so
        // that the show cannot see an older one.
        VlBitmapCache::setStatusForTesting(VlPath(photoPath(kA, 1)), c.nextStatus);
        start();
        ASSERT_NE(show(), nullptr);
        // 2999 ms and then 1 ms bracket the three-second delay exactly: no change just before it,
        // and a change at 3000 ms if the next photo is ready.
        desktop.advance(2999ms);
        EXPECT_EQ(shown(), pathOf(kA, 0));
        desktop.advance(1ms);
        EXPECT_EQ(shown(), c.advancesAtDelay ? pathOf(kA, 1) : pathOf(kA, 0));
        if (!c.advancesAtDelay) {
            // Eight seconds in all have now passed, well over two delays, and the show still waits
            // instead of giving up on the photo.
            desktop.advance(5000ms);
            EXPECT_EQ(shown(), pathOf(kA, 0));
            // The bitmap arrives: the views are asked to repaint, which repaints the show.
            VlBitmapCache::setStatusForTesting(VlPath(photoPath(kA, 1)), kBitmapServed);
            contentView().InvalidatePhotoViews();
            // The clock is not advanced here. The delay has already run out, so the repaint alone
            // is enough to move on.
            desktop.pumpUntilIdle();
            EXPECT_EQ(shown(), pathOf(kA, 1));
        }
        key(VK_ESCAPE);
        // The status is set through a static function and is not tied to this show, so it is put
        // back for whatever runs next.
        VlBitmapCache::setStatusForTesting(VlPath(photoPath(kA, 1)), kBitmapServed);
        closeShow();
    }
}

TEST_F(SlideshowTest, BarAndPointerFadeAfterThreeIdleSecondsAndComeBackOnARealMove) {
    twoAlbums();
    // A delay of 60 seconds keeps the photo from changing during the few seconds that this test
    // covers.
    setPreferences(false, 60);
    start();
    ASSERT_NE(show(), nullptr);
    const CRect bar = show()->bar().rect();
    // With the bar at 426,752 this is 626,772. The photo ends at y 720, so the pixel is black once
    // the bar has faded.
    const POINT inside{bar.left + 200, bar.top + 20};
    desktop.moveTo(POINT{600, 300});
    desktop.pumpUntilIdle();
    desktop.advance(2900ms);
    EXPECT_EQ(show()->barAlpha(), CSlideshowBar::kShownAlpha);
    EXPECT_NE(desktop.backend().cursor(), nullptr);
    desktop.advance(100ms);  // three seconds without a move: the fade starts, the pointer goes
    EXPECT_EQ(desktop.backend().cursor(), nullptr);
    // The fade takes 22 ticks of 16 ms, 352 ms in all: after 21 ticks (336 ms) something of the
    // bar is left, and the next tick brings it to 0.
    desktop.advance(21 * 16ms);
    EXPECT_GT(show()->barAlpha(), 0);
    desktop.advance(16ms);
    EXPECT_EQ(show()->barAlpha(), 0);
    EXPECT_EQ(desktop.snapshotScreen().pixel(inside.x, inside.y), kBlack);

    desktop.moveTo(POINT{604, 304});  // jitter
    desktop.pumpUntilIdle();
    EXPECT_EQ(show()->barAlpha(), 0);
    EXPECT_EQ(desktop.backend().cursor(), nullptr);
    // The distance counts from where the pointer rested, 600,300: 4 pixels each way are ignored, 6
    // are a real move. Measured from the jitter point this step would be only 2 and 4 pixels, no
    // more than what was ignored.
    desktop.moveTo(POINT{606, 300});
    desktop.pumpUntilIdle();
    EXPECT_EQ(show()->barAlpha(), CSlideshowBar::kShownAlpha);
    EXPECT_NE(desktop.backend().cursor(), nullptr);
    EXPECT_NE(desktop.snapshotScreen().pixel(inside.x, inside.y), kBlack);
}

// ---- Navigation --------------------------------------------------------------------------------

TEST_F(SlideshowTest, TreeModeGoesDepthFirstAndEndsBackAtTheStartAlbum) {
    nestedAlbums();
    start();
    ASSERT_NE(show(), nullptr);
    // Four presses give five entries: four photos, and the press that leaves tb finds no further
    // album below t and closes the show.
    EXPECT_EQ(playByKeys(4),
              (std::vector<std::string>{pathOf(kTree, 0), pathOf(kTreeA, 0), pathOf(kTreeA1, 0),
                                        pathOf(kTreeB, 0), "closed"}));
    EXPECT_EQ(contentView().slideshowWnd(), nullptr);
}

TEST_F(SlideshowTest, LoopingGoesOnWhereTheShowWouldEnd) {
    for (const bool selection : {true, false}) {
        SCOPED_TRACE(selection ? "selected photos" : "album tree");
        for (const bool loop : {false, true}) {
            SCOPED_TRACE(loop ? "loop" : "no loop");
            twoAlbums();
            // Has to follow twoAlbums(), which turns looping off.
            setPreferences(loop, 3);
            if (selection) {
                selectThree();
            }
            start();
            ASSERT_NE(show(), nullptr);
            std::vector<std::string> expected;
            if (selection) {
                expected = {pathOf(kB, 1), pathOf(kA, 0), pathOf(kB, 0),
                            loop ? pathOf(kB, 1) : "closed"};
            } else {
                // Album a is the root of the show; b is its sibling, not below it.
                expected = {pathOf(kA, 0), pathOf(kA, 1), pathOf(kA, 2),
                            loop ? pathOf(kA, 0) : "closed"};
            }
            // Both variants have three photos, so the third press is the one that crosses the end:
            // it closes the show, or returns to the first photo with loop.
            EXPECT_EQ(playByKeys(3), expected);
            closeShow();
        }
    }
}

TEST_F(SlideshowTest, LeftOnTheFirstPhotoWithoutLoopStays) {
    for (const bool selection : {true, false}) {
        SCOPED_TRACE(selection ? "selected photos" : "album tree");
        twoAlbums();
        if (selection) {
            selectThree();
        }
        start();
        ASSERT_NE(show(), nullptr);
        const std::string first = shown();
        key(VK_LEFT);
        EXPECT_EQ(shown(), first);
        key(VK_RIGHT);
        key(VK_LEFT);
        EXPECT_EQ(shown(), first);
        closeShow();
    }
}

TEST_F(SlideshowTest, LeftThroughTheSelectionWrapsWithLoopAndPassesOverRemovedPhotos) {
    twoAlbums();
    setPreferences(true, 3);
    selectThree();
    start();
    ASSERT_NE(show(), nullptr);
    ASSERT_EQ(shown(), pathOf(kB, 1));
    key(VK_LEFT);
    EXPECT_EQ(shown(), pathOf(kB, 0));
    // The order is b:1, a:0, b:0 and the show stands on b:0. With a:0 gone, the next Left must
    // pass over the middle place and land on b:1.
    removeFromStore(photoPath(kA, 0));
    ASSERT_NE(show(), nullptr);
    key(VK_LEFT);
    EXPECT_EQ(shown(), pathOf(kB, 1));
}

TEST_F(SlideshowTest, APhotoRemovedFromTheStoreGivesWayToTheNextAndTheLastEndsTheShow) {
    for (const bool selection : {true, false}) {
        SCOPED_TRACE(selection ? "selected photos" : "album tree");
        // The two passes use different albums because each pass removes its album's photos from
        // the store.
        const char16_t* path = selection ? kA : kB;
        placeAlbumUnder(path, u"X", kRoot, 1);
        placePhotos(path, 2);
        makeCurrent(path);
        // Looping is on, so the end of the list cannot be what closes the show; it must notice
        // that no photo is left.
        setPreferences(true, 3);
        if (selection) {
            albums().selectPhoto(tile(0, path), album(path), false, false);
            albums().selectPhoto(tile(1, path), album(path), true, false);
        }
        start();
        ASSERT_NE(show(), nullptr);
        removeFromStore(photoPath(path, 0));
        // The show finds out about a removed photo when it paints. That is why it is still open
        // right after the last removal below and closes only after the repaint.
        show()->Invalidate();
        desktop.pumpUntilIdle();
        EXPECT_EQ(shown(), pathOf(path, 1));
        removeFromStore(photoPath(path, 1));
        ASSERT_NE(show(), nullptr);
        show()->Invalidate();
        desktop.pumpUntilIdle();
        EXPECT_EQ(show(), nullptr);
    }
}

TEST_F(SlideshowTest, RotateRightTurnsThePhotoInTheUsersAlbum) {
    twoAlbums();
    start();
    ASSERT_NE(show(), nullptr);
    EXPECT_TRUE(show()->bar().IsEnabled(CSlideshowBar::kRotateRight));
    EXPECT_TRUE(show()->bar().IsEnabled(CSlideshowBar::kRotateLeft));
    // The rotation is read from the stored photo behind the user's tile, so the test sees the
    // lasting change and not just what the show draws. One turn to the right adds one.
    VlPhoto* stored = tile(0, kA)->getStoredPhoto();
    const int32_t before = stored->getRotation();
    desktop.moveTo(barButton(CSlideshowBar::kRotateRight));
    clickBar(CSlideshowBar::kRotateRight);
    EXPECT_EQ(stored->getRotation(), before + 1);
    EXPECT_EQ(shown(), pathOf(kA, 0));
}

// ---- Controls and keys -------------------------------------------------------------------------

TEST_F(SlideshowTest, DelayButtonsStopAtOneAndSixtyWithoutStoringTheDelay) {
    struct Case {
        int delay;
        int click;  // -1: none
        int delayAfter;
        bool fasterEnabled;
        bool slowerEnabled;
    };
    // The delay stays within 1 to 60 and a click changes it by one second. The button that would
    // leave the range is disabled, both when the show starts at a limit (1 or 60) and when a click
    // reaches it (2 to 1, 59 to 60).
    for (const Case c : {Case{1, -1, 1, false, true}, Case{60, -1, 60, true, false},
                         Case{59, CSlideshowBar::kSlower, 60, true, false},
                         Case{2, CSlideshowBar::kFaster, 1, false, true},
                         Case{3, CSlideshowBar::kSlower, 4, true, true}}) {
        SCOPED_TRACE("delay " + std::to_string(c.delay) + " click " + std::to_string(c.click));
        twoAlbums();
        setPreferences(false, c.delay);
        start();
        ASSERT_NE(show(), nullptr);
        if (c.click >= 0) {
            clickBar(c.click);
        }
        EXPECT_EQ(show()->delay(), c.delayAfter);
        EXPECT_EQ(show()->bar().IsEnabled(CSlideshowBar::kFaster), c.fasterEnabled);
        EXPECT_EQ(show()->bar().IsEnabled(CSlideshowBar::kSlower), c.slowerEnabled);
        // The preferences keep the delay the show started with.
        EXPECT_EQ(storeMirror().globalPreferences()->getDelayInSlideshow(), c.delay);
        closeShow();
    }
}

TEST_F(SlideshowTest, SpacePausesAndPlays) {
    twoAlbums();
    setPreferences(false, 3);
    start();
    ASSERT_NE(show(), nullptr);
    key(VK_SPACE);
    EXPECT_TRUE(show()->isPaused());
    EXPECT_FALSE(show()->bar().button(CSlideshowBar::kPlay).m_hidden);
    // Ten seconds would be enough for three changes at this delay, so staying on photo 0 shows
    // that the pause holds.
    desktop.advance(10'000ms);
    EXPECT_EQ(shown(), pathOf(kA, 0));
    key(VK_SPACE);
    EXPECT_FALSE(show()->isPaused());
    // The play button is seen only while paused.
    EXPECT_TRUE(show()->bar().button(CSlideshowBar::kPlay).m_hidden);
    desktop.advance(3000ms);
    EXPECT_EQ(shown(), pathOf(kA, 1));
}

TEST_F(SlideshowTest, CaptionsButtonHidesTheCaption) {
    placeAlbumUnder(kA, u"A", kRoot, 1);
    placePhotos(kA, 2, u"Lake at dawn");
    makeCurrent(kA);
    start();
    ASSERT_NE(show(), nullptr);
    const CRect bar = show()->bar().rect();
    // Just above the bar, in the caption box's lower padding (the photo ends at y 720).
    const POINT probe{640, bar.top - 12};
    EXPECT_NE(desktop.snapshotScreen().pixel(probe.x, probe.y), kBlack);
    clickBar(CSlideshowBar::kCaptions);
    EXPECT_FALSE(show()->showCaptions());
    EXPECT_EQ(desktop.snapshotScreen().pixel(probe.x, probe.y), kBlack);
    clickBar(CSlideshowBar::kCaptions);
    EXPECT_NE(desktop.snapshotScreen().pixel(probe.x, probe.y), kBlack);
}

TEST_F(SlideshowTest, HoldingAnArrowHoldsTheLoaderUntilTheKeyGoesUp) {
    twoAlbums();
    start();
    ASSERT_NE(show(), nullptr);
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    // Sent directly so that a second key-down can come before the key-up. Bit 30 of lParam says
    // the key was already down, which marks a repeat; a first press must leave the loader running.
    SendMessage(showHwnd(), WM_KEYDOWN, VK_RIGHT, 1);
    EXPECT_FALSE(loader.isHeld());
    SendMessage(showHwnd(), WM_KEYDOWN, VK_RIGHT, 1 | (1u << 30));
    EXPECT_TRUE(loader.isHeld());
    // The repeat still navigates: the first press went from photo 0 to 1, the repeat to 2.
    EXPECT_EQ(shown(), pathOf(kA, 2));
    SendMessage(showHwnd(), WM_KEYUP, VK_RIGHT, 1);
    EXPECT_FALSE(loader.isHeld());
}

TEST_F(SlideshowTest, EscapeClosesAndItsKeyUpReachesNothingElse) {
    twoAlbums();
    start();
    ASSERT_NE(show(), nullptr);
    // The key-down closes the show, so the key-up comes when its window is gone and could land in
    // the main window or the content view. The spies are set before the key to catch that.
    auto frameSpy = desktop.spy(frameHwnd(), {WM_KEYDOWN, WM_KEYUP});
    auto viewSpy = desktop.spy(contentView().m_hWnd, {WM_KEYDOWN, WM_KEYUP});
    key(VK_ESCAPE);
    EXPECT_EQ(show(), nullptr);
    EXPECT_EQ(frameSpy->count(WM_KEYUP) + viewSpy->count(WM_KEYUP), 0);
}

TEST_F(SlideshowTest, ViewsUnderneathStayStillAndHidingToTheTrayCloses) {
    twoAlbums();
    select(0, kA);
    start();
    ASSERT_NE(show(), nullptr);
    CPhotosView* grid = CViewWnd::currentView();
    ASSERT_NE(grid, nullptr);
    auto gridSpy = desktop.spy(grid->m_hWnd, {WM_PAINT});
    auto showSpy = desktop.spy(showHwnd(), {WM_PAINT});
    contentView().InvalidatePhotoViews();
    desktop.pumpUntilIdle();
    EXPECT_EQ(gridSpy->count(WM_PAINT), 0);
    EXPECT_GE(showSpy->count(WM_PAINT), 1);

    // Asked to paint anyway, the grid draws nothing: its picture stays as it was.
    const auto before = desktop.snapshot(grid->m_hWnd);
    // Album b's header would take the current album's colours.
    albums().setCurrentAlbum(album(kB), false);
    grid->Invalidate(TRUE);
    desktop.pumpUntilIdle();
    EXPECT_EQ(desktop.snapshot(grid->m_hWnd).pixels(), before.pixels());
    // Once the show ends the grid catches up.
    key(VK_ESCAPE);
    EXPECT_NE(desktop.snapshot(grid->m_hWnd).pixels(), before.pixels());

    // Escape ended the first show, so a second one is needed to see that hiding the main window
    // closes it too.
    start();
    ASSERT_NE(show(), nullptr);
    frame().HideToTray(true);
    desktop.pumpUntilIdle();
    EXPECT_EQ(show(), nullptr);
}

}  // namespace
