// What the import mode's tests share: the main window in import mode over a ready store, with
// the import view and pane reached directly (a source is opened as the local folder tree opens
// one), folders of ImageMagick JPEGs, and the tiles' geometry in screen points.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "main_window_fixture.h"
#include "platform/ui/base/metrics.h"
#include "ui/import/c_import_properties_view.h"
#include "ui/import/c_import_view.h"
#include "ui/import/c_local_photo.h"

namespace import_mode_test {

inline std::u16string wide(const std::string& text) {
    return osUtf8ToWide(text);
}

inline std::string narrow(const std::u16string& text) {
    std::string out;
    wideToUtf8(text.c_str(), out);
    return out;
}

// A 64 x 48 red JPEG of ImageMagick's at `path` (its folders made); `size` other than the
// default makes a picture of that geometry ("WxH").
inline void makeJpeg(const std::string& path, const std::string& size = "64x48",
                     const std::string& colour = "red") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(
        std::system(("convert -size " + size + " 'xc:" + colour + "' '" + path + "'").c_str()), 0);
}

class ImportModeFixture : public photos_ui_test::MainWindowFixture {
  protected:
    void SetUp() override {
        finishStartup();
        becomeReady();
        contentView().EnterImportMode();
        desktop.pumpUntilIdle();
        ASSERT_NE(CImportView::instance(), nullptr);
        ASSERT_NE(CImportPropertiesView::instance(), nullptr);
    }

    CImportView& view() { return *CImportView::instance(); }
    CImportPropertiesView& pane() { return *CImportPropertiesView::instance(); }

    // Opens a folder as the local folder tree does and waits until its tiles are in.
    void openFolder(const std::string& folder, int kind = 0) {
        view().OpenSource(kind, wide(folder), u"");
        waitForSource();
    }
    void waitForSource() {
        ASSERT_TRUE(
            desktop.pumpUntil([this] { return view().IsSourceDone(); }, std::chrono::seconds(60)));
        desktop.pumpUntilIdle();
    }

    std::vector<CLocalPhoto*> tiles() {
        std::vector<CLocalPhoto*> out;
        if (CLocalAlbum* album = view().GetLocalAlbum()) {
            for (CPhoto* photo : album->getPhotos()) {
                out.push_back(static_cast<CLocalPhoto*>(photo));
            }
        }
        return out;
    }
    std::vector<std::string> tileNames() {
        std::vector<std::string> out;
        for (CLocalPhoto* tile : tiles()) {
            out.push_back(narrow(tile->m_strName));
        }
        return out;
    }
    CLocalPhoto* tileNamed(const std::string& name) {
        for (CLocalPhoto* tile : tiles()) {
            if (narrow(tile->m_strName) == name) {
                return tile;
            }
        }
        return nullptr;
    }

    // The tile's rectangle in the view's client coordinates.
    ui::CRect tileClientRect(const CLocalPhoto& tile) {
        view().EnsureLayout();
        ui::CRect rect(tile.getTileRect(view().GetThumbnailSize(), view().GetSizeClass()));
        rect.OffsetRect(0, -view().GetScrollY());
        return rect;
    }
    ui::CPoint toScreen(ui::CPoint client) {
        view().ClientToScreen(&client);
        return client;
    }
    // The middle of the tile's picture, clear of its check box.
    ui::CPoint tileCentre(const CLocalPhoto& tile) {
        const ui::CRect rect = tileClientRect(tile);
        return toScreen(ui::CPoint((rect.left + rect.right) / 2, rect.top + 4));
    }
    // A point inside the tile's check box.
    ui::CPoint checkBoxPoint(const CLocalPhoto& tile) {
        int32_t w = 0;
        int32_t h = 0;
        tile.getThumbnailSize(view().GetThumbnailSize(), w, h);
        const ui::CRect rect = tileClientRect(tile);
        const int thumbBottom = rect.top + view().GetSizeClass() + 1 + h;
        return toScreen(ui::CPoint(rect.left + 7, thumbBottom - 6));
    }
    void advancePastDoubleClick() {
        desktop.advance(std::chrono::milliseconds(ui::GetDoubleClickTime() + 1));
        desktop.pumpUntilIdle();
    }
};

}  // namespace import_mode_test
