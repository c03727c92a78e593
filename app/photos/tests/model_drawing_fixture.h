// Album nodes and photos built in memory for the tests of the model's drawing: photos that
// answer their bitmap requests from the test and record them, a main dialog with the header
// fonts and comment icons, and canvases to draw on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/tests/bitmap_test_support.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/tests/ui_test_support.h"
#include "support/recording_views.h"

namespace model_draw_test {

// One request a photo made of a cache.
struct Request {
    const void* photo;
    VlBitmapCache* cache;
    int32_t width;
    int32_t height;
    int32_t kind;
    bool wantsBitmap;  // false: a request that only starts the load
};

// A photo whose requests go to the test: recorded in `*log`, answered with `answer` (the
// cache's placeholder when none) and `error`.
class SpyPhoto : public CPhoto {
  public:
    std::vector<Request>* log = nullptr;
    VlBitmap* answer = nullptr;
    int32_t error = 0;

  protected:
    int32_t retrieveFromCache(VlBitmapCache& cache, std::unique_ptr<VlBitmapRequest> request,
                              VlBitmap** bitmap, const VlPhoto*) override {
        log->push_back({this, &cache, request->wantedWidth(), request->wantedHeight(),
                        request->m_kind, bitmap != nullptr});
        if (bitmap != nullptr)
            *bitmap = answer != nullptr ? answer : VlBitmapCache::placeholder();
        return error;
    }
};

// The main dialog with Verdana 8.5 point fonts and two comment icons.
class DrawView : public photos_test::RecordingMainView {
  public:
    DrawView() {
        bold.CreateFontIndirect(verdana(700, false));
        regular.CreateFontIndirect(verdana(400, false));
        underlined.CreateFontIndirect(verdana(400, true));
        makeIcon(commentsIcon, ui::RGB(10, 40, 200));
        makeIcon(newCommentsIcon, ui::RGB(220, 30, 20));
        icons.comments = &commentsIcon;
        icons.newComments = &newCommentsIcon;
    }
    HeaderFonts headerFonts() override { return {bold, regular, underlined}; }
    CommentBitmaps commentBitmaps() override { return icons; }

    // 16 x 14: a white field with a block of `colour` in its middle.
    static void makeIcon(ui::CBitmap& icon, ui::COLORREF colour) {
        std::vector<std::uint8_t> bytes(16 * 14 * 4, 0xFF);
        for (int j = 4; j < 10; ++j)
            for (int i = 4; i < 12; ++i) {
                std::uint8_t* p = &bytes[(j * 16 + i) * 4];
                p[0] = ui::GetBValue(colour), p[1] = ui::GetGValue(colour);
                p[2] = ui::GetRValue(colour);
            }
        icon.CreateBitmap(16, 14, 1, 24, bytes.data());
    }

    static const ui::LOGFONTW* verdana(int weight, bool underline) {
        static ui::LOGFONTW font;
        font = ui::LOGFONTW{};
        font.lfHeight = -11;  // 8.5 point at 96 dpi
        font.lfWeight = weight;
        font.lfUnderline = underline ? 1 : 0;
        std::u16string_view face = u"Verdana";
        std::copy(face.begin(), face.end(), font.lfFaceName);
        return &font;
    }

    ui::CFont bold, regular, underlined;
    ui::CBitmap commentsIcon, newCommentsIcon;
    CommentBitmaps icons;
};

// One ordinary album of the user in a set of its own, and its photos.
class ModelDrawing : public ::testing::Test {
  protected:
    ModelDrawing() {
        stored.setPath(VlPath(u"/vl/5/a"));
        stored.setDisplayName(u"Holiday");
        stored.setAlbumType(6);
        node.setStoredAlbum(&stored);
    }
    ~ModelDrawing() override {
        node.clearPhotos();
        ui::CDC::DeleteTempMap();
    }

    SpyPhoto* addPhoto(int32_t width, int32_t height) {
        storedPhotos.push_back(std::make_unique<VlPhoto>());
        VlPhoto& photo = *storedPhotos.back();
        photo.setPath(VlPath(u"/vl/5/p" + std::u16string(1, char16_t(u'a' + storedPhotos.size()))));
        photo.setSourceSize(width, height);
        photos.push_back(std::make_unique<SpyPhoto>());
        SpyPhoto* tile = photos.back().get();
        tile->setStoredPhoto(&photo);
        tile->log = &requests;
        node.appendPhoto(tile);
        return tile;
    }
    std::vector<Request> requestsOf(const void* photo) const {
        std::vector<Request> out;
        for (const Request& r : requests)
            if (r.photo == photo)
                out.push_back(r);
        return out;
    }

    DrawView view;
    CAlbumSet set{view};
    VlAlbum stored;
    CAlbum node{&set};
    std::vector<std::unique_ptr<VlPhoto>> storedPhotos;
    std::vector<std::unique_ptr<SpyPhoto>> photos;
    std::vector<Request> requests;
};

// The colour of a 24-bit VlBitmap at (x, y) counted from its top row.
inline ui::COLORREF pixelAt(const VlBitmap& bitmap, int x, int y) {
    const std::uint8_t* q =
        bitmap.bits() + std::size_t(bitmap.height() - 1 - y) * bitmap.stride() + x * 3;
    return ui::RGB(q[2], q[1], q[0]);
}

// True when the canvas shows `bitmap` from (srcX, srcY) at (x, y), width x height, exactly.
inline bool showsBitmap(const ui_test::Canvas& canvas, int x, int y, int width, int height,
                        const VlBitmap& bitmap, int srcX, int srcY) {
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            if (canvas.at(x + i, y + j) != pixelAt(bitmap, srcX + i, srcY + j)) {
                ADD_FAILURE() << "pixel (" << x + i << ", " << y + j << ")";
                return false;
            }
    return true;
}

inline ui::CDC* dcOf(const ui_test::Canvas& canvas) {
    return ui::CDC::FromHandle(canvas.dc);
}

}  // namespace model_draw_test
