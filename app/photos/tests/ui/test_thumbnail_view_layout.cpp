// The thumbnail grid's geometry against the layout oracle written from the formulas alone:
// size classes, album tops, heights, columns and tile positions, the last album's stretch, the
// band a paint pass draws and prefetches, paging, and the hit tests' edges.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "thumbnail_view_test_support.h"
#include "ui/views/c_thumbnail_view_layout.h"

using thumbnail_view_test::Albums;
using thumbnail_view_test::caseJson;
using thumbnail_view_test::layoutLines;
using thumbnail_view_test::runLayoutOracle;

namespace {

thumbnail_grid::GridView viewOf(int size, int width, int height, int scrollY) {
    thumbnail_grid::GridView view;
    view.size = size;
    view.margin = thumbnail_grid::sizeClassOf(size);
    view.clientWidth = width;
    view.clientHeight = height;
    view.scrollY = scrollY;
    return view;
}

// Lays out and answers the grid's lines for the case.
std::string gridLines(const std::vector<CAlbum*>& albums, const thumbnail_grid::GridView& view,
                      const std::string& page = "none") {
    const int columns =
        thumbnail_grid::layoutAlbums(albums, view.clientWidth, view.size, view.margin);
    const int height = thumbnail_grid::contentHeight(albums, view.clientHeight);
    return layoutLines(albums, view, columns, height, page);
}

}  // namespace

TEST(ThumbnailLayoutTest, SizeClassesFollowTheSinglePrecisionThresholds) {
    const struct {
        int size;
        int sizeClass;
    } cases[] = {{53, 0},  {75, 0},  {76, 1},  {139, 1}, {140, 2}, {156, 2}, {157, 3},
                 {196, 3}, {197, 4}, {237, 4}, {238, 5}, {318, 5}, {319, 6}, {400, 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(thumbnail_grid::sizeClassOf(c.size), c.sizeClass) << c.size;
    }
}

TEST(ThumbnailLayoutTest, ANarrowWindowAndTheStatedExample) {
    // 520 wide at 150: cells of 166, three columns of 166; two photos: 166 / 3 + 166 = 221.
    Albums albums({{{400, 300}, {300, 400}}, {{10, 10}, {10, 10}, {10, 10}, {10, 10}}, {}});
    const thumbnail_grid::GridView view = viewOf(150, 520, 400, 0);
    EXPECT_EQ(thumbnail_grid::layoutAlbums(albums.list(), 520, 150, view.margin), 3);
    EXPECT_EQ(albums[0].m_columns, 3);
    EXPECT_EQ(albums[0].m_columnWidth, 221);
    EXPECT_EQ(albums[1].m_columnWidth, 166);
    // An album with photos: 32 above its first row and 30 below its last; an empty one: 22.
    EXPECT_EQ(albums[0].m_height, 32 + 166 + 30);
    EXPECT_EQ(albums[2].m_height, 22);

    // Narrower than one cell: still one column.
    Albums narrow({{{400, 300}, {400, 300}}});
    EXPECT_EQ(thumbnail_grid::layoutAlbums(narrow.list(), 100, 150, 2), 0);
    EXPECT_EQ(narrow[0].m_columns, 1);
    EXPECT_EQ(narrow[0].m_rowPositions.size(), 2u);
}

TEST(ThumbnailLayoutTest, RandomAlbumsMatchTheOracle) {
    std::mt19937 random(86);
    const int sides[] = {1, 3, 40, 300, 400, 1200, 4000};
    for (int round = 0; round < 25; ++round) {
        std::vector<std::vector<std::pair<int, int>>> sizes(1 + random() % 5);
        for (auto& photos : sizes) {
            const int count = random() % 4 == 0 ? 0 : static_cast<int>(random() % 23);
            for (int i = 0; i < count; ++i) {
                photos.emplace_back(sides[random() % 7], sides[random() % 7]);
            }
        }
        Albums albums(sizes);
        const int size = 75 + static_cast<int>(random() % 326);
        const int width = 60 + static_cast<int>(random() % 1800);
        const int height = 100 + static_cast<int>(random() % 900);
        const int scrollY = static_cast<int>(random() % 3000);
        const thumbnail_grid::GridView view = viewOf(size, width, height, scrollY);
        const std::string lines = gridLines(albums.list(), view);
        EXPECT_EQ(lines, runLayoutOracle(caseJson(albums.list(), size, width, height, scrollY)))
            << "round " << round << " size " << size << " width " << width;
    }
}

TEST(ThumbnailLayoutTest, TheLastAlbumReachesTheWindowBottom) {
    Albums albums({{{400, 300}}, {{400, 300}}});
    const thumbnail_grid::GridView view = viewOf(158, 760, 900, 0);
    thumbnail_grid::layoutAlbums(albums.list(), 760, 158, view.margin);
    const int before = albums[1].m_height;
    EXPECT_EQ(thumbnail_grid::contentHeight(albums.list(), 900), 900);
    EXPECT_GT(albums[1].m_height, before);
    // A second call finds it stretched already.
    const int stretched = albums[1].m_height;
    EXPECT_EQ(thumbnail_grid::contentHeight(albums.list(), 900), 900);
    EXPECT_EQ(albums[1].m_height, stretched);
}

TEST(ThumbnailLayoutTest, PagingFindsTheOraclesRow) {
    std::vector<std::vector<std::pair<int, int>>> sizes;
    for (int a = 0; a < 6; ++a) {
        sizes.emplace_back(7 + a * 5, std::make_pair(400, a % 2 ? 300 : 400));
    }
    Albums albums(sizes);
    for (const int step : {500, 1200, 2600, -300}) {
        const thumbnail_grid::GridView view = viewOf(158, 760, 500, 0);
        thumbnail_grid::layoutAlbums(albums.list(), 760, 158, view.margin);
        thumbnail_grid::contentHeight(albums.list(), 500);
        const int from = step < 0 ? 3 : 0;
        const int s = thumbnail_grid::offsetOfRow(albums.list(), &albums[from], 0) + step;
        CAlbum* found = nullptr;
        const int index = thumbnail_grid::firstPhotoOfRowAt(albums.list(), s, &found);
        std::string page = "none";
        for (int a = 0; a < 6; ++a) {
            if (found == &albums[a]) {
                page = std::to_string(a) + ":" + std::to_string(index);
            }
        }
        const std::string extra = ", \"pageFrom\": [" + std::to_string(from) +
                                  ", 0], \"pageStep\": " + std::to_string(step);
        EXPECT_EQ(gridLines(albums.list(), view, page),
                  runLayoutOracle(caseJson(albums.list(), 158, 760, 500, 0, extra)))
            << "step " << step;
    }
}

TEST(ThumbnailLayoutTest, HitTestsStopAtTheTileEdgesAndTheLastColumn) {
    Albums albums({{{400, 300}, {400, 300}}, {{300, 400}}});
    const thumbnail_grid::GridView view = viewOf(158, 760, 600, 0);
    thumbnail_grid::layoutAlbums(albums.list(), 760, 158, view.margin);
    CPhoto* first = albums[0].getPhoto(0);
    const ui::RECT tile = first->getTileRect(158, view.margin);
    int index = -1;
    EXPECT_EQ(thumbnail_grid::photoAtPoint(albums[0], view, tile.left, tile.top, &index), first);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(thumbnail_grid::photoAtPoint(albums[0], view, tile.right, tile.top, &index), nullptr);
    EXPECT_EQ(thumbnail_grid::photoAtPoint(albums[0], view, tile.left, tile.bottom, &index),
              nullptr);
    // Right of the last column (column index equal to the column count): no photo.
    const CPhoto* second = albums[0].getPhoto(1);
    const ui::RECT last = second->getTileRect(158, view.margin);
    EXPECT_EQ(thumbnail_grid::photoAtPoint(albums[0], view, 755, last.top + 5, &index), nullptr);

    // Albums by point: the header band belongs to its album; below every album nothing.
    int yInAlbum = -1;
    EXPECT_EQ(thumbnail_grid::albumAtPoint(albums.list(), view, 5, albums[1].m_y + 3, &yInAlbum),
              &albums[1]);
    EXPECT_EQ(yInAlbum, 3);
    EXPECT_EQ(thumbnail_grid::albumAtPoint(albums.list(), view, 5, 700, &yInAlbum), nullptr);
}

TEST(ThumbnailLayoutTest, InsertionPointsAndMarkerPlaces) {
    // Four photos in one row of four columns, then a second row of one.
    Albums albums({{{400, 400}, {400, 400}, {400, 400}, {400, 400}, {400, 400}}});
    const thumbnail_grid::GridView view = viewOf(158, 4 * 184 + 20, 600, 0);
    ASSERT_EQ(thumbnail_grid::layoutAlbums(albums.list(), view.clientWidth, 158, view.margin), 4);
    const auto rect = [&](int i) { return albums[0].getPhoto(i)->getTileRect(158, view.margin); };
    const int rowY = rect(0).top + 5;
    const struct {
        int x;
        int y;
        int index;
        bool after;
    } cases[] = {
        {rect(0).left + 2, rowY, 0, false},              // left half of the first tile
        {rect(1).right - 2, rowY, 1, true},              // right half of the second
        {rect(3).right + 8, rowY, 3, true},              // right of the row
        {rect(4).right + 40, rect(4).top + 5, 4, true},  // right of the last photo
        {30, 10, 4, true},                               // the header band: append
    };
    for (const auto& c : cases) {
        const thumbnail_grid::InsertionPoint at =
            thumbnail_grid::computeInsertionPoint(albums[0], view, c.x, c.y);
        EXPECT_EQ(at.index, c.index) << c.x << "," << c.y;
        EXPECT_EQ(at.after, c.after) << c.x << "," << c.y;
    }
    // Between two tiles the marker sits halfway between their facing edges; after the last of
    // a row 20 right of it; before the first of a row at half its left edge.
    EXPECT_EQ(thumbnail_grid::insertionMarkerPlace(albums[0], view, {1, true}).x,
              (rect(1).right + rect(2).left) / 2);
    EXPECT_EQ(thumbnail_grid::insertionMarkerPlace(albums[0], view, {2, false}).x,
              (rect(1).right + rect(2).left) / 2);
    EXPECT_EQ(thumbnail_grid::insertionMarkerPlace(albums[0], view, {3, true}).x,
              rect(3).right + 20);
    EXPECT_EQ(thumbnail_grid::insertionMarkerPlace(albums[0], view, {4, false}).x,
              rect(4).left / 2);
}

TEST(ThumbnailLayoutTest, ScrollTargetsByKey) {
    const thumbnail_grid::GridView view = viewOf(158, 760, 500, 1000);
    // In view: the position stays whatever the key.
    EXPECT_EQ(thumbnail_grid::scrollToShow(view, 1100, 1300, 0x28), 1000);
    // Below: Down and Right bring the bottom 10 above the window's bottom; Up the top 10 below
    // its top unless that lies below the position; 0 centres.
    EXPECT_EQ(thumbnail_grid::scrollToShow(view, 1600, 1800, 0x28), 1800 - 500 + 10);
    EXPECT_EQ(thumbnail_grid::scrollToShow(view, 1600, 1800, 0x26), 1800 - 500 + 10);
    EXPECT_EQ(thumbnail_grid::scrollToShow(view, 1600, 1800, 0), 1700 - 250);
    // Above: Up and Left show the top with 10 pixels to spare.
    EXPECT_EQ(thumbnail_grid::scrollToShow(view, 400, 600, 0x25), 390);
    EXPECT_EQ(thumbnail_grid::scrollToShow(view, 400, 600, 0x28), 390);
    // 1: the nearer end decides.
    EXPECT_EQ(thumbnail_grid::scrollToShow(view, 900, 1100, 1), 890);
}
