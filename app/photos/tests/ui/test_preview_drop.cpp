// Files and folders dropped on the preview pane are imported: folders into the user's root with
// one album per sub-folder, loose files into an album named after their folder, files on an
// album the user may add to after its last drawn strip photo; a closed group album refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "platform/ui/dialog/message_box.h"
#include "status/vl_photos_status_manager.h"
#include "test_preview_fixture.h"

using namespace ui;
using namespace preview_test;

namespace {

// A JPEG of ImageMagick's under `path` (its folders made).
void makeJpeg(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(std::system(("/usr/bin/convert -size 64x48 xc:red '" + path + "'").c_str()), 0);
}

class PreviewDropTest : public PreviewFixture {
  protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        // The imports store for real: their loads must run.
        VlBitmapBGLoader::resetForTesting(true);
    }
    void TearDown() override {
        // A load still running would store into the caches the fixture resets next.
        VlBitmapBGLoader::instance().stopPoolsForTesting();
        desktop.pumpUntilIdle();
        PreviewFixture::TearDown();
    }
    // The stored photos of the album's "files", in order.
    std::vector<std::u16string> files(const CAlbum* album) {
        auto vector = VlRefVector::create(album->getPath(), VlAlbum::kFiles, &store().resultSet);
        vector->open();
        std::vector<std::u16string> paths;
        for (auto it = vector->begin(); !it.isEnd(); ++it) {
            paths.push_back(it.getPath().getText());
        }
        return paths;
    }
    // Pumps until the imports have ended and `done` holds (at most a minute).
    void waitForImports(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto finished = [&] {
            return VlPhotosStatusManager::instance().getImports() == 0 &&
                   storeMirror().pendingStoreTasks() == 0 && done();
        };
        while (!finished() && std::chrono::steady_clock::now() < deadline) {
            desktop.pumpUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        desktop.pumpUntilIdle();
    }
    // The albums under the root by "parent/name" (the root's own children by name), with the
    // number of their photos.
    std::map<std::u16string, int> albumTree() {
        std::map<std::u16string, int> made;
        CAlbum* root = albums().getRootAlbum();
        std::vector<CAlbum*> pending = {root};
        while (!pending.empty()) {
            CAlbum* node = pending.back();
            pending.pop_back();
            for (int i = 0; i < node->getChildCount(); ++i) {
                auto* child = static_cast<CAlbum*>(node->getChild(i));
                pending.push_back(child);
                made[(node == root ? u"" : node->getDisplayName() + u"/") +
                     child->getDisplayName()] = child->getPhotoCount();
            }
        }
        return made;
    }
    POINT paneCentre() { return POINT{kPaneWidth / 2, kPaneHeight / 2}; }
};

TEST_F(PreviewDropTest, AFolderThenAFileGoToTheRootAndAFileOnTheAlbumAfterItsLastDrawnPhoto) {
    placeAlbum(kAlbum, u"Trip");
    for (int i = 1; i <= 3; ++i) {
        placePhoto(u"/vl/3/p" + std::u16string(1, static_cast<char16_t>(u'0' + i)), kAlbum, i, 600,
                   400);
    }
    select(0);
    standalonePane();
    vl_test_process::TempDir dir;
    for (const char* name : {"Outing/Day1/a1.jpg", "Outing/Day2/a2.jpg", "Loose/a.jpg", "b.jpg"}) {
        makeJpeg(dir.file(name));
    }

    desktop.dropFiles(paneCentre(),
                      {osUtf8ToWide(dir.file("Outing")), osUtf8ToWide(dir.file("Loose/a.jpg"))});
    waitForImports([&] {
        const auto tree = albumTree();
        return tree.count(u"Loose") != 0 && tree.count(u"Outing/Day2") != 0;
    });
    EXPECT_EQ(albumTree(), (std::map<std::u16string, int>{{u"Trip", 3},
                                                          {u"Outing", 0},
                                                          {u"Outing/Day1", 1},
                                                          {u"Outing/Day2", 1},
                                                          {u"Loose", 1}}));
    EXPECT_EQ(files(album()).size(), 3u);

    // The import made its albums current; the user goes back to the trip, where the strip
    // drew the first photo last: a file dropped now follows it.
    albums().setCurrentAlbum(album(), true);
    album()->m_lastVisible = 0;
    // The import brought the main window forward; the pane's window goes back on top.
    m_host.BringWindowToTop();
    desktop.dropFiles(paneCentre(), {osUtf8ToWide(dir.file("b.jpg"))});
    waitForImports([&] { return files(album()).size() == 4; });
    const std::vector<std::u16string> filed = files(album());
    ASSERT_EQ(filed.size(), 4u);
    EXPECT_EQ(filed[0], u"/vl/3/p1");
    EXPECT_EQ(filed[2], u"/vl/3/p2");
    EXPECT_EQ(filed[3], u"/vl/3/p3");
}

TEST_F(PreviewDropTest, AGroupAlbumClosedToContributionsRefusesWithAWarning) {
    showOnePhoto(600, 400);
    CAlbum* club = album();
    club->getStoredAlbum()->setPath(VlPath(u"/vl/10001/club"));
    club->getStoredAlbum()->setGroupAlbum(true, false, store().session);
    ASSERT_FALSE(club->canAddPhotos());
    standalonePane();
    vl_test_process::TempDir dir;
    makeJpeg(dir.file("b.jpg"));
    desktop.answerMessageBox(ui::test::AnyWindow(), IDOK);
    desktop.dropFiles(paneCentre(), {osUtf8ToWide(dir.file("b.jpg"))});
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text,
              u"You cannot add photos to this group album because the owner has disabled new "
              u"contributions.");
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Warning");
    EXPECT_EQ(storeMirror().pendingStoreTasks(), 0);
    EXPECT_EQ(VlPhotosStatusManager::instance().getImports(), 0);
    EXPECT_EQ(club->getPhotoCount(), 1);
}

}  // namespace
