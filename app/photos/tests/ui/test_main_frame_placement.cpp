// The main frame's placement (applied from the stored preferences when the global preferences
// arrive, stored when quitting) and the quit sequence's refusal. Stored records are decoded by
// tests/oracles/record_format.py.
#include <gtest/gtest.h>

#include "framework/task/vl_task_group.h"
#include "main_frame_test_support.h"
#include "main_window_fixture.h"
#include "platform/res_lookup.h"
#include "ui/frame/c_photos_doc.h"

using namespace ui;
using main_frame_test::payloadOf;
using main_frame_test::storedFields;

namespace {

class MainFramePlacementTest : public photos_ui_test::MainWindowFixture {
  protected:
    MainFramePlacementTest() { finishStartup(); }

    // The stored rectangle and splitter width as the record oracle reads them.
    std::vector<std::string> storedPlacement() {
        const auto fields = storedFields(store().session, desktopPreferences().getPath());
        std::vector<std::string> values;
        for (const char* name :
             {"PREF_MAINFRAME_LEFT", "PREF_MAINFRAME_TOP", "PREF_MAINFRAME_RIGHT",
              "PREF_MAINFRAME_BOTTOM", "PREF_MAINFRAME_SPLITTER"}) {
            values.push_back(payloadOf(fields, name));
        }
        return values;
    }
    CRect windowRect() {
        CRect rect;
        frame().GetWindowRect(&rect);
        return rect;
    }
    int navColumn() {
        int current = 0;
        int minimum = 0;
        frame().splitter().GetColumnInfo(0, current, minimum);
        return current;
    }
};

TEST_F(MainFramePlacementTest, TheStoredPlacementIsAppliedWhenTheGlobalPreferencesArrive) {
    desktopPreferences().mainFrameRect = RECT{0, 0, 1280, 800};
    desktopPreferences().mainFrameSplitter = 320;
    becomeReady();
    EXPECT_TRUE(frame().IsZoomed()) << "the whole desktop: maximised";
    EXPECT_EQ(navColumn(), 320);
}

TEST_F(MainFramePlacementTest, APlacementReachingOutsideTheDesktopIsClamped) {
    desktopPreferences().mainFrameRect = RECT{-100, 50, 900, 900};
    becomeReady();
    EXPECT_FALSE(frame().IsZoomed());
    EXPECT_EQ(windowRect(), CRect(0, 50, 900, 800));
}

TEST_F(MainFramePlacementTest, SavingStoresTheWindowOnlyWhenItLiesOnTheDesktop) {
    becomeReady();
    frame().MoveWindow(100, 100, 900, 600, TRUE);
    desktop.pumpUntilIdle();
    frame().SaveWindowPlacement();
    const std::string nav = std::to_string(navColumn());
    EXPECT_EQ(storedPlacement(), (std::vector<std::string>{"100", "100", "1000", "700", nav}));

    // Partly off the desktop: the old rectangle stays.
    frame().MoveWindow(-50, 100, 900, 600, TRUE);
    desktop.pumpUntilIdle();
    frame().SaveWindowPlacement();
    EXPECT_EQ(storedPlacement(), (std::vector<std::string>{"100", "100", "1000", "700", nav}));

    // Maximised: the desktop's rectangle.
    frame().ShowWindow(SW_MAXIMIZE);
    desktop.pumpUntilIdle();
    frame().SaveWindowPlacement();
    EXPECT_EQ(storedPlacement(), (std::vector<std::string>{"0", "0", "1280", "800", nav}));
}

TEST_F(MainFramePlacementTest, ExitDeclinedWhileStoresAreQueuedKeepsTheProgramAndAsksAgain) {
    becomeReady();
    // Two stores held in the stopped group.
    storeMirror().storeGroup()->cancelPending();
    const VlPath root(u"/vl/3/root");
    storeMirror().queueStoreNewPhoto(VlPath(u"/nowhere/a.jpg"), root, VlPath());
    storeMirror().queueStoreNewPhoto(VlPath(u"/nowhere/b.jpg"), root, VlPath());
    ASSERT_EQ(storeMirror().pendingStoreTasks(), 2);

    bool exited = false;
    frame().setFastExitHandler([&] { exited = true; });
    host.userPrompt.answers = {false};
    desktop.key('W', test::Mods{test::Mod::Ctrl});
    desktop.pumpUntilIdle();
    ASSERT_EQ(host.userPrompt.calls.size(), 1u);
    EXPECT_EQ(host.userPrompt.calls[0].text, loadResString(788));
    ASSERT_NE(CMainFrame::instance(), nullptr);
    EXPECT_FALSE(frame().isQuitting());
    EXPECT_TRUE(frame().IsWindowVisible());
    EXPECT_FALSE(exited);

    // The menu's Exit asks again; yes quits through the fast exit.
    host.userPrompt.answers = {true};
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kExit, 0);
    EXPECT_EQ(host.userPrompt.calls.size(), 2u);
    EXPECT_TRUE(frame().isQuitting());
    EXPECT_TRUE(exited);
    storeMirror().cancelImport();
}

TEST_F(MainFramePlacementTest, QuittingStoresThePlacementAndClosesWhenTheFastExitReturns) {
    becomeReady();
    frame().MoveWindow(100, 100, 900, 600, TRUE);
    desktop.pumpUntilIdle();
    frame().OnQuit();
    EXPECT_TRUE(frame().isQuitting());
    EXPECT_EQ(storedPlacement()[0], "100");
    // Nothing ended the process: the frame closes as usual.
    desktop.pumpUntilIdle();
    EXPECT_EQ(CMainFrame::instance(), nullptr);
}

TEST_F(MainFramePlacementTest, AChangedAccountLevelOrQuotaIsAnUpgradeOrADowngrade) {
    constexpr int64_t kGiB = 1073741824;
    // Before the global preferences the check waits for them.
    setQuota(kGiB, 0);
    EXPECT_EQ(desktopPreferences().quotaLevel, -1);
    becomeReady();
    EXPECT_EQ(desktopPreferences().quotaLevel, 1) << "the waiting check ran";
    EXPECT_EQ(desktopPreferences().quota, kGiB);

    const struct {
        int storedLevel;
        int32_t storedQuota;
        int64_t quota;  // -1: unlimited (level 0), 0: none (level 2)
        UINT notice;    // 0: none
        bool uploadOriginals;
    } cases[] = {
        {-1, 0, -1, 0, true},          // the first check ever: no notice
        {1, kGiB, -1, 0x8018, true},   // limited to unlimited
        {0, -1, kGiB, 0x8019, false},  // unlimited to limited
        {1, kGiB, 2 * kGiB - 1, 0x8018, false},
        {1, kGiB, kGiB / 2, 0x8019, false},
        {1, kGiB, 0, 0x8019, false},  // to none
        {1, kGiB, kGiB, 0, false},    // unchanged
    };
    for (const auto& c : cases) {
        desktopPreferences().quotaLevel = c.storedLevel;
        desktopPreferences().quota = c.storedQuota;
        storeMirror().globalPreferences()->setPref(5, false);
        auto spy = desktop.spy(frameHwnd(), {0x8018, 0x8019});
        setQuota(c.quota, 0);
        const int level = c.quota == -1 ? 0 : c.quota == 0 ? 2 : 1;
        EXPECT_EQ(spy->count(0x8018), c.notice == 0x8018 ? 1 : 0)
            << c.storedLevel << " " << c.quota;
        EXPECT_EQ(spy->count(0x8019), c.notice == 0x8019 ? 1 : 0)
            << c.storedLevel << " " << c.quota;
        EXPECT_EQ(storeMirror().globalPreferences()->getPref(5), c.uploadOriginals) << c.quota;
        EXPECT_EQ(desktopPreferences().quotaLevel, level);
        if (c.storedLevel == level && c.storedQuota == c.quota) {
            continue;  // nothing changed, nothing saved
        }
        const auto fields = storedFields(store().session, desktopPreferences().getPath());
        EXPECT_EQ(payloadOf(fields, "PREF_CURR_QUOTA_LEVEL"), std::to_string(level)) << c.quota;
        EXPECT_EQ(payloadOf(fields, "PREF_CURR_QUOTA"), std::to_string(c.quota)) << c.quota;
    }

    // A notice that comes while the window is in the tray waits for the restore.
    desktopPreferences().quotaLevel = 1;
    desktopPreferences().quota = kGiB;
    frame().HideToTray(true);
    desktop.pumpUntilIdle();
    setQuota(kGiB / 2, 0);
    EXPECT_TRUE(frame().isDowngradePending());
    // The notice waited for the window: its dialog comes with the restore.
    desktop.onModal(test::AnyWindow(), [&](HWND w) { desktop.clickControl(w, IDOK); });
    frame().RestoreFromTray();
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame().isDowngradePending());
}

}  // namespace
