// Importing photos through the store mirror: 100 JPEGs of 4000 x 3000 queued as new photos of one
// album, each decoded, downsized, stored with its thumbnail record in a Berkeley DB store and
// filed in the album, with the mirror's pool at 1 thread and at one per processor. Photos per
// second, wall time from the first queued file to the last stored one. The pictures are one
// generated picture (ImageMagick) copied 100 times; VL_BENCH_DIR names the folder of the stores
// (default: the system's temporary folder).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "photo/album/vl_album.h"
#include "status/vl_photos_status_manager.h"
#include "support/mirror_store.h"

namespace {

constexpr int kPictures = 100;

// The benchmark's folder, removed when the process ends.
struct BenchFolder {
    BenchFolder() {
        const char* base = std::getenv("VL_BENCH_DIR");
        path = (std::filesystem::path(base != nullptr ? base
                                                      : std::filesystem::temp_directory_path()) /
                ("import_bench_" + std::to_string(::getpid())))
                   .string();
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path + "/sources");
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

BenchFolder& benchFolder() {
    static BenchFolder folder;
    return folder;
}

// The pictures, made once per process.
const std::vector<std::string>& pictures() {
    static std::vector<std::string> paths;
    if (!paths.empty())
        return paths;
    const std::string sources = benchFolder().path + "/sources/";
    const std::string first = sources + "IMG_0.jpg";
    const std::string command =
        "convert -size 4000x3000 -seed 7 plasma:fractal -quality 90 '" + first + "'";
    if (std::system(command.c_str()) != 0)
        return paths;
    paths.push_back(first);
    for (int i = 1; i < kPictures; ++i) {
        const std::string copy = sources + "IMG_" + std::to_string(i) + ".jpg";
        std::filesystem::copy_file(first, copy);
        paths.push_back(copy);
    }
    return paths;
}

// A store of user 3 in Berkeley DB, thumbnails in their own Berkeley DB database, the mirror
// with its root album; the UI thread's queue is drained by the benchmark's thread.
struct MirrorStore : photos_test::MirrorStore {
    explicit MirrorStore(const std::string& folder) : photos_test::MirrorStore(folder) {
        startMirror();
    }

    void setThreads(int threads) {
        cache->pool().stop();
        cache->pool().setNumThreads(threads);
        cache->pool().start();
    }
    // Queues every picture into a new album and drains the UI queue until all are stored.
    bool importAll(const std::vector<std::string>& sources, int round) {
        const VlPath album = cache->createAlbum(u"Round " + osUtf8ToWide(std::to_string(round)),
                                                false, false, VlPath(u"/vl/3/root"));
        if (album.empty())
            return false;
        for (const std::string& source : sources)
            cache->queueStoreNewPhoto(VlPath(osUtf8ToWide(source)), album, VlPath());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (cache->pendingStoreTasks() != 0 ||
               VlPhotosStatusManager::instance().getImports() != 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            ui.handleEvent();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        resultSet->waitForAsyncSaves();
        return true;
    }
};

void BM_ImportThroughTheMirror(benchmark::State& state) {
    const int threads = state.range(0) == 0
                            ? static_cast<int>(std::max(1U, std::thread::hardware_concurrency()))
                            : static_cast<int>(state.range(0));
    const std::vector<std::string>& sources = pictures();
    const std::string folder = benchFolder().path + "/store_" + std::to_string(threads);
    if (sources.size() != kPictures) {
        state.SkipWithError("could not generate the pictures (ImageMagick's convert)");
        return;
    }
    auto store = std::make_unique<MirrorStore>(folder);
    store->setThreads(threads);
    int round = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!store->importAll(sources, round++)) {
            state.SkipWithError("the import did not end");
            break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
    store.reset();
    std::filesystem::remove_all(folder);
    state.counters["threads"] = threads;
    state.counters["photos_per_s"] = benchmark::Counter(
        static_cast<double>(kPictures) * static_cast<double>(round), benchmark::Counter::kIsRate);
}
// 0: one thread per processor.
BENCHMARK(BM_ImportThroughTheMirror)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
