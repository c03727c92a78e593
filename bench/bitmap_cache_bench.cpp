// The cost of one paint pass of the thumbnail grid: 200 visible (kind 3) thumbnails of
// 200 x 150, each retrieved from the thumbnail cache between markAllUnwanted and
// cancelUnwanted, as a view paints.
//
//   pass_from_database  every retrieve misses and loads its thumbnail synchronously from the
//                       thumbnail database (a Berkeley DB in a temporary folder, JPEG records
//                       behind a signature block, as the loader writes them); the cache is
//                       emptied before each pass, outside the timing
//   pass_from_cache     every retrieve finds its entry in the cache
//
// Nothing is queued in either pass; the loader's pools are not started.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/path/vl_path.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/edit/vl_photo_renderer.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_photo_io.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/tests/format_test_support.h"
#include "photo/image/vl_img.h"

namespace {

constexpr int kPhotos = 200;
constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 150;

std::u16string photoPath(int i) {
    const std::string text = "/vl/5/p" + std::to_string(1000 + i);
    return std::u16string(text.begin(), text.end());
}

// A smooth picture, so that the records have the size of real thumbnails.
std::unique_ptr<VlBitmap> picture(int seed) {
    auto bitmap = std::make_unique<VlBitmap>();
    bitmap->allocate(-1, kBitmapFormat24Swapped, kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            bitmap->setPixel({static_cast<uint8_t>(x + seed), static_cast<uint8_t>(y * 2),
                              static_cast<uint8_t>((x + y + seed * 7) / 2), 255},
                             x, y);
        }
    }
    return bitmap;
}

// The thumbnail database's folder, removed when the program ends.
std::string& databaseFolder() {
    static std::string s_folder;
    return s_folder;
}

// The thumbnail database with one record per photo, and caches with the window's budget.
void prepare() {
    if (!databaseFolder().empty()) {
        return;
    }
    char pattern[] = "/tmp/vl_bitmap_cache_bench_XXXXXX";
    databaseFolder() = mkdtemp(pattern);
    VlDatabase* database = vl_format_test::configureThumbnails("type=\"BerkeleyDb\" path=\"" +
                                                               databaseFolder() + "\"");
    database->open();
    VlPhoto photo;
    for (int i = 0; i < kPhotos; ++i) {
        std::unique_ptr<VlBitmap> bitmap = picture(i);
        VlImage image;
        storeBitmap(photo, bitmap, VlDataLocator(u"db", thumbnailRecordPath(VlPath(photoPath(i)))),
                    image, false, false, true);
    }
    VlBitmapBGLoader::resetForTesting(false);
    VlBitmapCache::setCacheLimit(0.75, nullptr);
}

void paintPass(VlBitmapCache& cache) {
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    loader.markAllUnwanted();
    for (int i = 0; i < kPhotos; ++i) {
        VlImageRegion region;
        region.width = kWidth;
        region.height = kHeight;
        VlBitmap* out = nullptr;
        cache.retrieve(
            std::make_unique<VlBitmapRequest>(VlPath(photoPath(i)), nullptr, false, false, false,
                                              region, kRequestVisible, nullptr),
            &out, nullptr);
        benchmark::DoNotOptimize(out);
    }
    loader.cancelUnwanted();
}

void passFromDatabase(benchmark::State& state) {
    prepare();
    VlBitmapCache& cache = VlThumbnailBitmapCache::instance();
    for (auto _ : state) {
        state.PauseTiming();
        cache.clear();
        state.ResumeTiming();
        paintPass(cache);
    }
    if (cache.size() != kPhotos || !VlBitmapBGLoader::instance().queuedTasks().empty()) {
        state.SkipWithError("the pass did not load every thumbnail synchronously");
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(passFromDatabase)->Name("pass_from_database")->Unit(benchmark::kMillisecond);

void passFromCache(benchmark::State& state) {
    prepare();
    VlBitmapCache& cache = VlThumbnailBitmapCache::instance();
    cache.clear();
    paintPass(cache);  // fills the cache
    for (auto _ : state) {
        paintPass(cache);
    }
    if (cache.size() != kPhotos || !VlBitmapBGLoader::instance().queuedTasks().empty()) {
        state.SkipWithError("the pass did not answer from the cache");
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(passFromCache)->Name("pass_from_cache")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!databaseFolder().empty()) {
        if (VlDatabase* database = VlThumbnailManager::instance().getDatabase()) {
            database->close();
        }
        std::filesystem::remove_all(databaseFolder());
    }
    return 0;
}
