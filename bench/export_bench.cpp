// Exporting 50 generated 12-megapixel JPEGs at Medium, quality 7 (JPEG quality 76), with one
// writer thread per processor, beside ImageMagick's convert -resize 800x800 -quality 76 run on
// as many processes at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_image.h"
#include "graphics/tests/format_test_support.h"
#include "photo/image/vl_img.h"
#include "test_support.h"
#include "ui/export/export_names.h"
#include "ui/export/vl_export_file_ref_listener.h"

namespace {

constexpr int kPhotos = 50;

struct Sources {
    // The thumbnail database is configured before any image work. One convert process per photo
    // then draws a 4000x3000 gradient, p1.jpg to p50.jpg, with as many running at once as there
    // are processors.
    Sources() {
        vl_format_test::configureThumbnails("type=\"MemDb\"");
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vl_export_bench_XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(root / "src");
        photos_test::run("seq 1 " + std::to_string(kPhotos) + " | xargs -P " +
                         std::to_string(threads()) + " -I{} convert -size 4000x3000 " +
                         "gradient:red-blue -quality 90 " +
                         photos_test::quoted((root / "src").string()) + "/p{}.jpg");
    }
    ~Sources() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // hardware_concurrency may return 0 when the count is unknown. Without the floor of 1 no
    // worker would start, and xargs -P 0 would run as many processes as it could.
    static unsigned threads() { return std::max(1u, std::thread::hardware_concurrency()); }
    std::string source(int i) const {
        return (root / "src" / ("p" + std::to_string(i) + ".jpg")).string();
    }
    // Empties the folder so that each pass writes new files instead of replacing the last pass's
    // output.
    std::filesystem::path fresh(const char* name) const {
        const std::filesystem::path out = root / name;
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        return out;
    }

    std::filesystem::path root;
};

// Built on first use and shared by both benchmarks, which call it ahead of their loops, so
// generating the photos is not timed and happens once.
Sources& sources() {
    static Sources s;
    return s;
}

void BM_ExportMedium(benchmark::State& state) {
    Sources& s = sources();
    const VlPhoto photo;
    for (auto _ : state) {
        const std::filesystem::path out = s.fresh("ours");
        std::atomic<int> next{1};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < Sources::threads(); ++t) {
            workers.emplace_back([&] {
                // Workers draw photo numbers from the shared counter, so a quick thread takes more
                // of them. Each stops at its first number above 50.
                for (int i = next++; i <= kPhotos; i = next++) {
                    VlImage image;
                    // Quality 7 gives 7 * 8 + 20 = 76, the value BM_ConvertMedium passes to
                    // convert.
                    image.m_quality = 7 * 8 + 20;
                    const std::u16string output =
                        osUtf8ToWide((out / ("p" + std::to_string(i) + ".jpg")).string());
                    // 4000x3000 divided by 5 is 800x600, the size convert also reaches when
                    // fitting the photo into 800x800.
                    benchmark::DoNotOptimize(
                        writeExportFile(osUtf8ToWide(s.source(i)), photo, image, output, 800, 600));
                }
            });
        }
        for (auto& worker : workers)
            worker.join();
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
// Wall time is the measure because the work runs on other threads, which the main thread's CPU
// time would miss.
BENCHMARK(BM_ExportMedium)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts one convert process per photo, so process start-up is part of this figure.
void BM_ConvertMedium(benchmark::State& state) {
    Sources& s = sources();
    for (auto _ : state) {
        const std::filesystem::path out = s.fresh("convert");
        photos_test::run("seq 1 " + std::to_string(kPhotos) + " | xargs -P " +
                         std::to_string(Sources::threads()) + " -I{} convert " +
                         photos_test::quoted((s.root / "src").string()) +
                         "/p{}.jpg -resize 800x800 -quality 76 " +
                         photos_test::quoted(out.string()) + "/p{}.jpg");
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(BM_ConvertMedium)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
