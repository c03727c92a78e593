// The import pane: its summary and quota texts, the sub-folder items, the album choice, folder
// totals from a scan, the thumbnails' geometry against an oracle, the backup box on each plan,
// and Import: its refusals, and checked tiles stored into a new album.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/tests/bitmap_cache_test_support.h"
#include "import_mode_test_support.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_main_frame.h"
#include "ui/notices/c_backup_notices.h"

using namespace ui;
using namespace import_mode_test;

namespace {

// Drives the live import pane and reads back what its controls show. A test sets the state the
// pane draws on (quota, opened folder, checked tiles), calls reshow where the pane must take that
// in afresh, and then compares texts, counts or geometry. Checking a folder starts a scan on a
// worker, so folder totals are read only after WaitForWorker and then a pump of the message queue.
// Where it can, a test takes its expected values from outside the pane: the date command, a Python
// walk or an oracle script.
class ImportPaneTest : public ImportModeFixture {
  protected:
    std::u16string text(CWnd& control) { return control.GetWindowText(); }

    // Shows the pane afresh, as entering import mode does.
    void reshow() {
        pane().OnShowPane();
        desktop.pumpUntilIdle();
    }

    // Hands back standard output alone, with its final newline still on it, which is why the date
    // commands below strip it through tr.
    std::string shell(const std::string& command) {
        return vl_test_process::run("/bin/sh", {"-c", command}).out;
    }
};

TEST_F(ImportPaneTest, TheTotalSizeReadsInWholeMebibytes) {
    // Sizes round down to whole mebibytes: 5 * 1048576 + 7 bytes still reads 5. Zero has its own
    // text, and 1 to 1048575 bytes share another, so a small selection never reads as nothing. For
    // the last case, 5 * 2^32 / 2^20 = 20480; cut to 32 bits the size would be 0.
    const std::vector<std::pair<std::uint64_t, std::u16string>> cases = {
        {0, u"0 MB"},
        {1, u"Less than 1 MB"},
        {1048575, u"Less than 1 MB"},
        {1048576, u"About 1MB"},
        {5 * 1048576 + 7, u"About 5MB"},
        // Sizes past 4 GiB keep their high bits.
        {std::uint64_t{5} << 32, u"About 20480MB"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(CImportPropertiesView::FormatTotalSize(bytes), expected) << bytes;
    }
    reshow();
    EXPECT_EQ(text(pane().m_lblSelectedCount), u"Photos Selected: 0");
    EXPECT_EQ(text(pane().m_lblTotalSize), u"Total Size: 0 MB");
}

// The summary shows whenever it fits below the boxes above it, 10 pixels clear of them: its
// heading lies 148 pixels above the bottom, the album and backup choices end at 199 and the save
// section (a card or camera) at 354. The pane of the default window on a 1366 x 768 screen
// (966 x 500) holds it below the choices.
TEST_F(ImportPaneTest, TheSummaryShowsWheneverItFitsBelowTheBoxesAbove) {
    reshow();
    CRect rect;
    pane().GetWindowRect(&rect);
    // The heights sit on both sides of the limit. Without the save section the summary needs 199 +
    // 10 + 148 = 357 pixels, so 357 shows it and 356 does not; with the section it needs 354 + 10
    // + 148 = 512, so 512 shows it and 511 does not.
    const struct {
        bool saveSection;
        int height;
        bool shown;
    } cases[] = {{false, 700, true},  {false, 400, true},  {false, 357, true},
                 {false, 356, false}, {false, 300, false}, {true, 700, true},
                 {true, 512, true},   {true, 511, false},  {true, 400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + (c.saveSection ? " with the save section" : ""));
        pane().ShowSaveSection(c.saveSection);
        // Only the height changes from case to case; the width stays the one measured before the
        // loop.
        pane().SetWindowPos(nullptr, 0, 0, rect.Width(), c.height,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        desktop.pumpUntilIdle();
        EXPECT_EQ(pane().summaryShown(), c.shown);
        EXPECT_EQ(pane().m_lblTotalSize.IsWindowVisible() != FALSE, c.shown);
        CRect button;
        pane().m_btnImport.GetWindowRect(&button);
        pane().ScreenToClient(&button);
        // The button hangs from the bottom edge whether or not the summary shows: 82 x 30 pixels,
        // 13 clear of the bottom. At a height of 400 it spans 357 to 387. Its rectangle is read in
        // screen coordinates, hence the conversion to the pane's own first.
        EXPECT_EQ(button, CRect(15, c.height - 43, 97, c.height - 13));
    }
}

TEST_F(ImportPaneTest, TheQuotaLineFollowsThePlan) {
    // Before the account's metrics arrive the plan is not known.
    reshow();
    EXPECT_EQ(text(pane().m_lblQuota), u"Available Quota: (unknown)");
    // The first argument is the limit and the second what is used. A limit of -1 means unlimited
    // and 0 means no quota at all, so neither is shown as an amount.
    setQuota(-1, 0);
    reshow();
    EXPECT_EQ(text(pane().m_lblQuota), u"Available Quota: Unlimited");
    setQuota(0, 0);
    reshow();
    EXPECT_EQ(text(pane().m_lblQuota), u"Available Quota: N/A");
    // 3 GiB less the 0.5 GiB used leaves 2.5 GiB, which the pane labels GB. The next case is the
    // same sum 1024 times smaller, 3 MiB less 512 KiB, and checks that the unit follows what is
    // left.
    setQuota(std::int64_t{3} << 30, std::int64_t{1} << 29);
    reshow();
    EXPECT_EQ(text(pane().m_lblQuota), u"Available Quota: 2.5GB");
    setQuota(std::int64_t{3} << 20, std::int64_t{1} << 19);
    reshow();
    EXPECT_EQ(text(pane().m_lblQuota), u"Available Quota: 2.5MB");
}

TEST_F(ImportPaneTest, TheSubfolderItemsCarryTodaysDateAndTheThirdIsChosen) {
    reshow();
    const std::string day = shell("date +%Y-%m-%d | tr -d '\\n'");
    const std::string year = shell("date +%Y | tr -d '\\n'");
    const std::string month = shell("date +%m | tr -d '\\n'");
    const std::string dom = shell("date +%d | tr -d '\\n'");
    const std::vector<std::u16string> expected = {
        u"None",
        u"/ <Album name>",
        wide("/" + day),
        // The date, a blank, then the placeholder, which brings its own blank.
        wide("/" + day + "  <Album name>"),
        wide("/" + year + "/" + day),
        wide("/" + year + "/" + month + "/" + dom),
    };
    CComboBoxEx& combo = pane().m_comboSubfolder;
    // The count is asserted, not just expected, because the loop below indexes both the combo and
    // the expected list up to 5.
    ASSERT_EQ(combo.GetCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(combo.GetLBText(i), expected[i]) << i;
    }
    // Selections count from zero, so 3 is the fourth entry: the date followed by the album name.
    EXPECT_EQ(combo.GetCurSel(), 3);

    // The folder copies go to: the save path, the item's folder for the album name, "/".
    pane().m_lblSavePath.SetWindowText(u"/home/u/Pictures");
    // Both radio buttons are set by hand here, since SetCheck on one does not clear its neighbour
    // as a user's click would.
    pane().m_radioNewAlbum.SetCheck(BST_CHECKED);
    pane().m_radioExistingAlbum.SetCheck(BST_UNCHECKED);
    pane().m_editAlbumName.SetWindowText(u"Trip");
    // The item holds two blanks before its placeholder, yet the folder has one between date and
    // name: the placeholder's own blank goes when the name replaces it. The result ends in a
    // slash.
    EXPECT_EQ(pane().SaveFolderFor(), wide("/home/u/Pictures/" + day + " Trip/"));
    // With "None" the album name plays no part, and the save path is used with just the closing
    // slash added.
    combo.SetCurSel(0);
    EXPECT_EQ(pane().SaveFolderFor(), u"/home/u/Pictures/");
}

TEST_F(ImportPaneTest, TypingANameChoosesNewAlbumAndPickingAnAlbumExistingAlbum) {
    reshow();
    EXPECT_EQ(pane().m_radioExistingAlbum.GetCheck(), BST_CHECKED);
    CRect edit;
    pane().m_editAlbumName.GetWindowRect(&edit);
    // The click comes first to put the focus in the edit, so that the typed characters land there.
    // Existing Album was checked until now, so the change of both buttons comes from this input.
    desktop.click(edit.CenterPoint());
    desktop.type(u"Trip");
    EXPECT_EQ(pane().m_radioNewAlbum.GetCheck(), BST_CHECKED);
    EXPECT_EQ(pane().m_radioExistingAlbum.GetCheck(), BST_UNCHECKED);

    // The selection handler is called directly, in place of a pick from the dropped list; the
    // selection itself need not differ for the choice to swing back to Existing Album.
    pane().m_comboAlbum.OnSelChange();
    desktop.pumpUntilIdle();
    EXPECT_EQ(pane().m_radioNewAlbum.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(pane().m_radioExistingAlbum.GetCheck(), BST_CHECKED);
}

TEST_F(ImportPaneTest, ACheckedFolderCountsOneUntilItsScanCountsItsNonEmptyPictures) {
    vl_test_process::TempDir dir;
    // The tree covers what the scan must tell apart: pictures at three depths, an extension in
    // capitals, an empty .jpg and a text file. Three of the five files should count.
    makeJpeg(dir.file("src/trip/a.jpg"));
    makeJpeg(dir.file("src/trip/day/b.jpg"), "640x480");
    makeJpeg(dir.file("src/trip/day/deeper/c.JPG"));
    std::ofstream(dir.file("src/trip/empty.jpg"));
    std::ofstream(dir.file("src/trip/notes.txt")) << "not a picture";
    openFolder(dir.file("src"));
    reshow();
    CLocalPhoto* trip = tileNamed("trip");
    ASSERT_NE(trip, nullptr);

    trip->SetChecked(true);
    // Read before the worker is waited for or the queue is pumped, so the folder still stands for
    // a single item whatever it holds.
    EXPECT_EQ(pane().fileCount(), 1);
    ASSERT_EQ(pane().items().size(), 1u);
    EXPECT_EQ(pane().items()[0]->m_nTilePicture, CImportPropertiesView::kFolderItemPicture);

    // A walk of Python's: the non-empty pictures under the folder and their bytes.
    const std::string script =
        "import os, sys\n"
        "n = b = 0\n"
        "for root, dirs, files in os.walk(sys.argv[1]):\n"
        "    for f in files:\n"
        "        if f.lower().endswith('.jpg'):\n"
        "            s = os.path.getsize(os.path.join(root, f))\n"
        "            b += s\n"
        "            n += s > 0\n"
        "print(n, b)\n";
    // The walk prints the count and the byte total on one line. An empty picture adds nothing to
    // either, so both figures can be compared with the pane's directly.
    std::istringstream walk(
        vl_test_process::run(VL_PYTHON, {"-c", script, dir.file("src/trip")}).out);
    int files = 0;
    std::uint64_t bytes = 0;
    walk >> files >> bytes;
    // Guards the oracle itself: if the walk failed or printed nothing, the comparisons below would
    // be against meaningless figures.
    ASSERT_EQ(files, 3);
    // The order matters: the worker has to finish before the pump, or the pump could end before
    // there is a result to take in.
    pane().WaitForWorker();
    desktop.pumpUntilIdle();
    EXPECT_EQ(pane().fileCount(), files);
    EXPECT_EQ(pane().totalBytes(), bytes);
    EXPECT_EQ(text(pane().m_lblSelectedCount), u"Photos Selected: 3");

    trip->SetChecked(false);
    EXPECT_EQ(pane().fileCount(), 0);
    EXPECT_TRUE(pane().items().empty());
}

TEST_F(ImportPaneTest, PicturesCheckedOnTheirOwnAndThroughTheirFolderAreCountedOnce) {
    vl_test_process::TempDir dir;
    for (int i = 0; i < 6; ++i) {
        makeJpeg(dir.file("src/Beach/b" + std::to_string(i) + ".jpg"));
    }
    makeJpeg(dir.file("src/Beach/day/d.jpg"));
    // Beside Beach, not in it, though its path begins with Beach's.
    makeJpeg(dir.file("src/Beach2/c.jpg"));
    openFolder(dir.file("src/Beach/day"));
    reshow();
    // Checks outlive a change of folder. This picture and the next stay selected while other
    // folders are opened, which is how one picture comes to be checked on its own and through its
    // folder.
    tileNamed("d.jpg")->SetChecked(true);
    openFolder(dir.file("src/Beach2"));
    tileNamed("c.jpg")->SetChecked(true);
    openFolder(dir.file("src/Beach"));
    tileNamed("b0.jpg")->SetChecked(true);
    tileNamed("b1.jpg")->SetChecked(true);
    tileNamed("day")->SetChecked(true);
    pane().WaitForWorker();
    desktop.pumpUntilIdle();
    // c, b0, b1 and the day folder's picture (checked on its own too).
    EXPECT_EQ(pane().fileCount(), 4);

    openFolder(dir.file("src"));
    tileNamed("Beach")->SetChecked(true);
    EXPECT_EQ(pane().fileCount(), 2) << "c and Beach until Beach's scan ends";
    pane().WaitForWorker();
    desktop.pumpUntilIdle();
    // Beach holds b0 to b5 and day/d, seven pictures, and c lies outside it: 8. Adding up every
    // check separately would give 12, with b0, b1 and d counted again and d once more through the
    // day folder.
    EXPECT_EQ(pane().fileCount(), 8);
    EXPECT_EQ(text(pane().m_lblSelectedCount), u"Photos Selected: 8");

    // Unchecked, the folder leaves what it took in counted on its own again.
    tileNamed("Beach")->SetChecked(false);
    // The earlier checks were only covered by Beach, not dropped: c, b0, b1 and the day folder
    // count again, without a new wait for the worker.
    EXPECT_EQ(pane().fileCount(), 4);
}

TEST_F(ImportPaneTest, UncheckingAFolderWhileItsScanRunsFreesNothingTheScanWrites) {
    vl_test_process::TempDir dir;
    std::filesystem::create_directories(dir.file("src/big"));
    for (int i = 0; i < 5000; ++i) {
        // One byte each, so the expected byte total equals the file count. The contents are not a
        // picture, so the scan has to go by name and size.
        std::ofstream(dir.file("src/big/p" + std::to_string(i) + ".jpg")) << "x";
    }
    openFolder(dir.file("src"));
    reshow();
    CLocalPhoto* big = tileNamed("big");
    ASSERT_NE(big, nullptr);
    // Each round drops the folder straight after checking it, with no wait, so that a scan can
    // still be running when its item goes. The large folder makes that overlap likely.
    for (int round = 0; round < 3; ++round) {
        big->SetChecked(true);
        big->SetChecked(false);
    }
    big->SetChecked(true);
    pane().WaitForWorker();
    desktop.pumpUntilIdle();
    ASSERT_EQ(pane().items().size(), 1u);
    // Exactly one scan's worth: results of the rounds that were unchecked must not be added to the
    // item that stayed, or the total would pass 5000.
    EXPECT_EQ(pane().fileCount(), 5000);
    EXPECT_EQ(pane().totalBytes(), 5000u);
}

TEST_F(ImportPaneTest, TheThumbnailsTakeTheEdgeAndPlacesTheFormulasGive) {
    struct Case {
        int edge, count, height;
        bool save;
    };
    const std::vector<Case> cases = {
        {30, 10, 600, false}, {30, 0, 600, false},    {30, 100, 700, true}, {30, 60, 600, false},
        {40, 5, 900, true},   {30, 300, 1200, false}, {26, 30, 565, true},  {30, 3, 400, false},
    };
    std::string arguments;
    for (const Case& c : cases) {
        arguments += " " + std::to_string(c.edge) + "," + std::to_string(c.count) + "," +
                     std::to_string(c.height) + "," + (c.save ? "1" : "0");
    }
    // All the cases go to the oracle in one run as "edge,count,height,save", and it answers with
    // one line per case in the same order. The loop below must therefore read a line for each
    // case, even one with no thumbnails.
    std::istringstream lines(vl_test::runOracle("import_pane_thumbs.py" + arguments, ""));
    for (const Case& c : cases) {
        std::string line;
        std::getline(lines, line);
        const CImportPropertiesView::ThumbLayout layout =
            CImportPropertiesView::ComputeThumbLayout(c.edge, c.count, c.height, c.save);
        std::string ours = std::to_string(layout.edge) + " " + std::to_string(layout.visible);
        // Places are compared only for thumbnails that exist and fit, so a count of 0 gives just
        // the edge and the visible number.
        for (int i = 0; i < std::min(c.count, layout.visible); ++i) {
            const CPoint at = CImportPropertiesView::ThumbPosition(i, layout.edge, c.save);
            ours += " " + std::to_string(at.x) + "," + std::to_string(at.y);
        }
        EXPECT_EQ(ours, line) << c.count << " at " << c.height;
    }
    // 39 holds 30 thumbnails there, and 40 still holds 24.
    EXPECT_EQ(CImportPropertiesView::ComputeThumbLayout(30, 10, 600, false).edge, 40);
}

TEST_F(ImportPaneTest, TheThumbnailsKeepTheirPicturesAspectAsPillowFitsThem) {
    vl_test_process::TempDir dir;
    // Three bands of 100 pixels: a square cut keeps the middle one, a squeezed picture all three.
    const struct {
        std::string name;
        bool across;
    } pictures[] = {{"wide.jpg", true}, {"tall.jpg", false}};
    const uint8_t bands[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // The image view's cache answers with the picture as the loader would have made it, scaled
    // to what the pane asks for; nothing loads in the background.
    VlBitmapBGLoader::resetForTesting(false);
    VlBitmapCache::resetAllForTesting();
    VlBitmapCache& cache = VlImageViewThumbnailBitmapCache::instance();
    cache.setLimit(1 << 24);
    std::filesystem::create_directories(dir.file("src"));
    for (const auto& picture : pictures) {
        const std::string file = dir.file("src/" + picture.name);
        // +append joins the three squares left to right into 300 x 100, and -append stacks them
        // top to bottom into 100 x 300. The bitmap built below has the same size and bands as the
        // file.
        ASSERT_EQ(std::system(("convert -size 100x100 xc:red xc:lime xc:blue " +
                               std::string(picture.across ? "+append" : "-append") +
                               " -quality 95 '" + file + "'")
                                  .c_str()),
                  0);
        auto bitmap = std::make_unique<VlBitmap>();
        const int width = picture.across ? 300 : 100;
        const int height = picture.across ? 100 : 300;
        bitmap->allocate(-1, kBitmapFormat24Swapped, width, height);
        // Rows are kept bottom-up.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // For the tall picture the row is flipped before the band is chosen: y = 0 is the
                // bottom row, (299 - 0) / 100 = 2, blue; y = 299 is the top, band 0, red. That
                // matches the order in which the file was stacked.
                const uint8_t* c = bands[(picture.across ? x : height - 1 - y) / 100];
                bitmap->setPixel({c[0], c[1], c[2], 255}, x, y);
            }
        }
        cache.insert(VlPath(wide(file)), vl_cache_test::entryOf(std::move(bitmap), 1));
    }
    openFolder(dir.file("src"));
    reshow();
    for (const auto& picture : pictures) {
        tileNamed(picture.name)->SetChecked(true);
    }
    // Both pictures are measured in the snapshot, so both must have a place in the pane.
    ASSERT_GE(pane().thumbsVisible(), 2);
    // Invalidate only marks the pane for painting; UpdateWindow paints it at once, so the snapshot
    // holds the newly checked pictures.
    pane().Invalidate(FALSE);
    pane().UpdateWindow();
    desktop.pumpUntilIdle();
    const std::string saved = dir.file("pane.png");
    ASSERT_TRUE(desktop.snapshot(pane().m_hWnd).savePng(saved));

    const int edge = pane().thumbEdge();
    std::string arguments = " " + saved + " " + std::to_string(edge);
    // Each place is paired with the path of the item at that index, so the oracle compares the
    // right picture whatever order the pane lists them in.
    for (int i = 0; i < 2; ++i) {
        const CPoint at = CImportPropertiesView::ThumbPosition(i, edge, false);
        arguments += " " + std::to_string(at.x) + "," + std::to_string(at.y) + "," +
                     narrow(pane().items()[i]->m_strPath);
    }
    EXPECT_EQ(vl_test::runOracle("import_pane_fill.py" + arguments, ""), "ok\n");
    // The cache and the loader are shared by the whole process, so the planted bitmaps are dropped
    // and the loader reset for the tests that follow.
    VlBitmapCache::resetAllForTesting();
    VlBitmapBGLoader::resetForTesting(true);
}

TEST_F(ImportPaneTest, TheBackupBoxStaysTickedOnTheUnlimitedPlanAndClearWithoutQuota) {
    setQuota(-1, 0);
    reshow();
    ASSERT_TRUE(pane().IsBackupOriginalsChecked());
    // The answer is arranged before the click, because the message box is modal and the click
    // would not return until someone closed it.
    desktop.answerMessageBox(test::AnyWindow(), IDOK);
    desktop.clickControl(pane().m_hWnd, CImportPropertiesView::kBackupOriginalsId);
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text,
              u"You are subscribed to the unlimited backup plan so this box will always remain "
              u"checked.");
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Warning");
    EXPECT_TRUE(pane().IsBackupOriginalsChecked());

    setQuota(0, 0);
    reshow();
    ASSERT_FALSE(pane().IsBackupOriginalsChecked());
    bool dialogShown = false;
    // Runs while the dialog is up. The cancel is posted, not sent, so the dialog's own message
    // loop handles it after this callback has returned. The flag is captured by reference and is
    // read only after the click has come back.
    desktop.onModal(test::AnyWindow(), [&](HWND dialog) {
        dialogShown = true;
        ::ui::PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    desktop.clickControl(pane().m_hWnd, CImportPropertiesView::kBackupOriginalsId);
    EXPECT_TRUE(dialogShown);
    EXPECT_FALSE(pane().IsBackupOriginalsChecked());
}

TEST_F(ImportPaneTest, OnALimitedPlanOrOneNotYetKnownTheBoxStartsFromTheStoredChoice) {
    // Entered as Import Photos enters it: in import mode the content view's answer follows
    // this pane's box, so the box must not start from itself.
    contentView().LeaveImportMode();
    // The unknown plan has to come first: once setQuota has run, nothing here makes the plan
    // unknown again.
    for (const bool known : {false, true}) {
        if (known) {
            setQuota(1'000'000'000, 10);
        }
        for (const bool stored : {true, false}) {
            storeMirror().globalPreferences()->setPref(5, stored);
            // The box is put to the opposite of the stored choice, so a match after entering shows
            // that entering set it and not that it was left over.
            pane().m_chkBackupOriginals.SetCheck(stored ? BST_UNCHECKED : BST_CHECKED);
            frame().EnterImportMode();
            desktop.pumpUntilIdle();
            EXPECT_EQ(pane().IsBackupOriginalsChecked(), stored) << known;
            if (!known && stored) {
                // Cleared without the unlimited plan's refusal.
                desktop.clickControl(pane().m_hWnd, CImportPropertiesView::kBackupOriginalsId);
                desktop.pumpUntilIdle();
                EXPECT_TRUE(desktop.messageBoxes().empty());
                EXPECT_FALSE(pane().IsBackupOriginalsChecked());
            }
            // Import mode is left at the end of each round so that the next one really enters it
            // and sets the box anew.
            frame().LeaveImportMode();
            desktop.pumpUntilIdle();
        }
    }
}

// ---- Import -------------------------------------------------------------------------------------

class ImportPaneImportTest : public ImportPaneTest {
  protected:
    // Leaves each test in import mode with five unchecked pictures on show. The base set-up runs
    // first, since the frame and the pane come from it, and the pictures must exist before their
    // folder is opened.
    void SetUp() override {
        ImportPaneTest::SetUp();
        // Entered the way the Import Photos command enters it, so that Import can leave it.
        contentView().LeaveImportMode();
        frame().EnterImportMode();
        desktop.pumpUntilIdle();
        ASSERT_TRUE(frame().isImportMode());
        for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"}) {
            // The digit in the name sets the red level, so no two pictures are alike: p1 gives 40,
            // p3 gives 120 and p5 gives 200.
            makeJpeg(m_dir.file(std::string("src/") + name), "64x48",
                     std::string("rgb(") + std::to_string(40 * (name[1] - '0')) + ",0,0)");
        }
        openFolder(m_dir.file("src"));
        reshow();
    }

    void clickImport() {
        desktop.clickControl(pane().m_hWnd, CImportPropertiesView::kImportId);
        desktop.pumpUntilIdle();
    }

    // Pumps until the album `name` holds `photos` photos and the import's work has ended (or a
    // minute has passed).
    void waitImported(const std::u16string& name, int photos) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The photo count alone would end the wait too soon, with imports or store tasks still
        // running. The album is tested for null first because it does not exist until the import
        // has made it.
        const auto imported = [&] {
            CAlbum* album = ownAlbumNamed(name);
            return album != nullptr && album->getPhotoCount() == photos &&
                   VlPhotosStatusManager::instance().getImports() == 0 &&
                   storeMirror().pendingStoreTasks() == 0;
        };
        // Running out of time does not fail by itself; the loop just ends, and the caller's checks
        // on the album report it.
        while (!imported() && std::chrono::steady_clock::now() < deadline) {
            desktop.pumpUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        desktop.pumpUntilIdle();
    }

    // Looks only at the root's direct children and returns the first with that display name, or
    // null when there is none or no root yet. An album nested deeper is not found.
    CAlbum* ownAlbumNamed(const std::u16string& name) {
        CAlbum* root = contentView().albumSet().getRootAlbum();
        for (int i = 0; root != nullptr && i < root->getChildCount(); ++i) {
            auto* child = static_cast<CAlbum*>(root->getChild(i));
            if (child->getDisplayName() == name) {
                return child;
            }
        }
        return nullptr;
    }

    vl_test_process::TempDir m_dir;
};

TEST_F(ImportPaneImportTest, ImportRefusesAnEmptyListAndABlankName) {
    desktop.answerMessageBox(test::AnyWindow(), IDOK);
    clickImport();
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text,
              u"Please select at least one photo or folder to import.");

    tileNamed("p1.jpg")->SetChecked(true);
    pane().m_radioNewAlbum.SetCheck(BST_CHECKED);
    pane().m_radioExistingAlbum.SetCheck(BST_UNCHECKED);
    // Blanks and a tab only: a name made of white space is refused just like an empty one.
    pane().m_editAlbumName.SetWindowText(u"  \t ");
    desktop.answerMessageBox(test::AnyWindow(), IDOK);
    clickImport();
    // The recorded boxes add up over the test, so the second refusal is the entry at index 1.
    ASSERT_EQ(desktop.messageBoxes().size(), 2u);
    EXPECT_EQ(desktop.messageBoxes()[1].text, u"Please enter an album name");
    // A refusal leaves the selection as it was and starts no work in the store, so the user can
    // correct the name and press Import again.
    EXPECT_EQ(pane().items().size(), 1u);
    EXPECT_EQ(storeMirror().pendingStoreTasks(), 0);
}

TEST_F(ImportPaneImportTest, TheGroupAlbumsRootAsksAndNoKeepsTheList) {
    tileNamed("p2.jpg")->SetChecked(true);
    CAlbum* groups = contentView().albumSet().getGroupRoot();
    ASSERT_NE(groups, nullptr);
    // The index is used as the combo's selection just below, so it must name a real row; a
    // negative one would choose nothing.
    ASSERT_GE(groups->getItemIndex(), 0) << "the group root is listed";
    pane().m_comboAlbum.SetCurSel(groups->getItemIndex());
    desktop.answerMessageBox(test::AnyWindow(), IDNO);
    clickImport();
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text,
              u"Group Albums must be created separately.  Do you want to place these photos "
              u"among your personal albums?");
    EXPECT_EQ(pane().items().size(), 1u);
    EXPECT_EQ(storeMirror().pendingStoreTasks(), 0);
}

TEST_F(ImportPaneImportTest, ThreeCheckedPicturesGoIntoANewAlbum) {
    setQuota(1'000'000'000, 10);
    reshow();
    for (const char* name : {"p1.jpg", "p3.jpg", "p4.jpg"}) {
        tileNamed(name)->SetChecked(true);
    }
    // A limited plan: the box is the user's to set, and Import stores it.
    const bool box = !pane().IsBackupOriginalsChecked();
    pane().m_chkBackupOriginals.SetCheck(box ? BST_CHECKED : BST_UNCHECKED);
    pane().m_radioNewAlbum.SetCheck(BST_CHECKED);
    pane().m_radioExistingAlbum.SetCheck(BST_UNCHECKED);
    pane().m_editAlbumName.SetWindowText(u"Trip");
    // Taken before Import, which empties the list and leaves the mode, to be compared with the
    // path kept in the preferences afterwards.
    const std::u16string savePath = pane().savePath();
    clickImport();
    // The pane is emptied and import mode left before the test waits for the pictures to arrive:
    // the upload into the album goes on without the pane.
    EXPECT_TRUE(pane().items().empty());
    EXPECT_FALSE(frame().isImportMode());
    EXPECT_NE(CViewWnd::currentViewMode(), CViewWnd::kImport);

    waitImported(u"Trip", 3);
    CAlbum* trip = ownAlbumNamed(u"Trip");
    ASSERT_NE(trip, nullptr);
    EXPECT_EQ(trip->getPhotoCount(), 3);
    // Loose pictures go straight into the new album; no album is made beneath it.
    EXPECT_EQ(trip->getChildCount(), 0);
    EXPECT_EQ(storeMirror().getDesktopPreferences()->getSaveImportedPhotosPath(), savePath);
    ASSERT_NE(storeMirror().globalPreferences(), nullptr);
    EXPECT_EQ(storeMirror().globalPreferences()->getPref(5), box);
}

TEST_F(ImportPaneImportTest, PicturesCheckedWithTheirFolderGoIntoTheFoldersOneAlbumOnce) {
    for (int i = 0; i < 5; ++i) {
        makeJpeg(m_dir.file("src/Beach/b" + std::to_string(i) + ".jpg"));
    }
    openFolder(m_dir.file("src/Beach"));
    tileNamed("b1.jpg")->SetChecked(true);
    tileNamed("b3.jpg")->SetChecked(true);
    openFolder(m_dir.file("src"));
    tileNamed("Beach")->SetChecked(true);
    pane().WaitForWorker();
    desktop.pumpUntilIdle();
    // Five and not seven: b1 and b3, checked on their own first, are already among the folder's
    // pictures.
    EXPECT_EQ(pane().fileCount(), 5);
    // Into the root of the user's albums, as the pane offers first.
    clickImport();

    waitImported(u"Beach", 5);
    CAlbum* root = contentView().albumSet().getRootAlbum();
    ASSERT_NE(root, nullptr);
    std::vector<std::pair<std::string, int>> albums;
    for (int i = 0; i < root->getChildCount(); ++i) {
        auto* child = static_cast<CAlbum*>(root->getChild(i));
        albums.emplace_back(narrow(child->getDisplayName()), child->getPhotoCount());
    }
    // Comparing the root's whole list, and not just Beach, also rules out a second album made for
    // the two pictures checked singly. The count of 5 shows that they were not filed twice.
    EXPECT_EQ(albums, (std::vector<std::pair<std::string, int>>{{"Beach", 5}}));
}

}  // namespace
