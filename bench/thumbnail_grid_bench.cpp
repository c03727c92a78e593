// The thumbnail grid's geometry at 1280 x 800 over 10,000 photos in 50 albums at size 158: the
// layout, the band one paint pass touches at the top, middle and end, Page Down through the
// whole grid, and 2,000 photos arriving in the shown album laid out once per loop turn (as the
// view does) beside laying out after every photo (as a view without the deferral would).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "model/c_album.h"
#include "model/c_photo.h"
#include "ui/views/c_thumbnail_view_layout.h"

namespace {

constexpr int kWidth = 1280 - 16;  // the vertical bar takes 16
constexpr int kHeight = 800;
constexpr int kSize = 158;

class SizedPhoto : public CPhoto {
  public:
    SizedPhoto(int width, int height) : m_width(width), m_height(height) {}
    void getSize(int32_t& width, int32_t& height) const override {
        width = m_width;
        height = m_height;
    }

  private:
    int m_width;
    int m_height;
};

class Grid {
  public:
    Grid(int albums, int photosPerAlbum) {
        for (int a = 0; a < albums; ++a) {
            m_albums.push_back(std::make_unique<CAlbum>(nullptr));
            for (int i = 0; i < photosPerAlbum; ++i) {
                add(a, i);
            }
        }
    }
    ~Grid() {
        for (auto& album : m_albums) {
            album->clearPhotos();
        }
    }
    void add(int album, int i) {
        static const int sizes[3][2] = {{4000, 3000}, {3000, 4000}, {3000, 3000}};
        m_photos.push_back(std::make_unique<SizedPhoto>(sizes[i % 3][0], sizes[i % 3][1]));
        m_albums[album]->appendPhoto(m_photos.back().get());
    }
    std::vector<CAlbum*> list() const {
        std::vector<CAlbum*> out;
        for (const auto& album : m_albums) {
            out.push_back(album.get());
        }
        return out;
    }
    int layout() {
        const std::vector<CAlbum*> albums = list();
        thumbnail_grid::layoutAlbums(albums, kWidth, kSize, thumbnail_grid::sizeClassOf(kSize));
        return thumbnail_grid::contentHeight(albums, kHeight);
    }

  private:
    std::vector<std::unique_ptr<CAlbum>> m_albums;
    std::vector<std::unique_ptr<SizedPhoto>> m_photos;
};

thumbnail_grid::GridView viewAt(int scrollY) {
    thumbnail_grid::GridView view;
    view.scrollY = scrollY;
    view.clientWidth = kWidth;
    view.clientHeight = kHeight;
    view.size = kSize;
    view.margin = thumbnail_grid::sizeClassOf(kSize);
    return view;
}

void BM_Layout10000(benchmark::State& state) {
    Grid grid(50, 200);
    for (auto _ : state) {
        benchmark::DoNotOptimize(grid.layout());
    }
}
BENCHMARK(BM_Layout10000)->Unit(benchmark::kMicrosecond);

// Arg: 0 top, 1 middle, 2 end.
void BM_PaintBand(benchmark::State& state) {
    Grid grid(50, 200);
    const int height = grid.layout();
    const int scrollY = static_cast<int>(state.range(0)) * (height - kHeight) / 2;
    const std::vector<CAlbum*> albums = grid.list();
    size_t requests = 0;
    for (auto _ : state) {
        const thumbnail_grid::PaintPlan plan = thumbnail_grid::planPaint(albums, viewAt(scrollY));
        requests = plan.drawn.size() + plan.prefetched.size();
        benchmark::DoNotOptimize(requests);
    }
    state.counters["requests_per_paint"] = static_cast<double>(requests);
}
BENCHMARK(BM_PaintBand)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_PageDownThroughTheGrid(benchmark::State& state) {
    Grid grid(50, 200);
    const int height = grid.layout();
    const std::vector<CAlbum*> albums = grid.list();
    int64_t steps = 0;
    for (auto _ : state) {
        for (int s = 0; s <= height; s += kHeight) {
            CAlbum* found = nullptr;
            benchmark::DoNotOptimize(thumbnail_grid::firstPhotoOfRowAt(albums, s, &found));
            benchmark::DoNotOptimize(thumbnail_grid::planPaint(albums, viewAt(s)));
            ++steps;
        }
    }
    state.counters["steps"] = benchmark::Counter(
        static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PageDownThroughTheGrid)->Unit(benchmark::kMillisecond);

// Arg: 1 lays out once for the burst (the view's deferral), 0 after every arrival.
void BM_TwoThousandArrivals(benchmark::State& state) {
    const bool deferred = state.range(0) == 1;
    int64_t layouts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Grid grid(50, 160);
        state.ResumeTiming();
        for (int i = 0; i < 2000; ++i) {
            grid.add(49, i);
            if (!deferred) {
                grid.layout();
                ++layouts;
            }
        }
        grid.layout();
        ++layouts;
        state.PauseTiming();
        { Grid discard(0, 0); }
        state.ResumeTiming();
    }
    state.counters["layouts"] =
        benchmark::Counter(static_cast<double>(layouts), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TwoThousandArrivals)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
