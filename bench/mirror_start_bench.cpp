// The store mirror's start over a Berkeley DB store of 10,000 and 50,000 photos filed in 500
// albums under the root album: wall time from registerAlbumSet (the queries started at once, as
// the program does) to the readiness message (DsCacheHost::postReady, 0x8017), and on to the
// point where every photo has its tile in the album set. Beside it, the same queries into a
// result set whose only listener does nothing, to the point where every photo has come. The
// stores are written once per size and per process; VL_BENCH_DIR names their folder (default:
// the system's temporary folder).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "datastore/file/vl_file_info.h"
#include "datastore/query/vl_query.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/result_set/vl_result_set_listener.h"
#include "datastore/result_set/vl_rs_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "framework/object/vl_object_type.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_waker.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/tests/format_test_support.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_photo_queries.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "support/null_ds_cache_host.h"
#include "support/recording_views.h"

namespace {

constexpr int kAlbums = 500;
using Clock = std::chrono::steady_clock;

class BenchHost : public NullDsCacheHost {
  public:
    void postReady() override { readyAt = Clock::now(); }
    void addSyncPath(const VlPath&) override {}
    void prefetchThumbnail(VlPhoto&, int32_t, int32_t) override {}

    Clock::time_point readyAt{};
};

class NoWaker : public VlTaskWaker {
  public:
    void wake() override {}
};

// Counts the photos the result set announces and the completions after the last of them; the
// baseline's only listener, and the mirror's companion that says when its results are in.
class PhotoCounter : public VlResultSetListener {
  public:
    explicit PhotoCounter(int expected) : m_expected(expected) {}
    void handleAdd(VlDatastoreObject* object, bool) override {
        if (dynamic_cast<VlPhoto*>(object) != nullptr)
            ++m_photos;
    }
    void updatesComplete() override {
        if (m_photos >= m_expected)
            m_complete = true;
    }
    bool complete() const { return m_complete; }
    int photos() const { return m_photos; }

  private:
    int m_expected;
    int m_photos = 0;
    bool m_complete = false;
};

std::u16string number(int n) {
    return osUtf8ToWide(std::to_string(n));
}

std::string benchRoot() {
    const char* base = std::getenv("VL_BENCH_DIR");
    return (std::filesystem::path(base != nullptr ? base : std::filesystem::temp_directory_path()) /
            ("mirror_start_bench_" + std::to_string(::getpid())))
        .string();
}

// A Berkeley DB store of user 3 with the root album, its global preferences, 500 albums in the
// root's collections and `photos` photos, photo i filed in album i % 500. Each photo has its
// downsized copy here, so the live query takes it. The session's callbacks run on `ui`, which
// the benchmark's thread drains.
struct Store {
    explicit Store(int photos)
        : photos(photos), env(benchRoot() + "/store_" + std::to_string(photos)) {
        std::filesystem::remove_all(env);
        std::filesystem::create_directories(env);
        ui.init(&waker);
        volume.setDatabase(vl_bdb_test::makeDatabase(env));
        volume.setVolumeId(2);
        volume.open();
        session.open(vl_volume_test::superuserToken());
        session.setPath(VlPath(u"/vl/3"));
        ok = fill();
    }
    ~Store() {
        session.close();
        volume.close();
        ui.detach(&waker);
        std::error_code ignored;
        std::filesystem::remove_all(env, ignored);
        std::filesystem::remove(benchRoot(), ignored);  // once the last store has gone
    }

    bool save(VlDatastoreObject& object) {
        VlRecord record(object.getRecord());
        return session.saveRecord(record, 0) == 0;
    }
    bool fill() {
        VlAlbum root;
        root.setPath(VlPath(u"/vl/3/root"));
        root.setDisplayName(u"Albums");
        root.setAlbumType(DsCache::kRootAlbumType);
        VlPhotosDesktopGlobalPreferences global;
        global.setPath(VlPath(u"/vl/3/global_prefs"));
        global.setPref(DsCache::kPrefCreatedFirstAlbum, true);
        if (!save(root) || !save(global))
            return false;
        for (int a = 0; a < kAlbums; ++a) {
            VlAlbum album;
            album.setPath(albumPath(a));
            album.setDisplayName(u"Album " + number(a));
            album.setAlbumType(DsCache::kOrdinaryAlbumType);
            album.addMembership(root.getPath(), VlAlbum::kCollections,
                                static_cast<uint32_t>(a + 1));
            if (!save(album))
                return false;
        }
        VlFileInfo copy;
        copy.setHaveLocalCopy(true);
        copy.setCbTotal(400 * 1024);
        for (int i = 0; i < photos; ++i) {
            VlPhoto photo;
            photo.setPath(VlPath(u"/vl/3/p" + number(i)));
            photo.setSourceSize(4000, 3000);
            photo.addGlobalFile(u"jpg1600x1200", copy);
            photo.addMembership(albumPath(i % kAlbums), VlAlbum::kFiles,
                                static_cast<uint32_t>(i / kAlbums + 1));
            if (!save(photo))
                return false;
        }
        return true;
    }
    static VlPath albumPath(int a) { return VlPath(u"/vl/3/a" + number(a)); }

    // Runs the UI queue until `done` or ten minutes pass; false on the deadline.
    template <typename Done>
    bool pumpUntil(Done done) {
        const auto deadline = Clock::now() + std::chrono::minutes(10);
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            if (ui.handleEvent() == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }
    void drain() {
        while (ui.handleEvent() > 0) {
        }
    }

    int photos;
    std::string env;
    bool ok = false;
    NoWaker waker;
    VlMFCEventTaskManager ui;
    VlLocalVolume volume;
    VlDatastoreSession session{&volume, &ui};
};

// An empty thumbnail database in the store's folder while it lives: the mirror looks up the
// thumbnail of every photo's first tile. The thumbnail configuration is process-wide, so one
// lives at a time.
struct Thumbnails {
    explicit Thumbnails(const Store& store) {
        const std::string folder = store.env + "/thumbs";
        std::filesystem::create_directories(folder);
        database =
            vl_format_test::configureThumbnails("type=\"BerkeleyDb\" path=\"" + folder + "\"");
        ok = database != nullptr && database->open() == 0;
    }
    ~Thumbnails() {
        if (ok)
            database->close();
        vl_format_test::configureThumbnails("type=\"MemDb\"");
    }
    VlDatabase* database = nullptr;
    bool ok = false;
};

Store& storeOf(int photos) {
    static std::map<int, std::unique_ptr<Store>> stores;
    std::unique_ptr<Store>& store = stores[photos];
    if (!store)
        store = std::make_unique<Store>(photos);
    return *store;
}

int tileCount(const CAlbumCommon* album) {
    int count = album->getPhotoCount();
    for (const CAlbumCommon* child : album->getChildren())
        count += tileCount(child);
    return count;
}

void BM_MirrorStartToReady(benchmark::State& state) {
    Store& store = storeOf(static_cast<int>(state.range(0)));
    if (!store.ok) {
        state.SkipWithError("could not write the store");
        return;
    }
    Thumbnails thumbnails(store);
    if (!thumbnails.ok) {
        state.SkipWithError("could not open the thumbnail database");
        return;
    }
    double readySeconds = 0;
    double tilesSeconds = 0;
    int tiles = 0;
    for (auto _ : state) {
        BenchHost host;
        photos_test::RecordingMainView view;
        CAlbumSet set(view);
        PhotoCounter counter(store.photos);
        VlResultSet* resultSet = new VlResultSet(&resultSet, store.session);
        auto mirror = std::make_unique<DsCache>(host, VlPath(u"/vl/3"));
        mirror->attachResultSet(resultSet);
        resultSet->addListener(&counter);

        const auto start = Clock::now();
        mirror->registerAlbumSet(&set);
        mirror->startQueries();
        const bool ready = store.pumpUntil([&] { return mirror->readyPosted(); });
        const bool settled = ready && store.pumpUntil([&] { return counter.complete(); });
        const auto end = Clock::now();
        tiles = set.getRootAlbum() != nullptr ? tileCount(set.getRootAlbum()) : 0;

        store.drain();
        mirror.reset();
        store.drain();
        VlResultSet::destroy(&resultSet);
        store.drain();
        if (!settled) {
            state.SkipWithError("the mirror did not become ready with every photo");
            break;
        }
        const std::chrono::duration<double> toReady = host.readyAt - start;
        const std::chrono::duration<double> toTiles = end - start;
        readySeconds += toReady.count();
        tilesSeconds += toTiles.count();
        state.SetIterationTime(toReady.count());
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["photos"] = store.photos;
    state.counters["tiles"] = tiles;
    state.counters["ready_ms"] = runs > 0 ? readySeconds * 1000 / runs : 0;
    state.counters["all_tiles_ms"] = runs > 0 ? tilesSeconds * 1000 / runs : 0;
}

void BM_SameQueriesIntoAResultSet(benchmark::State& state) {
    Store& store = storeOf(static_cast<int>(state.range(0)));
    if (!store.ok) {
        state.SkipWithError("could not write the store");
        return;
    }
    for (auto _ : state) {
        PhotoCounter counter(store.photos);
        VlResultSet* resultSet = new VlResultSet(&resultSet, store.session);
        resultSet->addListener(&counter);
        auto live = std::make_unique<VlQuery>(&store.session);

        const auto start = Clock::now();
        std::thread starter(
            [&] { DsCache::issueQueries(store.session, &resultSet->getQueryListener(), *live); });
        const bool settled = store.pumpUntil([&] { return counter.complete(); });
        const std::chrono::duration<double> took = Clock::now() - start;

        starter.join();
        live->close();
        store.drain();
        VlResultSet::destroy(&resultSet);
        store.drain();
        if (!settled) {
            state.SkipWithError("the queries did not deliver every photo");
            break;
        }
        state.SetIterationTime(took.count());
    }
    state.counters["photos"] = store.photos;
}

BENCHMARK(BM_MirrorStartToReady)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameQueriesIntoAResultSet)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
