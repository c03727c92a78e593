// Area-averaging reductions of the resampling library on each processor
// level, side by side with OpenCV's INTER_AREA on one thread. After the run it
// prints, for every case, the time of each level over OpenCV's: real time and
// CPU time (on a shared machine the CPU time is the steadier of the two). With
// --benchmark_repetitions the medians are compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "resample/resample.h"

#ifdef VL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times shrinking generated images with the resampling library at four processor levels and, when
// VL_BENCH_OPENCV is defined, with OpenCV, then prints the ratios. main registers the benchmarks
// under names of the form level/case or opencv/case. Both timing functions take their pixels from
// one cache, so the two sides resize the same image. The reporter stores times under those names
// as runs finish, and at the end divides each level's time by the OpenCV time of the same case.
struct Case {
    const char* name;
    int srcW, srcH, dstW, dstH, channels;
};

// Fractional photo ratios first (the import's 12 and 24 MP reductions among
// them), then the whole ratios 2, 4 and 10, which take the exact integer path.
const Case kCases[] = {
    {"3000x2000_to_1600x1067_3ch", 3000, 2000, 1600, 1067, 3},
    {"3000x2000_to_1600x1067_4ch", 3000, 2000, 1600, 1067, 4},
    {"3000x2000_to_400x266_3ch", 3000, 2000, 400, 266, 3},
    {"3000x2000_to_400x266_4ch", 3000, 2000, 400, 266, 4},
    {"4000x3000_to_1600x1200_3ch", 4000, 3000, 1600, 1200, 3},
    {"6000x4000_to_1600x1066_3ch", 6000, 4000, 1600, 1066, 3},
    {"6000x4000_to_400x266_3ch", 6000, 4000, 400, 266, 3},
    {"3200x2400_to_1600x1200_3ch", 3200, 2400, 1600, 1200, 3},
    {"3200x2400_to_1600x1200_4ch", 3200, 2400, 1600, 1200, 4},
    {"1600x1200_to_400x300_3ch", 1600, 1200, 400, 300, 3},
    {"1600x1200_to_400x300_4ch", 1600, 1200, 400, 300, 4},
    {"4000x3000_to_400x300_3ch", 4000, 3000, 400, 300, 3},
};

const char* const kLevelNames[] = {"generic", "sse", "sse2", "sse3"};
// Shares its index with kLevelNames: entry i is what resampleInitForType gets for the level named
// there. The loop in main counts to 4, so adding or removing a level changes both tables and that
// bound.
constexpr int32_t kTypeForLevel[] = {0, 5, 9, 8};

// A photo-like source: smooth gradients, hard edges and noise.
const std::vector<uint8_t>& source(const Case& c) {
    static std::map<std::string, std::vector<uint8_t>> images;
    std::string key =
        std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + "x" + std::to_string(c.channels);
    // A new key yields an empty vector, which marks an image still to be generated. Map nodes stay
    // put when others are added, so references returned earlier remain valid. The key leaves out
    // the target size: the 3-channel 3000x2000 image serves both the 1600x1067 and the 400x266
    // case.
    auto& image = images[key];
    if (image.empty()) {
        image.resize(size_t(c.srcW) * c.srcH * c.channels);
        std::mt19937 random(42);
        std::normal_distribution<double> noise(0, 12);
        for (int y = 0; y < c.srcH; ++y) {
            for (int x = 0; x < c.srcW; ++x) {
                for (int k = 0; k < c.channels; ++k) {
                    double v = 128 + 90 * std::sin(x / (170.0 + 30 * k)) * std::cos(y / 230.0);
                    // Integer division forms blocks of 97x61 pixels, darkened where block column
                    // plus block row is a multiple of 7. Along the top edge that is x from 0 to
                    // 96, then 679 to 775.
                    if ((x / 97 + y / 61) % 7 == 0)
                        v *= 0.4;
                    v += noise(random);
                    // Noise can push a value outside 0 to 255, and converting such a double to
                    // uint8_t is undefined, hence the clamp first.
                    image[(size_t(y) * c.srcW + x) * c.channels + k] =
                        uint8_t(std::clamp(v, 0.0, 255.0));
                }
            }
        }
    }
    return image;
}

void ours(benchmark::State& state, Case c, int level) {
    const std::vector<uint8_t>& src = source(c);
    std::vector<uint8_t> dst(size_t(c.dstW) * c.dstH * c.channels);
    auto entry = c.channels == 3 ? resampleResize3ch : resampleResize4ch;
    // The resize call takes no level, so it has to be selected here, before the timed loop;
    // benchmarks of other levels run in the same process.
    resampleInitForType(kTypeForLevel[level]);
    for (auto _ : state) {
        ResampleStatus status =
            entry(src.data(), c.srcW, c.srcH, c.srcW * c.channels, {0, 0, c.srcW, c.srcH},
                  dst.data(), c.dstW * c.channels, c.dstW, c.dstH, double(c.dstW) / c.srcW,
                  double(c.dstH) / c.srcH, interpolationSuper);
        if (status != resampleOk)
            state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(dst.data());
    }
}

#ifdef VL_BENCH_OPENCV
void opencv(benchmark::State& state, Case c) {
    cv::setNumThreads(1);
    const std::vector<uint8_t>& src = source(c);
    cv::Mat in(c.srcH, c.srcW, CV_8UC(c.channels), const_cast<uint8_t*>(src.data()));
    // Already has the target size and type, so cv::resize writes into it without allocating inside
    // the timed loop.
    cv::Mat out(c.dstH, c.dstW, CV_8UC(c.channels));
    for (auto _ : state) {
        cv::resize(in, out, cv::Size(c.dstW, c.dstH), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

// Collects times per case and prints each level's time over OpenCV's. Plain
// runs are kept unless a median of repetitions arrives, which then wins.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Mean, deviation and other aggregates carry the same function name as the runs and
            // would otherwise overwrite their times.
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            // The function name lacks the "/real_time" suffix that UseRealTime adds to the printed
            // name, so it matches the keys Finalize builds.
            std::string name = run.run_name.function_name;
            if (median || times_.count(name) == 0 || !medians_.count(name)) {
                times_[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
                if (median)
                    medians_.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nTime over OpenCV INTER_AREA (one thread), real / CPU; detected level: %s\n",
                    kLevelNames[detected_]);
        for (const Case& c : kCases) {
            // A case without an OpenCV time, filtered out or built without OpenCV, gets no row.
            auto anchor = times_.find(std::string("opencv/") + c.name);
            if (anchor == times_.end())
                continue;
            std::printf("%-30s", c.name);
            for (const char* level : kLevelNames) {
                auto t = times_.find(std::string(level) + "/" + c.name);
                if (t != times_.end()) {
                    // Below 1 the library is faster: 6 ms against 8 ms prints 0.75.
                    std::printf("  %s %.2f / %.2f", level, t->second.real / anchor->second.real,
                                t->second.cpu / anchor->second.cpu);
                }
            }
            std::printf("\n");
        }
    }

    void setDetected(int level) { detected_ = level; }

  private:
    struct Times {
        double real;
        double cpu;
    };
    std::map<std::string, Times> times_;
    std::set<std::string> medians_;
    int detected_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    resampleInit();
    // Read before any benchmark runs, because ours() selects other levels.
    const int detected = resampleLevelIndex();
    for (const Case& c : kCases) {
        for (int level = 0; level < 4; ++level) {
            benchmark::RegisterBenchmark((std::string(kLevelNames[level]) + "/" + c.name).c_str(),
                                         ours, c, level)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
#ifdef VL_BENCH_OPENCV
        benchmark::RegisterBenchmark((std::string("opencv/") + c.name).c_str(), opencv, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.setDetected(detected);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
