// The main frame never closes from its caption, Alt+F4 or WM_CLOSE: it hides to the
// notification area (the balloon the first time, stored as shown), empties the bitmap caches and
// shrinks their budget; without a notification area (or once its host has gone) it only
// minimises.
#include <gtest/gtest.h>

#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/tests/bitmap_cache_test_support.h"
#include "main_frame_test_support.h"
#include "main_window_fixture.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/window.h"
#include "platform/ui/shell/notify_icon.h"
#include "platform/ui/shell/shell_api.h"
#include "ui/frame/c_photos_doc.h"
#include "ui/tray/c_system_tray.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

// The ull suffix keeps the product in 64 bits: 4 GiB is 4,294,967,296, one more than a uint32_t
// can hold. The size is large enough for 75 per cent of it to pass the 100 MiB cap tested below.
constexpr uint64_t kPhysical = 4ull * 1024 * 1024 * 1024;

// Each test starts from a frame that is shown and active over a ready store, with the caches told
// that the machine has kPhysical bytes. The budgets expected below are computed from that number,
// not from the real machine.
class MainFrameTrayTest : public photos_ui_test::MainWindowFixture {
  protected:
    MainFrameTrayTest() {
        VlBitmapCache::setPhysicalMemoryForTesting(kPhysical);
        finishStartup();
        becomeReady();
        frame().SetActiveWindow();
        desktop.pumpUntilIdle();
    }
    // The memory size and the caches are reached through static functions and so outlive the
    // fixture. Without this the next test in the process would start with this one's budget and
    // entries.
    ~MainFrameTrayTest() override {
        VlBitmapCache::setPhysicalMemoryForTesting(std::nullopt);
        VlBitmapCache::resetAllForTesting();
    }

    // A minimised window still counts as visible, so both conditions are needed to tell a restored
    // frame from an iconic one.
    bool shown() { return frame().IsWindowVisible() && !frame().IsIconic(); }
    // Null while the frame's icon has no balloon up, which the tests use to check that none was
    // shown.
    HWND balloon() { return NotifyIconBalloon(frameHwnd(), CSystemTray::kIconId); }
    // The ASSERT leaves only this helper. The calling test is marked as failed but carries on with
    // its next line.
    void restore() {
        frame().RestoreFromTray();
        desktop.pumpUntilIdle();
        ASSERT_TRUE(shown());
    }
    // Reads the flag from the stored record, not from the preferences object in memory, so a
    // change that was never saved shows up. The result is empty when the record has no such field.
    std::string storedBalloonFlag() {
        return main_frame_test::payloadOf(
            main_frame_test::storedFields(store().session, desktopPreferences().getPath()),
            "PREF_SHOWED_BALLOON_TIP");
    }
};

// All three ways must end alike: the frame object lives on, hidden and in the tray, with no quit
// begun and no quit code posted.
TEST_F(MainFrameTrayTest, CloseAltF4AndTheCloseButtonHideToTheTray) {
    const std::function<void()> ways[] = {
        [&] { frame().SendMessage(WM_CLOSE); },
        [&] { desktop.key(VK_F4, test::Mods{test::Mod::Alt}); },
        [&] { desktop.click(frame().button(CMainFrame::kClose).m_rect.CenterPoint()); },
    };
    int way = 0;
    for (const auto& close : ways) {
        // Alt+F4 goes to the active window, so the frame is activated again before each way is
        // tried.
        frame().SetActiveWindow();
        desktop.pumpUntilIdle();
        close();
        desktop.pumpUntilIdle();
        // Fatal, because the checks after it go through frame() and would have no window to ask.
        ASSERT_NE(CMainFrame::instance(), nullptr) << "way " << way;
        EXPECT_FALSE(frame().IsWindowVisible()) << "way " << way;
        EXPECT_TRUE(frame().isInTray()) << "way " << way;
        EXPECT_FALSE(frame().isQuitting());
        EXPECT_FALSE(desktop.quitCode().has_value());
        // The next way has to start from a shown window, or its checks would pass on the state
        // this one left.
        restore();
        ++way;
    }
}

TEST_F(MainFrameTrayTest, TheFirstHideShowsTheBalloonOnceAndStoresThatItDid) {
    EXPECT_EQ(storedBalloonFlag(), "");  // the default (false) is not written
    // With false the hide may show the balloon; with true, as in the cache test, it stays silent.
    frame().HideToTray(false);
    desktop.pumpUntilIdle();
    const HWND shownBalloon = balloon();
    ASSERT_NE(shownBalloon, nullptr);
    EXPECT_EQ(WindowText(shownBalloon), loadResString(808));
    // Drawn with the title 237, as the shell draws that balloon.
    const test::Image ours = desktop.snapshot(shownBalloon);
    // The window text covers only the message, so a second balloon is built from both strings and
    // compared pixel by pixel, which covers the title as well. It is destroyed by hand afterwards
    // because the frame's icon knows nothing of it.
    const HWND expected =
        shell::ShowBalloon(loadResString(237), loadResString(808), nullptr, 10'000);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(ours.pixels() == desktop.snapshot(expected).pixels());
    DestroyWindow(expected);
    EXPECT_TRUE(desktopPreferences().showedBalloonTip);
    EXPECT_EQ(storedBalloonFlag(), "1");

    // Moves the desktop's time past the balloon's life. It has to be gone before the second hide,
    // or the last check could not tell an old balloon from a new one.
    desktop.advance(10'000ms);
    ASSERT_EQ(balloon(), nullptr);
    restore();
    // The argument is the same as for the first hide, so only the flag set by that hide can hold
    // the balloon back.
    frame().HideToTray(false);
    desktop.pumpUntilIdle();
    EXPECT_EQ(balloon(), nullptr) << "only the first hide shows it";
}

TEST_F(MainFrameTrayTest, HiddenTheCachesAreEmptyAndSmall) {
    // One entry goes into each of the kinds 0 to 4, under the paths /vl/3/p0 to /vl/3/p4. The
    // single added character works only while the kind is below 10, and the checking loop further
    // down must run over the same range.
    for (int kind = 0; kind < 5; ++kind) {
        VlBitmapCache::instance(static_cast<VlBitmapCacheKind>(kind))
            .insert(VlPath(u"/vl/3/p" + std::u16string(1, u'0' + kind)),
                    vl_cache_test::entryOf(vl_cache_test::solidBitmap(8, 8), 1));
    }
    // Shows that an insert took effect; otherwise the zero sizes below would also hold for caches
    // that were never filled.
    ASSERT_EQ(VlBitmapCache::instance(VlBitmapCacheKind::kThumbnail).size(), 1u);
    frame().HideToTray(true);
    desktop.pumpUntilIdle();
    EXPECT_EQ(balloon(), nullptr) << "silent";
    for (int kind = 0; kind < 5; ++kind) {
        EXPECT_EQ(VlBitmapCache::instance(static_cast<VlBitmapCacheKind>(kind)).size(), 0u);
    }
    // One per cent of 4,294,967,296 is 42,949,672.96, which the cast cuts to 42,949,672 bytes.
    EXPECT_EQ(VlBitmapCache::budget(), static_cast<uint32_t>(kPhysical * 0.01));
    restore();
    // Back on screen the budget is 75 per cent of memory but at most 100 MiB. Here 3,221,225,472
    // is over the cap, so 104,857,600 is expected.
    EXPECT_EQ(VlBitmapCache::budget(),
              std::min<uint32_t>(static_cast<uint32_t>(kPhysical * 0.75), 100u * 1024 * 1024));
}

// A program started where no notification area runs (the layer tells a host that stops later
// to nobody).
class MainFrameNoTrayTest : public photos_ui_test::MainWindowFixture {
  protected:
    // The base is told not to create the window itself, so that the tray host can be switched off
    // before createMainWindow() runs. The other order would start the frame with a notification
    // area present.
    MainFrameNoTrayTest() : MainWindowFixture(false) {
        desktop.setTrayHost(false);
        createMainWindow();
        finishStartup();
        becomeReady();
        frame().SetActiveWindow();
        desktop.pumpUntilIdle();
    }
};

TEST_F(MainFrameNoTrayTest, AltF4OnlyMinimisesUntilANotificationAreaAppears) {
    desktop.key(VK_F4, test::Mods{test::Mod::Alt});
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame().IsIconic());
    EXPECT_TRUE(frame().IsWindowVisible());
    EXPECT_FALSE(frame().isInTray());
    // RestoreFromTray() also brings back a frame that was merely minimised and never in the tray.
    frame().RestoreFromTray();
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame().IsIconic());

    // The host appears while the frame is already running, and the same key that minimised it
    // before must now hide it, without a restart.
    desktop.setTrayHost(true);
    desktop.pumpUntilIdle();
    frame().SetActiveWindow();
    desktop.pumpUntilIdle();
    desktop.key(VK_F4, test::Mods{test::Mod::Alt});
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame().IsWindowVisible());
    EXPECT_TRUE(frame().isInTray());

    // A host that goes away again takes the way back with it: the window only minimises.
    frame().RestoreFromTray();
    // The frame is brought back before the host goes, so this checks the next close and not what
    // becomes of a window that is already hidden.
    desktop.setTrayHost(false);
    desktop.pumpUntilIdle();
    frame().SetActiveWindow();
    desktop.pumpUntilIdle();
    desktop.key(VK_F4, test::Mods{test::Mod::Alt});
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame().IsIconic());
    EXPECT_TRUE(frame().IsWindowVisible());
    EXPECT_FALSE(frame().isInTray());
}

TEST_F(MainFrameTrayTest, ADoubleClickOnTheIconBringsTheWindowBack) {
    frame().HideToTray(true);
    desktop.pumpUntilIdle();
    // The icon is looked up by the frame's handle and the icon's id. It must exist while the frame
    // is hidden, as it is the user's way back.
    const HWND icon = NotifyIconWindow(frameHwnd(), CSystemTray::kIconId);
    ASSERT_NE(icon, nullptr);
    desktop.doubleClickTrayIcon(icon);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(shown());
    EXPECT_FALSE(frame().isInTray());
}

TEST_F(MainFrameTrayTest, TheTrayMenusCommandsReachTheDocument) {
    // Ctrl+Shift+M hides once the store is ready; "Open Photos" brings the window back.
    desktop.key('M', test::Mods{test::Mod::Ctrl, test::Mod::Shift});
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame().isInTray());
    // Sent straight to the frame, as the tray menu would send it, so the routing to the document
    // is tested without opening the menu.
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kTrayOpen, 0);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(shown());
    EXPECT_FALSE(frame().isInTray());
    // The command toggles: this one turns the flag off, and the last one in the test turns it on
    // again.
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kShowNotifications, 0);
    EXPECT_FALSE(frame().showNotifications());
    // The tray menu shows the flag as its check mark.
    std::optional<bool> checked;
    // Registered before the right click that opens the menu. The optional stays empty if the menu
    // never opens or lacks the item, which is a different failure from an item that is there but
    // checked.
    desktop.onMenu([&](HMENU popup) {
        for (const test::MenuItemView& item : desktop.menuItems(popup)) {
            if (item.id == CPhotosDoc::kShowNotifications) {
                checked = item.checked;
            }
        }
        // Escape closes the menu without choosing anything, so looking at the check mark does not
        // toggle the flag.
        desktop.key(VK_ESCAPE);
    });
    desktop.rightClickTrayIcon(NotifyIconWindow(frameHwnd(), CSystemTray::kIconId));
    desktop.advance(1000ms);
    desktop.pumpUntilIdle();
    ASSERT_TRUE(checked.has_value());
    EXPECT_FALSE(*checked);
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kShowNotifications, 0);
    EXPECT_TRUE(frame().showNotifications());
}

}  // namespace
