// The main frame's start-up (0x8002 once, the reboot launch, the disk check) and its
// application messages: the sign-in dialog's states and texts, the proxy and update messages
// and the requests of later copies of the program.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <functional>
#include <utility>

#include "device/wia_device.h"
#include "framework/log/vl_log.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "main_window_fixture.h"
#include "platform/profile_settings.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/shell/notify_icon.h"
#include "ui/frame/c_photos_doc.h"
#include "ui/tray/c_system_tray.h"
#include "ui/tree/c_album_tree.h"

using namespace ui;

namespace {

// The fixture for the message tests gives this to the frame as its own tag. A request carrying 0
// or this value is accepted, and one carrying kUserTag + 1 is refused.
constexpr uint32_t kUserTag = 0x5EED1234;
// Compared whole with the box's text. The script that answers the box matches just "very little
// hard drive space", so a change in the rest of the wording fails the comparison instead of
// leaving the box unanswered.
constexpr const char16_t* kLowDiskText =
    u"Your computer has very little hard drive space available.  The application may not run "
    u"properly until you free up more hard drive space.";

// Free space in one-byte fragments: exactly the threshold, and one byte more.
int freeAtThreshold(const char*, struct statvfs* info) {
    *info = {};
    // With a fragment size of 1 the block counts below are bytes: 52428800 is 50 * 1024 * 1024,
    // the largest free space that still brings the warning.
    info->f_frsize = 1;
    info->f_bfree = 52428800;
    info->f_bavail = 52428800;
    return 0;
}
// Raises f_bfree alone and leaves f_bavail at the threshold. The expected silence therefore also
// shows that the check reads f_bfree: by f_bavail both queries would look the same.
int freeAboveThreshold(const char*, struct statvfs* info) {
    freeAtThreshold(nullptr, info);
    info->f_bfree = 52428801;
    return 0;
}

// Captures what a logger writes at `level` and below while it lives.
class LogCapture {
  public:
    LogCapture(const char16_t* name, int level)
        : m_logger(VlLogManager::instance().getLogger(name)) {
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        // The logger owns the appender once it is moved in, so the plain pointer for reading the
        // lines has to be taken first. It is good as long as the logger keeps the appender, which
        // here means until the destructor.
        m_lines = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(level);
    }
    // Takes the appenders off the logger and sets its level to kLogUnset, so that later tests do
    // not log into this capture. The level from before the capture is not remembered, and two
    // captures of one logger must not overlap.
    ~LogCapture() {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    // How many lines hold the message `text` ("[<text>]" ends each line).
    int count(const std::u16string& text) {
        // The brackets make the match cover the whole message: "[start
        // CMainFrame::OnFinishStartup]" is not counted for the text "CMainFrame::OnFinishStartup".
        // A line counts once, however often it holds the text.
        int n = 0;
        for (const std::u16string& line : m_lines->lines()) {
            if (line.find(u"[" + text + u"]") != std::u16string::npos) {
                ++n;
            }
        }
        return n;
    }

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_lines = nullptr;
};

// Tests on this fixture create the window themselves with createMainWindow(), which leaves them
// room to set options first and to look at the frame before finishStartup().
class MainFrameStartupTest : public photos_ui_test::MainWindowFixture {
  protected:
    // Options have to reach the base before a window exists, so the derived fixtures pass theirs
    // through here instead of changing the frame afterwards.
    explicit MainFrameStartupTest(CMainFrame::Options options = {})
        : MainWindowFixture(false, std::move(options)) {}

    HWND trayIcon() { return NotifyIconWindow(frameHwnd(), CSystemTray::kIconId); }
    // The dialog's own visibility (the frame may still be hidden).
    bool loginShown() { return (frame().loginDialog().GetStyle() & WS_VISIBLE) != 0; }
    std::u16string loginStatus() {
        return frame().loginDialog().GetDlgItem(CManageAccountDialog::kStatus)->GetWindowText();
    }
};

// Checks three moments in order: the hidden frame with its loading dialog, the finished start-up,
// and a repeated 0x8002 that must not build anything a second time.
TEST_F(MainFrameStartupTest, FinishingStartupRunsOnceAndShowsTheWindow) {
    createMainWindow();
    EXPECT_FALSE(frame().IsWindowVisible()) << "the template makes the frame hidden";
    EXPECT_TRUE(loginShown()) << "loading";
    EXPECT_EQ(frame().loginDialog().GetState(), 0);

    // Installed after the window is created and before start-up runs, so the counts below start at
    // zero for the messages of OnFinishStartup.
    LogCapture perf(u"perf.photos.PhotosCpp", kLogDebug1);
    LogCapture steps(u"photos.PhotosCpp", kLogInfo);
    finishStartup();
    EXPECT_TRUE(frame().isStartupFinished());
    EXPECT_TRUE(frame().IsWindowVisible());
    EXPECT_TRUE(frame().isSetupDone());
    EXPECT_EQ(frame().loginDialog().GetState(), 5);
    EXPECT_FALSE(loginShown());
    ASSERT_NE(trayIcon(), nullptr);
    EXPECT_TRUE(IsWindowVisible(trayIcon()));
    // Kept to compare with the instance after the second message: the same pointer shows that the
    // mirror was not replaced.
    DsCache* mirror = DsCache::instance();
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->albumSet(), &contentView().albumSet());
    EXPECT_EQ(perf.count(u"CMainFrame::OnFinishStartup"), 1);
    EXPECT_EQ(steps.count(u"start CMainFrame::OnFinishStartup"), 1);
    EXPECT_EQ(steps.count(u"stop CMainFrame::OnFinishStartup"), 1);

    // A later login's 0x8002 only logs and hides the sign-in dialog.
    frame().post(photos_msg::kFinishStartup, 0, 0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(perf.count(u"CMainFrame::OnFinishStartup"), 2);
    EXPECT_EQ(steps.count(u"start CMainFrame::OnFinishStartup"), 2);
    // Two starts but still one stop: the second run leaves before the step that logs the end,
    // which is how the test sees that the start-up work was not repeated.
    EXPECT_EQ(steps.count(u"stop CMainFrame::OnFinishStartup"), 1);
    EXPECT_EQ(DsCache::instance(), mirror) << "no second store mirror";
}

TEST_F(MainFrameStartupTest, AHandlerThatCannotFinishYetLeavesItToTheNextMessage) {
    createMainWindow();
    int calls = 0;
    // Answers false on the first call (1 > 1) and true on the second (2 > 1). False must leave
    // start-up unfinished and the frame hidden, with the next message free to try again.
    frame().setFinishStartupHandler([&] { return ++calls > 1; });
    finishStartup();
    EXPECT_FALSE(frame().isStartupFinished());
    EXPECT_FALSE(frame().IsWindowVisible());
    finishStartup();
    EXPECT_TRUE(frame().isStartupFinished());
    EXPECT_TRUE(frame().IsWindowVisible());
    EXPECT_EQ(calls, 2);
}

class MainFrameRebootTest : public MainFrameStartupTest {
  protected:
    MainFrameRebootTest() : MainFrameStartupTest(rebootOptions()) {}
    // Static because it is called to build the base's argument, when the base part of the object
    // does not exist yet.
    static CMainFrame::Options rebootOptions() {
        CMainFrame::Options options;
        options.launchReboot = true;
        return options;
    }
};

// With launchReboot set, the same start-up that shows the window in the plain fixture ends in the
// tray: icon visible, no balloon, no sign-in dialog and no message box.
TEST_F(MainFrameRebootTest, StartedWithTheComputerOnlyTheIconShows) {
    createMainWindow();
    EXPECT_FALSE(loginShown());
    finishStartup();
    EXPECT_TRUE(frame().isStartupFinished());
    EXPECT_FALSE(frame().IsWindowVisible());
    EXPECT_TRUE(frame().isInTray());
    EXPECT_FALSE(loginShown());
    ASSERT_NE(trayIcon(), nullptr);
    EXPECT_TRUE(IsWindowVisible(trayIcon()));
    EXPECT_EQ(NotifyIconBalloon(frameHwnd(), CSystemTray::kIconId), nullptr);
    EXPECT_TRUE(desktop.messageBoxes().empty()) << "no disk check while hidden";
}

// Started with the computer and still waiting for the service (no tray icon yet), a later copy's
// request shows the window with its loading sign-in dialog: closing it ends the program, and a
// start-up that finishes after it leaves it shown.
TEST_F(MainFrameRebootTest, ALaterCopyBeforeStartupFinishedShowsTheWindow) {
    // Each pass builds a window of its own, because the two endings exclude each other: one closes
    // the program before start-up finishes, the other lets start-up finish.
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "start-up finished");
        createMainWindow();
        bool ended = false;
        // Stands in for the end of the process, so the test can go on after the close. It holds a
        // reference to this pass's flag, and the window is destroyed before the flag goes out of
        // scope.
        frame().setFastExitHandler([&] { ended = true; });
        frame().raiseForLaterCopy();
        EXPECT_EQ(frame().handleInstanceRequest(0x82A1, kUserTag, kUserTag), 0x82A1u);
        desktop.pumpUntilIdle();
        EXPECT_TRUE(frame().IsWindowVisible());
        EXPECT_TRUE(loginShown());
        EXPECT_EQ(frame().loginDialog().GetState(), 0) << "still loading";
        if (closed) {
            frame().SendMessage(WM_CLOSE);
            desktop.pumpUntilIdle();
            EXPECT_TRUE(ended);
        } else {
            // Started with the computer, start-up would normally put the frame in the tray. After
            // the later copy's request it has to stay visible.
            finishStartup();
            EXPECT_TRUE(frame().IsWindowVisible());
            EXPECT_FALSE(frame().isInTray());
            EXPECT_FALSE(ended);
        }
        // Drops this pass's cache and then its window, so that the next createMainWindow() does
        // not meet either of them.
        store().cache.reset();
        frame().DestroyWindow();
        desktop.pumpUntilIdle();
    }
}

// The windowed program's frame shows its loading sign-in dialog when start-up keeps waiting
// for the service; a start-up that finishes in time, or one with the computer, shows nothing
// early.
class MainFrameSignInDelayTest : public MainFrameStartupTest {
  protected:
    // Takes the reboot flag as a parameter so that the derived fixture differs in that one option
    // and keeps the same delay.
    explicit MainFrameSignInDelayTest(bool reboot = false)
        : MainFrameStartupTest(delayed(reboot)) {}
    // Time here is moved by desktop.advance(), so the tests can step right up to the delay and
    // past it without sleeping for it.
    static constexpr unsigned kDelayMs = 2000;
    static CMainFrame::Options delayed(bool reboot) {
        CMainFrame::Options options;
        options.signInShowDelayMs = kDelayMs;
        options.launchReboot = reboot;
        return options;
    }
};

TEST_F(MainFrameSignInDelayTest, AStartupThatKeepsWaitingShowsTheFrameWithItsLoadingDialog) {
    createMainWindow();
    // Stops at 1900 ms, when nothing may show yet; the next step of 200 ms reaches 2100 ms and
    // passes the delay of 2000 ms.
    desktop.advance(std::chrono::milliseconds(kDelayMs - 100));
    EXPECT_FALSE(frame().IsWindowVisible());
    desktop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(frame().IsWindowVisible());
    EXPECT_TRUE(frame().loginDialog().IsWindowVisible());
    EXPECT_EQ(frame().loginDialog().GetState(), 0) << "still loading";
    EXPECT_EQ(frame().GetWindowText(), loadResString(237));
    finishStartup();
    EXPECT_TRUE(frame().IsWindowVisible());
    EXPECT_FALSE(loginShown());
}

TEST_F(MainFrameSignInDelayTest, AStartupFinishedInTimeShowsNothingEarly) {
    createMainWindow();
    finishStartup();
    // Hiding the frame first makes a late timer visible: if the delay were still running after
    // start-up finished, advancing 4000 ms would bring the frame out of the tray.
    frame().HideToTray(true);
    desktop.pumpUntilIdle();
    desktop.advance(std::chrono::milliseconds(kDelayMs * 2));
    EXPECT_FALSE(frame().IsWindowVisible()) << "the frame in the tray stays there";
    EXPECT_TRUE(frame().isInTray());
}

class MainFrameSignInDelayRebootTest : public MainFrameSignInDelayTest {
  protected:
    MainFrameSignInDelayRebootTest() : MainFrameSignInDelayTest(true) {}
};

TEST_F(MainFrameSignInDelayRebootTest, StartedWithTheComputerTheFrameStaysHidden) {
    createMainWindow();
    // Twice the delay, with the delay option set: the reboot launch alone has to keep both the
    // frame and the dialog hidden.
    desktop.advance(std::chrono::milliseconds(kDelayMs * 2));
    EXPECT_FALSE(frame().IsWindowVisible());
    EXPECT_FALSE(loginShown());
}

TEST_F(MainFrameStartupTest, LowDiskSpaceIsToldOnceTheWindowShows) {
    const struct {
        // The two queries differ by a single byte of free space, so the pair pins the comparison:
        // equal to the threshold warns, one byte above it does not.
        vl_os::StatvfsFunction query;
        bool warned;
    } cases[] = {{freeAtThreshold, true}, {freeAboveThreshold, false}};
    for (const auto& c : cases) {
        // Set before the window is created, so the query is in place whenever start-up asks for
        // the free space.
        CMainFrame::options().freeSpaceQuery = c.query;
        createMainWindow();
        desktop.answerMessageBox(test::TextHas(u"very little hard drive space"), IDOK);
        // The desktop keeps the boxes of earlier cases, so each case counts from here: the first
        // expects one more box and the second none.
        const std::size_t before = desktop.messageBoxes().size();
        finishStartup();
        const auto& boxes = desktop.messageBoxes();
        ASSERT_EQ(boxes.size(), before + (c.warned ? 1 : 0));
        if (c.warned) {
            EXPECT_EQ(boxes.back().text, kLowDiskText);
            EXPECT_EQ(boxes.back().caption, u"Warning");
            // The type also carries the button bits; masking leaves the icon to compare.
            EXPECT_EQ(boxes.back().type & MB_ICONMASK, MB_ICONWARNING);
        }
        // The last case leaves its window to the fixture. The cleanup below is needed just between
        // cases.
        if (!c.warned) {
            break;
        }
        // The next case starts a window of its own.
        store().cache.reset();
        frame().DestroyWindow();
        desktop.pumpUntilIdle();
    }
}

// Starts with a created window whose start-up has not finished, the state in which the sign-in
// messages arrive. Tests of later behaviour call finishStartup() first.
class MainFrameMessagesTest : public MainFrameStartupTest {
  protected:
    MainFrameMessagesTest() {
        createMainWindow();
        frame().setOwnTag(kUserTag);
    }
    // Posting only queues the message; pumping until idle means its handler, and whatever that
    // posted in turn, has run before the caller checks anything.
    void play(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        frame().post(message, wParam, lParam);
        desktop.pumpUntilIdle();
    }
};

TEST_F(MainFrameMessagesTest, LoginResultsDriveTheSignInDialog) {
    ASSERT_FALSE(frame().IsWindowVisible());
    play(0x8001, 0, 1);
    EXPECT_EQ(frame().loginDialog().GetState(), 1);
    EXPECT_TRUE(loginShown());
    EXPECT_TRUE(frame().IsWindowVisible()) << "a hidden frame would hide the request";
    EXPECT_EQ(GetFocus(), frame().loginDialog().GetDlgItem(CManageAccountDialog::kEmail)->m_hWnd);
    // A login error keeps whatever state the dialog shows.
    play(0x8007);
    EXPECT_EQ(frame().loginDialog().GetState(), 1);
    EXPECT_EQ(loginStatus(),
              u"An error occurred while trying to log in.  Please try again in a "
              u"few minutes.");

    const struct {
        UINT message;
        UINT text;
        int state;
    } cases[] = {{0x8004, 798, 4}, {0x8005, 799, 4}};
    for (const auto& c : cases) {
        // Both refusals end in state 4 and are told apart by their text alone, so the text is
        // checked as well as the state.
        play(c.message);
        EXPECT_EQ(frame().loginDialog().GetState(), c.state) << std::hex << c.message;
        EXPECT_EQ(loginStatus(), loadResString(c.text)) << std::hex << c.message;
    }
    // The loop compares the dialog with the resource table, which would also pass if the table
    // held the wrong words. This pins the words themselves for one entry.
    EXPECT_EQ(loadResString(798),
              u"The email address or password entered did not match any accounts on record.");
    play(0x8009);
    EXPECT_EQ(frame().loginDialog().GetState(), 2);
    play(0x800C);
    EXPECT_EQ(frame().loginDialog().GetState(), 9);
    play(0x800D);
    EXPECT_EQ(frame().loginDialog().GetState(), 10);
}

TEST_F(MainFrameMessagesTest, AnUpdateIsOfferedOnlyOnceTheMainViewIsReady) {
    // Puts the dialog in state 1 first, so that a change made by the update messages can be seen.
    // 0x800A then sets just the flag, 0x800F marks the main view ready, and 0x800B moves the
    // dialog to 3 and clears the flag.
    play(0x8001, 0, 1);
    play(0x800A);
    EXPECT_TRUE(frame().isUpdateAvailable());
    EXPECT_EQ(frame().loginDialog().GetState(), 1) << "0x800A alone offers nothing";
    play(0x800F);
    EXPECT_TRUE(frame().isMainViewReady());
    play(0x800B);
    EXPECT_EQ(frame().loginDialog().GetState(), 3);
    EXPECT_FALSE(frame().isUpdateAvailable());
}

TEST_F(MainFrameMessagesTest, TwoProxyRequestsOpenOneDialog) {
    finishStartup();
    int opened = 0;
    // Two scripts are set up, one per dialog that might open. The first request uses one; the
    // other would close a wrongly opened second dialog, and otherwise waits for the request at the
    // end, which raises the count from 1 to 2.
    for (int i = 0; i < 2; ++i) {
        desktop.onModal(test::Caption(u"Proxy Information"), [&](HWND dialog) {
            ++opened;
            // The second request arrives while the first dialog is open.
            desktop.pumpUntilIdle();
            desktop.clickControl(dialog, IDCANCEL);
        });
    }
    // Both are posted before any pumping, so the second is already queued when the first opens its
    // dialog, and the pump inside the script delivers it there.
    frame().post(0x800E, 0, 0);
    frame().post(0x800E, 0, 0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(opened, 1);
    // Once closed, a new request opens it again.
    play(0x800E);
    EXPECT_EQ(opened, 2);
}

TEST_F(MainFrameMessagesTest, AnotherCopysRequestRestoresTheWindowFromTheTray) {
    finishStartup();
    // Tag 0 and the frame's own tag are answered with 0x82A1 and restore the window. A different
    // tag is answered with 0 and leaves it in the tray.
    const struct {
        uint32_t tag;
        uint32_t answer;
        bool restored;
    } cases[] = {{0, 0x82A1, true}, {kUserTag, 0x82A1, true}, {kUserTag + 1, 0, false}};
    for (const auto& c : cases) {
        frame().HideToTray(true);
        desktop.pumpUntilIdle();
        ASSERT_TRUE(frame().isInTray());
        EXPECT_EQ(frame().handleInstanceRequest(0x82A1, c.tag, kUserTag), c.answer) << c.tag;
        desktop.pumpUntilIdle();
        EXPECT_EQ(frame().IsWindowVisible() != FALSE, c.restored) << c.tag;
        EXPECT_EQ(frame().isInTray(), !c.restored) << c.tag;
        // After the refused request the frame is still in the tray; restoring it gives the code
        // that follows a shown window to start from.
        frame().RestoreFromTray();
    }
    // Only minimised, the window stays as it is.
    frame().ShowWindow(SW_MINIMIZE);
    desktop.pumpUntilIdle();
    EXPECT_EQ(frame().handleInstanceRequest(0x82A1, 0, kUserTag), 0x82A1u);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame().IsIconic());

    // As a thread message the request passes the frame's message filter.
    frame().ShowWindow(SW_RESTORE);
    frame().HideToTray(true);
    desktop.pumpUntilIdle();
    // A thread message belongs to no window, so dispatching would not bring it to the frame. It
    // carries the tag in wParam.
    PostThreadMessage(GetCurrentThreadId(), 0x82A1, kUserTag, 0);
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame().isInTray());
}

TEST_F(MainFrameMessagesTest, ForgettingTheLoginDeletesTheRememberedOneAndQuits) {
    vl_test_process::TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // The home is redirected before this point, so the entries written and deleted below lie in
    // the temporary directory and not in the real user's settings.
    const std::u16string section = loadResString(2035);
    ASSERT_TRUE(writeProtectedProfileBinary(section, loadResString(2048), u"me@example.org"));
    ASSERT_TRUE(writeProtectedProfileBinary(section, loadResString(2049), u"secret"));
    finishStartup();
    bool exited = false;
    // Lets the test survive the fast exit and records that it was reached.
    frame().setFastExitHandler([&] { exited = true; });
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kForgetLogin, 0);
    std::u16string text;
    // A failed read is the proof that the entry is gone. Both writes were asserted above, so it
    // cannot fail merely because nothing had been stored.
    EXPECT_FALSE(readProtectedProfileString(section, loadResString(2048), text));
    EXPECT_FALSE(readProtectedProfileString(section, loadResString(2049), text));
    EXPECT_TRUE(frame().isQuitting());
    EXPECT_TRUE(exited);
    ::unsetenv("XDG_CONFIG_HOME");
}

// The answer tells the caller whether the key was used up. With start-up finished but the store
// not ready, Delete and F2 must be passed on.
TEST_F(MainFrameMessagesTest, GlobalKeysAreConsumedOnlyOnceTheStoreIsReady) {
    finishStartup();
    EXPECT_FALSE(frame().HandleGlobalKey(VK_DELETE, false));
    EXPECT_FALSE(frame().HandleGlobalKey(VK_F2, false));
    becomeReady();
    EXPECT_TRUE(frame().HandleGlobalKey(VK_DELETE, false));
    // F2 renames the album shown, here the user's album root; the dialog is cancelled.
    desktop.onModal(ui::test::Caption(u"Rename Album"),
                    [&](HWND w) { desktop.clickControl(w, IDCANCEL); });
    EXPECT_TRUE(frame().HandleGlobalKey(VK_F2, false));
    EXPECT_FALSE(frame().HandleGlobalKey('A', false));
    EXPECT_FALSE(frame().HandleGlobalKey(VK_DELETE, true)) << "other keys with Ctrl";
}

// The first pop-up's first item of the frame's menu bar (208's "&New Album", 620's "Back to
// Albums").
UINT firstCommand(CMainFrame& frame) {
    CMenu* bar = frame.GetMenu();
    CMenu* file = bar != nullptr ? bar->GetSubMenu(0) : nullptr;
    // Without a menu bar or a first pop-up the answer is 0, which makes the comparisons in the
    // test fail instead of following a null pointer.
    return file != nullptr ? file->GetMenuItemID(0) : 0;
}

TEST_F(MainFrameMessagesTest, ImportModeSwapsTheMenuAndTheNavigationButtons) {
    finishStartup();
    EXPECT_EQ(firstCommand(frame()), 32771u);
    // The menu band's background is the frame's grey.
    EXPECT_EQ(desktop.snapshot(frameHwnd()).pixel(900, 34), RGB(158, 158, 158));
    frame().EnterImportMode();
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame().isImportMode());
    // The tree's device rows came from the tests' stand-in devices: this test installs no
    // factory, and the machine's cameras and scanners were never probed.
    if (CAlbumTree* tree = CAlbumTree::instance()) {
        tree->WaitForLocalScansForTesting();
    }
    EXPECT_EQ(realWiaProviderSetsMade(), 0);
    EXPECT_EQ(firstCommand(frame()), 32878u);
    EXPECT_TRUE(navFrame().cancelImportButton().IsWindowVisible());
    EXPECT_FALSE(navFrame().importButton().IsWindowVisible());
    frame().LeaveImportMode();
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame().isImportMode());
    EXPECT_EQ(firstCommand(frame()), 32771u);
    EXPECT_FALSE(navFrame().cancelImportButton().IsWindowVisible());
    EXPECT_TRUE(navFrame().importButton().IsWindowVisible());

    // Started with the import option, the main view's first fill enters import mode.
    frame().setImportFlag(true);
    play(0x800F);
    EXPECT_TRUE(frame().isImportMode());
}

TEST_F(MainFrameMessagesTest, AnotherCopysImportRequestAsksAndEntersImportMode) {
    finishStartup();
    const struct {
        bool inTray;
        int answer;
        bool importMode;
    } cases[] = {{true, IDYES, true}, {true, IDNO, false}, {false, IDYES, true}};
    for (const auto& c : cases) {
        // A case answered with yes ends in import mode, and a shown frame in that mode asks no
        // question, so the mode is left before the next case.
        frame().LeaveImportMode();
        if (c.inTray) {
            frame().HideToTray(true);
        }
        desktop.pumpUntilIdle();
        desktop.answerMessageBox(test::TextHas(u"New photos have been detected."), c.answer);
        const std::size_t before = desktop.messageBoxes().size();
        // The import request is 0x8542, yet an accepted one is answered with 0x82A1, as a plain
        // request is. The answer comes back before the question has been dealt with, hence the
        // pumping after it.
        EXPECT_EQ(frame().handleInstanceRequest(0x8542, kUserTag, kUserTag), 0x82A1u);
        desktop.pumpUntilIdle();
        ASSERT_EQ(desktop.messageBoxes().size(), before + 1);
        EXPECT_EQ(desktop.messageBoxes().back().text,
                  u"New photos have been detected.  Would you like to import these photos now?");
        EXPECT_EQ(desktop.messageBoxes().back().caption, loadResString(128));
        EXPECT_TRUE(frame().IsWindowVisible());
        EXPECT_EQ(frame().isImportMode(), c.importMode);
    }
    // Already importing and shown: no question.
    const std::size_t before = desktop.messageBoxes().size();
    EXPECT_EQ(frame().handleInstanceRequest(0x8542, 0, kUserTag), 0x82A1u);
    EXPECT_EQ(desktop.messageBoxes().size(), before);
    EXPECT_EQ(frame().handleInstanceRequest(0x8542, kUserTag + 1, kUserTag), 0u);
}

TEST_F(MainFrameMessagesTest, TheSignInDialogTakesTabAndReturnInsideTheFrame) {
    play(0x8001, 0, 1);
    CManageAccountDialog& dialog = frame().loginDialog();
    // Typed without choosing a field: 0x8001 has put the focus on the email field, and the check
    // after Tab confirms that the text landed there.
    desktop.type(u"a@b.c");
    desktop.key(VK_TAB);
    EXPECT_EQ(GetFocus(), dialog.GetDlgItem(CManageAccountDialog::kPassword)->m_hWnd);
    EXPECT_EQ(dialog.GetDlgItem(CManageAccountDialog::kEmail)->GetWindowText(), u"a@b.c");
    // Return is the default button's: without a password the dialog asks for one.
    desktop.key(VK_RETURN);
    EXPECT_EQ(loginStatus(), u"Please enter a password.");
}

TEST_F(MainFrameMessagesTest, TheSignInDialogStaysAboveThePanesWhenTheyRepaint) {
    play(0x8001, 0, 1);
    // Every pane paints again after the dialog: on white panes the dialog's caption and
    // header must still show.
    frame().RedrawWindow(nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    desktop.pumpUntilIdle();
    RECT dialog{};
    GetWindowRect(frame().loginDialog().m_hWnd, &dialog);
    RECT window{};
    GetWindowRect(frameHwnd(), &window);
    const test::Image shot = desktop.snapshot(frameHwnd());
    // The rectangles are in screen coordinates and the picture starts at the frame's corner, so
    // the frame's origin is subtracted. A dialog from 400 to 800 in a frame at 100 is sampled at x
    // = 600 - 100 = 500.
    const int x = (dialog.left + dialog.right) / 2 - window.left;
    // One sample 10 pixels below the dialog's top for the caption and one at 100 for the header.
    // White at either would mean that a pane had painted over the dialog.
    for (const int y : {dialog.top + 10, dialog.top + 100}) {
        EXPECT_NE(shot.pixel(x, y - window.top), RGB(255, 255, 255)) << y - dialog.top;
    }
}

TEST_F(MainFrameMessagesTest, TheSignInDialogsCloseSquareEndsTheProgramBeforeStartupFinished) {
    bool ended = false;
    frame().setFastExitHandler([&] { ended = true; });
    play(0x8001, 0, 1);
    RECT dialog{};
    GetWindowRect(frame().loginDialog().m_hWnd, &dialog);
    const CRect square = frame().loginDialog().closeButton().m_rect;
    // The button's rectangle is relative to the dialog, while the click needs desktop coordinates,
    // so the dialog's corner is added.
    desktop.click(POINT{dialog.left + square.CenterPoint().x, dialog.top + square.CenterPoint().y});
    desktop.pumpUntilIdle();
    EXPECT_TRUE(ended);
}

// Before start-up finished no tray icon exists to bring a hidden window back: closing the
// window in any way, also while a sign-in is under way, ends the program as the sign-in
// dialog's Cancel does then.
TEST_F(MainFrameMessagesTest, ClosingTheWindowBeforeStartupFinishedEndsTheProgram) {
    bool ended = false;
    frame().setFastExitHandler([&] { ended = true; });
    // Each way of closing is run on the same frame. That works because the exit handler returns,
    // leaving the window there to be closed again.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"WM_CLOSE", [&] { frame().SendMessage(WM_CLOSE); }},
        {"Alt+F4", [&] { desktop.key(VK_F4, test::Mods{test::Mod::Alt}); }},
        {"close button",
         [&] { desktop.click(frame().button(CMainFrame::kClose).m_rect.CenterPoint()); }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        // Cleared on each pass, or the first successful close would let the later ways pass
        // without doing anything.
        ended = false;
        // Asks for the sign-in again, so that each way starts from a dialog that accepts the
        // address and password before OK puts a sign-in under way.
        play(0x8001, 0, 1);
        CManageAccountDialog& dialog = frame().loginDialog();
        dialog.SetDlgItemText(CManageAccountDialog::kEmail, u"alice@example.com");
        dialog.SetDlgItemText(CManageAccountDialog::kPassword, u"secret");
        desktop.clickControl(dialog.m_hWnd, IDOK);
        // The sign-in under way disabled the dialog's fields: the keyboard is the frame's.
        frame().SetActiveWindow();
        frame().SetFocus();
        desktop.pumpUntilIdle();
        close();
        desktop.pumpUntilIdle();
        EXPECT_TRUE(ended);
        EXPECT_FALSE(frame().isInTray());
    }
}

}  // namespace
