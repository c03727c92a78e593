/*
 * Places thumbnails in rows and columns, then answers from the stored positions where a click, a
 * paint pass, a drop or a scroll falls. layoutAlbums stacks the albums from y 0 and fills their
 * layout fields; contentHeight may then stretch the last album to the window's bottom. The hit
 * tests, paint plan, insertion marker and paging functions work from those fields, so a layout has
 * to run first, and again after the width, thumbnail size or photos change. The size and margin in
 * GridView must be those given to the layout, or tile rectangles and stored rows disagree.
 */
#include "ui/views/c_thumbnail_view_layout.h"

#include <algorithm>
#include <cstdlib>

#include "model/c_album.h"
#include "model/c_photo.h"

namespace thumbnail_grid {

namespace {

// The room a tile takes across and down beyond its thumbnail: the margin on each side, the
// one-pixel edge and the gap to the next tile.
int cellExtra(int margin) {
    return 2 * margin + 12;
}

ui::CSize fittedSize(const CPhoto& photo, int size) {
    int32_t w = 0;
    int32_t h = 0;
    photo.getThumbnailSize(size, w, h);
    return ui::CSize(w, h);
}

int rowCount(const CAlbum& album) {
    return static_cast<int>(album.m_rowPositions.size());
}

// Lays out the rows of one album from row top `rowTop`; returns the y below its last row.
int layoutRows(CAlbum& album, int rowTop, int size, int margin) {
    const int columns = album.m_columns;
    const int count = album.getPhotoCount();
    // Advances by the column count, so m_columns must be at least 1 or the loop would not end;
    // layoutAlbums sets it to 1 when no cell fits.
    for (int first = 0; first < count; first += columns) {
        const int last = std::min(count, first + columns);
        int tallest = 0;
        for (int index = first; index < last; ++index) {
            CPhoto* photo = album.getPhoto(index);
            const ui::CSize fitted = fittedSize(*photo, size);
            // Centres the thumbnail in its column and shifts it by half the side room. With
            // 160-pixel columns, a thumbnail 100 wide in the third column gets 30 + 320 + 10 =
            // 360.
            photo->m_tileX = (album.m_columnWidth - fitted.cx) / 2 +
                             album.m_columnWidth * (index - first) + kSideRoom / 2;
            // Only the row's top for now, as the row height is known after the whole row is
            // measured. This assignment also resets the value of an earlier layout, which the +=
            // below would otherwise build on.
            photo->m_tileY = rowTop;
            tallest = std::max(tallest, static_cast<int>(fitted.cy));
        }
        const int rowHeight = tallest + cellExtra(margin);
        album.m_rowPositions.push_back(rowHeight);
        // Shorter tiles sit in the middle of their row.
        for (int index = first; index < last; ++index) {
            CPhoto* photo = album.getPhoto(index);
            // With margin 2 and a tallest thumbnail of 140 the row is 156 high: the tallest moves
            // down 8, one 100 high moves down 28.
            photo->m_tileY += (rowHeight - fittedSize(*photo, size).cy) / 2;
        }
        rowTop += rowHeight;
    }
    return rowTop;
}

}  // namespace

int sizeClassOf(int thumbnailSize) {
    // Maps 75..400 to 0..1. Sizes of 75 and below give zero or less and end in class 0; 400 gives
    // 1 and class 6.
    const float x = static_cast<float>(thumbnailSize - 75) / 325.0f;
    // The thresholds compare against the float value widened, not against float constants.
    if (x > 0.75)
        return 6;
    if (x > 0.5)
        return 5;
    if (x > 0.375)
        return 4;
    if (x > 0.25)
        return 3;
    // 140 gives 65 / 325, which as a float lies slightly above the double 0.2, so the comparison
    // holds. A float constant or a double x would move 140 to class 1.
    if (x > 0.2)
        return 2;
    if (x > 0)
        return 1;
    return 0;
}

int layoutAlbums(const std::vector<CAlbum*>& albums, int clientWidth, int size, int margin) {
    const int available = clientWidth - kSideRoom;
    const int cell = size + cellExtra(margin);
    // A client 800 wide with size 140 and margin 2 has 780 available and cells of 156, so 5
    // columns.
    const int columns = available / cell;
    int y = 0;
    for (CAlbum* album : albums) {
        album->m_x = 0;
        album->m_y = y;
        album->m_columns = columns == 0 ? 1 : columns;
        album->m_columnWidth = available / album->m_columns;
        // An album that can't fill one row gets wider columns: 156 / 5 + 156 = 187 in the example
        // above. Its at most 4 photos take 748 pixels and still fit in the 780. With columns at 0
        // the test can't hold, so the single column keeps the available width.
        if (album->getPhotoCount() < columns)
            album->m_columnWidth = cell / album->m_columns + cell;
        album->m_rowPositions.clear();
        // Without photos layoutRows adds no row and returns the top it was given, so the section
        // is just its 22-pixel header. With photos it is 32 + the row heights + 30.
        const bool hasPhotos = album->getPhotoCount() > 0;
        const int rowsEnd =
            layoutRows(*album, y + (hasPhotos ? kRowsTop : kHeaderHeight), size, margin);
        y = hasPhotos ? rowsEnd + kRowsBottom : rowsEnd;
        album->m_height = y - album->m_y;
    }
    return columns;
}

int contentHeight(const std::vector<CAlbum*>& albums, int clientHeight) {
    if (albums.empty())
        return clientHeight;
    CAlbum& last = *albums.back();
    int c = 0;
    if (last.getPhotoCount() > 0 && !last.m_rowPositions.empty()) {
        // The last photo's m_tileY already includes its centring shift, so this sum lies below the
        // row's real bottom by that shift.
        c = last.getPhoto(last.getPhotoCount() - 1)->m_tileY + last.m_rowPositions.back();
        if (c < clientHeight) {
            // Row and album grow by the same amount to stay consistent. With m_tileY 300, a row of
            // 156 and a client 600 high, both gain 144; a second call then finds 300 + 300 = 600
            // and changes nothing.
            last.m_rowPositions.back() += clientHeight - c;
            last.m_height += clientHeight - c;
            c = clientHeight;
        }
    } else {
        c = last.m_y + last.m_height;
        if (c < clientHeight)
            last.m_height += clientHeight - c;
    }
    return std::max(c, clientHeight);
}

CAlbum* albumAtPoint(const std::vector<CAlbum*>& albums, const GridView& view, int x, int y,
                     int* yInAlbum) {
    if (x < 0 || y < 0 || x >= view.clientWidth || y >= view.clientHeight)
        return nullptr;
    const int contentY = y + view.scrollY;
    for (CAlbum* album : albums) {
        if (album->m_y > contentY)
            return nullptr;
        // The bottom edge counts as inside. Sections touch, so a point exactly on the border goes
        // to the upper album, which the loop meets first.
        if (album->m_y + album->m_height >= contentY) {
            if (yInAlbum != nullptr)
                *yInAlbum = contentY - album->m_y;
            return album;
        }
    }
    return nullptr;
}

Cell cellAtPoint(const CAlbum& album, const GridView& view, int x, int y) {
    Cell cell;
    if (album.m_columnWidth != 0)
        cell.column = std::clamp(x / album.m_columnWidth, 0, album.m_columns);
    // Distance below the top of the first row. It is negative over the header and the room under
    // it, which leaves the row at 0.
    int d = y + view.scrollY - album.m_y - kRowsTop;
    // The bound is tested before the row height is read. With rows of 156 and 120, a distance of
    // 200 leaves 44 and stops in row 1; below the last row the result equals the row count.
    while (cell.row < rowCount(album) && d - album.m_rowPositions[cell.row] >= 0) {
        d -= album.m_rowPositions[cell.row];
        ++cell.row;
    }
    return cell;
}

bool hitTestTile(const CPhoto& photo, const GridView& view, int x, int contentY) {
    const ui::RECT r = photo.getTileRect(view.size, view.margin);
    return x >= r.left && x < r.right && contentY >= r.top && contentY < r.bottom;
}

CPhoto* photoAtPoint(const CAlbum& album, const GridView& view, int x, int y, int* index) {
    const Cell cell = cellAtPoint(album, view, x, y);
    // The cell is only a candidate. A column equal to the column count yields the index of the
    // next row's first photo, which the tile test below then rejects.
    const int at = cell.row * album.m_columns + cell.column;
    CPhoto* photo = album.getPhoto(at);
    if (photo == nullptr || !hitTestTile(*photo, view, x, y + view.scrollY))
        return nullptr;
    if (index != nullptr)
        *index = at;
    return photo;
}

PaintPlan planPaint(const std::vector<CAlbum*>& albums, const GridView& view) {
    PaintPlan plan;
    const int top = view.scrollY;
    const int h = view.clientHeight;
    for (CAlbum* album : albums) {
        // With scroll 1000 and client height 600, albums ending above 400 are skipped, and the
        // first one starting below 2200 ends the walk, which relies on albums being in ascending
        // y.
        if (album->m_y + album->m_height < top - h)
            continue;
        if (album->m_y > top + 2 * h)
            break;
        plan.headers.push_back(album);
        for (CPhoto* photo : album->getPhotos()) {
            // Uses the full thumbnail size instead of the fitted height, so the bottom is an upper
            // estimate and a tile isn't dropped too early.
            const int bottom = photo->m_tileY + view.size + cellExtra(view.margin);
            // In the same example, bottoms from 400 to 999 and tops from 1601 to 2200 are
            // prefetched, while tiles reaching into 1000..1600 are drawn.
            if (bottom < top && bottom >= top - h) {
                plan.prefetched.push_back(photo);
            } else if (bottom < top - h) {
                continue;
            } else if (photo->m_tileY > top + 2 * h) {
                break;
            } else if (photo->m_tileY > top + h) {
                plan.prefetched.push_back(photo);
            } else {
                plan.drawn.push_back(photo);
            }
        }
    }
    return plan;
}

InsertionPoint computeInsertionPoint(const CAlbum& album, const GridView& view, int x, int y) {
    InsertionPoint point;
    const int count = album.getPhotoCount();
    if (count == 0)
        return point;
    const int clientTop = album.m_y - view.scrollY;
    // A drop on the header band appends to the album.
    if (y > clientTop && y < clientTop + kHeaderHeight)
        return InsertionPoint{count - 1, true};
    // Only the row is used; the column comes from the real tile edges below, since thumbnails
    // differ in width.
    const Cell cell = cellAtPoint(album, view, x, y);
    const int first = cell.row * album.m_columns;
    int lastVisited = -1;
    for (int k = 0; k < album.m_columns; ++k) {
        CPhoto* photo = album.getPhoto(first + k);
        if (photo == nullptr)
            continue;
        lastVisited = first + k;
        const ui::RECT r = photo->getTileRect(view.size, view.margin);
        // The first tile whose right edge is past x decides. For a tile from 100 to 200, x 160
        // inserts after it, while 120, or 40 in the gap to its left, inserts before it.
        if (r.right > x)
            return InsertionPoint{first + k, x > (r.left + r.right) / 2};
    }
    // Right of every tile of the row, or below the album's last photo.
    if (lastVisited < 0 || lastVisited >= count)
        lastVisited = count - 1;
    return InsertionPoint{lastVisited, true};
}

MarkerPlace insertionMarkerPlace(const CAlbum& album, const GridView& view, InsertionPoint point) {
    MarkerPlace place;
    CPhoto* photo = album.getPhoto(point.index);
    if (photo == nullptr)
        return place;
    const ui::RECT t = photo->getTileRect(view.size, view.margin);
    const int column = point.index % album.m_columns;
    const bool lastOfRow = column + 1 == album.m_columns;
    const bool lastOfAlbum = point.index == album.getPhotoCount() - 1;
    // No tile follows in this row, so there is nothing to centre the marker against and it stands
    // 20 pixels right of the tile.
    if (point.after && (lastOfRow || lastOfAlbum)) {
        return MarkerPlace{t.right + 20, t.top - view.scrollY, t.bottom - t.top};
    }
    if (point.after || column != 0) {
        // The neighbour exists and shares the row: the branch above took the row's and the album's
        // last photo, and inserting before needs a column other than 0. Hence no null check. Edges
        // at 200 and 230 put the marker at 215.
        const CPhoto* neighbour = album.getPhoto(point.after ? point.index + 1 : point.index - 1);
        const ui::RECT n = neighbour->getTileRect(view.size, view.margin);
        place.x = point.after ? (t.right + n.left) / 2 : (n.right + t.left) / 2;
        place.top = (t.top + n.top) / 2 - view.scrollY;
        place.height = ((t.bottom - t.top) + (n.bottom - n.top)) / 2;
        return place;
    }
    return MarkerPlace{t.left / 2, t.top - view.scrollY, t.bottom - t.top};
}

int scrollToShow(const GridView& view, int top, int bottom, int key) {
    const int y = view.scrollY;
    const int h = view.clientHeight;
    if (top >= y && bottom <= y + h)
        return y;
    constexpr int kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
    // Centres without clamping: rows 0..100 in a client 600 high give -250.
    if (key == 0)
        return (top + bottom) / 2 - h / 2;
    // Turns into up or down by whichever edge is nearer its window edge; a tie goes down.
    if (key == 1)
        key = std::abs(top - y) < std::abs(bottom - y - h) ? kUp : kDown;
    if (key == kLeft || key == kUp) {
        const int target = top - 10;
        // A target beyond the current scroll means the rows lie below the window, against the
        // key's direction, so their bottom is aligned instead. At scroll 1000 and height 600, rows
        // 1700..1850 give 1260, not 1690.
        return target > y ? bottom - h + 10 : target;
    }
    if (key == kRight || key == kDown) {
        const int target = bottom - h + 10;
        return target < y ? top - 10 : target;
    }
    return y;
}

void rowsToShow(const CAlbum& album, const CPhoto* photo, const GridView& view, int* top,
                int* bottom) {
    const int index = photo != nullptr ? album.indexOfPhoto(photo) : -1;
    // An index of -1, for a photo that isn't in the album, also passes this test and shows the
    // album's start.
    if (photo == nullptr || index < album.m_columns) {
        *top = album.m_y;
        *bottom = album.m_y + std::min(album.m_height, view.clientHeight - kHeaderHeight);
        return;
    }
    const ui::CSize fitted = fittedSize(*photo, view.size);
    *top = photo->m_tileY;
    *bottom = photo->m_tileY + fitted.cy + 2 * view.margin + 2;
}

int offsetOfRow(const std::vector<CAlbum*>& albums, const CAlbum* album, int index) {
    int s = 0;
    for (const CAlbum* shown : albums) {
        if (shown == album) {
            // The column count is 0 or less before a layout has run, so the division is guarded.
            const int row = album->m_columns > 0 ? index / album->m_columns : 0;
            for (int r = 0; r < row && r < rowCount(*album); ++r)
                s += album->m_rowPositions[r];
            return s;
        }
        s += shown->m_height;
    }
    return -1;
}

int firstPhotoOfRowAt(const std::vector<CAlbum*>& albums, int s, CAlbum** found) {
    *found = nullptr;
    int a = 0;
    for (CAlbum* album : albums) {
        if (s > a + album->m_height) {
            a += album->m_height;
            continue;
        }
        int rowStart = a;
        for (int row = 0; row < rowCount(*album); ++row) {
            // A row's bottom edge still belongs to it: with two rows of 156 in the first album,
            // offset 156 finds row 0 and 157 finds row 1. Rows are counted from the album's top
            // without the header room, as in offsetOfRow.
            if (s <= rowStart + album->m_rowPositions[row]) {
                *found = album;
                return row * album->m_columns;
            }
            rowStart += album->m_rowPositions[row];
        }
        // The offset fell into the header and bottom room that m_height holds beyond the rows, so
        // the next album with rows supplies its first one.
        a += album->m_height;
    }
    return -1;
}

}  // namespace thumbnail_grid
