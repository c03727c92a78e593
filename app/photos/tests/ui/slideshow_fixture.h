// What the slideshow's tests share: the light main-window fixture with albums of flat-colour
// photos placed in the store and served from the hi-res cache (nothing loads in the
// background), the show started through the main content view, and a few readers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "model/ds_photo_user_data.h"
#include "test_preview_fixture.h"
#include "ui/slideshow/c_full_screen_wnd.h"

namespace slideshow_test {

constexpr const char16_t* kRoot = u"/vl/3/root";

class SlideshowFixture : public preview_test::PreviewFixture {
  protected:
    void TearDown() override {
        if (CFullScreenWnd* running = show()) {
            running->DestroyWindow();
        }
        desktop.pumpUntilIdle();
        preview_test::PreviewFixture::TearDown();
    }

    CFullScreenWnd* show() {
        CVelmorantDlg* view = CVelmorantDlg::instance();
        return view != nullptr ? view->slideshowWnd() : nullptr;
    }

    // Loop and delay as the global preferences hold them when the show starts.
    void setPreferences(bool loop, int delay) {
        VlPhotosDesktopGlobalPreferences* prefs = storeMirror().globalPreferences();
        prefs->setPref(2, loop);
        prefs->setDelayInSlideshow(delay);
    }

    // The user's album `path` under `parent` at `rank` among its siblings.
    void placeAlbumUnder(const char16_t* path, const char16_t* name, const char16_t* parent,
                         uint32_t rank, int32_t type = 6) {
        auto album = std::make_unique<VlAlbum>();
        album->setPath(VlPath(path));
        album->setDisplayName(name);
        album->setAlbumType(type);
        album->setSortRank(static_cast<int32_t>(rank));
        album->addMembership(VlPath(parent), VlAlbum::kCollections, rank);
        place(std::move(album));
    }
    // `count` photos of 800 x 400 (fitted to 1280 x 640, leaving black above the bar) in the
    // album, each served in its own flat colour; their paths are the album's path, "_p" and the
    // index.
    void placePhotos(const char16_t* albumPath, int count, const std::u16string& caption = u"") {
        for (int i = 0; i < count; ++i) {
            const std::u16string path = photoPath(albumPath, i);
            placePhoto(path, albumPath, static_cast<uint32_t>(i + 1), 800, 400, caption);
            CPhoto* placed = tile(i, albumPath);
            ASSERT_NE(placed, nullptr);
            serveColour(*placed, static_cast<uint8_t>(20 + 40 * i), 90, 160);
        }
    }
    static std::u16string photoPath(const char16_t* albumPath, int index) {
        return std::u16string(albumPath) + u"_p" + std::u16string(1, char16_t(u'0' + index));
    }

    void makeCurrent(const char16_t* path) {
        albums().setTreeAlbum(album(path));
        albums().setCurrentAlbum(album(path), false);
        desktop.pumpUntilIdle();
    }

    void start() {
        contentView().StartSlideshow();
        desktop.pumpUntilIdle();
    }

    // The stored path of the photo on show, "" without a show.
    std::string shown() {
        CFullScreenWnd* running = show();
        if (running == nullptr || running->currentPhoto() == nullptr ||
            running->currentPhoto()->getStoredPhoto() == nullptr) {
            return "";
        }
        return utf8(running->currentPhoto()->getStoredPhoto()->getPath().getText());
    }
    static std::string utf8(const std::u16string& text) {
        std::string out;
        wideToUtf8(text.c_str(), out);
        return out;
    }
    std::string pathOf(const char16_t* albumPath, int index) {
        return utf8(photoPath(albumPath, index));
    }

    ui::HWND showHwnd() { return show() != nullptr ? show()->m_hWnd : nullptr; }
};

}  // namespace slideshow_test
