// The notice after uploads (0x8013) while something else holds the user (a slideshow, a device
// import whose items are still coming) and the shared-photos notice forgotten when its
// notifier is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "album_menus_fixture.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "device/wia_device.h"
#include "import_mode_test_support.h"
#include "platform/os/device/vl_folder_device_provider.h"
#include "slideshow_fixture.h"
#include "status/vl_photos_status_manager.h"
#include "test_support.h"
#include "ui/frame/c_main_frame.h"
#include "ui/tray/c_taskbar_notifier.h"

using namespace ui;
namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kNoticeCaption = u"Your Photos Have Been Uploaded!";

// Plays 0x8013 and answers how many post-upload notices it brought (each closed).
int noticesAfterUploads(test::Desktop& desktop, CMainFrame& frame) {
    int shown = 0;
    auto armed = std::make_shared<bool>(true);
    desktop.onModal([armed](HWND w) { return *armed && test::Caption(kNoticeCaption)(w); },
                    [&](HWND w) {
                        ++shown;
                        desktop.clickControl(w, IDCANCEL);
                    });
    frame.PostMessage(CMainFrame::kUploadsFinishedMsg);
    desktop.pumpUntilIdle();
    *armed = false;
    return shown;
}

// ---- Uploads that finish again while the notice is open
// ------------------------------------------

class UploadNoticeOpenTest : public photos_ui_test::AlbumMenusFixture {
  protected:
    void SetUp() override {
        photos_ui_test::AlbumMenusFixture::SetUp();
        desktopPreferences().showPostImportDialog = true;
    }
};

TEST_F(UploadNoticeOpenTest, UploadsFinishingAgainWhileTheNoticeWaitsStackNoSecondNotice) {
    std::set<HWND> notices;
    auto closeNotice = [&](HWND w) {
        notices.insert(w);
        desktop.clickControl(w, IDCANCEL);
    };
    // While the first notice waits, the uploads finish again; a second notice would open over
    // it (and take the one script that closes a notice, leaving the first with none).
    desktop.onModal(test::Caption(kNoticeCaption), [&](HWND w) {
        notices.insert(w);
        frame().PostMessage(CMainFrame::kUploadsFinishedMsg);
        desktop.onModal(test::Caption(kNoticeCaption), closeNotice);
    });
    frame().PostMessage(CMainFrame::kUploadsFinishedMsg);
    desktop.pumpUntilIdle();
    EXPECT_EQ(notices.size(), 1u);
    // Once it is closed, the next uploads bring it again.
    EXPECT_EQ(noticesAfterUploads(desktop, frame()), 1);
}

// ---- During a slideshow ----------------------------------------------------------------------

class UploadNoticeSlideshowTest : public slideshow_test::SlideshowFixture {};

TEST_F(UploadNoticeSlideshowTest, NoNoticeCoversARunningShowAndTheNextUploadsBringIt) {
    placeAlbumUnder(u"/vl/3/trip", u"Trip", slideshow_test::kRoot, 1);
    placePhotos(u"/vl/3/trip", 2);
    makeCurrent(u"/vl/3/trip");
    start();
    ASSERT_NE(show(), nullptr);
    EXPECT_EQ(noticesAfterUploads(desktop, frame()), 0);
    // Nothing waits for the show's end; the next uploads bring it.
    show()->DestroyWindow();
    desktop.pumpUntilIdle();
    ASSERT_EQ(show(), nullptr);
    EXPECT_EQ(noticesAfterUploads(desktop, frame()), 1);
}

// ---- With a device import queued --------------------------------------------------------------

// A memory card: a folder with "DCIM" under a media root of the test's own, reached through the
// folder device provider.
class UploadNoticeDeviceTest : public import_mode_test::ImportModeFixture {
  protected:
    void SetUp() override {
        import_mode_test::ImportModeFixture::SetUp();
        m_card = fs::path(m_dir.file("media")) / "CARD";
        fs::create_directories(m_card / "DCIM");
        // A camera's picture carries its thumbnail in its EXIF data.
        const std::string picture =
            photos_test::quoted((m_card / "DCIM" / "IMG_0001.JPG").string());
        const std::string thumb = photos_test::quoted(m_dir.file("thumb.jpg"));
        photos_test::run("convert -size 640x480 xc:red " + picture +
                         " && convert -size 160x120 "
                         "xc:red " +
                         thumb +
                         " && exiftool -q -q -overwrite_original "
                         "'-ThumbnailImage<=" +
                         m_dir.file("thumb.jpg") + "' " + picture);
        const fs::path root = m_card.parent_path();
        setWiaProviderFactory([root] {
            std::vector<std::unique_ptr<vl_os::DeviceProvider>> list;
            list.push_back(
                std::make_unique<vl_os::FolderDeviceProvider>(std::vector<fs::path>{root}));
            return list;
        });
        m_save = fs::path(m_dir.file("saved"));
        fs::create_directories(m_save);
        pane().m_lblSavePath.SetWindowText(import_mode_test::wide(m_save.string()).c_str());
        pane().m_comboSubfolder.SetCurSel(0);
        desktopPreferences().showPostImportDialog = true;
    }
    void TearDown() override {
        setWiaProviderFactory({});
        import_mode_test::ImportModeFixture::TearDown();
    }

    // Checks every tile of the open source and imports them into a new album.
    void importAll(const std::u16string& album) {
        pane().ShowSaveSection(true);
        for (CLocalPhoto* tile : tiles()) {
            tile->SetChecked(true);
        }
        pane().m_radioNewAlbum.SetCheck(BST_CHECKED);
        pane().m_radioExistingAlbum.SetCheck(BST_UNCHECKED);
        pane().m_editAlbumName.SetWindowText(album.c_str());
        desktop.clickControl(pane().m_hWnd, CImportPropertiesView::kImportId);
        desktop.pumpUntilIdle();
    }

    bool importsSettled() {
        return desktop.pumpUntil(
            [this] {
                return VlPhotosStatusManager::instance().getImports() == 0 &&
                       storeMirror().pendingStoreTasks() == 0;
            },
            std::chrono::seconds(60));
    }

    vl_test_process::TempDir m_dir;
    fs::path m_card;
    fs::path m_save;
};

TEST_F(UploadNoticeDeviceTest, ADeviceImportLeavesTheNoticeOutUntilAnImportWithoutDevices) {
    view().OpenSource(local_source::kDevice, u"folder:" + import_mode_test::wide(m_card.string()),
                      u"CARD");
    waitForSource();
    ASSERT_EQ(tiles().size(), 1u);
    importAll(u"Card");
    ASSERT_TRUE(pane().deviceImportQueued());
    pane().WaitForWorker();
    ASSERT_TRUE(importsSettled());
    EXPECT_EQ(noticesAfterUploads(desktop, frame()), 0);

    // Files from a folder: no device item in this import, and the notice comes again.
    const fs::path folder = fs::path(m_dir.file("folder"));
    fs::create_directories(folder);
    photos_test::run("convert -size 64x48 xc:blue " +
                     photos_test::quoted((folder / "IMG_0100.JPG").string()));
    openFolder(folder.string());
    importAll(u"Folder");
    EXPECT_FALSE(pane().deviceImportQueued());
    // The uploads end once the import has stored its photos.
    ASSERT_TRUE(importsSettled());
    EXPECT_EQ(noticesAfterUploads(desktop, frame()), 1);
}

// ---- The shared-photos notice -----------------------------------------------------------------

class SharedNoticeTest : public photos_ui_test::AlbumMenusFixture {
  protected:
    static constexpr const char16_t* kMe = u"me@x.org";
    static constexpr int kSharedPhotos = 1;

    void SetUp() override {
        photos_ui_test::AlbumMenusFixture::SetUp();
        storeMirror().setLoginUserName(kMe);
        frame().setShowNotifications(true);
    }

    // Ann adds the user to the share list of her album: the shared-photos notice comes.
    void annShares(CAlbum* album, const std::u16string& element) {
        auto entry = std::make_unique<VlShareListElem>();
        entry->setPath(VlPath(element));
        entry->setRecipEmail(kMe);
        entry->setSharerEmail(u"a@x.org");
        entry->addMembership(album->getPath(), VlCollectionObject::kShareList, 1);
        add(std::move(entry));
    }
    void notifierMessage(UINT message, int index) {
        frame().PostMessage(message, 0, reinterpret_cast<LPARAM>(frame().notifier(index)));
        desktop.pumpUntilIdle();
    }
};

TEST_F(SharedNoticeTest, ClosingTheSharedPhotosNotifierForgetsTheNoticeOthersDoNot) {
    CAlbum* hike = node(u"Hike");
    CAlbum* trip = makeAlbum(u"Trip");
    ASSERT_TRUE(hike != nullptr && trip != nullptr);
    annShares(hike, u"/vl/10001/hike_share_me");
    ASSERT_EQ(contentView().sharedWithNames(), std::vector<std::u16string>{u"Ann"});
    ASSERT_EQ(contentView().albumToReselect(), hike);

    // The other notifiers' closes leave it.
    for (const int other : {0, 2}) {
        notifierMessage(CMainFrame::kNotifierClosedMsg, other);
        EXPECT_EQ(contentView().albumToReselect(), hike) << other;
    }
    notifierMessage(CMainFrame::kNotifierClosedMsg, kSharedPhotos);
    EXPECT_TRUE(contentView().sharedWithNames().empty());
    EXPECT_EQ(contentView().albumToReselect(), nullptr);

    // A click on it afterwards takes the user nowhere.
    select(trip, {});
    notifierMessage(CMainFrame::kNotifierClickedMsg, kSharedPhotos);
    EXPECT_EQ(albums().getTreeAlbum(), trip);
}

}  // namespace
