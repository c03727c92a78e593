// What the preview pane's tests share: the light main-window fixture with an album of sized
// photos in the store, a preview pane standing alone in a 1000 x 700 pop-up (or the image
// view's own), flat-colour bitmaps placed in the hi-res and mini caches, and the pane oracle
// (tests/oracles/image_preview.py).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/tests/bitmap_cache_test_support.h"
#include "main_window_fixture.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/ui/tests/mfc_test_support.h"
#include "ui/content/c_view_wnd.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/views/c_image_view.h"

namespace preview_test {

constexpr const char16_t* kAlbum = u"/vl/3/trip";
constexpr int kPaneWidth = 1000;
constexpr int kPaneHeight = 700;

// The pane with its gesture steps reachable.
class ProbePane : public CImagePreviewView {
  public:
    using CImagePreviewView::CenterOnMiniPanPoint;
    using CImagePreviewView::HitTestPhoto;
    using CImagePreviewView::PanBy;
};

// The oracle's answer for a list of cases, one line each.
inline std::vector<std::string> runGeometryOracle(const std::string& casesJson) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("cases.json");
    std::ofstream(file) << casesJson;
    const auto result = vl_test_process::run(
        VL_PYTHON,
        {std::string(VL_SOURCE_DIR) + "/tests/oracles/image_preview.py", "geometry", file});
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The fields of a geometry line: each key with the values that follow it.
inline std::map<std::string, std::string> fieldsOf(const std::string& line) {
    static const std::set<std::string> keys = {"fit",   "zoom",    "slider",   "label",
                                               "V",     "rect",    "pannable", "pan",
                                               "thumb", "visible", "clipped",  "minipan"};
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string key;
    for (std::string token; in >> token;) {
        if (keys.count(token) != 0) {
            key = token;
            fields[key];
        } else {
            fields[key] += (fields[key].empty() ? "" : " ") + token;
        }
    }
    return fields;
}

inline std::string fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

inline std::string rectText(const ui::CRect& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
           " " + std::to_string(r.bottom);
}

// The pane's own answers in the oracle's fields.
inline std::map<std::string, std::string> paneFields(CImagePreviewView& pane) {
    std::map<std::string, std::string> f;
    f["fit"] = fixed6(pane.GetFitScale());
    f["zoom"] = fixed6(pane.Zoom());
    f["label"] = std::to_string(pane.GetZoomPercent()) + "%";
    f["rect"] = rectText(pane.GetPhotoRect());
    f["pannable"] = pane.IsPannable() ? "1" : "0";
    f["pan"] = fixed6(pane.GetPanX()) + " " + fixed6(pane.GetPanY());
    f["thumb"] = rectText(pane.GetMiniPanThumbRect());
    f["minipan"] = pane.IsMiniPanShown() ? "1" : "0";
    return f;
}

class PreviewFixture : public photos_ui_test::MainWindowFixture {
  protected:
    void SetUp() override {
        finishStartup();
        becomeReady();
        // Nothing loads in the background: the caches answer from what the test put there.
        VlBitmapBGLoader::resetForTesting(false);
        VlBitmapCache::resetAllForTesting();
    }
    void TearDown() override {
        if (m_host.m_hWnd != nullptr) {
            m_host.DestroyWindow();
        }
        desktop.pumpUntilIdle();
        VlBitmapCache::resetAllForTesting();
    }

    CAlbumSet& albums() { return contentView().albumSet(); }

    void place(std::unique_ptr<VlDatastoreObject> object) {
        VlResultSet::saveObject(&store().resultSet, *object);
        VlResultSet::addObject(&store().resultSet, std::move(object));
        desktop.pumpUntilIdle();
    }
    // The user's own album (type 6) under the root.
    void placeAlbum(const char16_t* path, const char16_t* name, int32_t type = 6) {
        auto album = std::make_unique<VlAlbum>();
        album->setPath(VlPath(path));
        album->setDisplayName(name);
        album->setAlbumType(type);
        album->addMembership(VlPath(u"/vl/3/root"), VlAlbum::kCollections, 1);
        place(std::move(album));
    }
    void placePhoto(const std::u16string& path, const char16_t* album, uint32_t rank, int w, int h,
                    const std::u16string& caption = u"") {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(path));
        photo->setSourceSize(w, h);
        photo->setCaption(caption);
        photo->addMembership(VlPath(album), VlAlbum::kFiles, rank);
        place(std::move(photo));
    }
    CAlbum* album(const char16_t* path = kAlbum) { return albums().findAlbumByPath(VlPath(path)); }
    CPhoto* tile(int index, const char16_t* path = kAlbum) {
        CAlbum* a = album(path);
        return a != nullptr ? a->getPhoto(index) : nullptr;
    }
    void select(int index, const char16_t* path = kAlbum) {
        albums().selectPhoto(tile(index, path), album(path), false, false);
        desktop.pumpUntilIdle();
    }
    // The album holding one photo of the size, selected.
    void showOnePhoto(int w, int h, const std::u16string& caption = u"") {
        placeAlbum(kAlbum, u"Trip");
        placePhoto(u"/vl/3/p1", kAlbum, 1, w, h, caption);
        ASSERT_NE(tile(0), nullptr);
        select(0);
    }

    // A flat-colour bitmap served for the photo from the hi-res and mini caches, whatever size
    // they are asked for.
    static void serveColour(const CPhoto& photo, uint8_t r, uint8_t g, uint8_t b) {
        const VlPath path = photo.getStoredPhoto()->getPath();
        for (VlBitmapCache* cache :
             {&VlHiResBitmapCache::instance(), &VlMiniBitmapCache::instance()}) {
            cache->insert(path,
                          vl_cache_test::entryOf(vl_cache_test::colourBitmap(64, 48, r, g, b), 0));
        }
        VlBitmapCache::setStatusForTesting(path, kBitmapServed);
    }

    // A pane of the size alone in a pop-up at the screen's origin.
    ProbePane& standalonePane(int w = kPaneWidth, int h = kPaneHeight) {
        EXPECT_TRUE(mfc_test::MakePopup(m_host, ui::RECT{0, 0, w, h}));
        auto* pane = new ProbePane();
        EXPECT_TRUE(pane->Create(nullptr, nullptr, ui::WS_CHILD | ui::WS_VISIBLE,
                                 ui::CRect(0, 0, w, h), &m_host, CImageView::kPreviewId));
        desktop.pumpUntilIdle();
        pane->OnPhotoChanged();
        pane->DrawPreview(nullptr);
        return *pane;
    }

    ui::CWnd m_host;
};

}  // namespace preview_test
