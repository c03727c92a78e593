// Cards and cameras: a camera card's folder is copied with its sub-folders into the save folder
// and the copy stored; a camera (the camera library's "Directory Browse" driver over a folder)
// shows the thumbnails its pictures carry, and importing two of them transfers exactly those
// two, copies them into the save folder and stores them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/wia_device.h"
#include "framework/tests/test_process_util.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "import_mode_test_support.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "platform/os/device/vl_folder_device_provider.h"
#include "platform/os/device/vl_gphoto2_device_provider.h"
#include "status/vl_photos_status_manager.h"
#include "ui/content/c_velmorant_dlg.h"

using namespace ui;
using namespace import_mode_test;
namespace fs = std::filesystem;

namespace {

// ImportCameraTest registers its camera under this name, and m_deviceId and the tests spell the
// same name out again, so a change here has to be made there too.
constexpr const char* kCameraModel = "Directory Browse";

// Sends every copy to a scratch save folder, so that a test can compare the copied files byte for
// byte and then look for the stored photos in the album tree.
class ImportDevicesTest : public ImportModeFixture {
  protected:
    void SetUp() override {
        ImportModeFixture::SetUp();
        m_save = fs::path(m_dir.file("saved"));
        fs::create_directories(m_save);
        // Copies go below the test's own folder, not the user's pictures.
        pane().m_lblSavePath.SetWindowText(wide(m_save.string()).c_str());
        // The tests look for each copy at its relative path straight below m_save, so the entry
        // chosen here must not put another folder in between.
        pane().m_comboSubfolder.SetCurSel(0);
    }
    void TearDown() override {
        // A factory set by a derived fixture is kept outside the fixture object, so it is cleared
        // here, or the next test would be offered a camera over this test's folder.
        setWiaProviderFactory({});
        ImportModeFixture::TearDown();
    }

    void chooseNewAlbum(const std::u16string& name) {
        // Both buttons are set by hand, because in Win32 a check set by code does not clear the
        // rest of the radio group.
        pane().m_radioNewAlbum.SetCheck(BST_CHECKED);
        pane().m_radioExistingAlbum.SetCheck(BST_UNCHECKED);
        pane().m_editAlbumName.SetWindowText(name.c_str());
    }
    // The card test finds its copies as soon as this returns, while the camera test must also wait
    // for the pane's worker; both then need waitForImport for the stored photos.
    void clickImport() {
        desktop.clickControl(pane().m_hWnd, CImportPropertiesView::kImportId);
        desktop.pumpUntilIdle();
    }

    // Every album below `node` and the node itself.
    static void collect(CAlbum* node, std::vector<CAlbum*>& out) {
        out.push_back(node);
        for (int i = 0; i < node->getChildCount(); ++i) {
            collect(static_cast<CAlbum*>(node->getChild(i)), out);
        }
    }
    // Returns the first match in the order of collect, parents before children, or null while no
    // such album exists. The tree is walked afresh on each call, so no album pointer is kept while
    // an import is adding albums.
    CAlbum* ownAlbumNamed(const std::u16string& name) {
        std::vector<CAlbum*> all;
        collect(contentView().albumSet().getRootAlbum(), all);
        for (CAlbum* album : all) {
            if (album->getDisplayName() == name) {
                return album;
            }
        }
        return nullptr;
    }
    // Sums over the whole subtree, so the card's three pictures give 3 whether they lie in one
    // album or are split 2 and 1 over sub-albums.
    int photosBelow(CAlbum* album) {
        std::vector<CAlbum*> all;
        collect(album, all);
        int count = 0;
        for (CAlbum* node : all) {
            count += node->getPhotoCount();
        }
        return count;
    }
    // Pumps until `done` holds and the store mirror has nothing left to store.
    bool waitForImport(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        // An album may show its photos before the store has them, so the caller's condition alone
        // is not enough: the running imports and the pending store tasks must both have dropped to
        // zero as well.
        const auto settled = [&] {
            return done() && VlPhotosStatusManager::instance().getImports() == 0 &&
                   storeMirror().pendingStoreTasks() == 0;
        };
        while (!settled() && std::chrono::steady_clock::now() < deadline) {
            desktop.pumpUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        desktop.pumpUntilIdle();
        // Asks once more after the last pump, so an import that completes right at the 90 second
        // deadline still counts and work that has just been queued does not pass as finished.
        return settled();
    }
    // cmp exits with 0 for equal files, 1 for different ones and 2 when a file cannot be read, so
    // a missing copy gives false like a wrong one.
    bool sameBytes(const fs::path& a, const fs::path& b) {
        return vl_test_process::run("/usr/bin/cmp", {a.string(), b.string()}).exitCode == 0;
    }

    vl_test_process::TempDir m_dir;
    fs::path m_save;
};

TEST_F(ImportDevicesTest, ACardsFolderIsCopiedWithItsSubFoldersAndTheCopyStored) {
    const fs::path card = fs::path(m_dir.file("card"));
    makeJpeg((card / "DCIM/100TEST/a.jpg").string());
    // The second and third picture differ in size and colour, so copies stored under each other's
    // names would fail the comparison.
    makeJpeg((card / "DCIM/100TEST/b.jpg").string(), "48x64", "blue");
    makeJpeg((card / "DCIM/101TEST/c.jpg").string(), "64x48", "green");
    openFolder(card.string(), local_source::kCard);
    pane().ShowSaveSection(true);
    CLocalPhoto* dcim = tileNamed("DCIM");
    ASSERT_NE(dcim, nullptr);
    EXPECT_EQ(dcim->m_nSourceKind, local_source::kCard);
    // One checked folder tile has to bring all three files from the two folders below it.
    dcim->SetChecked(true);
    chooseNewAlbum(u"Card");
    clickImport();

    // Sub-folders keep their path: card/DCIM/101TEST/c.jpg is expected as
    // saved/DCIM/101TEST/c.jpg.
    for (const char* file : {"DCIM/100TEST/a.jpg", "DCIM/100TEST/b.jpg", "DCIM/101TEST/c.jpg"}) {
        EXPECT_TRUE(sameBytes(card / file, m_save / file)) << file;
    }
    ASSERT_TRUE(waitForImport([&] {
        CAlbum* album = ownAlbumNamed(u"Card");
        return album != nullptr && photosBelow(album) == 3;
    }));
    // The card itself is left as it was.
    EXPECT_TRUE(fs::exists(card / "DCIM/100TEST/a.jpg"));
}

// Adds a folder of three pictures that libgphoto2's disk port presents as a camera, registered as
// the sole device provider.
class ImportCameraTest : public ImportDevicesTest {
  protected:
    void SetUp() override {
        ImportDevicesTest::SetUp();
        m_camera = fs::path(m_dir.file("camera"));
        // Three pictures, each carrying a thumbnail of its own colour in its EXIF data.
        const std::vector<std::pair<std::string, std::string>> pictures = {
            {"IMG_0001.JPG", "red"}, {"IMG_0002.JPG", "green"}, {"IMG_0003.JPG", "blue"}};
        for (const auto& [name, colour] : pictures) {
            const std::string path = (m_camera / name).string();
            makeJpeg(path, "640x480", colour);
            // The thumbnail file lies beside the camera folder and not in it, or the camera would
            // show more than the three pictures the tests count.
            const std::string thumb = m_dir.file(name + ".thumb.jpg");
            makeJpeg(thumb, "160x120", colour);
            // The single quotes keep the shell from reading "<" as a redirection, and
            // -overwrite_original keeps exiftool from leaving a backup copy in the camera folder.
            // If the command fails, the fatal assertion ends SetUp and GoogleTest skips the test
            // body.
            ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original '-ThumbnailImage<=" + thumb +
                                   "' '" + path + "'")
                                      .c_str()),
                      0);
        }
        // libgphoto2 loads its port drivers from the folder named by IOLIBS; with disk.so as its
        // only entry, no driver for real ports is loaded.
        const fs::path drivers = fs::path(m_dir.file("port-drivers"));
        fs::create_directories(drivers);
#ifdef VL_GPHOTO2_PORT_DRIVERS
        fs::create_symlink(fs::path(VL_GPHOTO2_PORT_DRIVERS) / "disk.so", drivers / "disk.so");
#endif
        ::setenv("IOLIBS", drivers.c_str(), 1);
        // The factory captures a copy of the path, so it does not depend on the fixture object.
        const fs::path camera = m_camera;
        setWiaProviderFactory([camera] {
            std::vector<std::unique_ptr<vl_os::DeviceProvider>> list;
            list.push_back(std::make_unique<vl_os::Gphoto2DeviceProvider>(
                false, std::vector<vl_os::Gphoto2DeviceProvider::NamedCamera>{
                           {kCameraModel, "disk:" + camera.string()}}));
            return list;
        });
        // The provider's id for the camera is "gphoto2:", the model, "@" and the port, so a folder
        // /tmp/x/camera gives "gphoto2:Directory Browse@disk:/tmp/x/camera".
        m_deviceId = u"gphoto2:Directory Browse@disk:" + wide(m_camera.string());
    }

    // The tile's picture as a binary PPM, top row first, red-green-blue.
    static std::string asPpm(const VlBitmap& bitmap) {
        // For a 160x120 thumbnail the header lines are "P6", "160 120" and "255", the form djpeg
        // writes, so whole files can be compared.
        std::string out = "P6\n" + std::to_string(bitmap.width()) + " " +
                          std::to_string(bitmap.height()) + "\n255\n";
        // The bitmap keeps its bottom row first: at height 120 the loop starts with row 119, the
        // top one, and ends with row 0.
        for (int y = bitmap.height() - 1; y >= 0; --y) {
            // Rows are stepped by stride and not by three times the width, since they may end in
            // padding, which must not reach the output.
            const std::uint8_t* row = bitmap.bits() + static_cast<std::size_t>(y) * bitmap.stride();
            for (int x = 0; x < bitmap.width(); ++x) {
                out += static_cast<char>(row[3 * x + 2]);
                out += static_cast<char>(row[3 * x + 1]);
                out += static_cast<char>(row[3 * x]);
            }
        }
        return out;
    }

    fs::path m_camera;
    std::u16string m_deviceId;
};

TEST_F(ImportCameraTest, TheCameraShowsTheThumbnailsItsPicturesCarry) {
    view().OpenSource(local_source::kDevice, m_deviceId, u"Directory Browse");
    waitForSource();
    EXPECT_EQ(view().GetLocalAlbum()->GetPathText(), u"Directory Browse");
    const std::vector<CLocalPhoto*> shown = tiles();
    ASSERT_EQ(shown.size(), 3u);
    for (CLocalPhoto* tile : shown) {
        const std::string caption = narrow(tile->getCaption());
        // Every tile of a device has the device id as its path; the caption alone tells the
        // pictures apart.
        EXPECT_EQ(tile->m_strPath, m_deviceId);
        EXPECT_EQ(tile->m_nSourceKind, local_source::kDevice);
        ASSERT_NE(tile->GetDeviceBitmap(), nullptr) << caption;
        const std::string ours = m_dir.file(caption + ".tile.ppm");
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // on disk before cmp reads it.
        std::ofstream(ours, std::ios::binary) << asPpm(*tile->GetDeviceBitmap());
        const std::string theirs = m_dir.file(caption + ".exif.ppm");
        // The shell reports the exit code of the last command in the pipe; a picture without a
        // thumbnail still fails here, because djpeg rejects empty input.
        ASSERT_EQ(std::system(("exiftool -b -ThumbnailImage '" + (m_camera / caption).string() +
                               "' | djpeg -ppm > '" + theirs + "'")
                                  .c_str()),
                  0);
        EXPECT_EQ(vl_test_process::run("/usr/bin/cmp", {ours, theirs}).exitCode, 0) << caption;
    }
    std::vector<std::string> captions;
    for (CLocalPhoto* tile : shown) {
        captions.push_back(narrow(tile->getCaption()));
    }
    std::sort(captions.begin(), captions.end());
    EXPECT_EQ(captions, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
}

TEST_F(ImportCameraTest, TwoCheckedPicturesAreTransferredCopiedAndStored) {
    view().OpenSource(local_source::kDevice, m_deviceId, u"Directory Browse");
    waitForSource();
    pane().ShowSaveSection(true);
    std::vector<std::string> chosen;
    for (CLocalPhoto* tile : tiles()) {
        const std::string caption = narrow(tile->getCaption());
        if (caption != "IMG_0002.JPG") {
            tile->SetChecked(true);
            chosen.push_back(caption);
        }
    }
    ASSERT_EQ(pane().items().size(), 2u);
    chooseNewAlbum(u"Camera");
    clickImport();
    EXPECT_TRUE(pane().deviceImportQueued());
    // The transfer runs on the pane's worker, so the files may be compared only after it has
    // ended.
    pane().WaitForWorker();
    for (const std::string& caption : chosen) {
        EXPECT_TRUE(sameBytes(m_camera / caption, m_save / caption)) << caption;
    }
    EXPECT_FALSE(fs::exists(m_save / "IMG_0002.JPG"));
    ASSERT_TRUE(waitForImport([&] {
        CAlbum* album = ownAlbumNamed(u"Camera");
        return album != nullptr && album->getPhotoCount() == 2;
    }));
}

TEST_F(ImportCameraTest, UncheckingOnePictureOfADeviceKeepsTheOthers) {
    view().OpenSource(local_source::kDevice, m_deviceId, u"Directory Browse");
    waitForSource();
    const std::vector<CLocalPhoto*> shown = tiles();
    ASSERT_EQ(shown.size(), 3u);
    for (CLocalPhoto* tile : shown) {
        tile->SetChecked(true);
    }
    // The three tiles share one path, so an item removed by path alone could take the wrong
    // picture or all of them. The items left must be the first and the third, in the order they
    // were checked.
    shown[1]->SetChecked(false);
    ASSERT_EQ(pane().items().size(), 2u);
    EXPECT_EQ(pane().items()[0]->getCaption(), shown[0]->getCaption());
    EXPECT_EQ(pane().items()[1]->getCaption(), shown[2]->getCaption());
}

}  // namespace
