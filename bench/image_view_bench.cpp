// The image view at 1280 x 800 on the headless desktop over one 4000 x 3000 JPEG:
//
//   BM_SelectCold  selecting the photo until the preview is drawn from the loaded bitmap: the
//                  paint pass that asks for it, the decode of the file at the asked size and
//                  its scaling as a load task does them, the bitmap stored in the hi-res cache,
//                  and the paint pass that draws it
//   BM_SelectWarm  the same selection with the bitmap already in the cache: one paint pass
//   BM_PanStep     one 10-pixel pan step at zoom 2 and the paint pass it asks for
//
// bench/run_image_view_bench.sh runs it beside `djpeg -scale 1/2` and `vipsthumbnail` of the
// same file. The loader's pools are not started: the decode runs on the benchmark's thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_cache_entry.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/format/vl_image.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_task.h"
#include "graphics/tests/format_test_support.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/res_lookup.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/testing/desktop.h"
#include "support/recording_views.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/views/c_image_view.h"

using namespace ui;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
const std::u16string kPath = u"/vl/3/photos/large";

std::string& jpegFile() {
    static std::string s_file;
    return s_file;
}

// The strip's thumbnails would come from a thumbnail database, which the bench has not: only
// the hi-res cache is asked.
class BenchPhoto : public CPhoto {
  protected:
    int32_t retrieveFromCache(VlBitmapCache& cache, std::unique_ptr<VlBitmapRequest> request,
                              VlBitmap** bitmap, const VlPhoto* renderPhoto) override {
        if (&cache != &VlHiResBitmapCache::instance()) {
            return 1;
        }
        return CPhoto::retrieveFromCache(cache, std::move(request), bitmap, renderPhoto);
    }
};

class Bench {
  public:
    Bench() {
        loadBrandingModule(std::filesystem::path(VL_SOURCE_DIR) / "app/photos/branding");
        VlBitmapBGLoader::resetForTesting(false);
        CImageView::RegisterWindowClass(AfxGetInstanceHandle());
        m_stored.setAlbumType(3);
        m_root.setStoredAlbum(&m_stored);
        m_record.setPath(VlPath(kPath));
        m_record.setSourceSize(4000, 3000);
        m_photo.setStoredPhoto(&m_record);
        m_root.appendPhoto(&m_photo);
        m_set.setTreeAlbum(&m_root);
        m_set.setCurrentAlbum(&m_root, false);
        m_parent.CreateEx(0, nullptr, u"bench", WS_POPUP | WS_VISIBLE, CRect(0, 0, kWidth, kHeight),
                          nullptr, 0);
        m_view = new CImageView();
        m_view->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, CRect(0, 0, kWidth, kHeight), &m_parent,
                       1025, nullptr);
        m_view->SetAlbumSet(&m_set);
        m_view->SetThumbnailSize(53);
        m_view->SetShownAlbum(&m_root);
        m_view->ActivateView();
        m_desktop.pumpUntilIdle();
    }
    ~Bench() {
        m_view->DestroyWindow();
        m_set.clearSelection();
        m_set.setCurrentAlbum(nullptr, false);
        m_set.setTreeAlbum(nullptr);
        m_root.clearPhotos();
        m_parent.DestroyWindow();
        m_desktop.pumpUntilIdle();
        VlBitmapBGLoader::resetForTesting(false);
        unloadBrandingModule();
    }

    // A selection change as the view sees it, and the paint pass that follows.
    void select() {
        m_set.selectPhoto(&m_photo, &m_root, false, true);
        m_view->UpdatePreview();
        paint();
    }
    void paint() {
        m_view->SetPreviewDirty();
        m_view->Invalidate(FALSE);
        m_view->UpdateWindow();
    }
    // What a load task does with the request the preview queued: decode at its size, scale,
    // store in the hi-res cache. False when the preview asked for nothing.
    bool load() {
        const VlBitmapRequest* asked = nullptr;
        for (const VlBitmapLoadTask* task : VlBitmapBGLoader::instance().queuedTasks()) {
            if (task->m_request && task->m_request->m_path == VlPath(kPath) &&
                task->m_request->m_kind != 2) {
                asked = task->m_request.get();
            }
        }
        if (asked == nullptr) {
            return false;
        }
        VlBitmapCache& cache = VlHiResBitmapCache::instance();
        VlBitmapCacheEntry loaded;
        loaded.m_bitmap = std::make_unique<VlBitmap>();
        VlImage image;
        if (loadImageFromLocator(
                VlDataLocator(u"file", std::u16string(jpegFile().begin(), jpegFile().end())),
                loaded.m_bitmap.get(), &asked->m_region, image) != 0) {
            return false;
        }
        loaded.m_loaded = true;
        loaded.m_stamp = cache.nextStamp();
        cache.scaleToRequest(loaded, *asked, true, true);
        VlBitmapBGLoader::resetForTesting(false);
        return true;
    }
    void forget() {
        VlHiResBitmapCache::instance().remove(VlPath(kPath));
        VlBitmapBGLoader::resetForTesting(false);
        m_set.clearSelection();
    }
    CImageView& view() { return *m_view; }

  private:
    test::Desktop m_desktop;
    CWinApp m_app{u"image view bench"};
    photos_test::RecordingMainView m_mainView;
    CAlbumSet m_set{m_mainView};
    VlAlbum m_stored;
    CAlbum m_root{&m_set};
    VlPhoto m_record;
    BenchPhoto m_photo;
    CWnd m_parent;
    CImageView* m_view = nullptr;
};

Bench& bench() {
    static Bench* s_bench = new Bench();
    return *s_bench;
}

void BM_SelectCold(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        state.PauseTiming();
        b.forget();
        state.ResumeTiming();
        b.select();
        if (!b.load()) {
            state.SkipWithError("the preview asked for no bitmap");
            break;
        }
        b.paint();
        if (VlHiResBitmapCache::instance().getStatus() != kBitmapServed) {
            state.SkipWithError("the preview was not drawn from the loaded bitmap");
            break;
        }
    }
}
BENCHMARK(BM_SelectCold)->Unit(benchmark::kMillisecond);

void BM_SelectWarm(benchmark::State& state) {
    Bench& b = bench();
    b.forget();
    b.select();
    b.load();
    for (auto _ : state) {
        state.PauseTiming();
        b.view().ResetPreviewZoom();
        state.ResumeTiming();
        b.select();
    }
    if (VlHiResBitmapCache::instance().getStatus() != kBitmapServed) {
        state.SkipWithError("the preview was not drawn from the cached bitmap");
    }
}
BENCHMARK(BM_SelectWarm)->Unit(benchmark::kMillisecond);

void BM_PanStep(benchmark::State& state) {
    Bench& b = bench();
    b.forget();
    b.select();
    b.load();
    b.view().ZoomAroundAnchor(200);
    b.paint();
    CImagePreviewView& preview = *b.view().activePreview();
    const CPoint centre(kWidth / 2, kHeight / 2);
    int step = 10;
    for (auto _ : state) {
        // Press, one move, release: one pan step, then the paint pass it asks for.
        preview.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(centre.x, centre.y));
        preview.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(centre.x + step, centre.y));
        preview.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(centre.x + step, centre.y));
        b.paint();
        step = -step;
    }
}
BENCHMARK(BM_PanStep)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const char* file = std::getenv("IMAGE_VIEW_BENCH_JPEG");
    if (file == nullptr) {
        std::fprintf(stderr, "IMAGE_VIEW_BENCH_JPEG names the 4000 x 3000 JPEG\n");
        return 2;
    }
    jpegFile() = file;
    // The imaging kit's protocols need a thumbnail database, as the program configures one.
    vl_format_test::configureThumbnails("type=\"MemDb\"");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    delete &bench();
    benchmark::Shutdown();
    return 0;
}
