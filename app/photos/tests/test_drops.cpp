// Files and folders dropped on items of the album tree are imported into the item's album, and
// stored photos are copied into other albums, through the real import over a store with files
// and thumbnails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/query/vl_query.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_rs_query_listener.h"
#include "datastore/tests/support/vl_test_volume_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "status/vl_photos_status_manager.h"
#include "support/mirror_store.h"
#include "support/null_ds_cache_host.h"
#include "support/recording_views.h"

namespace {

// Thumbnails are never loaded in the background here.
class NullHost : public NullDsCacheHost {
  public:
    void prefetchThumbnail(VlPhoto&, int32_t, int32_t) override {}
};

// A store of user 3 with files under a temporary folder and thumbnails in a Berkeley DB
// database; the mirror's album set has its tree.
class Drops : public ::testing::Test, protected photos_test::MirrorStore {
  protected:
    Drops() {
        // The file cache reaches the store through the process's volume manager.
        manager.mapBucketTo(3, &volume);
        manager.addMount(VlPath(u"/"), &volume);
        VlVolumeManagerInterface::install(&manager);
        VlFileCacheManager::instance().resetForTesting();
        albumSet.setTree(&tree, photos_test::RecordingAlbumTree::kRootItem);
        startMirror(std::make_unique<NullHost>());
    }
    // The mirror and the album set's tree go before the store does.
    ~Drops() override {
        cache.reset();
        VlFileCacheManager::instance().resetForTesting();
        albumSet.setTree(nullptr, 0);
    }

    // Drains the UI queue until the walks and stores have ended (thirty seconds at most).
    bool idle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto busy = [&] {
            return cache->pendingStoreTasks() != 0 || cache->runningWalks() != 0 ||
                   VlPhotosStatusManager::instance().getImports() != 0;
        };
        // The walk is queued before it counts itself: give it a moment to start.
        for (int i = 0; i < 50; ++i) {
            ui.handleEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (busy()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            ui.handleEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        resultSet->waitForAsyncSaves();
        while (ui.handleEvent() > 0) {
        }
        return true;
    }
    std::vector<VlPath> members(const VlPath& album, const char16_t* vector,
                                VlResultSet** handle = nullptr) {
        std::vector<VlPath> paths;
        auto refs = VlRefVector::create(album, vector, handle != nullptr ? handle : &resultSet);
        refs->open();
        for (auto it = refs->begin(); it != refs->end(); ++it)
            paths.push_back(it.getPath());
        return paths;
    }
    // Destroys the mirror on this thread, the UI thread, as the program's end would. Were that to
    // hang, a watchdog serves the UI queue so that the test fails instead of hanging the suite;
    // false then.
    bool tearDownMirror() {
        std::promise<void> tornDown;
        std::atomic<bool> hung{false};
        std::thread watchdog([&, done = tornDown.get_future()] {
            if (done.wait_for(std::chrono::seconds(120)) == std::future_status::ready)
                return;
            hung = true;
            while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                ui.handleEvent();
        });
        cache.reset();
        tornDown.set_value();
        watchdog.join();
        return !hung.load();
    }
    // Blocks until the UI queue holds `count` tasks, which nobody drains (thirty seconds at most).
    bool uiQueueHolds(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ui.getTaskCount() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ui.getTaskCount() == count;
    }
    // Reads the store as the program's next start would: a new result set filled by the mirror's
    // own queries. `check` sees it; the mirror must be gone.
    void readStoreAfresh(const std::function<void(VlResultSet** handle)>& check) {
        VlResultSet* fresh = new VlResultSet(&fresh, session);
        VlQuery live(&session);
        DsCache::issueQueries(session, &fresh->getQueryListener(), live);
        while (ui.handleEvent() > 0) {
        }
        session.closeQuery(live);
        check(&fresh);
        VlResultSet::destroy(&fresh);
    }
    // A picture dropped on `album`, imported: its one member path and its photo.
    void dropOnePhoto(const VlPath& album, std::vector<VlPath>& sources, VlPhoto*& source) {
        albumSet.dropFileOnItem(albumSet.findAlbumByPath(album)->getTreeItem(),
                                VlPath(osUtf8ToWide(image("Beach/x.jpg"))));
        ASSERT_TRUE(idle());
        sources = members(album, VlAlbum::kFiles);
        ASSERT_EQ(sources.size(), 1u);
        source = cache->getPhotoByPath(sources[0]);
        ASSERT_NE(source, nullptr);
    }
    std::string image(const std::string& name) {
        const std::string path = source.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const auto made =
            vl_test_process::run("/usr/bin/convert", {"-size", "64x48", "gradient:red-blue", path});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }

    vl_test_process::TempDir source;
    VlTestVolumeManager manager{&volume};
    photos_test::RecordingAlbumTree tree;
};

TEST_F(Drops, AFolderDroppedOnAGroupAlbumGoesIntoItWithoutSubAlbums) {
    const VlPath team = cache->createAlbum(u"Team", false, true, VlPath(u"/vl/3/root"));
    ASSERT_FALSE(team.empty());
    CAlbum* node = albumSet.findAlbumByPath(team);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->getTreeItem(), 0u);
    image("Trip/a.jpg");
    image("Trip/b.jpg");
    image("Trip/Day 2/c.jpg");
    const auto collectionsBefore = members(VlPath(u"/vl/3/root"), VlAlbum::kCollections);

    albumSet.dropFolderOnItem(node->getTreeItem(), VlPath(osUtf8ToWide(source.file("Trip"))));
    ASSERT_TRUE(idle());
    EXPECT_EQ(members(team, VlAlbum::kFiles).size(), 3u);
    EXPECT_EQ(members(VlPath(u"/vl/3/root"), VlAlbum::kCollections), collectionsBefore);
    EXPECT_TRUE(members(team, VlAlbum::kCollections).empty());
    EXPECT_EQ(node->getPhotoCount(), 3);
}

TEST_F(Drops, AFileDroppedOnTheRootAlbumGoesIntoAnAlbumNamedAfterItsFolder) {
    CAlbum* root = albumSet.getRootAlbum();
    ASSERT_NE(root, nullptr);
    const std::string file = image("Beach/x.jpg");
    albumSet.dropFileOnItem(root->getTreeItem(), VlPath(osUtf8ToWide(file)));
    ASSERT_TRUE(idle());
    const auto albums = members(VlPath(u"/vl/3/root"), VlAlbum::kCollections);
    ASSERT_EQ(albums.size(), 1u);
    CAlbum* beach = albumSet.findAlbumByPath(albums[0]);
    ASSERT_NE(beach, nullptr);
    EXPECT_EQ(beach->getDisplayName(), u"Beach");
    EXPECT_EQ(members(albums[0], VlAlbum::kFiles).size(), 1u);

    // Nodes without an album of their own take no file.
    albumSet.dropFileOnItem(albumSet.getContactsRoot()->getTreeItem(), VlPath(osUtf8ToWide(file)));
    albumSet.dropFolderOnItem(albumSet.getGroupRoot()->getTreeItem(),
                              VlPath(osUtf8ToWide(source.file("Beach"))));
    ASSERT_TRUE(idle());
    EXPECT_EQ(members(albums[0], VlAlbum::kFiles).size(), 1u);
    EXPECT_EQ(members(VlPath(u"/vl/3/root"), VlAlbum::kCollections).size(), 1u);
}

// The printable value db5.3_dump gives for `key` in the thumbnail database (empty when absent).
std::string dumpedValue(const std::string& dump, const std::string& key) {
    const std::string line = "\n " + key + "\\00\n ";
    const size_t at = dump.find(line);
    if (at == std::string::npos)
        return {};
    const size_t start = at + line.size();
    return dump.substr(start, dump.find('\n', start) - start);
}

TEST_F(Drops, ACopiedPhotoTakesTheSourcesThumbnailAndReplicatesItsFiles) {
    const VlPath from = cache->createAlbum(u"From", false, false, VlPath(u"/vl/3/root"));
    const VlPath to = cache->createAlbum(u"To", false, false, VlPath(u"/vl/3/root"));
    std::vector<VlPath> sources;
    VlPhoto* source = nullptr;
    ASSERT_NO_FATAL_FAILURE(dropOnePhoto(from, sources, source));

    cache->copyPhotoToAlbum(*source, *cache->getAlbum(to), nullptr);
    ASSERT_TRUE(idle());
    const std::vector<VlPath> copies = members(to, VlAlbum::kFiles);
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_NE(copies[0], sources[0]);
    EXPECT_EQ(members(from, VlAlbum::kFiles), sources);
    EXPECT_EQ(albumSet.findAlbumByPath(to)->getPhotoCount(), 1);

    // The downsized file is taken from the source's when the file cache is first asked for
    // it (a file cache started with the program does the copy).
    VlPhoto* copy = cache->getPhotoByPath(copies[0]);
    ASSERT_NE(copy, nullptr);
    const VlFileInfo* downsized = copy->getFileInfo(u"jpg1600x1200");
    ASSERT_NE(downsized, nullptr);
    ASSERT_TRUE(downsized->getSourceFilePath());
    EXPECT_EQ(*downsized->getSourceFilePath(), sources[0]);

    thumbnails->close();
    const auto dump =
        vl_test_process::run("/usr/bin/db5.3_dump", {"-p", thumbs + "/default_db.bdb"});
    thumbnails->open();
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    const std::string original = dumpedValue(dump.out, wideToOsUtf8(sources[0].getText()) + ".jpg");
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(dumpedValue(dump.out, wideToOsUtf8(copies[0].getText()) + ".jpg"), original);
}

// The program quits while a copy hands its new photo to the UI thread and waits there, also
// just after Cancel Import (whose canceller waits for the running stores): the mirror's
// teardown on the UI thread must end, and the copy is in the store whole or not at all.
class QuitDuringCopy : public Drops, public ::testing::WithParamInterface<bool> {};

TEST_P(QuitDuringCopy, TheTeardownEndsAndTheCopyIsWhole) {
    const bool cancelImportFirst = GetParam();
    const VlPath from = cache->createAlbum(u"From", false, false, VlPath(u"/vl/3/root"));
    const VlPath to = cache->createAlbum(u"To", false, false, VlPath(u"/vl/3/root"));
    std::vector<VlPath> sources;
    VlPhoto* source = nullptr;
    ASSERT_NO_FATAL_FAILURE(dropOnePhoto(from, sources, source));

    // Undrained, the UI queue holds the copy's status word and then the call that hands the
    // new photo over, which the copy waits for.
    cache->copyPhotoToAlbum(*source, *cache->getAlbum(to), nullptr);
    ASSERT_TRUE(uiQueueHolds(2));
    ASSERT_EQ(cache->pendingStoreTasks(), 1);
    if (cancelImportFirst)
        cache->cancelImport();
    ASSERT_TRUE(tearDownMirror());

    // The copy was committed before it was handed over, and one commit stores the photo record
    // with its album entry: it is in the store whole.
    readStoreAfresh([&](VlResultSet** handle) {
        const std::vector<VlPath> copies = members(to, VlAlbum::kFiles, handle);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_NE(copies[0], sources[0]);
        std::unique_ptr<VlDatastoreObject> stored = VlResultSet::getObjectCopy(handle, copies[0]);
        const auto* photo = dynamic_cast<const VlPhoto*>(stored.get());
        ASSERT_NE(photo, nullptr);
        EXPECT_NE(photo->getFileInfo(u"jpg1600x1200"), nullptr);
    });
}

INSTANTIATE_TEST_SUITE_P(Drops, QuitDuringCopy, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AfterCancelImport" : "AtOnce";
                         });

// The program quits while a folder import waits for the UI thread to make the folder's album:
// the teardown ends, and neither the album nor a photo of the folder was stored.
TEST_F(Drops, QuittingWhileAFolderImportWaitsForItsAlbumEnds) {
    image("Trip/a.jpg");
    image("Trip/b.jpg");
    cache->startFolderImport(VlPath(osUtf8ToWide(source.file("Trip"))), false, true,
                             VlPath(u"/vl/3/root"));
    // The walk's status word is queued; the album request waits behind it in the UI group.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cache->uiGroup()->getTaskCount() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(cache->uiGroup()->getTaskCount(), 2u);
    ASSERT_EQ(cache->runningWalks(), 1u);
    ASSERT_TRUE(tearDownMirror());

    readStoreAfresh([&](VlResultSet** handle) {
        EXPECT_TRUE(members(VlPath(u"/vl/3/root"), VlAlbum::kCollections, handle).empty());
    });
}
}  // namespace
