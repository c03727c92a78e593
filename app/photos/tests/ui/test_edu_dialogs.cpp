// The educational dialogs, the sample album, the next-steps dialog and the tips on the headless
// desktop over the fixture's store mirror.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "dialogs_test_support.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/ui/base/keys.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/dialogs/c_educational_dlg.h"
#include "ui/dialogs/dialog_support.h"

using namespace ui;
using photos_ui_test::itemText;

namespace {

// Runs the educational dialogs, the next-steps dialog and the tips modally, checking texts, icon
// rectangles and what a click leaves in the dialog's members. The sample album tests build on the
// same fixture and add a global preferences record: start() has to come first, because it sets the
// path that createdFirstAlbum() reads back. Importing the sample goes on after its dialog has
// closed, so the outcome is awaited on the event pump and then checked in the album tree and in
// the stored record.
class EduTest : public photos_ui_test::DialogsFixture {
  protected:
    // Flattens each rectangle to left, top, right, bottom, so that the three icons are compared in
    // one expectation.
    static std::vector<std::vector<int>> rects(const std::array<DialogIcon, 3>& icons) {
        std::vector<std::vector<int>> out;
        for (const DialogIcon& icon : icons) {
            out.push_back({icon.rect.left, icon.rect.top, icon.rect.right, icon.rect.bottom});
        }
        return out;
    }
    vl_test_process::TempDir dir;
};

TEST_F(EduTest, ThePostImportLinksEndWithTheirChoiceAndItsIconsFollowTheResolution) {
    for (const int choice : {1, 2, 3}) {
        CEduPostImportDlg dialog;
        const INT_PTR result = run(dialog, [&](HWND w) {
            EXPECT_EQ(caption(w), u"Your Photos Have Been Uploaded!");
            EXPECT_EQ(rects(dialog.m_icons),
                      (std::vector<std::vector<int>>{
                          {20, 82, 42, 96}, {19, 102, 37, 117}, {21, 122, 38, 139}}));
            // One run is enough for the painted picture, since the three runs differ only in the
            // link that is clicked.
            if (choice == 1) {
                // The painted icons: each bitmap exactly at its rectangle of the client area.
                RECT window{};
                GetWindowRect(w, &window);
                POINT origin{0, 0};
                // The snapshot covers the whole window with its frame, while the icon rectangles
                // count from the client area. The offset between the two corners has to be added:
                // if the client area began 3 right and 22 down, the icon at 20, 82 would be looked
                // for at 23, 104.
                ClientToScreen(w, &origin);
                const std::string shot = dir.file("edu.png");
                desktop.snapshot(w).savePng(shot);
                const char* files[] = {"edu_web_albums.png", "edu_share.png", "edu_prints.png"};
                for (std::size_t i = 0; i < 3; ++i) {
                    const CRect& r = dialog.m_icons[i].rect;
                    EXPECT_EQ(
                        photos_ui_test::imageOracle(
                            "stretched " + shot + " " + photos_ui_test::resourceFile(files[i]) +
                            " " + std::to_string(origin.x - window.left + r.left) + " " +
                            std::to_string(origin.y - window.top + r.top) + " " +
                            std::to_string(r.Width()) + " " + std::to_string(r.Height())),
                        "ok")
                        << files[i];
                }
            }
            const std::u16string links[] = {u"View my web albums", u"Share Albums",
                                            u"Order Prints"};
            // The choices 1 to 3 belong to the controls 1263 to 1265, and the array counts from 0.
            EXPECT_EQ(itemText(w, 1262 + choice), links[choice - 1]);
            desktop.clickControl(w, 1262 + choice);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(dialog.m_choice, choice);
    }

    // Set before the dialog is built, so that the whole of its layout happens at the new
    // resolution.
    desktop.setDpi(120);
    CEduPostImportDlg scaled;
    run(scaled, [&](HWND w) {
        // At 120 dpi the top edges move by 120/96 and are cut to whole pixels: 82 becomes 102.5
        // and then 102, 102 becomes 127, 122 becomes 152. The left edges and the sizes stay, so
        // the first icon is still 22 by 14.
        EXPECT_EQ(rects(scaled.m_icons),
                  (std::vector<std::vector<int>>{
                      {20, 102, 42, 116}, {19, 127, 37, 142}, {21, 152, 38, 169}}));
        desktop.clickControl(w, IDCANCEL);
    });
}

TEST_F(EduTest, PostShareAndOrderPrintsPlaceTheirIconsAndTheBoxCountsOnClose) {
    CEduOrderPrintsDlg prints;
    // Checked before the dialog runs: the constructor already places these icons, each 16 by 16.
    EXPECT_EQ(rects(prints.m_icons), (std::vector<std::vector<int>>{
                                         {22, 38, 38, 54}, {22, 66, 38, 82}, {22, 118, 38, 134}}));
    EXPECT_EQ(run(prints,
                  [&](HWND w) {
                      EXPECT_EQ(caption(w), u"Order Prints");
                      desktop.clickControl(w, IDCANCEL);
                  }),
              IDCANCEL);

    DsCache* cache = mirror().cache.get();
    CEduPostShareDlg share;
    EXPECT_EQ(rects(share.m_icons), (std::vector<std::vector<int>>{
                                        {22, 18, 38, 34}, {22, 59, 38, 75}, {22, 97, 38, 113}}));
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        EXPECT_EQ(caption(w), u"3 Sharing Tips!");
        desktop.clickControl(w, 1270);
        desktop.clickControl(w, IDCANCEL);
    });
    // With false as the fourth argument the box counts however the dialog is closed. The script
    // leaves with Cancel, and the preference is stored as off all the same.
    EXPECT_EQ(runUnlessDismissed(share, share.m_dontShow,
                                 &VlPhotosDesktopPreferences::showPostShareDialog, false, cache),
              IDCANCEL);
    // No link was followed, so the choice keeps the value that stands for none.
    EXPECT_EQ(share.m_choice, 0);
    EXPECT_EQ(photos_ui_test::storedDesktopPreferences(mirror())["PREF_SHOW_POST_SHARE_DLG"],
              "0 3 0");
    CEduPostShareDlg again;
    // No script is queued for this one; an empty result shows that the stored preference kept the
    // dialog from opening.
    EXPECT_FALSE(runUnlessDismissed(again, again.m_dontShow,
                                    &VlPhotosDesktopPreferences::showPostShareDialog, false, cache)
                     .has_value());
}

// ---- The sample album ----

class SampleAlbumTest : public EduTest {
  protected:
    // The mirror with the user's global preferences record.
    DsCache& start() {
        photos_test::MirrorStore& store = mirror();
        auto global = std::make_unique<VlPhotosDesktopGlobalPreferences>();
        globalPath = VlDsIdManager::instance().getGlobalPhotosPrefsDsId(3);
        global->setPath(globalPath);
        // Saved before it is added, because adding moves the object away and leaves the pointer
        // empty.
        VlResultSet::saveObject(&store.resultSet, *global);
        VlResultSet::addObject(&store.resultSet, std::move(global));
        // The dialogs get at the record through the cache, so the cache has to have picked it up
        // by now.
        EXPECT_NE(store.cache->globalPreferences(), nullptr);
        return *store.cache;
    }
    // Looks at direct children only and takes a null node, so that lookups can be nested while the
    // tree is still growing: Beach under a Sample Album that does not exist yet is simply null.
    CAlbum* child(CAlbum* node, const std::u16string& name) {
        if (node == nullptr) {
            return nullptr;
        }
        for (CAlbumCommon* c : node->getChildren()) {
            if (static_cast<CAlbum*>(c)->getName() == name) {
                return static_cast<CAlbum*>(c);
            }
        }
        return nullptr;
    }
    // Reads the stored record, so it shows what would survive a restart and not what the dialog
    // holds in memory. It needs the path set by start().
    std::string createdFirstAlbum() {
        return photos_ui_test::storedFields(mirror(), globalPath)["PREF_CREATEDFIRSTALBUM"];
    }
    VlPath globalPath;
};

TEST_F(SampleAlbumTest, CreateSampleAlbumImportsTheShippedFolderAlbumByAlbum) {
    DsCache& cache = start();
    CEduFirstAlbumDlg dialog(&cache);
    // The program's folder is the test's: point at the folder the build ships beside photos.
    dialog.m_sampleFolder = PHOTOS_SAMPLE_ALBUM_DIR;
    const INT_PTR result = run(dialog, [&](HWND w) {
        EXPECT_EQ(caption(w), u"Create a Sample Album");
        EXPECT_EQ(itemText(w, 1273), loadResString(2125));
        // Two empty strings would pass the comparison above, so the text is also required to be
        // there.
        EXPECT_FALSE(itemText(w, 1273).empty());
        EXPECT_EQ(itemText(w, IDOK), u"Create Sample Album");
        desktop.clickControl(w, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    CAlbumSet& albums = mirror().albumSet;
    // OK only starts the import. The wait looks at the photo counts as well, because an album
    // appears in the tree before its photos have all arrived.
    ASSERT_TRUE(desktop.pumpUntil(
        [&] {
            CAlbum* sample = child(albums.getRootAlbum(), u"Sample Album");
            CAlbum* beach = child(sample, u"Beach");
            CAlbum* garden = child(sample, u"Garden");
            return beach != nullptr && garden != nullptr && beach->getPhotoCount() == 2 &&
                   garden->getPhotoCount() == 3;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(createdFirstAlbum(), "0 3 1");
}

TEST_F(SampleAlbumTest, AProgramWithoutTheFolderStillRemembersTheFirstAlbum) {
    DsCache& cache = start();
    CEduFirstAlbumDlg dialog(&cache);
    dialog.m_sampleFolder = dir.file("no such folder");
    EXPECT_EQ(run(dialog, [&](HWND w) { desktop.clickControl(w, IDOK); }), IDOK);
    // Lets queued work finish first. Checked at once, the missing album would prove nothing, since
    // it might still be on its way.
    desktop.pumpUntilIdle();
    EXPECT_EQ(child(mirror().albumSet.getRootAlbum(), u"Sample Album"), nullptr);
    // The first album counts as created even though there was nothing to import.
    EXPECT_EQ(createdFirstAlbum(), "0 3 1");
}

// ---- Next steps and tips ----

TEST_F(EduTest, NextStepsShowsItsStepsWithAnIconLeftOfEach) {
    CNextStepsDialog dialog;
    run(dialog, [&](HWND w) {
        EXPECT_EQ(caption(w), u"Group Album Created!");
        EXPECT_EQ(itemText(w, 1260), u"Next Steps:");
        EXPECT_EQ(itemText(w, 1259), u"Add or import photos to your new group album.");
        EXPECT_EQ(itemText(w, 1261),
                  u"Click the share button to invite others to add their photos.");
        EXPECT_EQ(itemText(w, 1222), u"Don't show this again");
        // The order matches the icons: the first icon belongs to 1259, the second to 1261.
        const int steps[] = {1259, 1261};
        for (int i = 0; i < 2; ++i) {
            RECT place{};
            GetWindowRect(GetDlgItem(w, steps[i]), &place);
            POINT topLeft{place.left, place.top};
            // The text's place is in screen coordinates, the icon's in those of the client area.
            ScreenToClient(w, &topLeft);
            const CRect& icon = dialog.m_icons[static_cast<std::size_t>(i)].rect;
            // Each icon is 16 by 16, level with the top of its text and 6 pixels to the left of
            // it. For a text starting at x 60 it reaches from 38 to 54.
            EXPECT_EQ((std::vector<int>{icon.left, icon.top, icon.right, icon.bottom}),
                      (std::vector<int>{topLeft.x - 22, topLeft.y, topLeft.x - 6, topLeft.y + 16}));
        }
        desktop.clickControl(w, 1222);
        desktop.clickControl(w, IDOK);
    });
    EXPECT_EQ(dialog.m_dontShow, 1);
}

TEST_F(EduTest, NextTipWrapsAndTheTipsStartAtIndependentPlaces) {
    CTipDialog dialog;
    run(dialog, [&](HWND w) {
        // Goes to a known tip first, because the one shown at the start varies from dialog to
        // dialog.
        dialog.showTip(4);
        EXPECT_EQ(itemText(w, 1164), u"Shared Albums Stay in Sync");
        EXPECT_EQ(itemText(w, 1165).substr(0, 23), u"If you share an album a");
        dialog.showTip(19);
        EXPECT_EQ(itemText(w, 1164), u"Sort Photos");
        // From index 19, the last tip, Next goes to 0 and not to 20.
        desktop.clickControl(w, 1162);
        EXPECT_EQ(dialog.m_index, 0);
        EXPECT_EQ(itemText(w, 1164), u"Multiple PC Access");
        desktop.clickControl(w, IDOK);
    });

    // A set keeps each start once, so more than one entry after 20 dialogs shows that they do not
    // all open on the same tip.
    std::set<int> starts;
    for (int i = 0; i < 20; ++i) {
        CTipDialog tip;
        run(tip, [&](HWND w) {
            starts.insert(tip.m_index);
            desktop.clickControl(w, IDOK);
        });
    }
    EXPECT_GT(starts.size(), 1u);
}

}  // namespace
