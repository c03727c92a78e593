// The import view over real folders: what a folder shows and in which order, the pictures for a
// scan under way and an empty folder, a source replaced while a large folder is read, tiles the
// pane lists, the temporary folder emptied on leaving; the tiles' clicks, double clicks, band,
// rotation and captions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "import_mode_test_support.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/gdi/c_dc.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/frame/c_main_frame.h"

using namespace ui;
using namespace import_mode_test;

namespace {

// Adds nothing to the shared fixture: each of these tests builds its own folders and opens them
// itself. Tests that need a prepared row of tiles use ImportTileTest further down.
class ImportViewTest : public ImportModeFixture {};

// Two folders, 25 JPEGs and three text files, the names in mixed case.
void makeMixedFolder(const vl_test_process::TempDir& dir) {
    // The folder names differ in case on purpose. A plain byte order puts "Alpha" before "beta"
    // too, so it is the picture names below that tell the two orders apart.
    std::filesystem::create_directories(dir.file("src/beta"));
    std::filesystem::create_directories(dir.file("src/Alpha"));
    makeJpeg(dir.file("red.jpg"));
    for (int i = 1; i <= 25; ++i) {
        char name[16];
        // Odd numbers give "a01.jpg", even ones "A02.JPG". Sorted by bytes, all the capital names
        // would come first; without regard to case they interleave as 01, 02, 03. The upper case
        // ending also checks that the extension test ignores case.
        std::snprintf(name, sizeof name, i % 2 ? "a%02d.jpg" : "A%02d.JPG", i);
        // Every picture is a copy of one file, so the size of red.jpg is the size expected of each
        // tile.
        std::filesystem::copy_file(dir.file("red.jpg"), dir.file(std::string("src/") + name));
    }
    for (const char* text : {"notes.txt", "B.txt", "z.txt"}) {
        std::ofstream(dir.file(std::string("src/") + text)) << "text";
    }
}

TEST_F(ImportViewTest, AFolderShowsItsFoldersThenItsPicturesInNameOrderAndNoOtherFile) {
    vl_test_process::TempDir dir;
    makeMixedFolder(dir);
    openFolder(dir.file("src"));

    // The order as Python sorts the names without regard to case, folders first.
    const std::string script =
        "import os, sys\n"
        "root = sys.argv[1]\n"
        "names = os.listdir(root)\n"
        "dirs = sorted((n for n in names if os.path.isdir(os.path.join(root, n))), key=str.lower)\n"
        "pics = sorted((n for n in names if n.lower().endswith('.jpg')), key=str.lower)\n"
        "print('\\n'.join(dirs + pics))\n";
    // The script gets the folder as its first argument after -c. Its print ends with a newline,
    // which is why the loop below adds one after every name, the last included.
    const auto expected = vl_test_process::run(VL_PYTHON, {"-c", script, dir.file("src")});
    std::string shown;
    for (const std::string& name : tileNames()) {
        shown += name + "\n";
    }
    EXPECT_EQ(shown, expected.out);
    // Two folders and 25 pictures make 27; the three text files add none. It is an ASSERT because
    // the lines below index into the list.
    ASSERT_EQ(tiles().size(), 27u);
    EXPECT_TRUE(tiles()[0]->m_bFolder);
    EXPECT_TRUE(tiles()[1]->m_bFolder);
    EXPECT_FALSE(tiles()[2]->m_bFolder);
    EXPECT_EQ(tiles()[2]->m_nTilePicture, CLocalPhoto::kFilePicture);
    EXPECT_EQ(tiles()[0]->m_nTilePicture, CLocalPhoto::kFolderPicture);
    // Index 2 is the first tile after the two folders, and a01.jpg is the lowest picture name, so
    // this also pins where folders end and pictures begin.
    EXPECT_EQ(narrow(tiles()[2]->m_strPath), dir.file("src/a01.jpg"));
    EXPECT_EQ(view().GetLocalAlbum()->GetPathText(), wide(dir.file("src")));
    EXPECT_EQ(tiles()[2]->m_nFileSize, std::filesystem::file_size(dir.file("red.jpg")));
}

TEST_F(ImportViewTest, AFolderTileIsLaidOutAtItsPictureSizeAndAnUnreadFileAtThePlaceholder) {
    vl_test_process::TempDir dir;
    std::filesystem::create_directories(dir.file("src/sub"));
    // The name ends in .jpg but the content is text: the file is listed by its name, and only
    // reading it fails.
    std::ofstream(dir.file("src/broken.jpg")) << "not a picture";
    openFolder(dir.file("src"));
    ASSERT_EQ(tiles().size(), 2u);
    int32_t w = 0;
    int32_t h = 0;
    tileNamed("sub")->getSize(w, h);
    // A folder tile has its size before any drawing, so this check needs no UpdateWindow, unlike
    // the one for the broken file.
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(49, 41));
    // Drawn at least once, a file that cannot be read keeps the placeholder size.
    view().UpdateWindow();
    desktop.pumpUntilIdle();
    tileNamed("broken.jpg")->getSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(49, 41));
}

// A picture whose EXIF orientation says "turned a quarter" stands upright, as the photo will
// once imported; the person's own turns come on top of it.
TEST_F(ImportViewTest, ATileFollowsItsPicturesExifOrientation) {
    vl_test_process::TempDir dir;
    // 64 x 48 as stored; orientation 6 shows it 48 x 64.
    const std::string turned = dir.file("src/a_turned.jpg");
    std::filesystem::create_directories(dir.file("src"));
    // Two 32x48 halves joined side by side give the 64x48 picture. With -n exiftool takes 6 as the
    // raw tag value. The && makes the result 0 only when both tools succeed, so a missing tool
    // stops the test here. The folder has to exist first, as convert does not create it.
    ASSERT_EQ(
        std::system(("convert -size 32x48 xc:red -size 32x48 xc:blue +append '" + turned +
                     "' && exiftool -q -overwrite_original -n -Orientation=6 '" + turned + "'")
                        .c_str()),
        0);
    makeJpeg(dir.file("src/b_plain.jpg"));
    openFolder(dir.file("src"));
    ASSERT_EQ(tileNames(), (std::vector<std::string>{"a_turned.jpg", "b_plain.jpg"}));
    view().UpdateWindow();
    desktop.pumpUntilIdle();
    int32_t w = 0;
    int32_t h = 0;
    tileNamed("a_turned.jpg")->getSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(48, 64)) << "taller than wide";
    // The quarter turn from the EXIF tag is held in the same field as the person's own turns, so a
    // tile nobody has touched can start at 1.
    EXPECT_EQ(tileNamed("a_turned.jpg")->m_nRotation, 1);
    tileNamed("b_plain.jpg")->getSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(64, 48));
    EXPECT_EQ(tileNamed("b_plain.jpg")->m_nRotation, 0);
}

TEST_F(ImportViewTest, AFolderWithoutPicturesShowsTheEmptyPictureAndAScanUnderWayTheScanningOne) {
    vl_test_process::TempDir dir;
    std::filesystem::create_directories(dir.file("empty"));
    std::ofstream(dir.file("empty/readme.txt")) << "text";
    openFolder(dir.file("empty"));
    EXPECT_TRUE(tiles().empty());

    // Which picture stands in the middle, 45 pixels above the centre: each picture's own
    // pixels at its place.
    const auto shows = [&](UINT id) {
        CBitmap picture;
        picture.LoadBitmap(id);
        BITMAP info{};
        picture.GetBitmap(&info);
        // Marks the whole client area for redrawing, so that the snapshot shows the present state
        // and not what an earlier paint left on the window.
        view().Invalidate(TRUE);
        view().UpdateWindow();
        const test::Image shot = desktop.snapshot(view().m_hWnd);
        CRect client;
        view().GetClientRect(&client);
        const int x = (client.Width() - info.bmWidth) / 2;
        // With a client area 600 high and a picture 100 high this gives 250 - 45 = 205. Both
        // divisions round to whole pixels, and the comparison below allows no shift.
        const int y = (client.Height() - info.bmHeight) / 2 - 45;
        CDC memory;
        memory.CreateCompatibleDC(nullptr);
        CBitmap* old = memory.SelectObject(&picture);
        int differing = 0;
        // Every third pixel in both directions is compared, about one in nine, which keeps the
        // check quick. Each mismatch adds 1, and a single one makes the result false.
        for (int py = 0; py < info.bmHeight; py += 3) {
            for (int px = 0; px < info.bmWidth; px += 3) {
                differing += shot.pixel(x + px, y + py) != memory.GetPixel(px, py);
            }
        }
        // The DC's own bitmap goes back in before the DC and the picture are destroyed; GDI does
        // not delete a bitmap that is still selected.
        memory.SelectObject(old);
        return differing == 0;
    };
    EXPECT_TRUE(shows(CImportView::kEmptyBitmapId));

    // A scan that has found nothing yet (its tiles reach the view only when the UI thread
    // pumps): the scanning picture, as long as the worker is still reading.
    std::filesystem::create_directories(dir.file("big"));
    // The files are empty, as only their names matter for the listing. Their number is there to
    // keep the worker busy long enough for the check below.
    for (int i = 0; i < 10000; ++i) {
        std::ofstream(dir.file("big/p" + std::to_string(i) + ".jpg"));
    }
    view().OpenSource(0, wide(dir.file("big")), u"");
    // A fast worker may be through already, and then the scanning picture is not looked for. The
    // test stays valid either way, but proves this part only when the scan is still running.
    if (!view().IsSourceDone()) {
        EXPECT_TRUE(shows(CImportView::kScanningBitmapId));
    }
    waitForSource();
    // Empty files count as pictures in the listing, so every one of the 10000 gets its tile once
    // the scan is over.
    EXPECT_EQ(tiles().size(), 10000u);
}

TEST_F(ImportViewTest, ASourceReplacedWhileALargeFolderIsReadAddsNoTileOfIt) {
    vl_test_process::TempDir dir;
    std::filesystem::create_directories(dir.file("big"));
    for (int i = 0; i < 10000; ++i) {
        std::ofstream(dir.file("big/p" + std::to_string(i) + ".jpg"));
    }
    makeJpeg(dir.file("small/one.jpg"));
    makeJpeg(dir.file("small/two.jpg"));

    view().OpenSource(0, wide(dir.file("big")), u"");
    // The new source starts at once: the call does not wait for the old scan.
    view().OpenSource(0, wide(dir.file("small")), u"");
    // Checked before any waiting: the path belongs to the new source as soon as the call returns.
    EXPECT_EQ(view().GetSourcePath(), wide(dir.file("small")));
    waitForSource();
    // The whole list is compared, so one late tile from the large folder would fail the test.
    EXPECT_EQ(tileNames(), (std::vector<std::string>{"one.jpg", "two.jpg"}));
    for (CLocalPhoto* tile : tiles()) {
        // rfind with position 0 can match only at the start, so 0 means "begins with". The slash
        // in the prefix keeps a folder whose name merely starts with "small" from matching.
        EXPECT_EQ(narrow(tile->m_strPath).rfind(dir.file("small/"), 0), 0u);
    }
}

TEST_F(ImportViewTest, ATileThePaneListsShowsCheckedWhenTheFolderIsReadAgain) {
    vl_test_process::TempDir dir;
    makeJpeg(dir.file("src/a.jpg"));
    makeJpeg(dir.file("src/b.jpg"));
    openFolder(dir.file("src"));
    // Checking a tile is what lists its picture in the pane; the next line makes sure of that
    // before the folder is read again.
    tileNamed("b.jpg")->SetChecked(true);
    ASSERT_EQ(pane().items().size(), 1u);

    view().RefreshSource();
    waitForSource();
    // The tiles are looked up by name again after the second reading; no tile pointer from before
    // it is used.
    EXPECT_FALSE(tileNamed("a.jpg")->IsChecked());
    EXPECT_TRUE(tileNamed("b.jpg")->IsChecked());
    // Shown checked does not list it twice.
    EXPECT_EQ(pane().items().size(), 1u);
}

TEST_F(ImportViewTest, LeavingDeletesTheTemporaryPicturesAndNothingElse) {
    vl_test_process::TempDir home;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv may invalidate the pointer getenv returned. From here on,
    // saved only tells whether the variable was set at all.
    const std::string before = saved != nullptr ? saved : "";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    const std::string tmp = narrow(CImportView::TemporaryFolder());
    // Stops the test unless the temporary folder lies inside the test's own home. Without this,
    // the lines below would create files in the user's real data folder and have pictures deleted
    // there.
    ASSERT_EQ(tmp.rfind(home.path(), 0), 0u);
    // A folder with ".jpg" inside its name, but not at the end, must survive. The call also
    // creates the temporary folder itself, which the files below need.
    std::filesystem::create_directories(tmp + "/keep.jpg.d");
    for (const char* name : {"a.jpg", "b.jpg", "keep.png", "keep.txt"}) {
        std::ofstream(tmp + "/" + name) << "x";
    }
    contentView().LeaveImportMode();
    desktop.pumpUntilIdle();
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
        left.insert(entry.path().filename().string());
    }
    // Only a.jpg and b.jpg go. Names are compared as a set because a directory iterator gives its
    // entries in no fixed order.
    EXPECT_EQ(left, (std::set<std::string>{"keep.jpg.d", "keep.png", "keep.txt"}));
    // The environment belongs to the whole process, so later tests would otherwise see this home.
    // A variable that was not set is removed again, as unset and empty are different states.
    if (saved != nullptr) {
        ::setenv("XDG_DATA_HOME", before.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

TEST_F(ImportViewTest, TheHeaderCutsAPathThatReachesTheBandsEndWithDots) {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    // Text widths depend on the font selected in the DC, so the font must be in place before both
    // the measuring and the fitting.
    CFont* old = dc.SelectObject(&contentView().boldFont());
    const std::u16string path = u"/media/card/DCIM/100CANON/some/deeper/folder/of/pictures";
    const int full = dc.GetTextExtent(path).cx;
    // Narrower than the room: kept whole.
    EXPECT_EQ(CLocalAlbum::FitHeaderText(&dc, path, full + 1), path);
    // A room of exactly the full width already cuts: the text has to be narrower than the room to
    // stay whole. At room 0 nothing of the path remains, only the dots.
    for (const int room : {full, full / 2, 40, 0}) {
        const std::u16string shown = CLocalAlbum::FitHeaderText(&dc, path, room);
        ASSERT_GE(shown.size(), 3u) << room;
        EXPECT_EQ(shown.substr(shown.size() - 3), u"...") << room;
        const std::u16string kept = shown.substr(0, shown.size() - 3);
        EXPECT_EQ(path.rfind(kept, 0), 0u) << room;
        // Only the kept part is measured, not the dots. For room 0 the limit becomes 1, so an
        // empty text of width 0 passes and any visible character fails.
        EXPECT_LT(dc.GetTextExtent(kept).cx, std::max(room, 1)) << room;
    }
    dc.SelectObject(old);
}

// ---- Tiles --------------------------------------------------------------------------------------

class ImportTileTest : public ImportModeFixture {
  protected:
    // Opens a folder whose tiles are, in order, inner, a.jpg, b.jpg and c.jpg. The base SetUp
    // comes first because the view used here comes from the fixture. b.jpg is the only upright
    // picture, which the rotation test relies on.
    void SetUp() override {
        ImportModeFixture::SetUp();
        std::filesystem::create_directories(m_dir.file("src/inner"));
        makeJpeg(m_dir.file("src/inner/deep.jpg"));
        makeJpeg(m_dir.file("src/a.jpg"));
        makeJpeg(m_dir.file("src/b.jpg"), "48x64");
        makeJpeg(m_dir.file("src/c.jpg"));
        openFolder(m_dir.file("src"));
        // Small tiles: the four stand in one row.
        view().SetThumbnailSize(60);
        view().RecalcLayout(true);
        // Every tile drawn once: their pictures' sizes are known.
        view().UpdateWindow();
        desktop.pumpUntilIdle();
    }

    // GoogleTest makes a new fixture object for each test, so every test starts with its own fresh
    // folder and cannot see files another one added.
    vl_test_process::TempDir m_dir;
};

TEST_F(ImportTileTest, AClickSelectsAtOnceAndTogglesTheCheckMarkAfterTheDoubleClickTime) {
    CLocalPhoto* a = tileNamed("a.jpg");
    desktop.click(tileCentre(*a));
    EXPECT_TRUE(a->IsSelected());
    EXPECT_FALSE(a->IsChecked());
    // The click is held back until it is known not to be the first half of a double click;
    // selection does not wait for that.
    EXPECT_EQ(view().PendingClickCount(), 1u);
    advancePastDoubleClick();
    EXPECT_TRUE(a->IsChecked());
    EXPECT_EQ(view().PendingClickCount(), 0u);
    ASSERT_EQ(pane().items().size(), 1u);
    // Compared by path, the value that ties a pane item to its tile.
    EXPECT_EQ(pane().items()[0]->m_strPath, a->m_strPath);

    // Unchecking a selected tile clears its state at once.
    desktop.click(tileCentre(*a));
    advancePastDoubleClick();
    EXPECT_FALSE(a->IsChecked());
    EXPECT_FALSE(a->IsSelected());
    EXPECT_TRUE(pane().items().empty());
}

TEST_F(ImportTileTest, ADoubleClickTogglesOnceAndInTheCheckBoxDoesNothingMore) {
    CLocalPhoto* b = tileNamed("b.jpg");
    desktop.doubleClick(tileCentre(*b));
    // Lets any click still waiting take effect. If the double click left one behind, it would
    // toggle the tile a second time and the check mark would be gone.
    advancePastDoubleClick();
    EXPECT_TRUE(b->IsChecked());
    EXPECT_EQ(pane().items().size(), 1u);

    CLocalPhoto* c = tileNamed("c.jpg");
    desktop.doubleClick(checkBoxPoint(*c));
    advancePastDoubleClick();
    // The first click's toggle was taken back by the double click; the box adds nothing.
    EXPECT_FALSE(c->IsChecked());
    // The one item is still b.jpg from the first half of the test.
    EXPECT_EQ(pane().items().size(), 1u);
}

TEST_F(ImportTileTest, ADoubleClickOnAFolderTileOpensIt) {
    desktop.doubleClick(tileCentre(*tileNamed("inner")));
    waitForSource();
    EXPECT_EQ(view().GetSourcePath(), wide(m_dir.file("src/inner")));
    EXPECT_EQ(tileNames(), (std::vector<std::string>{"deep.jpg"}));
    // The first click of the double click must not come through late and list something in the
    // pane after the folder has changed.
    advancePastDoubleClick();
    EXPECT_TRUE(pane().items().empty());
}

TEST_F(ImportTileTest, AFolderOpenedFromItsTileIsSelectedInTheLocalFolderTree) {
    // Entered as Import Photos enters it, with the local folder tree.
    contentView().LeaveImportMode();
    frame().EnterImportMode();
    desktop.pumpUntilIdle();
    openFolder(m_dir.file("src"));
    // Size and layout are set again as in SetUp, since import mode was left and entered anew in
    // between.
    view().SetThumbnailSize(60);
    view().RecalcLayout(true);
    desktop.pumpUntilIdle();
    desktop.doubleClick(tileCentre(*tileNamed("inner")));
    waitForSource();
    EXPECT_TRUE(navFrame().IsCurrentLocalPath(wide(m_dir.file("src/inner"))));
    EXPECT_EQ(tileNames(), (std::vector<std::string>{"deep.jpg"}));
}

TEST_F(ImportTileTest, ABandChecksTheTilesItSelects) {
    CLocalPhoto* a = tileNamed("a.jpg");
    CLocalPhoto* c = tileNamed("c.jpg");
    const CRect first = tileClientRect(*a);
    const CRect last = tileClientRect(*c);
    // The band's corners are worked out from a single row; if the tiles wrapped, the rectangle
    // would cover others than the three pictures.
    ASSERT_EQ(first.top, last.top) << "the tiles stand in one row";
    // From below the first picture's tile up into the last one.
    const int below =
        std::max({first.bottom, tileClientRect(*tileNamed("b.jpg")).bottom, last.bottom}) + 6;
    // The band starts 6 pixels under the lowest of the three tiles: bottoms of 80, 86 and 80 give
    // 92. It begins 3 pixels inside a.jpg's left edge and ends just inside c.jpg, so it touches
    // all three pictures, while the folder tile, which stands before a.jpg, stays outside.
    desktop.drag(toScreen(CPoint(first.left + 3, below)),
                 toScreen(CPoint(last.left + 3, last.top + 6)));
    advancePastDoubleClick();
    EXPECT_TRUE(a->IsChecked());
    EXPECT_TRUE(tileNamed("b.jpg")->IsChecked());
    EXPECT_TRUE(c->IsChecked());
    EXPECT_FALSE(tileNamed("inner")->IsChecked());
    EXPECT_EQ(pane().items().size(), 3u);
}

TEST_F(ImportTileTest, RotatingTurnsOnlyTheTile) {
    CLocalPhoto* b = tileNamed("b.jpg");
    const std::string file = m_dir.file("src/b.jpg");
    const auto before = vl_test_process::run("/usr/bin/sha256sum", {file}).out;
    // 64 hex digits, two separator characters, the path and a newline. Without this check a failed
    // run could give the same useless output twice and the comparison at the end would still pass.
    ASSERT_EQ(before.size(), 64 + 2 + file.size() + 1) << before;
    // The click selects b.jpg, which gives the rotate command below its target.
    desktop.click(tileCentre(*b));
    advancePastDoubleClick();
    int32_t w0 = 0;
    int32_t h0 = 0;
    b->getSize(w0, h0);
    ASSERT_EQ(std::make_pair(w0, h0), std::make_pair(48, 64));

    // The rotate command reaches the clicked tile in import mode.
    contentView().RotateSelection(1);
    int32_t w = 0;
    int32_t h = 0;
    b->getSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(h0, w0));
    EXPECT_EQ(b->m_nRotation, 1);
    // Turns add up in quarters: 1 + 2 = 3. An odd number of quarters keeps width and height
    // swapped, so the size stays 64 x 48.
    view().RotateTile(2);
    b->getSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(h0, w0));
    EXPECT_EQ(b->m_nRotation, 3);
    view().UpdateWindow();
    desktop.pumpUntilIdle();
    // Compares the file's checksum after the turned tile has been drawn, so neither turning nor
    // drawing may write to the picture.
    EXPECT_EQ(vl_test_process::run("/usr/bin/sha256sum", {file}).out, before);
}

TEST_F(ImportTileTest, TheOverlaysAndTheHeaderAreDrawnAsPillowDrawsThem) {
    vl_test_process::TempDir dir;
    for (const bool focused : {true, false}) {
        frame().SetActivePane(focused ? static_cast<CWnd*>(&view()) : nullptr);
        for (CLocalPhoto* tile : tiles()) {
            // The second pass finds the check marks and overlays of the first still set; they are
            // cleared so that the base picture is taken without them.
            tile->SetChecked(false);
            tile->m_bOverlay = false;
        }
        view().Invalidate(TRUE);
        view().UpdateWindow();
        desktop.pumpUntilIdle();
        const std::string base = dir.file(std::string("base") + (focused ? "1" : "0") + ".png");
        ASSERT_TRUE(desktop.snapshot(view().m_hWnd).savePng(base));

        std::ostringstream json;
        CRect client;
        view().GetClientRect(&client);
        // The case file describes the scene for the script. The header's position has the scroll
        // offset taken off, which turns it into a client coordinate like those of the snapshot.
        json << "{\"focused\": " << (focused ? "true" : "false")
             << ", \"width\": " << client.Width()
             << ", \"header\": " << view().GetLocalAlbum()->m_y - view().GetScrollY()
             << ", \"tiles\": [";
        bool first = true;
        for (CLocalPhoto* tile : tiles()) {
            tile->m_bOverlay = true;
            // One picture and one folder are checked, the other two pictures are not, so both
            // states appear in the same shot.
            const bool checked = tile->m_strName == u"a.jpg" || tile->m_strName == u"inner";
            tile->SetChecked(checked);
            int32_t w = 0;
            int32_t h = 0;
            tile->getThumbnailSize(view().GetThumbnailSize(), w, h);
            const CRect rect = tileClientRect(*tile);
            json << (first ? "" : ", ") << "{\"x\": " << rect.left << ", \"y\": " << rect.top
                 << ", \"w\": " << w << ", \"h\": " << h
                 << ", \"margin\": " << view().GetSizeClass()
                 << ", \"size\": " << view().GetThumbnailSize()
                 << ", \"checked\": " << (checked ? "true" : "false") << "}";
            first = false;
        }
        json << "]}";
        const std::string caseFile =
            dir.file(std::string("case") + (focused ? "1" : "0") + ".json");
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the script reads it.
        std::ofstream(caseFile) << json.str();
        view().Invalidate(TRUE);
        view().UpdateWindow();
        desktop.pumpUntilIdle();
        const std::string shot = dir.file(std::string("shot") + (focused ? "1" : "0") + ".png");
        ASSERT_TRUE(desktop.snapshot(view().m_hWnd).savePng(shot));
        EXPECT_EQ(vl_test::runOracle("import_tiles.py " + base + " " + shot + " " + caseFile + " " +
                                         photos_ui_test::resourceFile(""),
                                     ""),
                  "ok\n")
            << (focused ? "focused" : "not focused");
    }
}

TEST_F(ImportTileTest, ALongNameIsCutToTheThumbnailWidthAndEndsInDots) {
    const std::string name = std::string(56, 'n') + ".jpg";
    makeJpeg(m_dir.file("long/" + name));
    openFolder(m_dir.file("long"));
    ASSERT_EQ(tiles().size(), 1u);
    const std::u16string caption = tiles()[0]->getCaption();
    // Three dots and at least one character of the name, so a caption of dots alone does not pass.
    ASSERT_GE(caption.size(), 4u);
    EXPECT_EQ(caption.substr(caption.size() - 3), u"...");
    const std::u16string kept = caption.substr(0, caption.size() - 3);
    EXPECT_EQ(wide(name).rfind(kept, 0), 0u);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CFont* old = dc.SelectObject(&contentView().smallFont());
    // Together with the next check this pins the cut exactly: the kept part fits the thumbnail
    // width, and one more character of the name would not. The dots are not counted, and a part
    // exactly as wide as the thumbnail is allowed.
    EXPECT_LE(dc.GetTextExtent(kept).cx, view().GetThumbnailSize());
    EXPECT_GT(dc.GetTextExtent(kept + static_cast<char16_t>(name[kept.size()])).cx,
              view().GetThumbnailSize());
    dc.SelectObject(old);
}

}  // namespace
