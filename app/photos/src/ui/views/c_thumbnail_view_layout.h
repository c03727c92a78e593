// The geometry of the thumbnail grid: the size class of a thumbnail size, the layout of the
// album sections (each a 22-pixel header band over rows of tiles), the hit tests, the band a
// paint pass touches, the insertion point of a drop and the scroll targets of the selection.
//
// Pure functions over the model's nodes: the layout writes the nodes' layout fields (CAlbum:
// m_x, m_y, m_columns, m_columnWidth, m_rowPositions (one height per row), m_height; CPhoto:
// m_tileX, m_tileY), everything else only reads them. All coordinates are content coordinates
// (y includes the scroll position) unless a name says "client". UI thread only.
#pragma once

#include <vector>

#include "platform/ui/base/win_types.h"

class CAlbum;
class CPhoto;

namespace thumbnail_grid {

// The header band of an album section, and the room above its first row and below its last.
inline constexpr int kHeaderHeight = 22;
inline constexpr int kRowsTop = 32;
inline constexpr int kRowsBottom = 30;
// Space left of the first column and right of the last one together.
inline constexpr int kSideRoom = 20;

// 0..6, also the width of a tile's margin. Computed in single precision, as the slider's
// values were always classed (140 falls in class 2 that way).
int sizeClassOf(int thumbnailSize);

// The view's scroll state as the geometry needs it.
struct GridView {
    int scrollY = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    int size = 0;    // thumbnail size
    int margin = 0;  // size class
};

// Lays out `albums` in order for a client `clientWidth` wide; returns the column count shared
// by every album (0 when not even one cell fits; each album then uses one column).
int layoutAlbums(const std::vector<CAlbum*>& albums, int clientWidth, int size, int margin);

// The height the content needs: at least the client height, the last album (and its last row)
// stretched so that it reaches the window's bottom.
int contentHeight(const std::vector<CAlbum*>& albums, int clientHeight);

// The album under client point (x, y), with the point's y inside it; null outside the client
// or below every album.
CAlbum* albumAtPoint(const std::vector<CAlbum*>& albums, const GridView& view, int x, int y,
                     int* yInAlbum);

struct Cell {
    int column = 0;  // may equal the column count (right of the last column)
    int row = 0;
};
Cell cellAtPoint(const CAlbum& album, const GridView& view, int x, int y);

// Whether content point (x, contentY) lies in the photo's tile (right and bottom edges outside).
bool hitTestTile(const CPhoto& photo, const GridView& view, int x, int contentY);

// The photo whose tile holds client point (x, y) in `album`, with its index; null when none.
CPhoto* photoAtPoint(const CAlbum& album, const GridView& view, int x, int y, int* index);

// What one paint pass touches: albums whose headers are drawn, tiles drawn and tiles whose
// bitmaps are only requested (one client height above and two below the scroll position).
struct PaintPlan {
    std::vector<CAlbum*> headers;
    std::vector<CPhoto*> drawn;
    std::vector<CPhoto*> prefetched;
};
PaintPlan planPaint(const std::vector<CAlbum*>& albums, const GridView& view);

// Where a drop in `album` at client point (x, y) inserts: the photo's index (-1 when the album
// has no photos) and whether it goes after that photo.
struct InsertionPoint {
    int index = -1;
    bool after = false;
};
InsertionPoint computeInsertionPoint(const CAlbum& album, const GridView& view, int x, int y);

// The insertion marker's place in client coordinates for the photo at `point` of `album`.
struct MarkerPlace {
    int x = 0;
    int top = 0;
    int height = 0;
};
MarkerPlace insertionMarkerPlace(const CAlbum& album, const GridView& view, InsertionPoint point);

// The scroll y that brings content rows top..bottom into view moving as `key` says (0 centres,
// 1 takes the nearer end, the arrow keys scroll towards their direction), or the current one
// when they are in view already.
int scrollToShow(const GridView& view, int top, int bottom, int key);

// The content rows that showing `photo` of `album` must bring into view (the album's header
// with it when the photo lies in the first row; the album's start when there is no photo).
void rowsToShow(const CAlbum& album, const CPhoto* photo, const GridView& view, int* top,
                int* bottom);

// Paging. The offset of the row of the photo at `index` of `album` from the top of the first
// shown album (the heights of the albums before it and of the rows above); -1 when the album
// is not shown.
int offsetOfRow(const std::vector<CAlbum*>& albums, const CAlbum* album, int index);
// The first photo's index of the first row reaching offset `s`, its album in *found; -1 (and
// null) when no row does.
int firstPhotoOfRowAt(const std::vector<CAlbum*>& albums, int s, CAlbum** found);

}  // namespace thumbnail_grid
