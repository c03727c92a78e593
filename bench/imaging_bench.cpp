// Imaging throughput of the system's own paths, in images per second, for the run script
// (bench/run_imaging_bench.sh) to set beside vipsthumbnail and ImageMagick, and the import's two
// resizes beside OpenCV's INTER_AREA on one thread.
//
//   import       the imaging work of an import: the whole file decoded through the data format
//                manager, the 1600-fit copy and the 400-fit thumbnail made from the decoded
//                bitmap with quality 2, the copy stored as a file and the thumbnail encoded into
//                memory behind an empty signature block, both at quality 85
//   import_hint  the same with the 1600-fit as size hint (a reduced decode)
//   thumbnail    what vipsthumbnail -s 400 does: a reduced decode for the 400-fit, the resize
//                and the thumbnail stored as a file at quality 85
//   small        the loader's small path from a 1600 x 1200 file: a reduced decode for the
//                400-fit, a resize with quality 3 and the encoding behind a signature block
//   resize       resampleResize3ch with interpolation 8 on decoded buffers, and cv::resize
//
// Pictures come from --vl_inputs=DIR: its folders 12mp, 24mp and 1600 hold the JPEG files of
// each set (a missing folder leaves its benchmarks out). Each iteration takes the next file of
// its set, round robin over all threads. Files are written into --vl_scratch=DIR (default: the
// system's temporary folder), one per thread.
//
// --vl_outputs=DIR runs every path once on every file instead, keeping what it makes for the
// script's size and quality checks: DIR/<set>/<path>/<name>.jpg (records without their
// signature block).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "framework/buffer/vl_buf.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_jpg_format.h"
#include "graphics/format/vl_jpg_signature.h"
#include "resample/resample.h"

#ifdef VL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int32_t kLargeSide = 1600;
constexpr int32_t kThumbnailSide = 400;
constexpr int32_t kQuality = 85;
const char* const kLevelNames[] = {"generic", "sse", "sse2", "sse3"};

struct Size {
    int32_t width;
    int32_t height;
};

// The import's copy: scale = 1600 / max(W, H) in single precision, each side truncated.
Size fitToLarge(int32_t width, int32_t height) {
    const float scale = float(kLargeSide) / float(std::max(width, height));
    return {std::max(1, int32_t(float(width) * scale)),
            std::max(1, int32_t(float(height) * scale))};
}

// The thumbnail size: x = 400 / max(w, h); each side trunc(side x + 0.05), at least 1.
Size fitToThumbnail(int32_t width, int32_t height) {
    const float x = float(kThumbnailSide) / float(std::max(width, height));
    return {std::max(1, int32_t(float(width) * x + 0.05f)),
            std::max(1, int32_t(float(height) * x + 0.05f))};
}

struct Picture {
    std::string name;  // file name without its folder
    VlDataLocator locator;
    Size size;
};

// The files of one set and the round-robin position shared by the threads that read them.
struct PictureSet {
    std::string name;
    std::vector<Picture> pictures;
    std::atomic<size_t> next{0};

    const Picture& take() { return pictures[next.fetch_add(1) % pictures.size()]; }
};

VlDataLocator fileLocator(const std::string& path) {
    return VlDataLocator(u"file", osUtf8ToWide(path));
}

// The picture's size from its header, outside any timing (the photo record holds it).
bool readSize(Picture& picture) {
    VlImage image;
    if (VlDataFormatManager::instance().load(picture.locator, image, nullptr, nullptr) != 0)
        return false;
    picture.size = {int32_t(image.m_rect.width()), int32_t(image.m_rect.height())};
    return true;
}

std::unique_ptr<PictureSet> loadSet(const std::string& folder, const std::string& name) {
    auto set = std::make_unique<PictureSet>();
    set->name = name;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return nullptr;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".jpg")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& file : names) {
        Picture picture{file, fileLocator(folder + "/" + file), {0, 0}};
        if (!readSize(picture)) {
            std::fprintf(stderr, "imaging_bench: cannot read %s/%s\n", folder.c_str(),
                         file.c_str());
            return nullptr;
        }
        set->pictures.push_back(std::move(picture));
    }
    if (set->pictures.empty())
        return nullptr;
    return set;
}

// A load through the data format manager; an imaging exception counts as its code.
int32_t load(const VlDataLocator& locator, VlImage& image, VlBitmap& bitmap,
             const VlImageRegion* hint) {
    try {
        return VlDataFormatManager::instance().load(locator, image, &bitmap, hint);
    } catch (const VlGraphicsException& e) {
        return e.getCode();
    }
}

VlImageRegion regionFor(const Size& source, const Size& wanted) {
    VlImageRegion region;
    region.rect = VlRect(0, 0, source.width - 1, source.height - 1);
    region.width = wanted.width;
    region.height = wanted.height;
    return region;
}

// What one thread writes: its file names in the scratch folder and the thumbnail record, and
// the bitmaps it decodes and resizes into. A worker keeps its bitmaps from picture to picture,
// so that a bitmap of the size it held keeps its buffer (VlBitmap::allocate): a new 36 MB
// buffer for every picture is fresh pages from the system each time.
struct Workspace {
    VlDataLocator copy;
    VlDataLocator thumbnail;
    VlBufChunk record;
    VlBitmap decoded;
    VlBitmap large;
    VlBitmap small;
};

// (c) The imaging steps of an import: decode, sizes, the two resizes, the copy stored as a file
// and the thumbnail encoded as its record carries it. False on any failure.
bool importPicture(const Picture& picture, bool withHint, Workspace& work) {
    VlImage image;
    image.m_extractExif = true;
    VlBitmap& decoded = work.decoded;
    const VlImageRegion hint =
        regionFor(picture.size, fitToLarge(picture.size.width, picture.size.height));
    if (load(picture.locator, image, decoded, withHint ? &hint : nullptr) != 0)
        return false;
    Size large = fitToLarge(int32_t(image.m_rect.width()), int32_t(image.m_rect.height()));
    // The copy is never larger than the decoded picture.
    if (decoded.width() < large.width || decoded.height() < large.height)
        large = {decoded.width(), decoded.height()};
    const Size small = fitToThumbnail(large.width, large.height);
    VlBitmap& copy = work.large;
    VlBitmap& thumbnail = work.small;
    if (resizeBitmap(large.width, decoded, large.height, copy, kResizeLinear) != 0 ||
        resizeBitmap(small.width, decoded, small.height, thumbnail, kResizeLinear) != 0) {
        return false;
    }
    VlImage stored;
    stored.m_quality = kQuality;
    if (VlDataFormatManager::instance().store(work.copy, stored, copy) != 0)
        return false;
    stored.setEditSignature(u"");
    try {
        return compressDibToJpegWithPictools(stored, thumbnail, work.record) == 0;
    } catch (const VlGraphicsException&) {
        return false;
    }
}

// (a) A 400-fit thumbnail from an original, stored as a file.
bool thumbnailPicture(const Picture& picture, Workspace& work) {
    const Size small = fitToThumbnail(picture.size.width, picture.size.height);
    const VlImageRegion hint = regionFor(picture.size, small);
    VlImage image;
    VlBitmap& decoded = work.decoded;
    if (load(picture.locator, image, decoded, &hint) != 0)
        return false;
    VlBitmap& thumbnail = work.small;
    if (resizeBitmap(small.width, decoded, small.height, thumbnail, kResizeLinear) != 0)
        return false;
    VlImage stored;
    stored.m_quality = kQuality;
    return VlDataFormatManager::instance().store(work.thumbnail, stored, thumbnail) == 0;
}

// (b) The loader's small path: a reduced decode of a 1600 x 1200 file, a resize with quality 3
// and the encoding behind a signature block.
bool smallPicture(const Picture& picture, Workspace& work) {
    const Size small = fitToThumbnail(picture.size.width, picture.size.height);
    const VlImageRegion hint = regionFor(picture.size, small);
    VlImage image;
    VlBitmap& decoded = work.decoded;
    if (load(picture.locator, image, decoded, &hint) != 0)
        return false;
    VlBitmap& thumbnail = work.small;
    if (resizeBitmap(small.width, decoded, small.height, thumbnail, kResizeCubic) != 0)
        return false;
    VlImage stored;
    stored.m_quality = kQuality;
    stored.setEditSignature(u"");
    try {
        return compressDibToJpegWithPictools(stored, thumbnail, work.record) == 0;
    } catch (const VlGraphicsException&) {
        return false;
    }
}

std::string g_scratch;

void nameWorkspace(Workspace& work, const std::string& path, const std::string& set, int thread) {
    const std::string stem = g_scratch + "/" + path + "_" + set + "_" + std::to_string(thread);
    work.copy = fileLocator(stem + "_copy.jpg");
    work.thumbnail = fileLocator(stem + "_thumbnail.jpg");
}

enum class Path { kImport, kImportHint, kThumbnail, kSmall };
const char* const kPathNames[] = {"import", "import_hint", "thumbnail", "small"};

bool runPath(Path path, const Picture& picture, Workspace& work) {
    switch (path) {
        case Path::kImport:
            return importPicture(picture, false, work);
        case Path::kImportHint:
            return importPicture(picture, true, work);
        case Path::kThumbnail:
            return thumbnailPicture(picture, work);
        case Path::kSmall:
            return smallPicture(picture, work);
    }
    return false;
}

// The workspace of one thread of one path's benchmark, kept over its repetitions like a
// worker's over its pictures: only the first picture of a run meets new buffers.
Workspace& workspaceOf(Path path, PictureSet* set, int thread) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<Workspace>> workspaces;
    const std::string key =
        std::string(kPathNames[int(path)]) + "/" + set->name + "/" + std::to_string(thread);
    const std::lock_guard<std::mutex> guard(lock);
    auto& work = workspaces[key];
    if (work == nullptr) {
        work = std::make_unique<Workspace>();
        nameWorkspace(*work, kPathNames[int(path)], set->name, thread);
    }
    return *work;
}

void pathBenchmark(benchmark::State& state, Path path, PictureSet* set) {
    Workspace& work = workspaceOf(path, set, state.thread_index());
    for (auto _ : state) {
        if (!runPath(path, set->take(), work)) {
            state.SkipWithError("the path failed on a picture");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// --- The import's resizes on decoded buffers -------------------------------------------------

struct ResizeCase {
    std::string name;
    const VlBitmap* source;
    Size target;
};

void oursResize(benchmark::State& state, ResizeCase c) {
    const VlBitmap& s = *c.source;
    const int32_t dstStep = (c.target.width * 3 + 3) & ~3;
    std::vector<uint8_t> dst(size_t(dstStep) * c.target.height);
    for (auto _ : state) {
        const ResampleStatus status = resampleResize3ch(
            s.bits(), s.width(), s.height(), s.stride(), {0, 0, s.width(), s.height()}, dst.data(),
            dstStep, c.target.width, c.target.height, double(c.target.width) / s.width(),
            double(c.target.height) / s.height(), interpolationSuper);
        if (status != resampleOk) {
            state.SkipWithError("resize failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
    }
}

#ifdef VL_BENCH_OPENCV
void opencvResize(benchmark::State& state, ResizeCase c) {
    cv::setNumThreads(1);
    const VlBitmap& s = *c.source;
    const cv::Mat in(s.height(), s.width(), CV_8UC3, const_cast<uint8_t*>(s.bits()),
                     size_t(s.stride()));
    cv::Mat out(c.target.height, c.target.width, CV_8UC3);
    for (auto _ : state) {
        cv::resize(in, out, cv::Size(c.target.width, c.target.height), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

// --- Outputs for the quality checks -----------------------------------------------------------

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return bool(out.flush());
}

// The record's JPEG stream, after its signature block.
bool writeRecord(const std::string& path, const VlBufChunk& record) {
    std::u16string signature;
    size_t blockLength = 0;
    if (!readSignatureBlob(record.begin(), record.used(), signature, blockLength))
        return false;
    return writeFile(path, record.begin() + blockLength, record.used() - blockLength);
}

// Every path once on every picture of its sets, the results kept under `folder`.
int writeOutputs(const std::string& folder, const std::vector<PictureSet*>& sets) {
    int failures = 0;
    for (PictureSet* set : sets) {
        const std::string base = folder + "/" + set->name;
        const bool original = set->name != "1600";
        for (const char* sub : {"import", "import_thumbnail", "thumbnail", "small"})
            fs::create_directories(base + "/" + sub);
        for (const Picture& picture : set->pictures) {
            const std::string stem = fs::path(picture.name).stem().string();
            Workspace work;
            work.copy = fileLocator(base + "/import/" + stem + ".jpg");
            work.thumbnail = fileLocator(base + "/thumbnail/" + stem + ".jpg");
            bool ok = true;
            if (original) {
                ok = importPicture(picture, false, work) &&
                     writeRecord(base + "/import_thumbnail/" + stem + ".jpg", work.record) &&
                     thumbnailPicture(picture, work);
            } else {
                ok = smallPicture(picture, work) &&
                     writeRecord(base + "/small/" + stem + ".jpg", work.record);
            }
            if (!ok) {
                std::fprintf(stderr, "imaging_bench: a path failed on %s\n", picture.name.c_str());
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}

// Takes "--name=value" out of the arguments; empty when it is not there.
std::string takeOption(int& argc, char** argv, const char* name) {
    const std::string prefix = std::string("--") + name + "=";
    std::string value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            value = argv[i] + prefix.size();
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return value;
}

// Thread counts 1, 2, 4 and N (without repeats) for the scaling series, 1 and N otherwise.
std::vector<int> threadCounts(bool series) {
    const int n = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts = series ? std::vector<int>{1, 2, 4, n} : std::vector<int>{1, n};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    counts.erase(std::remove_if(counts.begin(), counts.end(), [n](int c) { return c > n; }),
                 counts.end());
    return counts;
}

void registerPath(Path path, PictureSet* set, bool series) {
    const std::string name = std::string(kPathNames[int(path)]) + "/" + set->name;
    auto* b = benchmark::RegisterBenchmark(name.c_str(), pathBenchmark, path, set);
    for (int threads : threadCounts(series))
        b->Threads(threads);
    // At least a few pictures a repetition, so that the median is not one picture's.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
}

// Decodes the first picture of a set in full for the resize benchmarks.
const VlBitmap* decodeFirst(PictureSet* set) {
    static std::map<std::string, std::unique_ptr<VlBitmap>> decoded;
    auto& bitmap = decoded[set->name];
    bitmap = std::make_unique<VlBitmap>();
    VlImage image;
    if (load(set->pictures.front().locator, image, *bitmap, nullptr) != 0 ||
        bitmap->bitsPerPixel() != 24) {
        return nullptr;
    }
    return bitmap.get();
}

void registerResizes(PictureSet* set) {
    const VlBitmap* source = decodeFirst(set);
    if (source == nullptr) {
        std::fprintf(stderr, "imaging_bench: cannot decode %s\n",
                     set->pictures.front().name.c_str());
        return;
    }
    const Size large = fitToLarge(source->width(), source->height());
    const Size small = fitToThumbnail(large.width, large.height);
    for (const Size& target : {large, small}) {
        const std::string name = std::to_string(source->width()) + "x" +
                                 std::to_string(source->height()) + "_to_" +
                                 std::to_string(target.width) + "x" + std::to_string(target.height);
        const ResizeCase c{name, source, target};
        benchmark::RegisterBenchmark(("resize/ours/" + name).c_str(), oursResize, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#ifdef VL_BENCH_OPENCV
        benchmark::RegisterBenchmark(("resize/opencv/" + name).c_str(), opencvResize, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
    }
}

void printVersions() {
    std::printf("resampling level: %s (%d)\n", kLevelNames[resampleLevelIndex()],
                int(resampleLevelIndex()));
#ifdef LIBJPEG_TURBO_VERSION
#define VL_TEXT_OF(x) #x
#define VL_TEXT(x) VL_TEXT_OF(x)
    std::printf("libjpeg-turbo: %s\n", VL_TEXT(LIBJPEG_TURBO_VERSION));
#endif
#ifdef VL_BENCH_OPENCV
    std::printf("OpenCV: %s\n", CV_VERSION);
#else
    std::printf("OpenCV: not found at configure time\n");
#endif
    std::printf("threads: %u\n", std::thread::hardware_concurrency());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does at start-up; without it the generic level runs.
    resampleInit();
    // The data protocol manager cannot be made without a thumbnail database; the benchmark
    // never touches it, so an in-memory one stands in for the program's configured store.
    VlConfigElement root(u"root", nullptr, u"imaging_bench", 1, 1);
    VlConfigReader(VlConfigManager::instance())
        .readDocument(root,
                      "<vl_conf><thumbnail_manager><database type=\"MemDb\"/>"
                      "</thumbnail_manager></vl_conf>",
                      u"imaging_bench");
    VlThumbnailManager::instance().Configure(root);
    const std::string inputs = takeOption(argc, argv, "vl_inputs");
    const std::string outputs = takeOption(argc, argv, "vl_outputs");
    g_scratch = takeOption(argc, argv, "vl_scratch");
    if (g_scratch.empty())
        g_scratch = fs::temp_directory_path().string();
    printVersions();
    if (inputs.empty()) {
        std::fprintf(stderr,
                     "usage: imaging_bench --vl_inputs=DIR [--vl_scratch=DIR] "
                     "[--vl_outputs=DIR] [benchmark options]\n");
        return 2;
    }

    std::vector<std::unique_ptr<PictureSet>> owned;
    std::map<std::string, PictureSet*> sets;
    for (const char* name : {"12mp", "24mp", "1600"}) {
        auto set = loadSet(inputs + "/" + name, name);
        if (set == nullptr) {
            std::fprintf(stderr, "imaging_bench: no pictures in %s/%s\n", inputs.c_str(), name);
            continue;
        }
        sets[name] = set.get();
        owned.push_back(std::move(set));
    }
    if (!outputs.empty()) {
        std::vector<PictureSet*> all;
        for (auto& set : owned)
            all.push_back(set.get());
        return writeOutputs(outputs, all);
    }

    if (PictureSet* set = sets["12mp"]) {
        registerPath(Path::kImport, set, true);
        registerPath(Path::kImportHint, set, false);
        registerPath(Path::kThumbnail, set, true);
        registerResizes(set);
    }
    if (PictureSet* set = sets["24mp"]) {
        registerPath(Path::kImport, set, false);
        registerPath(Path::kImportHint, set, false);
        registerPath(Path::kThumbnail, set, false);
        registerResizes(set);
    }
    if (PictureSet* set = sets["1600"])
        registerPath(Path::kSmall, set, true);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
