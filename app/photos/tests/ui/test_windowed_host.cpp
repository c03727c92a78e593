// The windowed host: the program's real start-up in this process on the headless desktop
// (main_window_full_fixture.h), signed in against photos-server.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/mfc/vl_mfc_task_window.h"
#include "main_window_full_fixture.h"
#include "mirror/ds_cache.h"
#include "mirror/main_frame_ds_cache_host.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/os/instance/vl_single_instance.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/win32_helpers.h"
#include "ports/main_frame_sink.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/frame/c_main_frame.h"
#include "ui/notices/c_backup_notices.h"
#include "ui/notices/later_message_box.h"

namespace {

using photos_ui_test::MainWindowFullFixture;

// The keys "held at start" come from VL_PHOTOS_KEYS, read before any window exists.
TEST(WindowedHostKeys, TheHeldKeysAreTheOnesNamed) {
    struct Case {
        const char* text;
        bool ctrl, shift, alt;
    };
    const Case cases[] = {
        {nullptr, false, false, false},       {"", false, false, false},
        {"ctrl,shift", true, true, false},    {"Shift  ALT", false, true, true},
        {"ctrl,,alt,", true, false, true},    {"control,shiftkey", false, false, false},
        {"alt ctrl shift", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        const UiHost::ModifierKeys keys = UiHost::parseModifierKeys(c.text);
        EXPECT_EQ(keys.ctrl, c.ctrl);
        EXPECT_EQ(keys.shift, c.shift);
        EXPECT_EQ(keys.alt, c.alt);
    }
}

// The tests below share one start-up; the last one quits.
class WindowedHostStart : public MainWindowFullFixture {
  protected:
    void SetUp() override { ASSERT_TRUE(started()) << start().failure(); }

    ui::HWND frameWindow() { return host().frame()->GetSafeHwnd(); }

    // Runs `work` on a thread of its own while the UI thread pumps, until it ends.
    void onWorker(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(start().pumpUntil([&] { return done.load(); }, 60));
        worker.join();
    }
};

TEST_F(WindowedHostStart, StartUpShowsTheWindowWithTheTaskWindowAndOneMirrorWhateverFollows) {
    CMainFrame* frame = host().frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(ui::IsWindowVisible(frame->GetSafeHwnd()));
    EXPECT_EQ(frame, CMainFrame::instance());
    // The UI-thread task manager wakes the loop through a hidden child of the frame.
    const ui::HWND tasks = VlMFCTaskWindow::instance().hwnd();
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(ui::GetParent(tasks), frame->GetSafeHwnd());
    EXPECT_FALSE(ui::IsWindowVisible(tasks));

    // The content view's album set joined the mirror before its queries: the root album
    // found its node; the import asks through this frame and the host's prompts.
    ASSERT_TRUE(waitReady());
    DsCache* mirror = host().mirror();
    CVelmorantDlg* view = host().contentView();
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view->albumSet().getRootAlbum(), nullptr);
    EXPECT_EQ(mirror->importInterface().mainFrame, static_cast<MainFrameSink*>(frame));
    EXPECT_EQ(mirror->importInterface().prompt, &host().prompt());
    EXPECT_TRUE(mirror->importInterface().isBackupOriginalsOn);
    EXPECT_TRUE(mirror->importInterface().showAccountFullDialog);

    // A later login's 0x8002 does not start a second mirror.
    frame->post(photos_msg::kFinishStartup, 1, 0);
    frame->post(photos_msg::kFinishStartup, 1, 0);
    desktop().pumpUntilIdle();
    EXPECT_EQ(host().mirrorsAttached(), 1);
    EXPECT_EQ(host().mirror(), mirror);
    EXPECT_TRUE(frame->isStartupFinished());
}

TEST_F(WindowedHostStart, APromptFromAWorkerIsAnOwnedBoxAnsweredOnTheUiThread) {
    bool yes = false;
    bool no = true;
    desktop().answerMessageBox(ui::test::TextHas(u"Keep the originals?"), ui::IDYES);
    onWorker([&] { yes = host().prompt().ask(u"Keep the originals?", u"Please Confirm"); });
    desktop().answerMessageBox(ui::test::TextHas(u"Quit anyway?"), ui::IDNO);
    onWorker([&] { no = host().prompt().ask(u"Quit anyway?", u"Please Confirm"); });
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);

    desktop().answerMessageBox(ui::test::TextHas(u"The disk is full."), ui::IDOK);
    onWorker([&] {
        host().prompt().message(u"The disk is full.", u"Warning", UserPrompt::Icon::kWarning);
    });
    // On the UI thread itself the box shows at once.
    desktop().answerMessageBox(ui::test::TextHas(u"Stored."), ui::IDOK);
    host().prompt().message(u"Stored.", u"Photos", UserPrompt::Icon::kInformation);

    const auto& boxes = desktop().messageBoxes();
    ASSERT_GE(boxes.size(), 4u);
    const auto last = boxes.end() - 4;
    EXPECT_EQ(last[0].caption, u"Please Confirm");
    EXPECT_EQ(last[0].type & ui::MB_TYPEMASK, ui::MB_YESNO);
    EXPECT_EQ(last[0].type & ui::MB_ICONMASK, ui::MB_ICONQUESTION);
    EXPECT_EQ(last[2].text, u"The disk is full.");
    EXPECT_EQ(last[2].type & ui::MB_ICONMASK, ui::MB_ICONWARNING);
    EXPECT_EQ(last[3].type & ui::MB_ICONMASK, ui::MB_ICONINFORMATION);
}

// A box that comes from a worker while a modal dialog of the frame runs (a share the service
// refused, told while the person reads the sharing tips) belongs to that dialog: it opens over
// it, never beneath, and the dialog waits for it.
TEST_F(WindowedHostStart, ABoxWhileTheSharingTipsShowIsTheirsAndOpensOverThem) {
    ASSERT_TRUE(waitReady());
    ui::HWND tips = nullptr;
    ui::HWND owner = nullptr;
    bool tipsEnabled = true;
    ui::HWND atCentre = nullptr;
    desktop().onModal(ui::test::Caption(u"3 Sharing Tips!"), [&](ui::HWND dialog) {
        tips = dialog;
        desktop().onModal(ui::test::TextHas(u"could not be shared"), [&](ui::HWND box) {
            owner = ui::GetWindow(box, ui::GW_OWNER);
            tipsEnabled = ui::IsWindowEnabled(tips) != FALSE;
            ui::RECT place{};
            ui::GetWindowRect(box, &place);
            atCentre = ui::GetAncestor(ui::WindowFromPoint({(place.left + place.right) / 2,
                                                            (place.top + place.bottom) / 2}),
                                       ui::GA_ROOT);
            desktop().clickControl(box, ui::IDOK);
        });
        onWorker([&] {
            host().prompt().message(u"The album could not be shared with erin@x.org.",
                                    u"Share Album", UserPrompt::Icon::kError);
        });
        desktop().clickControl(dialog, ui::IDCANCEL);
    });
    CVelmorantDlg::instance()->ShowEducationalDialog(710);
    ASSERT_NE(tips, nullptr) << "the sharing tips did not show";
    EXPECT_EQ(owner, tips);
    EXPECT_FALSE(tipsEnabled);
    EXPECT_NE(atCentre, tips);
}

// A box a worker asks for once its work ended (an export that could not write its photos)
// belongs to the main window: it opens over it, keeps it disabled, and a click on the window
// while it shows brings the box forward instead of covering it.
TEST_F(WindowedHostStart, ABoxShownAfterItsEventIsTheMainWindowsAndStaysInFront) {
    ASSERT_TRUE(waitReady());
    const ui::HWND frame = frameWindow();
    ui::HWND box = nullptr;
    ui::HWND owner = nullptr;
    bool frameEnabled = true;
    ui::HWND activeAfterClick = nullptr;
    ui::HWND atCentre = nullptr;
    desktop().onModal(ui::test::TextHas(u"were not exported"), [&](ui::HWND shown) {
        box = shown;
        owner = ui::GetWindow(box, ui::GW_OWNER);
        frameEnabled = ui::IsWindowEnabled(frame) != FALSE;
        ui::RECT window{};
        ui::GetWindowRect(frame, &window);
        desktop().click({window.left + 100, window.top + 300});
        activeAfterClick = ui::GetActiveWindow();
        ui::RECT place{};
        ui::GetWindowRect(box, &place);
        atCentre = ui::GetAncestor(
            ui::WindowFromPoint({(place.left + place.right) / 2, (place.top + place.bottom) / 2}),
            ui::GA_ROOT);
        desktop().clickControl(box, ui::IDOK);
    });
    onWorker([] {
        showMessageBoxLater(u"These photos were not exported to /pictures/Trip:\na.jpg: No space",
                            u"Export Photos");
    });
    desktop().pumpUntilIdle();
    ASSERT_NE(box, nullptr) << "the box did not show";
    EXPECT_EQ(owner, frame);
    EXPECT_FALSE(frameEnabled);
    EXPECT_EQ(activeAfterClick, box);
    EXPECT_EQ(atCentre, box);
    EXPECT_TRUE(ui::IsWindowEnabled(frame));
}

// The notice after uploads says the photos are backed up online: originals told as not backed up
// while it is open end it, one box names them; while any is not backed up the next uploads bring
// no notice.
TEST_F(WindowedHostStart, TheNoticeAfterUploadsGivesWayToOriginalsNotBackedUp) {
    ASSERT_TRUE(waitReady());
    host().mirror()->getDesktopPreferences()->showPostImportDialog = true;
    const VlPath photo(u"/vl/3/p1");
    const std::vector<DsCache::UnavailableOriginal> told = {
        {photo, VlPath(u"/pictures/a.jpg"), vl_local_file::State::kMissing},
        {VlPath(u"/vl/3/p2"), VlPath(u"/pictures/b.jpg"), vl_local_file::State::kChanged}};
    ui::HWND notice = nullptr;
    bool noticeShownUnderBox = true;
    const size_t boxesBefore = desktop().messageBoxes().size();
    desktop().onModal(ui::test::Caption(u"Your Photos Have Been Uploaded!"), [&](ui::HWND w) {
        notice = w;
        desktop().onModal(ui::test::TextHas(u"cannot be backed up"), [&](ui::HWND box) {
            noticeShownUnderBox = ui::IsWindowVisible(notice) != FALSE;
            desktop().clickControl(box, ui::IDOK);
        });
        VlPhotosStatusManager::instance().setOriginalNotBackedUp(photo, true);
        host().mirror()->importInterface().originalsNotBackedUp(told);
    });
    host().frame()->PostMessage(CMainFrame::kUploadsFinishedMsg);
    desktop().pumpUntilIdle();
    ASSERT_NE(notice, nullptr) << "the notice did not show";
    EXPECT_FALSE(ui::IsWindow(notice));
    EXPECT_FALSE(noticeShownUnderBox);
    ASSERT_EQ(desktop().messageBoxes().size(), boxesBefore + 1);
    EXPECT_EQ(desktop().messageBoxes().back().text, DsCache::unavailableOriginalsText(told));

    bool again = false;
    desktop().onModal(ui::test::Caption(u"Your Photos Have Been Uploaded!"), [&](ui::HWND w) {
        again = true;
        desktop().clickControl(w, ui::IDCANCEL);
    });
    host().frame()->PostMessage(CMainFrame::kUploadsFinishedMsg);
    desktop().pumpUntilIdle();
    EXPECT_FALSE(again) << "the notice opened while an original is not backed up";
    VlPhotosStatusManager::instance().clearOriginalNotBackedUp(photo);
}

TEST_F(WindowedHostStart, TheNoQuotaDialogFromAWorkerAnswersItsBox) {
    // Ticked, then "Continue Free Plan"; then left unticked.
    for (const bool tick : {true, false}) {
        SCOPED_TRACE(tick ? "ticked" : "not ticked");
        desktop().onModal(ui::test::AnyWindow(), [&](ui::HWND dialog) {
            if (tick) {
                desktop().clickControl(dialog, CBackupOrigsNoQuotaDialog::kDontShowAgain);
            }
            desktop().clickControl(dialog, ui::IDCANCEL);
        });
        int answer = -1;
        onWorker([&] { answer = host().prompt().runNoQuotaDialog(); });
        EXPECT_EQ(answer, tick ? 1 : 0);
    }
}

TEST_F(WindowedHostStart, AnotherCopysRequestIsAnsweredByTheFrameOnTheUiThread) {
    const uint32_t ownTag = CPhotosApp::userTag(getWindowsUserName());
    const auto folder = vl_os::instanceFolder(CPhotosApp::getInstanceMutexName());
    struct Case {
        uint32_t tag;
        uint32_t answer;
    };
    for (const Case& c : {Case{ownTag, photos_msg::kActivateInstance},
                          Case{0, photos_msg::kActivateInstance}, Case{ownTag + 1, 0}}) {
        SCOPED_TRACE(c.tag);
        bool sent = false;
        uint32_t answer = 12345;
        onWorker([&] {
            sent = vl_os::VlSingleInstance::sendRequest(folder, photos_msg::kActivateInstance,
                                                        c.tag, answer, 5000, 30000);
        });
        EXPECT_TRUE(sent);
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(WindowedHostStart, TheMirrorsReactionsReachTheFrame) {
    ASSERT_TRUE(waitReady());
    CMainFrame* frame = host().frame();
    MainFrameDsCacheHost reactions(*frame, *start().app().getSession(),
                                   WindowedHost::mirrorWindows());
    // A stored rectangle covering the whole desktop opens the window maximised.
    VlPhotosDesktopPreferences desktopPrefs(ui::SIZE{1280, 800});
    desktopPrefs.mainFrameRect = ui::RECT{0, 0, 1280, 800};
    VlPhotosDesktopGlobalPreferences globalPrefs;
    reactions.applyGlobalPreferences(desktopPrefs, globalPrefs);
    desktop().pumpUntilIdle();
    EXPECT_TRUE(ui::IsZoomed(frame->GetSafeHwnd()));
    frame->ShowWindow(ui::SW_RESTORE);
    desktop().pumpUntilIdle();
    // Without windows the reactions do nothing.
    MainFrameDsCacheHost windowless(*frame, *start().app().getSession());
    windowless.applyGlobalPreferences(desktopPrefs, globalPrefs);
    windowless.reloadViews();
    windowless.checkAccountLevelChange();
    desktop().pumpUntilIdle();
    EXPECT_FALSE(ui::IsZoomed(frame->GetSafeHwnd()));
}

// Work handed over from other threads runs on the UI thread in the order given, and another
// thread's endLoop ends the loop with its code after it.
TEST_F(WindowedHostStart, OtherThreadsWorkRunsInOrderAndEndLoopEndsTheLoop) {
    std::vector<int> order;
    std::vector<bool> onUiThread;
    std::thread worker([&] {
        for (int i = 1; i <= 3; ++i) {
            host().runOnUiThread([&, i] {
                order.push_back(i);
                onUiThread.push_back(ui::IsUiThread());
            });
        }
        host().endLoop(7);
    });
    worker.join();
    EXPECT_EQ(host().runLoop(), 7);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(onUiThread, (std::vector<bool>{true, true, true}));
}

// Last: Ctrl+W quits through the fast exit; as it returns here (the test records it), the frame
// closes and the loop is told to end with 0.
TEST_F(WindowedHostStart, CtrlWQuitsThroughTheFastExit) {
    ASSERT_TRUE(waitReady());
    ASSERT_NE(frameWindow(), nullptr);
    desktop().key('W', {ui::test::Mod::Ctrl});
    EXPECT_TRUE(start().pumpUntil([&] { return CMainFrame::instance() == nullptr; }, 60));
    EXPECT_EQ(start().fastExits(), 1);
    EXPECT_EQ(VlMFCTaskWindow::instance().hwnd(), nullptr);
    EXPECT_EQ(desktop().quitCode(), std::optional<int>(0));
}

}  // namespace
