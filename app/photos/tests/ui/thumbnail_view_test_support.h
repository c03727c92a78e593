// What the thumbnail grid's tests share: tiles of a given displayed size without a stored
// photo, albums made of them, and the layout oracle (tests/oracles/thumbnail_layout.py) that
// answers the grid's geometry from its formulas alone.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "model/c_album.h"
#include "model/c_photo.h"
#include "ui/views/c_thumbnail_view_layout.h"

namespace thumbnail_view_test {

// A tile whose displayed size is given (the stored photo's size otherwise).
class SizedPhoto : public CPhoto {
  public:
    SizedPhoto(int width, int height) : m_width(width), m_height(height) {}
    void getSize(int32_t& width, int32_t& height) const override {
        width = m_width;
        height = m_height;
    }
    int width() const { return m_width; }
    int height() const { return m_height; }

  private:
    int m_width;
    int m_height;
};

// Albums outside any album set, holding sized tiles; owns both.
class Albums {
  public:
    explicit Albums(const std::vector<std::vector<std::pair<int, int>>>& sizes) {
        for (const auto& photos : sizes) {
            m_albums.push_back(std::make_unique<CAlbum>(nullptr));
            for (const auto& [w, h] : photos) {
                m_photos.push_back(std::make_unique<SizedPhoto>(w, h));
                m_albums.back()->appendPhoto(m_photos.back().get());
            }
        }
    }
    ~Albums() {
        for (auto& album : m_albums) {
            album->clearPhotos();
        }
    }
    std::vector<CAlbum*> list() const {
        std::vector<CAlbum*> out;
        for (const auto& album : m_albums) {
            out.push_back(album.get());
        }
        return out;
    }
    CAlbum& operator[](size_t index) { return *m_albums[index]; }

  private:
    std::vector<std::unique_ptr<CAlbum>> m_albums;
    std::vector<std::unique_ptr<SizedPhoto>> m_photos;
};

// The layout oracle's case for albums given by their photos' sizes (width, height).
inline std::string caseJson(const std::vector<std::vector<std::pair<int, int>>>& albums, int size,
                            int clientWidth, int clientHeight, int scrollY,
                            const std::string& extra = "") {
    std::ostringstream json;
    json << "{\"size\": " << size << ", \"clientWidth\": " << clientWidth
         << ", \"clientHeight\": " << clientHeight << ", \"scrollY\": " << scrollY
         << ", \"albums\": [";
    for (size_t a = 0; a < albums.size(); ++a) {
        json << (a ? ", [" : "[");
        for (size_t i = 0; i < albums[a].size(); ++i)
            json << (i ? ", [" : "[") << albums[a][i].first << ", " << albums[a][i].second << "]";
        json << "]";
    }
    json << "]" << extra << "}";
    return json.str();
}

// The same for the albums' photos as the model sizes them.
inline std::string caseJson(const std::vector<CAlbum*>& albums, int size, int clientWidth,
                            int clientHeight, int scrollY, const std::string& extra = "") {
    std::vector<std::vector<std::pair<int, int>>> sizes;
    for (CAlbum* album : albums) {
        sizes.emplace_back();
        for (int i = 0; i < album->getPhotoCount(); ++i) {
            int32_t w = 0;
            int32_t h = 0;
            album->getPhoto(i)->getSize(w, h);
            sizes.back().emplace_back(w, h);
        }
    }
    return caseJson(sizes, size, clientWidth, clientHeight, scrollY, extra);
}

// Runs the layout oracle on the case; answers its lines.
inline std::string runLayoutOracle(const std::string& json) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("case.json");
    std::ofstream(file) << json;
    const auto result = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/thumbnail_layout.py", file});
    return result.out + result.err;
}

inline std::string indexText(const std::vector<CAlbum*>& albums, const CPhoto* photo) {
    for (size_t a = 0; a < albums.size(); ++a) {
        const int i = albums[a]->indexOfPhoto(photo);
        if (i >= 0) {
            return std::to_string(a) + ":" + std::to_string(i);
        }
    }
    return "?";
}

// The same lines from the grid's own geometry (layout already run).
inline std::string layoutLines(const std::vector<CAlbum*>& albums,
                               const thumbnail_grid::GridView& view, int columns, int contentHeight,
                               const std::string& page = "none") {
    std::ostringstream out;
    out << "class " << view.margin << "\ncolumns " << columns << "\n";
    for (const CAlbum* album : albums) {
        out << "album " << album->m_y << " " << album->m_height << " " << album->m_columns << " "
            << album->m_columnWidth << " rows";
        for (size_t r = 0; r < album->m_rowPositions.size(); ++r) {
            out << " " << album->m_rowPositions[r];
        }
        if (album->m_rowPositions.empty()) {
            out << " ";
        }
        out << "\n";
        for (const CPhoto* photo : album->getPhotos()) {
            out << "tile " << photo->m_tileX << " " << photo->m_tileY << "\n";
        }
    }
    out << "content " << contentHeight << "\n";
    const thumbnail_grid::PaintPlan plan = thumbnail_grid::planPaint(albums, view);
    const auto joined = [&](const std::vector<CPhoto*>& photos) {
        std::string text;
        for (const CPhoto* photo : photos) {
            text += (text.empty() ? "" : " ") + indexText(albums, photo);
        }
        return text;
    };
    out << "drawn " << joined(plan.drawn) << "\nprefetched " << joined(plan.prefetched) << "\npage "
        << page << "\n";
    return out.str();
}

}  // namespace thumbnail_view_test
