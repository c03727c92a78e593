// A store of user 3 in Berkeley DB with files and thumbnails on disk, and the mirror over it with
// its root album, for the tests and benchmarks that import real pictures. The result set's
// callbacks run on `ui`, which the caller's thread drains. On request (startFileCache) the store
// also sits behind the process's volume manager with the file cache running over it, so that
// member files are cached and fetched through VlFileCacheManager as in the program.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/support/vl_test_volume_manager.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_waker.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/tests/format_test_support.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "status/vl_photos_status_manager.h"
#include "support/null_ds_cache_host.h"
#include "support/recording_views.h"

namespace photos_test {

// The caller drains `ui` itself: nothing to wake.
class NoUiWaker : public VlTaskWaker {
  public:
    void wake() override {}
};

class MirrorStore {
  public:
    // The store goes under `folder`, or under `dir` when none is given. The mirror is made by
    // startMirror, once the caller has set up what it needs before the root album arrives.
    explicit MirrorStore(const std::string& folder = {})
        : files((folder.empty() ? dir.path() : folder) + "/files"),
          thumbs((folder.empty() ? dir.path() : folder) + "/thumbs"),
          storeEnv((folder.empty() ? dir.path() : folder) + "/store") {
        ui.init(&waker);
        std::filesystem::create_directories(storeEnv);
        volume.setDatabase(vl_bdb_test::makeDatabase(storeEnv));
        volume.setVolumeId(2);
        volume.open();
        session.open(vl_volume_test::superuserToken());
        session.setPath(VlPath(u"/vl/3"));
        VlDatastoreAllocator::instance().resetForTesting();
        VlDatastoreAllocator::instance().addFileServerPath(VlPath(osUtf8ToWide(files)));
        std::filesystem::create_directories(files);
        std::filesystem::create_directories(thumbs);
        thumbnails =
            vl_format_test::configureThumbnails("type=\"BerkeleyDb\" path=\"" + thumbs + "\"");
        thumbnails->open();
        VlPhotosStatusManager::instance().resetForTesting();
    }
    ~MirrorStore() {
        if (volumes) {
            // The file cache's sessions and the loader's bind to the volume manager: both go
            // before it does.
            VlFileCacheManager::instance().resetForTesting();
            volumes.reset();
            // Reset again now that no volume manager is installed: the session the reset made
            // above bound to the manager that just went, and the next test's window would
            // reach it through the cache limit.
            VlFileCacheManager::instance().resetForTesting();
            VlBitmapBGLoader::resetForTesting(true);
        }
        cache.reset();
        VlResultSet::destroy(&resultSet);
        thumbnails->close();
        vl_format_test::configureThumbnails("type=\"MemDb\"");
        VlDatastoreAllocator::instance().resetForTesting();
        VlPhotosStatusManager::instance().resetForTesting();
        ui.detach(&waker);
    }
    MirrorStore(const MirrorStore&) = delete;
    MirrorStore& operator=(const MirrorStore&) = delete;

    // Makes the mirror with `seams` and adds the root album, whose vectors open when the
    // initial results are in.
    void startMirror(std::unique_ptr<DsCacheHost> mirrorHost = std::make_unique<NullDsCacheHost>(),
                     DsCache::ImportInterface seams = {}) {
        host = std::move(mirrorHost);
        resultSet = new VlResultSet(&resultSet, session);
        cache = std::make_unique<DsCache>(*host, VlPath(u"/vl/3"));
        cache->attachResultSet(resultSet);
        cache->registerAlbumSet(&albumSet);
        cache->setUiTaskManager(&ui);
        cache->setImportInterface(std::move(seams));
        auto root = std::make_unique<VlAlbum>();
        root->setPath(VlPath(u"/vl/3/root"));
        root->setAlbumType(DsCache::kRootAlbumType);
        VlResultSet::saveObject(&resultSet, *root);
        VlResultSet::addObject(&resultSet, std::move(root));
        cache->onInitialResults();
    }

    // Puts the store behind the process's volume manager (bucket 3 and "/") and starts the file
    // cache over it, enabled as the program configures it: imports cache their reduced copies,
    // and readers get references, downloads included, from VlFileCacheManager. The background
    // loader is made anew so that its session, on whose listener pool file references arrive,
    // reaches this store too. Call before startMirror.
    void startFileCache() {
        VlThreadTaskManager::instance().start();
        volumes = std::make_unique<VlTestVolumeManager>(&volume);
        volumes->mapBucketTo(3, &volume);
        volumes->addMount(VlPath(u"/"), &volume);
        VlVolumeManagerInterface::install(volumes.get());
        VlBitmapBGLoader::resetForTesting(true);
        restartFileCache();
    }
    // Forgets the file cache's caches, requests and failures and starts it again from the
    // store's records, as the program's next start would.
    void restartFileCache() {
        VlFileCacheManager& manager = VlFileCacheManager::instance();
        manager.resetForTesting();
        manager.Configure(*vl_volume_test::configRoot("<file_cache enabled=\"true\"/>"));
        manager.start();
    }

    vl_test_process::TempDir dir;
    const std::string files;
    const std::string thumbs;
    const std::string storeEnv;
    NoUiWaker waker;
    VlMFCEventTaskManager ui;
    VlLocalVolume volume;
    std::unique_ptr<VlTestVolumeManager> volumes;  // set by startFileCache
    VlDatastoreSession session{&volume, &ui};
    VlDatabase* thumbnails = nullptr;
    VlResultSet* resultSet = nullptr;
    std::unique_ptr<DsCacheHost> host;
    RecordingMainView view;
    CAlbumSet albumSet{view};
    std::unique_ptr<DsCache> cache;
};

}  // namespace photos_test
