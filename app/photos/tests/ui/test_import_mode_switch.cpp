// Entering and leaving import mode through the commands: the menu, the navigation buttons, the
// content view's bar, the right pane, the tree column; what comes back on leaving; the other
// ways in (another copy's request, the start-up option) and the backup choice that follows the
// import pane on a limited plan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device/wia_device.h"
#include "framework/tests/test_process_util.h"
#include "main_window_fixture.h"
#include "platform/res_lookup.h"
#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/testing/desktop.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_view_wnd.h"
#include "ui/import/c_import_properties_view.h"
#include "ui/tree/c_album_tree.h"

using namespace ui;

namespace {

// Import mode is entered with the first of these commands and left with either of the other two;
// kBackToAlbums is also the menu's first entry while the mode is on.
constexpr UINT kImportPhotos = 32772;
constexpr UINT kBackToAlbums = 32878;
constexpr UINT kCancelImport = 1217;

// The bar's controls of the albums, hidden in import mode, and those of import mode.
constexpr UINT kAlbumControls[] = {CVelmorantDlg::kCommentsToggleId,
                                   CVelmorantDlg::kEditToggleId,
                                   CVelmorantDlg::kPropertiesToggleId,
                                   CVelmorantDlg::kActionsId,
                                   CVelmorantDlg::kRotateLeftId,
                                   CVelmorantDlg::kRotateRightId,
                                   CVelmorantDlg::kDeleteId};
constexpr UINT kImportControls[] = {CVelmorantDlg::kUpFolderId, CVelmorantDlg::kRefreshId,
                                    CVelmorantDlg::kSelectAllId, CVelmorantDlg::kClearAllId};

// Gives 0 when the menu bar or its first submenu is missing, which matches none of the expected
// ids, so the test fails with a message and does not crash.
UINT firstCommand(CMainFrame& frame) {
    CMenu* bar = frame.GetMenu();
    CMenu* file = bar != nullptr ? bar->GetSubMenu(0) : nullptr;
    return file != nullptr ? file->GetMenuItemID(0) : 0;
}

// A home of the test's own for the tree's special folders (made when missing), with the
// environment put back afterwards.
class ScratchHome {
  public:
    ScratchHome() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied before the first setenv, which may invalidate the pointer from
            // getenv. An unset variable is kept as nullopt, apart from one that is set but empty.
            m_saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", (m_dir.path() + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").c_str(), 1);
    }
    ~ScratchHome() {
        // The saved values stand in the order of kNames, so index i names the variable, and one
        // that was unset before is removed again.
        for (std::size_t i = 0; i < m_saved.size(); ++i) {
            if (m_saved[i]) {
                ::setenv(kNames[i], m_saved[i]->c_str(), 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
    }

  private:
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME"};
    vl_test_process::TempDir m_dir;
    std::vector<std::optional<std::string>> m_saved;
};

// Runs the main window through its start-up with a scratch home and no devices, then drives import
// mode through the same command messages the menu and buttons send.
class ImportModeSwitchTest : public photos_ui_test::MainWindowFixture {
  protected:
    // As a member it changes the environment before SetUp starts the window and puts it back only
    // after TearDown has run.
    ScratchHome m_home;

    void SetUp() override {
        // No device of this machine is probed: the tree's device rows have tests of their own.
        setWiaProviderFactory([] { return std::vector<std::unique_ptr<vl_os::DeviceProvider>>(); });
        // The empty device factory must be in place before start-up, so that nothing done from
        // here on can ask for real devices.
        finishStartup();
        becomeReady();
    }
    void TearDown() override {
        // Scans are waited for before the pump, so that the results they posted are handled while
        // the window still exists; the factory is reset last.
        if (CAlbumTree* tree = CAlbumTree::instance()) {
            tree->WaitForLocalScansForTesting();
        }
        desktop.pumpUntilIdle();
        setWiaProviderFactory(nullptr);
    }

    // SendMessage returns once the command's handler has run, but what the handler posted is still
    // queued, so the pump is needed before anything is checked.
    void command(UINT id) {
        frame().SendMessage(WM_COMMAND, id, 0);
        desktop.pumpUntilIdle();
    }
    // A button that does not exist counts as not shown, so an expectation of false also holds for
    // a missing control; an expectation of true needs a real and visible one.
    bool shown(UINT id) {
        CButtonST* control = contentView().button(id);
        return control != nullptr && control->IsWindowVisible();
    }
    CAlbumTree& treeView() { return *CAlbumTree::instance(); }
};

TEST_F(ImportModeSwitchTest, ImportPhotosSwapsMenuButtonsBarPaneAndTree) {
    command(kImportPhotos);
    EXPECT_TRUE(frame().isImportMode());
    EXPECT_EQ(firstCommand(frame()), kBackToAlbums);
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kImport);

    EXPECT_TRUE(navFrame().cancelImportButton().IsWindowVisible());
    for (CButtonST* other :
         {&navFrame().importButton(), &navFrame().shareButton(), &navFrame().slideshowButton()}) {
        EXPECT_FALSE(other->IsWindowVisible());
    }
    for (UINT id : kAlbumControls) {
        EXPECT_FALSE(shown(id)) << id;
    }
    // This button is checked apart from kAlbumControls because its state in the albums depends on
    // the tab: it is shown for tab 1 and hidden for tab 0.
    EXPECT_FALSE(shown(CVelmorantDlg::kBackToThumbnailsId));
    for (UINT id : kImportControls) {
        EXPECT_TRUE(shown(id)) << id;
    }
    EXPECT_FALSE(shown(CVelmorantDlg::kShareRequestsId));
    EXPECT_FALSE(shown(CVelmorantDlg::kNextNewCommentId));

    EXPECT_FALSE(contentView().IsRightPaneHidden());
    EXPECT_EQ(contentView().rightWnd()->GetCurrentModeNumber(), CRightWnd::kImport);
    EXPECT_TRUE(treeView().localTree().IsWindowVisible());
    EXPECT_FALSE(treeView().albumTree().IsWindowVisible());
    EXPECT_EQ(treeView().treeMode(), CAlbumTree::kLocalMode);

    // A second Import Photos changes nothing that leaving would have to undo.
    command(kImportPhotos);
    // One cancel has to be enough. Had the second Import Photos saved the view mode again, it
    // would have saved import mode itself, and leaving would not come back to the thumbnails.
    command(kCancelImport);
    EXPECT_FALSE(frame().isImportMode());
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kThumbnails);
}

// "r,g,b" of the screen's pixel at the view's client point.
std::string screenPixel(const test::Image& screen, HWND view, int x, int y) {
    POINT pt{x, y};
    ClientToScreen(view, &pt);
    const COLORREF c = screen.pixel(pt.x, pt.y);
    return std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," +
           std::to_string(GetBValue(c));
}

// "r,g,b" of pixels of a picture of the program's resources, as Pillow reads them.
std::vector<std::string> resourcePixels(const std::string& file,
                                        std::initializer_list<POINT> points) {
    // The points {0, 0} and {1, 25} end the argument string with "0 0 1 25". The answer has one
    // line for each point in the same order, and callers check the number of lines before they
    // index them.
    std::string arguments = "pixels " + photos_ui_test::resourceFile(file);
    for (POINT p : points) {
        arguments += " " + std::to_string(p.x) + " " + std::to_string(p.y);
    }
    std::vector<std::string> colours;
    std::istringstream lines(photos_ui_test::imageOracle(arguments));
    for (std::string line; std::getline(lines, line);) {
        colours.push_back(line);
    }
    return colours;
}

TEST_F(ImportModeSwitchTest, TheBarShowsImportSettingsAndTheImportSeparator) {
    command(kImportPhotos);
    HWND v = contentView().m_hWnd;
    RECT client{};
    GetClientRect(v, &client);
    // A client rectangle starts at 0, so its right edge is also the width; the positions below are
    // counted back from it and hold for any window width.
    const int R = client.right;
    const test::Image screen = desktop.snapshotScreen();
    const std::vector<std::string> bar = resourcePixels("content_top_bar.png", {{0, 10}});
    // One point from each of the separator's first two columns, compared below with the screen at
    // x and x + 1.
    const std::vector<std::string> separator =
        resourcePixels("content_separator.png", {{0, 0}, {1, 25}});
    ASSERT_EQ(bar.size(), 1u);
    ASSERT_EQ(separator.size(), 2u);
    // The separator at 69 and at R-368; none where the album tools stood.
    for (int x : {69, R - 368}) {
        EXPECT_EQ(screenPixel(screen, v, x, 1), separator[0]) << x;
        EXPECT_EQ(screenPixel(screen, v, x + 1, 30), separator[1]) << x;
    }
    for (int x : {R - 468, R - 552}) {
        EXPECT_EQ(screenPixel(screen, v, x, 15), bar[0]) << x;
    }
    // "Import Settings" starts at R-200: dark text pixels right of it, none just left of it.
    auto darkIn = [&](int left, int right) {
        int dark = 0;
        for (int x = left; x < right; ++x) {
            for (int y = 10; y < 24; ++y) {
                POINT pt{x, y};
                ClientToScreen(v, &pt);
                const COLORREF c = screen.pixel(pt.x, pt.y);
                // The three channels add up to at most 765, and below 300 counts as dark: black
                // gives 0 and counts, a middle grey of 128 gives 384 and does not.
                dark += GetRValue(c) + GetGValue(c) + GetBValue(c) < 300 ? 1 : 0;
            }
        }
        return dark;
    };
    // The two checks together fix the left edge of the text: over 20 dark pixels among the 1400 to
    // the right of R-200, and none in the six columns before it.
    EXPECT_GT(darkIn(R - 200, R - 100), 20);
    EXPECT_EQ(darkIn(R - 206, R - 200), 0);
}

TEST_F(ImportModeSwitchTest, LeavingRestoresTheViewModeTheButtonsAndThePane) {
    // Both tabs are tried with the pane hidden and with it showing comments. All cases run in one
    // window, so each must also replace the state the one before it left.
    const struct {
        // Also the view mode expected after leaving, so the tab numbers and the values of
        // currentViewMode have to agree.
        int tab;
        int paneMode;  // -1: hidden
    } cases[] = {{0, -1}, {1, CRightWnd::kComments}, {1, -1}, {0, CRightWnd::kComments}};
    for (const auto& c : cases) {
        contentView().SetContentTab(c.tab);
        if (c.paneMode == -1) {
            contentView().HideRightPane();
        } else {
            contentView().SetRightPaneMode(c.paneMode, false);
        }
        // The tab and the pane must have settled before import mode is entered, since this is the
        // state that leaving has to bring back.
        desktop.pumpUntilIdle();
        command(kImportPhotos);
        ASSERT_TRUE(frame().isImportMode());
        command(kBackToAlbums);

        EXPECT_FALSE(frame().isImportMode());
        EXPECT_EQ(firstCommand(frame()), 32771u);
        EXPECT_EQ(CViewWnd::currentViewMode(), c.tab) << c.tab;
        EXPECT_EQ(contentView().IsRightPaneHidden(), c.paneMode == -1) << c.paneMode;
        // For a hidden pane only its being hidden is checked, as there is no expected mode to
        // compare with.
        if (c.paneMode != -1) {
            EXPECT_EQ(contentView().rightWnd()->GetCurrentModeNumber(), c.paneMode);
        }
        for (CButtonST* button : {&navFrame().importButton(), &navFrame().shareButton(),
                                  &navFrame().slideshowButton()}) {
            EXPECT_TRUE(button->IsWindowVisible());
        }
        EXPECT_FALSE(navFrame().cancelImportButton().IsWindowVisible());
        for (UINT id : kAlbumControls) {
            EXPECT_TRUE(shown(id)) << id;
        }
        EXPECT_EQ(shown(CVelmorantDlg::kBackToThumbnailsId), c.tab == 1);
        for (UINT id : kImportControls) {
            EXPECT_FALSE(shown(id)) << id;
        }
        EXPECT_TRUE(treeView().albumTree().IsWindowVisible());
        EXPECT_FALSE(treeView().localTree().IsWindowVisible());
    }
}

TEST_F(ImportModeSwitchTest, SelectAllSelectsTheTextOfAFocusedEdit) {
    command(kImportPhotos);
    CImportPropertiesView* pane = CImportPropertiesView::instance();
    ASSERT_NE(pane, nullptr);
    HWND name = GetDlgItem(pane->m_hWnd, static_cast<int>(CImportPropertiesView::kAlbumNameId));
    ASSERT_NE(name, nullptr);
    // The click gives the edit the focus, which the typing needs and which decides below what
    // Select All applies to.
    desktop.click(desktop.centerOf(name));
    desktop.type(u"Trip");
    // Puts the caret in the middle with nothing selected, so the full selection found later can
    // only come from the command.
    SendMessage(name, EM_SETSEL, 2, 2);
    ASSERT_EQ(GetFocus(), name);
    command(CVelmorantDlg::kSelectAllId);
    DWORD start = 0;
    DWORD end = 0;
    // EM_GETSEL writes both ends through the pointers; all of "Trip" is selected when they are 0
    // and 4.
    SendMessage(name, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 4u);
}

TEST_F(ImportModeSwitchTest, ANoticeOfSharedPhotosLeavesImportModeFirst) {
    command(kImportPhotos);
    ASSERT_TRUE(frame().isImportMode());
    // The handler is called directly, so no notice has to be on the screen. It must leave import
    // mode by itself, with the view and the tree both back at the albums.
    contentView().OnSharedNoticeClicked();
    desktop.pumpUntilIdle();
    EXPECT_FALSE(frame().isImportMode());
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kThumbnails);
    EXPECT_EQ(treeView().treeMode(), CAlbumTree::kAlbumMode);
}

TEST_F(ImportModeSwitchTest, AnotherCopysRequestAsksOnceAndRereadsTheSourcesWhenImporting) {
    // The answer is set up in advance, because a modal box that nobody answers would hold up the
    // test.
    desktop.answerMessageBox(test::TextHas(u"New photos have been detected."), IDYES);
    // The window is hidden first, so that the request also has to bring it back.
    frame().HideToTray(true);
    desktop.pumpUntilIdle();
    // Boxes are counted from here, so that any shown earlier do not matter: one more after the
    // first request, and still one more after the second.
    const std::size_t before = desktop.messageBoxes().size();
    EXPECT_EQ(frame().handleInstanceRequest(0x8542, 0, 1234), 0x82A1u);
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), before + 1);
    EXPECT_EQ(desktop.messageBoxes().back().caption, loadResString(128));
    EXPECT_TRUE(frame().IsWindowVisible());
    EXPECT_TRUE(frame().isImportMode());
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kImport);

    // Importing already: the sources are read again, nobody is asked.
    const std::uint64_t generation = treeView().localTree().generation();
    frame().handleInstanceRequest(0x8542, 0, 1234);
    desktop.pumpUntilIdle();
    EXPECT_EQ(desktop.messageBoxes().size(), before + 1);
    EXPECT_GT(treeView().localTree().generation(), generation);

    // The import refresh button does the same.
    command(CVelmorantDlg::kRefreshId);
    // If the request raised the generation by one, say from 5 to 6, the refresh has to raise it
    // again, to 7, to pass.
    EXPECT_GT(treeView().localTree().generation(), generation + 1);
}

TEST_F(ImportModeSwitchTest, TheStartOptionEntersImportModeAfterTheFirstFill) {
    // The flag has to be set before the posted message is handled, which happens in the pump
    // below.
    frame().setImportFlag(true);
    frame().post(0x800F, 0, 0);  // the main view's first fill
    desktop.pumpUntilIdle();
    EXPECT_TRUE(frame().isImportMode());
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kImport);
    EXPECT_EQ(treeView().treeMode(), CAlbumTree::kLocalMode);
}

TEST_F(ImportModeSwitchTest, OnALimitedPlanBackupFollowsTheImportPanesBox) {
    // Before the account's metrics arrive the plan decides nothing: the stored choice does.
    storeMirror().globalPreferences()->setPref(5, false);
    EXPECT_FALSE(contentView().IsBackupOriginalsOn());
    // A positive first value stands for the limited plan, where the pane's box decides; with -1
    // and 0 further down the answer is fixed at on and off.
    setQuota(1'000'000'000, 10);
    command(kImportPhotos);
    CImportPropertiesView* pane = CImportPropertiesView::instance();
    ASSERT_NE(pane, nullptr);
    // The two settings are compared as found, after one click and, below the loop, after a second,
    // so both states of the box are covered whichever it starts in.
    for (int click = 0; click < 2; ++click) {
        EXPECT_EQ(contentView().IsBackupOriginalsOn(), pane->IsBackupOriginalsChecked()) << click;
        desktop.clickControl(pane->m_hWnd, CImportPropertiesView::kBackupOriginalsId);
        desktop.pumpUntilIdle();
    }
    EXPECT_EQ(contentView().IsBackupOriginalsOn(), pane->IsBackupOriginalsChecked());
    // The plans that decide alone.
    setQuota(-1, 0);
    // The box is not clicked between this check and the last one, so one of the two answers has to
    // go against it, which shows that the plan alone decides.
    EXPECT_TRUE(contentView().IsBackupOriginalsOn());
    setQuota(0, 0);
    EXPECT_FALSE(contentView().IsBackupOriginalsOn());
}

}  // namespace
