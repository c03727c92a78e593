// The main frame's status strip: the account usage meter by level and usage, the status label,
// the tooltips of the meter and the caption buttons, the repaint rule, the cancel-import button
// and the quitting text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "datastore/sync/vl_sync_status.h"
#include "framework/auth/vl_login_info.h"
#include "framework/task/vl_countdown.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "login/vl_win_login_handler.h"
#include "main_frame_test_support.h"
#include "main_window_fixture.h"
#include "platform/res_lookup.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"
#include "platform/ui/shell/notify_icon.h"
#include "status/vl_photos_status_manager.h"
#include "ui/tray/c_system_tray.h"
#include "ui/tray/c_taskbar_notifier.h"

using namespace ui;
using main_frame_test::checkChrome;

namespace {

// 1024 * 1024 * 1024 bytes, so a quota of this size reads as 1024.0MB in the meter's tooltip.
constexpr int64_t kStatusGiB = 1073741824;

// Brings the frame to a started, ready, active and idle state before each test body runs, so the
// counts of repaints and messages taken there start from a settled window. The frame belongs to
// the fixture, but VlPhotosStatusManager is a process-wide instance: a test that raises its import
// count or hands it the frame has to undo that before it ends.
class MainFrameStatusTest : public photos_ui_test::MainWindowFixture {
  protected:
    // Activation comes after startup because the frame draws and enables its strip controls by
    // active state; the cancel-import button, for one, is disabled while another window is active.
    // The final pump drains what these steps queued.
    MainFrameStatusTest() {
        finishStartup();
        becomeReady();
        frame().SetActiveWindow();
        desktop.pumpUntilIdle();
    }

    // The tooltip text at a window point (the frame's tools are asked in client coordinates),
    // "" when no tool is there.
    std::u16string tooltipAt(CPoint windowPoint) {
        // Turns window coordinates into client ones: 6 pixels of left border, and above the client
        // area the caption, the menu bar and 2 more pixels. Points in the caption or the strip
        // therefore become negative or lie beyond the client area, which the hit test has to
        // accept.
        CPoint client = windowPoint;
        client.x -= 6;
        client.y -= frame().captionHeight() + frame().menuBarHeight() + 2;
        TOOLINFO info{};
        if (frame().OnToolHitTest(client, &info) == -1) {
            return u"";
        }
        // The hit test hands over a malloc'd string that the caller owns, so the text is copied
        // before it is freed. On a miss nothing is read from info.
        std::u16string text(info.lpszText);
        std::free(info.lpszText);
        return text;
    }

    // The left edge of the n-th text the strip painted (0 is the caption's title).
    long textLeft(std::size_t index) { return frame().paintedTextBoxes().at(index).left; }
};

TEST_F(MainFrameStatusTest, ALimitedAccountShowsItsUsageMeter) {
    const struct {
        int64_t used;
        int64_t quota;
        // Filled columns out of 64, rounded down: 900 MiB of 1024 MiB is 0.8789, and 0.8789 * 64 =
        // 56.25 gives 56; 0.9 * 64 = 57.6 gives 57. The tooltip's percentage is rounded to nearest
        // instead, so 87.89 reads as 88%.
        int barWidth;
        const char16_t* tooltip;
    } cases[] = {
        // The fill (316 below 90 %, 315 from 90 % on) is the oracle's to draw.
        {943718400, kStatusGiB, 56, u"88% (900.0MB of 1024.0MB) used"},
        {900000000, 1000000000, 57, u"90% (858.3MB of 953.7MB) used"},
        {3 * kStatusGiB / 2, kStatusGiB, 64, u"100% (1024.0MB of 1024.0MB) used"},
    };
    for (const auto& c : cases) {
        setQuota(c.quota, c.used);
        frame().SetStatusText(u"Everything is up to date", true);
        frame().PaintNonClient();
        const int h = 700;
        // The boxes are in painting order: the caption's title, the usage text before the meter,
        // "Status:", then the status line. The assertion stops the test before the indexing below
        // could run past the end.
        ASSERT_GE(frame().paintedTextBoxes().size(), 4u);
        EXPECT_EQ(frame().paintedTextBoxes()[1].TopLeft(), CPoint(14, h - 21));
        const CRect meter = frame().usageMeterRect();
        EXPECT_EQ(meter.left, frame().paintedTextBoxes()[1].right + 20);
        // The strip is the window's bottom 29 rows, so with a height of 700 its middle row is 700
        // - 29 + 14 = 685.
        EXPECT_EQ(meter.top + meter.Height() / 2, h - 29 + 29 / 2) << "centred in the strip";
        EXPECT_EQ(textLeft(2), meter.right + 26) << "\"Status:\" after the meter";
        EXPECT_EQ(tooltipAt(meter.CenterPoint()), c.tooltip);

        // Capped at 1 like the meter, since the oracle is given the share to draw and not the raw
        // usage.
        const double ratio = std::min(1.0, static_cast<double>(c.used) / c.quota);
        EXPECT_EQ(checkChrome(desktop, frame(), true, {}, ratio), "ok") << c.used;
        // The bar's last column and the first beyond it.
        const test::Image shot = desktop.snapshot(frameHwnd());
        // The bar starts 3 pixels inside the meter's frame; 2 rows further down samples its body
        // and not its edge. With a width of 56 the two pixels compared are at left + 58 and left +
        // 59, so a bar one column too long or too short makes them equal.
        const int barY = meter.top + 3 + 2;
        EXPECT_NE(shot.pixel(meter.left + 3 + c.barWidth - 1, barY),
                  shot.pixel(meter.left + 3 + c.barWidth, barY))
            << "bar of " << c.barWidth;
    }
}

TEST_F(MainFrameStatusTest, UnlimitedAndNoneAccountsShowNoMeter) {
    // -1 is the unlimited quota and 0 the missing one. Usage is 1000 in both cases, so the meter's
    // absence comes from the quota and not from an empty account. With no usage text painted,
    // "Status:" moves up from index 2 to index 1.
    for (int64_t quota : {int64_t{-1}, int64_t{0}}) {
        setQuota(quota, 1000);
        frame().PaintNonClient();
        EXPECT_TRUE(frame().usageMeterRect().IsRectEmpty()) << quota;
        EXPECT_EQ(textLeft(1), 26) << "\"Status:\" at 26 for quota " << quota;
        EXPECT_EQ(checkChrome(desktop, frame(), true), "ok");
    }
}

TEST_F(MainFrameStatusTest, TheCaptionButtonsHaveTooltips) {
    EXPECT_EQ(tooltipAt(frame().button(CMainFrame::kMinimise).m_rect.CenterPoint()), u"Minimize");
    EXPECT_EQ(tooltipAt(frame().button(CMainFrame::kMaximise).m_rect.CenterPoint()),
              u"Restore Down / Maximize");
    EXPECT_EQ(tooltipAt(frame().button(CMainFrame::kClose).m_rect.CenterPoint()),
              loadResString(2181));
    // A missing resource would give an empty string, and tooltipAt also gives an empty string
    // where there is no tool, so the comparison above would pass without a tooltip. This check
    // rules that out.
    EXPECT_FALSE(loadResString(2181).empty());
    // A point in the caption away from the buttons belongs to no tool.
    EXPECT_EQ(tooltipAt(CPoint(500, 10)), u"");

    // Hovering shows the tip through the layer's tooltips.
    desktop.moveTo(frame().button(CMainFrame::kMinimise).m_rect.CenterPoint());
    // Moves the clock past the tooltip's initial delay; hovering alone does not show it yet.
    desktop.advance(std::chrono::milliseconds(1000));
    desktop.pumpUntilIdle();
    HWND tip = nullptr;
    // A tooltip is a top-level window of its own and not a child of the frame, so it is looked for
    // along the desktop's z-order. Hidden tooltip windows are skipped because a control can exist
    // without showing anything.
    for (HWND hwnd = GetTopWindow(nullptr); hwnd != nullptr; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
        if (ClassNameOf(hwnd) == TOOLTIPS_CLASS && IsWindowVisible(hwnd)) {
            tip = hwnd;
        }
    }
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(WindowText(tip), u"Minimize");
}

TEST_F(MainFrameStatusTest, AStatusChangeRepaintsTheStripAloneAndAnUnchangedPairNothing) {
    // Sets the pair that the next call repeats. The spy and the counter are read only after this
    // change has settled, so its own repaint is not counted.
    frame().SetStatusText(u"Uploading 3 photos", true);
    desktop.pumpUntilIdle();
    const HWND icon = NotifyIconWindow(frameHwnd(), CSystemTray::kIconId);
    ASSERT_NE(icon, nullptr);
    // The tray icon's text follows the status too: string 2124, a space, then the status text.
    EXPECT_EQ(WindowText(icon), loadResString(2124) + u" Uploading 3 photos");
    auto spy = desktop.spy(frameHwnd(), {WM_NCPAINT});
    const int strips = frame().statusStripRepaints();
    frame().SetStatusText(u"Uploading 3 photos", true);
    desktop.pumpUntilIdle();
    EXPECT_EQ(frame().statusStripRepaints(), strips);
    // A changed flag alone is a change: the strip is repainted and sent, nothing else.
    desktop.backend().clearPresents();
    frame().SetStatusText(u"Uploading 3 photos", false);
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame().statusConnected());
    EXPECT_EQ(spy->count(WM_NCPAINT), 0);
    EXPECT_EQ(frame().statusStripRepaints(), strips + 1);
    CRect window;
    frame().GetWindowRect(&window);
    // Window coordinates, full width and the bottom 29 rows: for a height of 700, rows 671 to 699.
    const CRect strip(0, window.Height() - 29, window.Width(), window.Height());
    ASSERT_EQ(desktop.backend().presents().size(), 1u);
    EXPECT_EQ(desktop.backend().presents()[0].window, frameHwnd());
    EXPECT_EQ(CRect(desktop.backend().presents()[0].dirty), strip);
}

// A store taking in photos changes the status once per photo from its own threads: the strip
// is painted for the first text at once and then at most once per interval, and it ends at the
// latest text, drawn exactly as a whole repaint of the chrome draws it.
TEST_F(MainFrameStatusTest, QueuedStatusTextsAreCoalescedAndTheLatestIsShown) {
    // Lets any interval begun by an earlier repaint run out; otherwise the first text would wait
    // and not be painted at once.
    desktop.advance(std::chrono::milliseconds(1000));
    desktop.pumpUntilIdle();
    const int before = frame().statusStripRepaints();
    std::thread arrivals([this] {
        for (int i = 1; i <= 2000; ++i) {
            frame().setStatusText(u"Creating thumbnails (" + osUtf8ToWide(std::to_string(i)) +
                                  u" remaining)");
        }
    });
    // The UI thread blocks here without pumping, so setStatusText must only queue its text: if it
    // waited for the UI thread, this join would never return. After it the whole burst is pending,
    // and the pump below has to take in 2000 texts with one repaint.
    arrivals.join();
    desktop.pumpUntilIdle();
    EXPECT_EQ(frame().statusText(), u"Creating thumbnails (2000 remaining)");
    EXPECT_EQ(frame().statusStripRepaints(), before + 1);

    // More texts inside the interval wait for it; the last of them is painted when it ends.
    for (int i : {1999, 1998, 1997}) {
        frame().setStatusText(u"Creating thumbnails (" + osUtf8ToWide(std::to_string(i)) +
                              u" remaining)");
        // Pumping after each text has it handled separately, so the unchanged count shows that the
        // interval holds the repaints back and not that the texts were merged in the queue.
        desktop.pumpUntilIdle();
    }
    EXPECT_EQ(frame().statusStripRepaints(), before + 1);
    desktop.advance(std::chrono::milliseconds(CMainFrame::kStatusRepaintInterval));
    desktop.pumpUntilIdle();
    EXPECT_EQ(frame().statusStripRepaints(), before + 2);
    // Taken before PaintNonClient, which redraws the strip and would hide any difference left by
    // the partial repaint.
    const test::Image coalesced = desktop.snapshot(frameHwnd());
    frame().PaintNonClient();
    const test::Image whole = desktop.snapshot(frameHwnd());
    EXPECT_EQ(coalesced.pixels(), whole.pixels()) << "the strip as a whole repaint draws it";

    // A quiet interval stops the timer: the next text is painted at once again.
    desktop.advance(std::chrono::milliseconds(2 * CMainFrame::kStatusRepaintInterval));
    desktop.pumpUntilIdle();
    const int quiet = frame().statusStripRepaints();
    frame().setStatusText(u"Everything is up to date");
    desktop.pumpUntilIdle();
    EXPECT_EQ(frame().statusStripRepaints(), quiet + 1);
    EXPECT_EQ(frame().shownStatusLine(), u"Everything is up to date");
}

TEST_F(MainFrameStatusTest, PostedStatusTextsTakeTheOnlineFlagOnTheUiThread) {
    // Queued ahead of "Offline", so the later text must win when the messages are handled in
    // order.
    EXPECT_TRUE(frame().post(CMainFrame::kStatusTextMsg, 0, 0, MakePayload(std::u16string(u"x"))));
    frame().setStatusText(u"Offline");
    EXPECT_NE(frame().statusText(), u"Offline") << "only queued";
    desktop.pumpUntilIdle();
    EXPECT_EQ(frame().statusText(), u"Offline");
    // The queued form carries only a text, unlike SetStatusText, which is given the flag; the flag
    // is read from the status manager when the message is handled.
    EXPECT_EQ(frame().statusConnected(), VlPhotosStatusManager::instance().isOnline());
}

TEST_F(MainFrameStatusTest, TheStripTellsTheConnectionFromTheSignInOn) {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    // The manager sends its status line to the frame it has been given, so this comes before
    // showStatusLine.
    status.setMainFrame(&frame());
    status.showStatusLine();
    desktop.pumpUntilIdle();
    ASSERT_EQ(frame().statusText(), u"Offline");
    EXPECT_FALSE(frame().statusConnected());

    // The login's result as the service's answer reaches it, before sync's channel opens.
    VlWinLoginHandler handler(frame(), std::make_shared<VlCountdown>(1));
    handler.setLoginStatus(VlLoginInfo(), 4);
    // setConnected has not been called on this status, so sync has no say yet and the sign-in
    // alone makes the line "Connected".
    VlSyncStatus syncing;
    syncing.setBandwidth(0, 0);
    status.setSyncStatus(syncing);
    desktop.pumpUntilIdle();
    EXPECT_EQ(frame().statusText(), u"Connected");
    EXPECT_TRUE(frame().statusConnected());
    frame().PaintNonClient();
    EXPECT_EQ(frame().shownStatusLine(), u"Connected");

    // Sync's channel, once open, decides: its loss is offline.
    syncing.setConnected(true);
    status.setSyncStatus(syncing);
    syncing.setConnected(false);
    status.setSyncStatus(syncing);
    desktop.pumpUntilIdle();
    EXPECT_EQ(frame().statusText(), u"Offline");
    EXPECT_FALSE(frame().statusConnected());
    // The manager outlives the fixture's frame and must not keep a pointer to it.
    status.setMainFrame(nullptr);
}

TEST_F(MainFrameStatusTest, APendingImportShowsTheCancelButtonWhichCancelsIt) {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    // Raises the pending count from 0 to 1; the button's visibility depends on this count, and the
    // status text below only prompts the strip to look at it again.
    status.incrementImports();
    frame().SetStatusText(u"Importing 1 photo", true);
    desktop.pumpUntilIdle();
    const CVirtualButton& cancel = frame().button(CMainFrame::kCancelImport);
    ASSERT_FALSE(cancel.m_hidden);
    const CRect text = frame().paintedTextBoxes().back();
    // Placed after the last painted text, the status line: a gap of 20, then 55 wide and 20 high,
    // from row 675 to 695. A longer status therefore pushes the button to the right.
    EXPECT_EQ(cancel.m_rect, CRect(text.right + 20, 700 - 25, text.right + 75, 700 - 5));
    EXPECT_EQ(checkChrome(desktop, frame(), true), "ok");

    // Inactive, the button is disabled and a click does nothing.
    HWND other = CreateWindowEx(0, u"STATIC", u"other", WS_POPUP | WS_VISIBLE, 1100, 100, 50, 50,
                                nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(other);
    desktop.pumpUntilIdle();
    EXPECT_EQ(cancel.m_state, CVirtualButton::kDisabled);
    // Sent straight to the frame, because an ordinary click would activate the window first and so
    // enable the button.
    frame().SendMessage(WM_NCLBUTTONDOWN, HTBORDER,
                        MAKELPARAM(cancel.m_rect.CenterPoint().x, cancel.m_rect.CenterPoint().y));
    frame().SendMessage(WM_NCLBUTTONUP, HTBORDER,
                        MAKELPARAM(cancel.m_rect.CenterPoint().x, cancel.m_rect.CenterPoint().y));
    desktop.pumpUntilIdle();
    EXPECT_EQ(status.getImports(), 1);
    DestroyWindow(other);
    frame().SetActiveWindow();
    desktop.pumpUntilIdle();
    EXPECT_EQ(cancel.m_state, CVirtualButton::kUp);

    desktop.click(cancel.m_rect.CenterPoint());
    // The cancel need not be finished when the click returns, so messages are pumped until the
    // count drops, for at most 10 seconds.
    EXPECT_TRUE(
        desktop.pumpUntil([&] { return status.getImports() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(status.getScans(), 0);
    frame().SetStatusText(u"Everything is up to date", true);
    // The button is hidden by the status update that follows the cancel; cancel is a reference, so
    // it shows the current state.
    EXPECT_TRUE(cancel.m_hidden);
}

TEST_F(MainFrameStatusTest, QuittingAddsItsNoteToTheStatusAndHidesTheUsage) {
    // A limited quota with some usage would show the meter, so its absence below is due to
    // quitting.
    setQuota(kStatusGiB, 1000);
    frame().SetStatusText(u"Everything is up to date", true);
    // An empty handler takes the place of the exit step, so the test can go on to look at the
    // frame after OnQuit.
    frame().setFastExitHandler([] {});
    frame().OnQuit();
    ASSERT_TRUE(frame().isQuitting());
    frame().PaintNonClient();
    EXPECT_TRUE(frame().usageMeterRect().IsRectEmpty());
    EXPECT_EQ(textLeft(1), 26);
    EXPECT_EQ(frame().shownStatusLine(), u"Everything is up to date (Quitting...Please wait)");
    // The cancel button stays hidden while quitting, imports or not.
    VlPhotosStatusManager::instance().incrementImports();
    frame().SetStatusText(u"Importing", true);
    EXPECT_TRUE(frame().button(CMainFrame::kCancelImport).m_hidden);
    // The count lives in the process-wide manager and would otherwise carry over into later tests.
    VlPhotosStatusManager::instance().resetImports();
}

TEST_F(MainFrameStatusTest, TheCaptionTitleNamesTheShownAlbum) {
    const std::u16string product = loadResString(237);
    auto spy = desktop.spy(frameHwnd(), {WM_NCPAINT});
    frame().SetCaptionTitle(u"Trip");
    EXPECT_EQ(frame().captionTitle(), product + u" - Trip");
    EXPECT_EQ(frame().GetWindowText(), product + u" - Trip");
    // One title change repaints the non-client area once; this is counted before the second change
    // below. An empty album name drops the " - " separator as well.
    EXPECT_EQ(spy->count(WM_NCPAINT), 1);
    frame().SetCaptionTitle(u"");
    EXPECT_EQ(frame().captionTitle(), product);
}

TEST_F(MainFrameStatusTest, NotifiersShowOnlyWhileNotificationsAreOn) {
    ASSERT_NE(frame().notifier(1), nullptr);
    frame().ShowNotifier(1, u"3 new photos in Trip");
    EXPECT_NE(frame().notifier(1)->GetState(), CTaskbarNotifier::kHidden);
    EXPECT_EQ(frame().notifier(1)->GetText(), u"3 new photos in Trip");
    frame().setShowNotifications(false);
    // Uses another notifier than the one shown above, whose state would still be left over from
    // its own showing.
    frame().ShowNotifier(2, u"comments");
    EXPECT_EQ(frame().notifier(2)->GetState(), CTaskbarNotifier::kHidden);
}

TEST_F(MainFrameStatusTest, EachNotifierShowsAsLargeAsItsSkinWithTitleAndText) {
    vl_test_process::TempDir dir;
    // Pairs each notifier's index with the id of the skin that the oracle looks up in tray.rc.txt.
    const struct {
        int index;
        const char* skin;
    } notifiers[] = {{0, "471"}, {1, "472"}, {2, "755"}, {3, "837"}};
    for (const auto& n : notifiers) {
        SCOPED_TRACE(n.index);
        CTaskbarNotifier* shown = frame().notifier(n.index);
        ASSERT_NE(shown, nullptr);
        frame().ShowNotifier(n.index, u"Alice sent you photos.  Click here to view them now!");
        // Long enough for the notifier to finish appearing. The picture is only comparable in the
        // waiting state, when the window has its full size.
        desktop.advance(std::chrono::milliseconds(1500));
        ASSERT_EQ(shown->GetState(), CTaskbarNotifier::kWaiting);
        CRect placed;
        shown->GetWindowRect(&placed);
        EXPECT_GE(placed.Width(), 100);
        EXPECT_GE(placed.Height(), 50);
        const std::string shot = dir.path() + "/notifier.png";
        ASSERT_TRUE(desktop.snapshot(shown->m_hWnd).savePng(shot));
        std::string said =
            vl_test::runOracle("notifier_oracle.py notifier " + shot + " " +
                                   photos_ui_test::resourceFile("tray.rc.txt") + " " + n.skin,
                               "");
        // The oracle's raw output keeps its line end, unlike the result of checkChrome.
        EXPECT_EQ(said, "ok\n");
    }
}

}  // namespace
