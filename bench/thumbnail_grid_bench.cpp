// The thumbnail grid's geometry at 1280 x 800 over 10,000 photos in 50 albums at size 158: the
// layout, the band one paint pass touches at the top, middle and end, Page Down through the
// whole grid, and 2,000 photos arriving in the shown album laid out once per loop turn (as the
// view does) beside laying out after every photo (as a view without the deferral would).
//
// The pixel work of one paint at the top, middle and end (paint_pixels): the view's paint pass
// (white client, headers, the visible tiles through the warm thumbnail cache, the prefetch
// requests, the loader's bookkeeping) into an off-screen DC of the client's size, beside an
// anchor that only blits the same visible thumbnails with Cairo (cairo_blit).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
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
#include "model/c_album.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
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

// ---- The pixel work of one paint ----------------------------------------------------------

constexpr int kTileKind = 3;  // a visible tile's request, as the view makes it

// A stored photo of the given source size, whose thumbnail the cache finds in the thumbnail
// database.
class StoredPhoto : public CPhoto {
  public:
    StoredPhoto(int index, int width, int height) : m_width(width), m_height(height) {
        const std::string path = "/vl/5/p" + std::to_string(100000 + index);
        m_stored.setPath(VlPath(std::u16string(path.begin(), path.end())));
        m_stored.setSourceSize(width, height);
        setStoredPhoto(&m_stored);
    }
    void getSize(int32_t& width, int32_t& height) const override {
        width = m_width;
        height = m_height;
    }
    const VlPhoto& stored() const { return m_stored; }

  private:
    VlPhoto m_stored;
    int m_width;
    int m_height;
};

// A smooth picture of the thumbnail's size.
std::unique_ptr<VlBitmap> picture(int width, int height, int seed) {
    auto bitmap = std::make_unique<VlBitmap>();
    bitmap->allocate(-1, kBitmapFormat24Swapped, width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            bitmap->setPixel({static_cast<uint8_t>(x + seed), static_cast<uint8_t>(y * 2),
                              static_cast<uint8_t>((x + y + seed * 7) / 2), 255},
                             x, y);
        }
    }
    return bitmap;
}

// 10,000 stored photos in 50 albums, laid out; the thumbnails of the tiles a paint at the top,
// middle or end draws or prefetches are in the thumbnail database. Made once.
class PaintedGrid {
  public:
    // Made on first use and never destroyed: its albums' header buttons hold drawing objects
    // that must not outlive the drawing layer's own statics. main removes the database.
    static PaintedGrid& instance() {
        static PaintedGrid* s_grid = new PaintedGrid();
        return *s_grid;
    }
    static std::string& folder() {
        static std::string s_folder;
        return s_folder;
    }
    const std::vector<CAlbum*>& albums() const { return m_list; }
    int scrollFor(int where) const { return where * (m_height - kHeight) / 2; }

  private:
    PaintedGrid() {
        static const int sizes[3][2] = {{4000, 3000}, {3000, 4000}, {3000, 3000}};
        int index = 0;
        for (int a = 0; a < 50; ++a) {
            m_albums.push_back(std::make_unique<CAlbum>(nullptr));
            for (int i = 0; i < 200; ++i, ++index) {
                m_photos.push_back(
                    std::make_unique<StoredPhoto>(index, sizes[i % 3][0], sizes[i % 3][1]));
                m_albums.back()->appendPhoto(m_photos.back().get());
            }
            m_list.push_back(m_albums.back().get());
        }
        thumbnail_grid::layoutAlbums(m_list, kWidth, kSize, thumbnail_grid::sizeClassOf(kSize));
        m_height = thumbnail_grid::contentHeight(m_list, kHeight);

        char pattern[] = "/tmp/vl_thumbnail_grid_bench_XXXXXX";
        folder() = mkdtemp(pattern);
        VlDatabase* database =
            vl_format_test::configureThumbnails("type=\"BerkeleyDb\" path=\"" + folder() + "\"");
        database->open();
        std::set<const CPhoto*> shown;
        for (int where = 0; where < 3; ++where) {
            const thumbnail_grid::PaintPlan plan =
                thumbnail_grid::planPaint(m_list, viewAt(scrollFor(where)));
            shown.insert(plan.drawn.begin(), plan.drawn.end());
            shown.insert(plan.prefetched.begin(), plan.prefetched.end());
        }
        int seed = 0;
        for (const CPhoto* photo : shown) {
            const auto* stored = static_cast<const StoredPhoto*>(photo);
            int32_t w = 0;
            int32_t h = 0;
            photo->getThumbnailSize(kSize, w, h);
            std::unique_ptr<VlBitmap> bitmap = picture(w, h, ++seed);
            VlImage image;
            storeBitmap(stored->stored(), bitmap,
                        VlDataLocator(u"db", thumbnailRecordPath(stored->stored().getPath())),
                        image, false, false, true);
        }
        VlBitmapBGLoader::resetForTesting(false);
        VlBitmapCache::setCacheLimit(0.75, nullptr);
    }

    std::vector<std::unique_ptr<CAlbum>> m_albums;
    std::vector<std::unique_ptr<StoredPhoto>> m_photos;
    std::vector<CAlbum*> m_list;
    int m_height = 0;
};

// One paint pass as the view makes it, into `dc`; answers the tiles drawn.
size_t paintPass(ui::CDC& dc, const std::vector<CAlbum*>& albums, int scrollY) {
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    loader.markAllUnwanted();
    dc.FillSolidRect(0, 0, kWidth, kHeight, ui::RGB(255, 255, 255));
    const thumbnail_grid::GridView view = viewAt(scrollY);
    const thumbnail_grid::PaintPlan plan = thumbnail_grid::planPaint(albums, view);
    for (CAlbum* album : plan.headers) {
        album->drawHeader(&dc, -scrollY, false, true);
    }
    for (CPhoto* photo : plan.drawn) {
        photo->drawTileDefault(&dc, view.size, view.margin, true, kTileKind, -scrollY);
    }
    VlBitmapCache& cache = VlThumbnailBitmapCache::instance();
    for (CPhoto* photo : plan.prefetched) {
        photo->requestTileBitmap(cache, view.size, false);
    }
    loader.cancelUnwanted();
    return plan.drawn.size();
}

// Arg: 0 top, 1 middle, 2 end.
void BM_PaintPixels(benchmark::State& state) {
    PaintedGrid& grid = PaintedGrid::instance();
    const int scrollY = grid.scrollFor(static_cast<int>(state.range(0)));
    ui::CDC dc;
    dc.CreateCompatibleDC(nullptr);
    ui::CBitmap canvas;
    canvas.CreateCompatibleBitmap(&dc, kWidth, kHeight);
    ui::CBitmap* old = dc.SelectObject(&canvas);
    // Warm: every tile the pass draws or prefetches is drawn once, which loads its thumbnail
    // synchronously; the prefetch then finds them all in the cache and queues nothing.
    {
        const thumbnail_grid::GridView view = viewAt(scrollY);
        const thumbnail_grid::PaintPlan plan = thumbnail_grid::planPaint(grid.albums(), view);
        VlBitmapBGLoader::instance().markAllUnwanted();
        for (const auto* list : {&plan.drawn, &plan.prefetched}) {
            for (CPhoto* photo : *list) {
                photo->drawTileDefault(&dc, view.size, view.margin, true, kTileKind, -scrollY);
            }
        }
        VlBitmapBGLoader::instance().cancelUnwanted();
    }
    size_t drawn = 0;
    for (auto _ : state) {
        drawn = paintPass(dc, grid.albums(), scrollY);
    }
    dc.SelectObject(old);
    if (!VlBitmapBGLoader::instance().queuedTasks().empty()) {
        state.SkipWithError("a tile missed the warm cache");
    }
    state.counters["tiles_drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_PaintPixels)
    ->Name("paint_pixels")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

// The anchor: the same visible thumbnails, each an image surface of its fitted size, blitted
// onto a white surface of the client's size at the tiles' picture places.
void BM_CairoBlit(benchmark::State& state) {
    PaintedGrid& grid = PaintedGrid::instance();
    const int scrollY = grid.scrollFor(static_cast<int>(state.range(0)));
    const thumbnail_grid::GridView view = viewAt(scrollY);
    const thumbnail_grid::PaintPlan plan = thumbnail_grid::planPaint(grid.albums(), view);
    struct Tile {
        cairo_surface_t* surface;
        int x;
        int y;
    };
    std::vector<Tile> tiles;
    int seed = 0;
    for (CPhoto* photo : plan.drawn) {
        int32_t w = 0;
        int32_t h = 0;
        photo->getThumbnailSize(kSize, w, h);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
            for (int x = 0; x < w; ++x) {
                row[x] = (static_cast<uint32_t>((x + seed) & 255) << 16) |
                         (static_cast<uint32_t>((y * 2) & 255) << 8) |
                         static_cast<uint32_t>(((x + y + seed * 7) / 2) & 255);
            }
        }
        cairo_surface_mark_dirty(surface);
        ++seed;
        tiles.push_back({surface, photo->m_tileX + view.margin + 1,
                         photo->m_tileY - scrollY + view.margin + 1});
    }
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(target);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const Tile& tile : tiles) {
            cairo_set_source_surface(cr, tile.surface, tile.x, tile.y);
            cairo_rectangle(cr, tile.x, tile.y, cairo_image_surface_get_width(tile.surface),
                            cairo_image_surface_get_height(tile.surface));
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(target);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
    }
    cairo_surface_destroy(target);
    for (const Tile& tile : tiles) {
        cairo_surface_destroy(tile.surface);
    }
    state.counters["tiles_drawn"] = static_cast<double>(tiles.size());
}
BENCHMARK(BM_CairoBlit)->Name("cairo_blit")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!PaintedGrid::folder().empty()) {
        if (VlDatabase* database = VlThumbnailManager::instance().getDatabase()) {
            database->close();
        }
        std::filesystem::remove_all(PaintedGrid::folder());
    }
    return 0;
}
