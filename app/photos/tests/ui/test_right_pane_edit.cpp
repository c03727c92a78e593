// The photo-edit mode of the right-hand pane and its main edit pane, in the main window of the
// light fixture: which pane shows where, the edit session (a working copy drawn at once, the
// stored photo saved only when its edits changed), the one-click edits with their undo
// companions, the manual sliders, Reset All, Apply, Enter and Escape. Stored records are
// decoded with tests/oracles/record_format.py and the stored edit hash is checked against
// tests/oracles/photo_edit_hash.py.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "datastore/tests/volume_test_support.h"
#include "framework/tests/test_process_util.h"
#include "main_window_fixture.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "model/ds_photo_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photo/image/vl_photo_edits.h"
#include "photo/tests/photo_test_support.h"
#include "platform/ui/base/keys.h"
#include "right_pane_test_support.h"
#include "ui/content/c_right_wnd.h"
#include "ui/panes/c_disable_edit_view.h"
#include "ui/panes/c_main_edit_view.h"
#include "ui/panes/c_photo_edit_mode.h"
#include "ui/panes/photo_edit_setters.h"

using namespace ui;

namespace {

constexpr const char16_t* kEditAlbum = u"/vl/3/trip";
constexpr const char16_t* kEditPhoto1 = u"/vl/3/p1";
constexpr const char16_t* kEditPhoto2 = u"/vl/3/p2";

class EditPaneTest : public photos_ui_test::RightPaneFixture {
  protected:
    // The store serves the user's bucket, so that saved photos reach it; the file cache that
    // comes with it starts before the window, which sets its limit.
    EditPaneTest() : RightPaneFixture(false) {
        store().startFileCache();
        createMainWindow();
    }
    void SetUp() override {
        finishStartup();
        becomeReady();
        placeAlbum(kEditAlbum, u"Trip");
        placePhoto(kEditPhoto1, kEditAlbum, 1);
        placePhoto(kEditPhoto2, kEditAlbum, 2);
        ASSERT_NE(trip(), nullptr);
        ASSERT_EQ(trip()->getPhotoCount(), 2);
        albums().tree()->SelectAlbumItem(trip());
        desktop.pumpUntilIdle();
    }

    CAlbumSet& albums() { return contentView().albumSet(); }
    CRightWnd& right() { return *contentView().rightWnd(); }
    CPhotoEditMode& mode() {
        return *dynamic_cast<CPhotoEditMode*>(right().GetMode(CRightWnd::kPhotoEdit));
    }
    CMainEditView& pane() { return *mode().GetMainEditView(); }

    void placePhoto(const char16_t* path, const char16_t* album, uint32_t rank,
                    void (*withEdits)(VlPhoto&) = nullptr) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(path));
        photo->addMembership(VlPath(album), VlAlbum::kFiles, rank);
        if (withEdits != nullptr) {
            withEdits(*photo);
            photo->updateMasterEditHash();
        }
        place(std::move(photo));
    }
    CAlbum* trip() { return albums().findAlbumByPath(VlPath(kEditAlbum)); }
    CPhoto* tile(int index) { return trip()->getPhoto(index); }
    VlPhoto* live(const char16_t* path) {
        return dynamic_cast<VlPhoto*>(store().resultSet->getObject(VlPath(path)));
    }
    void selectOnly(int index) {
        albums().selectPhoto(tile(index), trip(), false, true);
        desktop.pumpUntilIdle();
    }
    void openEditMode() {
        desktop.click(desktop.centerOf(contentView().m_hWnd, CVelmorantDlg::kEditToggleId));
        desktop.pumpUntilIdle();
    }
    // The first photo in the image view with the edit mode showing its main edit pane.
    void editFirstPhoto() {
        selectOnly(0);
        contentView().SetContentTab(1);
        desktop.pumpUntilIdle();
        openEditMode();
        ASSERT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
    }
    void click(CWnd& control) {
        ASSERT_TRUE(control.IsWindowVisible());
        desktop.click(desktop.centerOf(control.m_hWnd));
        desktop.pumpUntilIdle();
    }
    // The slider as its drag reports a position.
    void moveSlider(int which, int position) {
        pane().SendMessage(CMainEditView::kSliderMovedMessage, CMainEditView::kSliderIds[which],
                           position);
        desktop.pumpUntilIdle();
    }
    // The fields of the stored record, decoded by tests/oracles/record_format.py.
    std::map<std::string, std::string> stored(const char16_t* path) {
        std::unique_ptr<VlRecord> record;
        if (store().volume.getRecord(vl_volume_test::superuserToken(), VlPath(path), record) != 0 ||
            !record) {
            return {};
        }
        return vl_photo_test::decodeRecord(*record);
    }
    // The payload (last word) of a decoded field, "" when the field is missing.
    static std::string payload(const std::map<std::string, std::string>& fields,
                               const std::string& key) {
        const auto found = fields.find(key);
        return found == fields.end() ? "" : found->second.substr(found->second.rfind(' ') + 1);
    }
    // A stored text field as the decoder prints it.
    static std::string textField(const std::string& text) {
        return "0 5 " + vl_test::hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // Waits for the asynchronous save that stores `hash` as the photo's master edit hash.
    std::map<std::string, std::string> storedOnceSaved(const char16_t* path,
                                                       const std::string& hash) {
        std::map<std::string, std::string> fields;
        desktop.pumpUntil(
            [&] {
                fields = stored(path);
                return fields["masterEditHash"] == textField(hash);
            },
            std::chrono::seconds(10));
        return fields;
    }
    static std::string utf8(const std::u16string& text) {
        return std::string(text.begin(), text.end());
    }
};

// The record kind of each edit button.
VlPhotoEditKind photoEditKindOf(int edit) {
    constexpr VlPhotoEditKind kinds[CMainEditView::kEditCount] = {
        VlPhotoEditKind::kCrop,          VlPhotoEditKind::kAutoColor,
        VlPhotoEditKind::kAutoLightness, VlPhotoEditKind::kAutoContrast,
        VlPhotoEditKind::kRedEye,        VlPhotoEditKind::kDeskew,
        VlPhotoEditKind::kSharpen,       VlPhotoEditKind::kToGrayscale};
    return kinds[edit];
}

// The hash photo_edit_hash.py gives an edit set.
std::string oracleHash(const std::string& set) {
    vl_test_process::TempDir dir;
    const std::string input = dir.file("set.txt");
    std::ofstream(input) << set << "\n";
    const auto result = vl_test_process::run(
        "/bin/sh", {"-c", std::string(VL_PYTHON) + " " + std::string(VL_SOURCE_DIR) +
                              "/tests/oracles/photo_edit_hash.py < " + input});
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out.substr(out.rfind(' ') + 1);
}

// ---- The mode and its session ------------------------------------------------------------------

TEST_F(EditPaneTest, TheThumbnailsAskForADoubleClickAndTheImageViewShowsTheMainPane) {
    selectOnly(0);
    openEditMode();
    ASSERT_EQ(right().GetCurrentModeNumber(), CRightWnd::kPhotoEdit);
    CDisableEditView* disable = mode().GetDisableEditView();
    ASSERT_NE(disable, nullptr);
    EXPECT_TRUE(disable->IsWindowVisible());
    EXPECT_EQ(disable->GetTitle(), u"Double-click a photo to begin editing.");
    EXPECT_FALSE(mode().IsShowing(CPhotoEditMode::kMainEditView));
    EXPECT_FALSE(mode().IsShowing(CPhotoEditMode::kDisableView));

    contentView().SetContentTab(1);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
    EXPECT_TRUE(pane().IsWindowVisible());
    EXPECT_FALSE(disable->IsWindowVisible());
    EXPECT_EQ(mode().GetEditPhoto(), tile(0));
    EXPECT_EQ(pane().GetTitle(), u"Hit apply and edits are instantly updated to your web album.");
    // Choosing a photo opens no session.
    EXPECT_FALSE(contentView().IsEditingPhoto());

    // Back in the thumbnails the pane asks again.
    contentView().SetContentTab(0);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(disable->IsWindowVisible());
    EXPECT_EQ(disable->GetTitle(), u"Double-click a photo to begin editing.");
}

// User 3 with the accepted contact Ann (user 10001), whose album arrives as a share.
class ContactEditTest : public EditPaneTest {
  protected:
    void SetUp() override {
        CContactSet::resetForTests();
        finishStartup();
        storeMirror().setLoginUserName(u"me@x.org");
        placeContactGroups();
        placeContact(u"/vl/3/ann", u"ann@x.org", 10001, u"Ann", u"Lee");
        becomeReady([](VlPhotosDesktopGlobalPreferences& global) {
            global.setPref(DsCache::kPrefShowAllContacts, true);
        });
    }
    void TearDown() override { CContactSet::resetForTests(); }
};

TEST_F(ContactEditTest, AContactsPhotoCannotBeEdited) {
    // Another user's album, received as a share, with one photo.
    placeReceivedAlbum(u"/vl/10001/hike", u"Hike");
    placePhoto(u"/vl/10001/h1", u"/vl/10001/hike", 1);
    CAlbum* album = albums().findAlbumByPath(VlPath(u"/vl/10001/hike"));
    ASSERT_NE(album, nullptr);
    ASSERT_FALSE(album->isMine());
    albums().tree()->SelectAlbumItem(album);
    desktop.pumpUntilIdle();
    albums().selectPhoto(album->getPhoto(0), album, false, true);
    contentView().SetContentTab(1);
    desktop.pumpUntilIdle();
    openEditMode();
    EXPECT_TRUE(mode().GetDisableEditView()->IsWindowVisible());
    EXPECT_EQ(mode().GetDisableEditView()->GetTitle(), u"You cannot edit this photo.");
    EXPECT_FALSE(mode().IsShowing(CPhotoEditMode::kMainEditView));
    EXPECT_EQ(mode().GetEditPhoto(), nullptr);
}

TEST_F(EditPaneTest, TheFirstEditWorksOnACopyAndSteppingAwayStoresOnlyChangedEdits) {
    editFirstPhoto();
    VlPhoto* own = live(kEditPhoto1);
    ASSERT_NE(own, nullptr);
    const std::u16string before = own->getMasterEditHash();

    // The rotate buttons are greyed exactly while the session is open.
    auto rotateFace = [this] {
        return desktop.snapshot(contentView().button(CVelmorantDlg::kRotateRightId)->m_hWnd)
            .pixels();
    };
    const auto rotateBefore = rotateFace();
    click(pane().editButton(CMainEditView::kGrayscale));
    EXPECT_TRUE(contentView().IsEditingPhoto());
    EXPECT_TRUE(tile(0)->isEditMode());
    EXPECT_NE(rotateFace(), rotateBefore);
    // The tile draws the working copy; the mirror's object is untouched.
    ASSERT_NE(tile(0)->getStoredPhoto(), own);
    EXPECT_NE(tile(0)->getStoredPhoto()->getEdit<VlPhotoEditToGrayscale>(), nullptr);
    EXPECT_EQ(own->getEdit<VlPhotoEditToGrayscale>(), nullptr);
    EXPECT_EQ(stored(kEditPhoto1).count("editToGrayscale"), 0u);
    const std::string savesBefore = payload(stored(kEditPhoto1), "rsch");

    // Stepping to the other photo ends the session: the own object takes the edit and is saved.
    selectOnly(1);
    EXPECT_FALSE(contentView().IsEditingPhoto());
    EXPECT_EQ(rotateFace(), rotateBefore);
    EXPECT_EQ(tile(0)->getStoredPhoto(), own);
    EXPECT_FALSE(tile(0)->isEditMode());
    EXPECT_NE(own->getEdit<VlPhotoEditToGrayscale>(), nullptr);
    EXPECT_EQ(mode().GetEditPhoto(), tile(1));
    const std::string hash = oracleHash("toGrayscale");
    ASSERT_EQ(utf8(own->getMasterEditHash()), hash);
    EXPECT_NE(own->getMasterEditHash(), before);
    const auto fields = storedOnceSaved(kEditPhoto1, hash);
    EXPECT_EQ(fields.at("masterEditHash"), textField(hash));
    EXPECT_NE(fields.count("editToGrayscale"), 0u);
    EXPECT_NE(payload(fields, "rsch"), savesBefore);

    // An edit undone within its session leaves nothing to store: the second photo is not saved.
    const auto secondBefore = stored(kEditPhoto2);
    click(pane().editButton(CMainEditView::kAutoColor));
    EXPECT_TRUE(contentView().IsEditingPhoto());
    click(pane().companion(CMainEditView::kAutoColor));
    selectOnly(0);
    EXPECT_FALSE(contentView().IsEditingPhoto());
    desktop.pumpUntilIdle();
    EXPECT_EQ(stored(kEditPhoto2), secondBefore);
    EXPECT_EQ(live(kEditPhoto2)->getEdit<VlPhotoEditAutoColor>(), nullptr);
}

TEST_F(EditPaneTest, LeavingTheEditModeClosesTheSessionAndStoresTheEdits) {
    editFirstPhoto();
    click(pane().editButton(CMainEditView::kSharpen));
    ASSERT_TRUE(contentView().IsEditingPhoto());
    contentView().SetRightPaneMode(CRightWnd::kComments, false);
    desktop.pumpUntilIdle();
    EXPECT_FALSE(tile(0)->isEditMode());
    EXPECT_EQ(tile(0)->getStoredPhoto(), live(kEditPhoto1));
    ASSERT_NE(live(kEditPhoto1)->getEdit<VlPhotoEditSharpen>(), nullptr);
    EXPECT_EQ(live(kEditPhoto1)->getEdit<VlPhotoEditSharpen>()->m_type, 8u);
}

TEST_F(EditPaneTest, TilesRemovedDuringASessionLeaveNoneBehindInTheStoredPhoto) {
    editFirstPhoto();
    click(pane().editButton(CMainEditView::kGrayscale));
    ASSERT_TRUE(contentView().IsEditingPhoto());
    VlPhoto* own = live(kEditPhoto1);
    ASSERT_NE(own, nullptr);
    // The album's tiles go while the session is open, as when the album set is emptied.
    albums().removeAlbumPhotos(trip());
    desktop.pumpUntilIdle();
    ASSERT_EQ(trip()->getPhotoCount(), 0);
    // The stored photo lists no tile that is gone, and closing the mode touches none.
    const DsPhotoUserData* tiles = DsPhotoUserData::fromObject(*own);
    EXPECT_EQ(tiles->getTileCount(), 0);
    contentView().SetRightPaneMode(CRightWnd::kComments, false);
    desktop.pumpUntilIdle();
    EXPECT_FALSE(mode().IsSessionOpen());
    EXPECT_EQ(mode().GetEditPhoto(), nullptr);
}

// ---- One-click edits, Reset All, Apply ---------------------------------------------------------

TEST_F(EditPaneTest, EachOneClickEditStoresItsRecordAndIgnoresASecondClickUntilUndone) {
    struct Case {
        int edit;
        const char* field;
        const char* oracleSet;
    } cases[] = {
        {CMainEditView::kAutoColor, "editAutoColor", "autoColor"},
        {CMainEditView::kAutoLightness, "editAutoLightness", "autoLightness"},
        {CMainEditView::kAutoContrast, "editAutoContrast", "autoContrast 1 1"},
        {CMainEditView::kSharpen, "editSharpen", "sharpen 8"},
        {CMainEditView::kGrayscale, "editToGrayscale", "toGrayscale"},
    };
    editFirstPhoto();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        CButtonST& button = pane().editButton(c.edit);
        CButtonST& companion = pane().companion(c.edit);
        EXPECT_FALSE(companion.IsWindowVisible());
        click(button);
        EXPECT_TRUE(companion.IsWindowVisible());
        VlPhoto* working = tile(0)->getStoredPhoto();
        VlPhotoEdit* made = working->getEdit(photoEditKindOf(c.edit));
        ASSERT_NE(made, nullptr);
        // A second click is ignored: the record stays the same object.
        click(button);
        EXPECT_EQ(working->getEdit(photoEditKindOf(c.edit)), made);
        // The companion removes it, and the button takes clicks again.
        click(companion);
        EXPECT_EQ(working->getEdit(photoEditKindOf(c.edit)), nullptr);
        EXPECT_FALSE(companion.IsWindowVisible());
        click(button);
        ASSERT_NE(working->getEdit(photoEditKindOf(c.edit)), nullptr);

        // Apply stores exactly this edit, with the oracle's hash.
        click(pane().applyButton());
        EXPECT_FALSE(contentView().IsEditingPhoto());
        EXPECT_TRUE(mode().IsShowing(CPhotoEditMode::kMainEditView));
        EXPECT_EQ(mode().GetEditPhoto(), tile(0));
        const std::string hash = oracleHash(c.oracleSet);
        EXPECT_EQ(utf8(live(kEditPhoto1)->getMasterEditHash()), hash);
        const auto fields = storedOnceSaved(kEditPhoto1, hash);
        EXPECT_EQ(fields.at("masterEditHash"), textField(hash));
        EXPECT_NE(fields.find(c.field), fields.end());
        if (c.edit == CMainEditView::kAutoContrast) {
            EXPECT_EQ(payload(fields, "editAutoContrast/pctClippingLow"), "1");
            EXPECT_EQ(payload(fields, "editAutoContrast/pctClippingHigh"), "1");
        }
        if (c.edit == CMainEditView::kSharpen) {
            EXPECT_EQ(payload(fields, "editSharpen/type"), "8");
        }
        // The next case starts without edits.
        click(pane().companion(c.edit));
        click(pane().applyButton());
        EXPECT_FALSE(live(kEditPhoto1)->hasEdits());
    }
}

TEST_F(EditPaneTest, ResetAllRemovesThePanesRecordsAndKeepsThoseFromElsewhere) {
    // Automatic levels and manual colour come from another client; the panes never touch them.
    placePhoto(u"/vl/3/p3", kEditAlbum, 3, [](VlPhoto& photo) {
        photo.setEdit(std::make_unique<VlPhotoEditAutoLevels>(2, 3));
        photo.setEdit(std::make_unique<VlPhotoEditManualColor>());
        photo.setEdit(std::make_unique<VlPhotoEditDeskew>(7));
        photo.setEdit(std::make_unique<VlPhotoEditCrop>());
    });
    ASSERT_EQ(trip()->getPhotoCount(), 3);
    selectOnly(2);
    contentView().SetContentTab(1);
    desktop.pumpUntilIdle();
    openEditMode();
    ASSERT_EQ(mode().GetEditPhoto(), tile(2));
    EXPECT_TRUE(pane().companion(CMainEditView::kStraighten).IsWindowVisible());
    EXPECT_TRUE(pane().companion(CMainEditView::kCrop).IsWindowVisible());
    click(pane().editButton(CMainEditView::kAutoColor));
    click(pane().editButton(CMainEditView::kSharpen));
    click(pane().showManualButton());
    moveSlider(CMainEditView::kShadows, 10);

    click(pane().resetAllButton());
    EXPECT_FALSE(contentView().IsEditingPhoto());
    VlPhoto* stored = live(u"/vl/3/p3");
    for (VlPhotoEditKind kind :
         {VlPhotoEditKind::kAutoColor, VlPhotoEditKind::kSharpen, VlPhotoEditKind::kDeskew,
          VlPhotoEditKind::kCrop, VlPhotoEditKind::kManualShadows}) {
        EXPECT_EQ(stored->getEdit(kind), nullptr) << photoEditRecordKey(kind);
    }
    EXPECT_NE(stored->getEdit<VlPhotoEditAutoLevels>(), nullptr);
    EXPECT_NE(stored->getEdit<VlPhotoEditManualColor>(), nullptr);
    for (int i = 0; i < CMainEditView::kEditCount; ++i) {
        EXPECT_FALSE(pane().companion(i).IsWindowVisible()) << i;
    }
    EXPECT_FALSE(pane().manualCompanion().IsWindowVisible());
}

TEST_F(EditPaneTest, EnterAppliesAndEscapeReturnsToTheThumbnails) {
    editFirstPhoto();
    click(pane().editButton(CMainEditView::kGrayscale));
    ASSERT_TRUE(contentView().IsEditingPhoto());
    pane().SetFocus();
    desktop.key(VK_RETURN);
    desktop.pumpUntilIdle();
    EXPECT_FALSE(contentView().IsEditingPhoto());
    EXPECT_EQ(utf8(live(kEditPhoto1)->getMasterEditHash()), oracleHash("toGrayscale"));

    pane().SetFocus();
    desktop.key(VK_ESCAPE);
    desktop.pumpUntilIdle();
    EXPECT_EQ(contentView().currentImageView(), nullptr);
    EXPECT_TRUE(mode().GetDisableEditView()->IsWindowVisible());
}

// ---- Sliders -----------------------------------------------------------------------------------

// The positions a refresh shows, transcribed in double precision: trunc((v + 50) x 0.4) for
// brightness, contrast and saturation, trunc(v x 0.5) for highlights and shadows.
int readBackOracle(int slider, int value) {
    const bool amount = slider == CMainEditView::kHighlights || slider == CMainEditView::kShadows;
    return static_cast<int>(std::trunc(amount ? value * 0.5 : (value + 50) * 0.4));
}

TEST_F(EditPaneTest, SliderMovesStoreTheirValuesAndARefreshShowsTheTruncatedPosition) {
    struct Case {
        int slider;
        int position;
        int stored;
    } cases[] = {
        {CMainEditView::kBrightness, 21, 2},  {CMainEditView::kBrightness, 19, -3},
        {CMainEditView::kBrightness, 0, -50}, {CMainEditView::kBrightness, 40, 50},
        {CMainEditView::kContrast, 21, 2},    {CMainEditView::kSaturation, 19, -3},
        {CMainEditView::kHighlights, 40, 80}, {CMainEditView::kShadows, 7, 14},
    };
    editFirstPhoto();
    click(pane().showManualButton());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slider << " at " << c.position);
        moveSlider(c.slider, c.position);
        VlPhoto* working = tile(0)->getStoredPhoto();
        int value = 0;
        switch (c.slider) {
            case CMainEditView::kBrightness:
                ASSERT_NE(working->getEdit<VlPhotoEditManualBrightness>(), nullptr);
                value = working->getEdit<VlPhotoEditManualBrightness>()->m_amount;
                EXPECT_EQ(working->getEdit<VlPhotoEditManualBrightness>()->m_curve, 2u);
                break;
            case CMainEditView::kContrast:
                ASSERT_NE(working->getEdit<VlPhotoEditManualContrast>(), nullptr);
                value = working->getEdit<VlPhotoEditManualContrast>()->m_amount;
                EXPECT_EQ(working->getEdit<VlPhotoEditManualContrast>()->m_curve, 2u);
                break;
            case CMainEditView::kSaturation:
                ASSERT_NE(working->getEdit<VlPhotoEditManualSaturation>(), nullptr);
                value = working->getEdit<VlPhotoEditManualSaturation>()->m_value;
                break;
            case CMainEditView::kHighlights:
                ASSERT_NE(working->getEdit<VlPhotoEditManualHighlights>(), nullptr);
                value = static_cast<int>(working->getEdit<VlPhotoEditManualHighlights>()->m_amount);
                break;
            case CMainEditView::kShadows:
                ASSERT_NE(working->getEdit<VlPhotoEditManualShadows>(), nullptr);
                value = static_cast<int>(working->getEdit<VlPhotoEditManualShadows>()->m_amount);
                break;
        }
        EXPECT_EQ(value, c.stored);
        EXPECT_TRUE(pane().manualCompanion().IsWindowVisible());
        // A refresh positions the slider from the record and writes nothing back.
        pane().RefreshPane(true);
        EXPECT_EQ(pane().slider(c.slider).GetPos(), readBackOracle(c.slider, c.stored));
        EXPECT_EQ(working->computeEditHash(), tile(0)->getStoredPhoto()->computeEditHash());
    }
    // The record still holds the value written by the move, not the read-back position's.
    EXPECT_EQ(tile(0)->getStoredPhoto()->getEdit<VlPhotoEditManualBrightness>()->m_amount, 50);

    // Applied, the stored records hold the values the moves wrote.
    click(pane().applyButton());
    const std::string hash =
        oracleHash("shadows 14;highlights 80;brightness 50 2;contrast 2 2;saturation -3");
    EXPECT_EQ(utf8(live(kEditPhoto1)->getMasterEditHash()), hash);
    const auto fields = storedOnceSaved(kEditPhoto1, hash);
    const std::pair<const char*, const char*> values[] = {
        {"editManualBrightness/brightness", "50"}, {"editManualBrightness/curve", "2"},
        {"editManualContrast/contrast", "2"},      {"editManualContrast/curve", "2"},
        {"editManualSaturation/saturation", "-3"}, {"editManualHighlights/highlights", "80"},
        {"editManualShadows/shadows", "14"},
    };
    for (const auto& [key, value] : values) {
        EXPECT_EQ(payload(fields, key), value) << key;
    }

    // The manual companion removes the five records and puts the sliders at rest.
    click(pane().manualCompanion());
    VlPhoto* working = tile(0)->getStoredPhoto();
    for (VlPhotoEditKind kind :
         {VlPhotoEditKind::kManualBrightness, VlPhotoEditKind::kManualContrast,
          VlPhotoEditKind::kManualSaturation, VlPhotoEditKind::kManualHighlights,
          VlPhotoEditKind::kManualShadows}) {
        EXPECT_EQ(working->getEdit(kind), nullptr) << photoEditRecordKey(kind);
    }
    const int rest[] = {20, 20, 20, 0, 0};
    for (int i = 0; i < CMainEditView::kSliderCount; ++i) {
        EXPECT_EQ(pane().slider(i).GetPos(), rest[i]) << i;
    }
    EXPECT_FALSE(pane().manualCompanion().IsWindowVisible());
}

TEST_F(EditPaneTest, StoredValuesFromAnotherClientShowTruncatedAndAreKept) {
    placePhoto(u"/vl/3/p3", kEditAlbum, 3, [](VlPhoto& photo) {
        photo.setEdit(std::make_unique<VlPhotoEditManualBrightness>(1, 2));
        photo.setEdit(std::make_unique<VlPhotoEditManualContrast>(-1, 2));
        photo.setEdit(std::make_unique<VlPhotoEditManualHighlights>(80));
    });
    selectOnly(2);
    contentView().SetContentTab(1);
    desktop.pumpUntilIdle();
    openEditMode();
    ASSERT_EQ(mode().GetEditPhoto(), tile(2));
    EXPECT_EQ(pane().slider(CMainEditView::kBrightness).GetPos(), readBackOracle(0, 1));
    EXPECT_EQ(pane().slider(CMainEditView::kBrightness).GetPos(), 20);
    EXPECT_EQ(pane().slider(CMainEditView::kContrast).GetPos(), 19);
    EXPECT_EQ(pane().slider(CMainEditView::kHighlights).GetPos(), 40);
    EXPECT_EQ(pane().slider(CMainEditView::kSaturation).GetPos(), 20);
    EXPECT_TRUE(pane().manualCompanion().IsWindowVisible());
    // Showing them opened no session and wrote nothing.
    EXPECT_FALSE(contentView().IsEditingPhoto());
    EXPECT_EQ(live(u"/vl/3/p3")->getEdit<VlPhotoEditManualBrightness>()->m_amount, 1);
}

TEST_F(EditPaneTest, ShowAndHideManualMoveResetAllAndApply) {
    editFirstPhoto();
    auto topOf = [this](CWnd& control) {
        CRect rect;
        control.GetWindowRect(&rect);
        pane().ScreenToClient(&rect);
        return rect.top;
    };
    const int closed = pane().secondSeparatorY(false) + 10;
    const int open = pane().secondSeparatorY(true) + 10;
    EXPECT_EQ(topOf(pane().resetAllButton()), closed);
    EXPECT_EQ(topOf(pane().applyButton()), closed);
    EXPECT_FALSE(pane().slider(0).IsWindowVisible());
    click(pane().showManualButton());
    EXPECT_TRUE(pane().IsManualOpen());
    EXPECT_FALSE(pane().showManualButton().IsWindowVisible());
    EXPECT_TRUE(pane().hideManualButton().IsWindowVisible());
    EXPECT_TRUE(pane().slider(0).IsWindowVisible());
    EXPECT_EQ(topOf(pane().resetAllButton()), open);
    EXPECT_EQ(topOf(pane().applyButton()), open);
    click(pane().hideManualButton());
    EXPECT_EQ(topOf(pane().resetAllButton()), closed);
    EXPECT_TRUE(pane().showManualButton().IsWindowVisible());
    // The layout the pane is drawn from.
    const int top = pane().GetHeaderRect().bottom + 12;
    EXPECT_EQ(topOf(pane().editButton(0)), top);
    EXPECT_EQ(topOf(pane().editButton(7)), top + 7 * 34);
    EXPECT_EQ(pane().firstSeparatorY(), top + 7 * 34 + 29 + 5);
    EXPECT_EQ(pane().secondSeparatorY(false), top + 7 * 34 + 29 + 40 + 5);
    EXPECT_EQ(pane().secondSeparatorY(true), pane().secondSeparatorY(false) + 5 * 37 - 5 + 10);

    // The separators: white lines from x 11 to 192 with a shade line below, on the background.
    auto probe = [this, top](bool open) {
        SCOPED_TRACE(open ? "open" : "closed");
        const auto shot = desktop.snapshot(pane().m_hWnd);
        // The open section brings the scroll bar, which covers the separators' right end.
        CRect client;
        pane().GetClientRect(&client);
        for (int y : {pane().firstSeparatorY(), pane().secondSeparatorY(open)}) {
            for (int x : {11, 100, 192}) {
                if (x >= client.right) {
                    continue;
                }
                EXPECT_EQ(shot.pixel(x, y), RGB(255, 255, 255)) << x << "," << y;
                EXPECT_EQ(shot.pixel(x, y + 1), RGB(220, 227, 231)) << x << "," << y;
            }
            EXPECT_EQ(shot.pixel(10, y), RGB(234, 239, 242));
            if (193 < client.right) {
                EXPECT_EQ(shot.pixel(193, y), RGB(234, 239, 242));
            }
            EXPECT_EQ(shot.pixel(100, y + 2), RGB(234, 239, 242));
        }
        // The buttons draw their pictures: the crop button's face beside its label.
        EXPECT_EQ(shot.pixel(130, top + 14), RGB(245, 248, 250));
        EXPECT_EQ(shot.pixel(5, top + 14), RGB(234, 239, 242));
    };
    probe(false);
    click(pane().showManualButton());
    probe(true);
}

}  // namespace
