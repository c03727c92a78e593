/*
 * Lays out, paints and takes input for one scrolling row of thumbnails that runs through several
 * albums in turn. Positions are kept in content coordinates, 35 plus 73 per earlier photo, and
 * m_nScrollX turns them into client ones. DrawStrip stores each album's m_x as it paints, and the
 * insertion marker is placed from it. A mouse gesture starts in Press, which fixes the mode and
 * the album, goes on in OnMouseMove, which may turn it into a drag, and ends in OnLButtonUp, which
 * moves the photos. Files from other programs come through OnDragOver and OnDrop instead, but
 * share the drop target, the insertion index and the mouse mode with that gesture.
 */
#include "ui/views/c_image_thumbnail_view.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/format/vl_data_locator.h"
#include "import/import_tasks.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/ui/shell/c_ole_data_object.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/frame/c_main_frame.h"
#include "ui/menus/context_menus.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/views/c_image_view.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kAlbumSeparator = RGB(204, 204, 204);
constexpr COLORREF kSelectionLine = RGB(210, 210, 210);
constexpr COLORREF kMarkerColour = RGB(182, 182, 182);
// LineTo leaves out its end point, so the marker covers y 14 to 76, which is 63 pixels, as tall as
// kTileSize.
constexpr int kMarkerTop = 14;
constexpr int kMarkerBottom = 77;
// The album's strip row sits this far from the client top (tiles 10 below the row).
constexpr int kRowOffsetWithBar = -2;
// With the 10 pixels down to the tiles, the two offsets give tile tops of 8 and 16, the values
// TileTop returns; change them together.
constexpr int kRowOffsetWithoutBar = 6;
// Photos are found only below this band at the strip's top, and down to the tile size + 23.
constexpr int kPhotoBandTop = 10;
constexpr int kPhotoBandExtra = 23;
// Below this y a drop goes after the album's last photo.
constexpr int kBelowTilesY = 92;
constexpr int kTileSize53 = 53;
constexpr int kTileSizeClass = 4;
// The comparison is strict, so 7 pixels of movement are still a click and 8 on either axis start a
// drag.
constexpr int kDragThreshold = 7;
constexpr int kFileDragEdge = 30;
// Scrolling to a photo: its slot is 73 wide plus this much room on its right.
constexpr int kSlotExtra = 98;
constexpr int kCommentsMode = 2;

}  // namespace

CImageThumbnailView::CImageThumbnailView() = default;

const CRuntimeClass* CImageThumbnailView::GetThisClass() {
    // Built on the first call, which also forces the base class's descriptor to exist first, so
    // the order in which source files are initialised does not matter.
    static const CRuntimeClass c =
        DynamicClass<CImageThumbnailView>("CImageThumbnailView", CPhotosView::GetThisClass());
    return &c;
}

const CRuntimeClass* CImageThumbnailView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CImageThumbnailView::GetThisMessageMap() {
    // Handlers that still need the base behaviour call it themselves, as OnCreate and OnSize do.
    static const MessageMap map{CPhotosView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CImageThumbnailView::OnCreate),
                                    OnWmSize(&CImageThumbnailView::OnSize),
                                    OnWmPaint(&CImageThumbnailView::OnPaint),
                                    OnWmEraseBkgnd(&CImageThumbnailView::OnEraseBkgnd),
                                    OnWmLButtonDown(&CImageThumbnailView::OnLButtonDown),
                                    OnWmMouseMove(&CImageThumbnailView::OnMouseMove),
                                    OnWmLButtonUp(&CImageThumbnailView::OnLButtonUp),
                                    OnWmLButtonDblClk(&CImageThumbnailView::OnLButtonDblClk),
                                    OnWmRButtonDown(&CImageThumbnailView::OnRButtonDown),
                                    OnWmNcLButtonUp(&CImageThumbnailView::OnNcLButtonUp),
                                    OnWmKeyDown(&CImageThumbnailView::OnKeyDown),
                                    OnWmKeyUp(&CImageThumbnailView::OnKeyUp),
                                    OnWmMouseWheel(&CImageThumbnailView::OnMouseWheel),
                                    OnWmSetFocus(&CImageThumbnailView::OnSetFocus),
                                }};
    return &map;
}

const MessageMap* CImageThumbnailView::GetMessageMap() const {
    return GetThisMessageMap();
}

int CImageThumbnailView::OnCreate(CREATESTRUCT* cs) {
    // Returning -1 from WM_CREATE makes the window's creation fail, so nothing below may run after
    // a failed base call.
    if (CPhotosView::OnCreate(cs) == -1) {
        return -1;
    }
    // Stays null under another kind of parent, so code that uses it tests it first and ShownAlbums
    // falls back to the strip's own list.
    m_pImageView = dynamic_cast<CImageView*>(GetParent());
    SetScrollBarBitmaps(kSetArrowInset, kHorizontalSet, false);
    // Set before RecalcBars, so that the recalculation already knows the bar is asked for.
    m_hBar.wanted = true;
    RecalcBars();
    m_dropTarget.Register(this);
    return 0;
}

void CImageThumbnailView::OnSize(UINT type, int cx, int cy) {
    CPhotosView::OnSize(type, cx, cy);
    CRect client;
    GetClientRect(&client);
    // A page of scrolling is one client width. The content width has the client width as its lower
    // bound, so it too has to be worked out again on each resize.
    m_nPageStep = client.Width();
    UpdateStripContentSize();
}

const std::vector<CAlbum*>& CImageThumbnailView::ShownAlbums() const {
    // This is a reference to a live list, which the image view clears and refills when its shown
    // album changes; don't hold it across such a call.
    return m_pImageView != nullptr ? m_pImageView->GetShownAlbums() : m_albums;
}

int CImageThumbnailView::TileTop() const {
    return m_hBar.visible ? 8 : 16;
}

// ---- Geometry ------------------------------------------------------------------------------

int CImageThumbnailView::ComputeContentWidth() {
    int photos = 0;
    if (m_pAlbumSet != nullptr && m_pAlbumSet->getTreeAlbum() != nullptr) {
        // The count comes from the tree album and what lies below it, not from adding up
        // ShownAlbums.
        photos = m_pAlbumSet->getTreeAlbum()->getTreePhotoCount();
    }
    CRect client;
    if (m_hWnd != nullptr) {
        GetClientRect(&client);
    }
    // Ten photos need 73 * 10 + 70 = 800 pixels; in a client 1000 wide the result is 1000.
    return std::max(kStride * photos + kContentExtra, static_cast<int>(client.Width()));
}

void CImageThumbnailView::UpdateStripContentSize() {
    SetContentSize(ComputeContentWidth(), 1);
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

CAlbum* CImageThumbnailView::AlbumAtPoint(int x, int y, int* yInAlbum) {
    // Finds the album by walking along the row and taking off each album's width until the point
    // falls inside one. Null comes back just for a point outside the client or an empty list; the
    // margins on either side count as part of the nearest end album.
    const std::vector<CAlbum*>& albums = ShownAlbums();
    CRect client;
    if (m_hWnd != nullptr) {
        GetClientRect(&client);
    }
    if (!client.PtInRect(CPoint(x, y)) || albums.empty()) {
        return nullptr;
    }
    // From client x to the distance from the first album's left edge. With no scroll and albums of
    // 3 and 2 photos, x 260 gives 225; less 219 leaves 6, less 146 is negative, so the second
    // album is hit. Left of x 35 the distance is already negative and the first album is taken.
    int d = x + m_nScrollX - kAlbumsLeft;
    // The default for a point to the right of the last photo, where the loop ends without a hit.
    CAlbum* found = albums.back();
    for (CAlbum* album : albums) {
        d -= kStride * album->getPhotoCount();
        if (d < 0) {
            found = album;
            break;
        }
    }
    // There is one row and an album takes the strip's full height, so y needs no conversion.
    if (yInAlbum != nullptr) {
        *yInAlbum = y;
    }
    return found;
}

CPhoto* CImageThumbnailView::PhotoAtPoint(int x, int y, CAlbum* album, int yInAlbum, int* index) {
    // Works from the visible range and the tile positions stored on the album and its photos, not
    // from the stride, so the answer is as fresh as those values. The band leaves out its top edge
    // and takes in its bottom one: with m_nThumbnailSize at 60, y 11 to 83 passes.
    if (album == nullptr || album->getPhotoCount() == 0 || yInAlbum <= kPhotoBandTop ||
        yInAlbum > m_nThumbnailSize + kPhotoBandExtra) {
        return nullptr;
    }
    const CPhoto* first = album->getPhoto(album->m_firstVisible);
    if (first == nullptr || x < first->m_tileX) {
        return nullptr;
    }
    // Picks the last visible photo that starts at or left of x; whether the point is on the tile
    // or in the gap behind it is settled afterwards. This relies on tile positions rising with the
    // index.
    int candidate = -1;
    for (int i = album->m_firstVisible; i <= album->m_lastVisible; ++i) {
        const CPhoto* photo = album->getPhoto(i);
        if (photo == nullptr || photo->m_tileX > x) {
            break;
        }
        candidate = i;
    }
    CPhoto* photo = album->getPhoto(candidate);
    // Tiles are 63 wide on a stride of 73. For one at 35, x 100 still makes it the candidate, but
    // 100 is not below 98, so the point is in the gap and no photo is hit.
    if (photo == nullptr || !HitTestTile(x, y, *photo)) {
        return nullptr;
    }
    // Written on a hit alone; on a miss the caller's value stays, which is why Press starts it at
    // 0.
    if (index != nullptr) {
        *index = candidate;
    }
    return photo;
}

bool CImageThumbnailView::HitTestTile(int x, int y, const CPhoto& photo) const {
    // Tests just the right and bottom edges. PhotoAtPoint has ruled out points left of the tile
    // before it asks; another caller has to do the same.
    return x < photo.m_tileX + kTileSize && y < photo.m_tileY + kTileSize;
}

int CImageThumbnailView::InsertionPointAt(CAlbum* album, int x, int y, bool* insertAfter) {
    // The result pairs a photo index with a side. Right of the last visible tile it is that tile,
    // after; with no album or no visible tile above the lower band it is -1. An empty album gives
    // -1 in the lower band too, as its count less one.
    bool after = true;
    int index = -1;
    if (album != nullptr && y >= kBelowTilesY) {
        index = album->getPhotoCount() - 1;
    } else if (album != nullptr && album->m_firstVisible >= 0) {
        index = album->m_lastVisible;
        for (int i = album->m_firstVisible; i <= album->m_lastVisible; ++i) {
            const CPhoto* photo = album->getPhoto(i);
            if (photo == nullptr) {
                break;
            }
            const CRect tile(photo->getTileRect(kTileSize53, kTileSizeClass));
            // The first tile that ends right of x decides, so a point in a gap goes before the
            // next tile. For a tile from 100 to 153 the centre is 126: x 126 inserts before it and
            // x 127 after it.
            if (tile.right > x) {
                index = i;
                after = x > tile.CenterPoint().x;
                break;
            }
        }
    }
    if (insertAfter != nullptr) {
        *insertAfter = after;
    }
    return index;
}

void CImageThumbnailView::ScrollStripToSelection(UINT key) {
    // Counts the photos in front of the selected one over the shown albums, turns that into a
    // content position and scrolls there if it is not wholly in view. Without a selection the
    // strip returns to its start.
    CPhoto* selected = m_pImageView != nullptr ? m_pImageView->GetSelectedPhoto() : nullptr;
    if (selected == nullptr || m_pAlbumSet == nullptr) {
        ScrollTo(0, m_nScrollY);
        return;
    }
    CAlbum* current = m_pAlbumSet->getCurrentAlbum();
    int n = 0;
    for (CAlbum* album : ShownAlbums()) {
        if (album == current) {
            break;
        }
        n += album->getPhotoCount();
    }
    // The last photo of the selection is the one brought into view, though the null test above
    // looks at the first; with a single selected photo they are the same.
    const int count = m_pAlbumSet->getSelectionCount();
    CPhoto* last = m_pAlbumSet->getSelectedPhoto(count - 1);
    CAlbum* lastAlbum = m_pAlbumSet->getSelectedPhotoAlbum(count - 1);
    n += last != nullptr && lastAlbum != nullptr ? lastAlbum->indexOfPhoto(last) : -1;
    const int left = kStride * n;
    const int right = kStride * n + kSlotExtra;
    CRect client;
    GetClientRect(&client);
    const int width = client.Width();
    // Nothing moves while the slot is in full view, not even for key 0. For n = 10, left is 730
    // and right 828, so a client 800 wide at scroll 0 falls short by 28 and scrolls.
    if (left + kAlbumsLeft >= m_nScrollX && right <= m_nScrollX + width) {
        return;
    }
    int x = m_nScrollX;
    switch (key) {
        case 0:
            // For n = 10 and a width of 800 this is 1593 / 2 - 400 = 396, which puts content x
            // 796, the middle of the tile at 765 to 828, in the centre of the client.
            x = (2 * kStride * n + 133) / 2 - width / 2;
            break;
        case VK_RIGHT:
            // The slot ends 40 pixels short of the right edge: 828 - 800 + 40 = 68. If the photo
            // lies left of the view instead, left - 5 = 725 puts its tile at 765, 40 pixels in
            // from the left.
            x = right - width + 40;
            if (left - 5 < m_nScrollX) {
                x = left - 5;
            }
            break;
        case VK_LEFT:
            // The mirror case: coming from the right the tile is placed 40 pixels from the left
            // edge, otherwise the slot is brought in at the right.
            x = m_nScrollX >= left - 5 ? left - 5 : right - width + 40;
            break;
        default:
            break;
    }
    ScrollTo(x, 0);
}

// ---- Painting ------------------------------------------------------------------------------

BOOL CImageThumbnailView::OnEraseBkgnd(CDC*) {
    // DrawStrip fills the whole client itself, so erasing first would just show as a flash.
    return FALSE;
}

void CImageThumbnailView::OnPaint() {
    // Drawn in the image view's paint pass together with the preview, so the bitmap loader
    // sees one frame's requests at once.
    ValidateRect(nullptr);
    // The image view's OnPaint returns early while neither of its dirty flags is set, so
    // invalidating it is not enough without SetPreviewDirty.
    if (m_pImageView != nullptr) {
        m_pImageView->SetPreviewDirty();
        m_pImageView->Invalidate(FALSE);
    }
}

void CImageThumbnailView::DrawStrip() {
    if (m_hWnd == nullptr) {
        return;
    }
    CClientDC client(this);
    CRect rect;
    GetClientRect(&rect);
    CMemDC dc(&client, &rect);
    dc.FillSolidRect(&rect, kWhite);
    const int width = rect.Width();
    const int rowOffset = m_hBar.visible ? kRowOffsetWithBar : kRowOffsetWithoutBar;
    CMainFrame* frame = CMainFrame::instance();
    const bool focused =
        frame != nullptr && m_pImageView != nullptr && frame->lastActivePane() == m_pImageView;
    const std::vector<CAlbum*>& albums = ShownAlbums();
    CPen separator(PS_SOLID, 1, kAlbumSeparator);
    int before = 0;
    for (size_t i = 0; i < albums.size(); ++i) {
        CAlbum* album = albums[i];
        // Content coordinates, without the scroll: albums of 3 and 2 photos start at 35 and 254.
        // The scroll is applied when drawing, by handing drawStrip the negative offset.
        album->m_x = kAlbumsLeft + kStride * before;
        album->m_y = rect.top;
        before += album->getPhotoCount();
        // Albums run left to right, so once one starts more than a client width beyond the right
        // edge the later ones do as well.
        if (album->m_x > m_nScrollX + 2 * width) {
            break;
        }
        const int end = album->m_x + kStride * album->getPhotoCount();
        // Skipped albums have had their m_x and their share of the running count set above, so
        // those behind them still land in the right place.
        if (end < m_nScrollX - width) {
            continue;
        }
        album->drawStrip(&dc, rowOffset, -m_nScrollX, focused);
        if (i + 1 < albums.size()) {
            CPen* old = dc.SelectObject(&separator);
            dc.MoveTo(end - m_nScrollX, rect.top);
            dc.LineTo(end - m_nScrollX, rect.top + rect.Height());
            // The old pen goes back before the local one is destroyed, since GDI must not delete
            // an object that is still selected into a DC.
            dc.SelectObject(old);
        }
    }
    if (m_pImageView != nullptr && m_pImageView->GetSelectedPhoto() != nullptr) {
        CPen line(PS_SOLID, 1, kSelectionLine);
        CPen* old = dc.SelectObject(&line);
        dc.MoveTo(rect.left, rect.bottom - 1);
        dc.LineTo(rect.right, rect.bottom - 1);
        dc.SelectObject(old);
    }
    // A drag of folders alone shows no marker, because folders are not put between photos but
    // become albums under the root.
    const bool marker =
        m_nMouseMode == kDraggingPhotos || (m_nMouseMode == kDraggingFiles && m_bDragHasImages);
    if (m_pDropTarget != nullptr && m_nInsertionIndex >= 0 && marker) {
        // For an album at 254 with index 1 and the after flag set, the marker is at 254 + 2 * 73 =
        // 400, less the scroll.
        DrawStripInsertionMarker(&dc, m_pDropTarget->m_x +
                                          (m_nInsertionIndex + (m_bInsertAfter ? 1 : 0)) * kStride -
                                          m_nScrollX);
        if (m_nMouseMode == kDraggingPhotos) {
            DrawDragImage(&dc, m_pPressedPhoto, kTileSize53);
        }
    }
}

void CImageThumbnailView::DrawStripInsertionMarker(CDC* dc, int x) {
    CPen pen(PS_DOT, 1, kMarkerColour);
    CPen* old = dc->SelectObject(&pen);
    // GDI pens draw the dotted style only at width 1, so a two-pixel marker takes two lines side
    // by side.
    for (int column : {x, x + 1}) {
        dc->MoveTo(column, kMarkerTop);
        dc->LineTo(column, kMarkerBottom);
    }
    dc->SelectObject(old);
}

// ---- Mouse ---------------------------------------------------------------------------------

bool CImageThumbnailView::Press(UINT flags, CPoint point) {
    SetFocus();
    // With the capture held, moves outside the strip keep arriving; autoscroll and dragging out to
    // other panes depend on that.
    SetCapture();
    if (m_pImageView != nullptr) {
        if (CImagePreviewView* preview = m_pImageView->activePreview();
            preview != nullptr && preview->m_hWnd != nullptr) {
            // An open caption edit is ended while its photo is still the selected one, before
            // selectPhoto below changes that.
            preview->EndCaptionEdit();
        }
    }
    // What the last gesture left is cleared before the first early return, so a press that hits
    // nothing cannot carry on an old drag.
    m_nInsertionIndex = -1;
    // x is kept in client and y in content coordinates; OnMouseMove stores the end point the same
    // way, so the two can be subtracted.
    m_nBandStartX = m_nBandEndX = point.x;
    m_nBandStartY = m_nBandEndY = point.y + m_nScrollY;
    m_bPressedOnEmpty = false;
    m_bPressedOnPhoto = false;
    m_bCtrlAtPress = (flags & MK_CONTROL) != 0;
    m_bShiftAtPress = (flags & MK_SHIFT) != 0;
    m_pPressedPhoto = nullptr;
    Default();
    m_nMouseMode = kPressedInStrip;
    int yInAlbum = 0;
    // OnMouseMove and OnLButtonUp do nothing more with a gesture whose album is null here.
    m_pPressAlbum = AlbumAtPoint(point.x, point.y, &yInAlbum);
    if (m_pPressAlbum == nullptr || m_pAlbumSet == nullptr) {
        return false;
    }
    int index = 0;
    CPhoto* photo = PhotoAtPoint(point.x, point.y, m_pPressAlbum, yInAlbum, &index);
    m_pPressedPhoto = photo;
    m_nPressedIndex = index;
    if (photo == nullptr) {
        // The mode stays kPressedInStrip, which OnMouseMove does not turn into a drag.
        m_bPressedOnEmpty = true;
        return false;
    }
    m_bPressedOnPhoto = true;
    m_nMouseMode = kPressedOnPhoto;
    m_pAlbumSet->selectPhoto(photo, m_pPressAlbum, false, true);
    // A click on the comment icon selects the photo like any other click and opens the comments
    // pane besides.
    if (!photo->m_commentIconRect.IsRectEmpty() && photo->m_commentIconRect.PtInRect(point)) {
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->ShowRightPaneSubView(kCommentsMode, 0, false);
        }
    }
    if (m_pImageView != nullptr) {
        m_pImageView->UpdatePreview();
    }
    Invalidate(TRUE);
    return true;
}

void CImageThumbnailView::OnLButtonDown(UINT flags, CPoint point) {
    Press(flags, point);
}

void CImageThumbnailView::OnRButtonDown(UINT, CPoint point) {
    context_menu::ShowForPhotoView(*this, point);
}

void CImageThumbnailView::OnMouseMove(UINT flags, CPoint point) {
    // Moves the gesture from a press on a photo to a drag, then either lets the main dialog follow
    // the drag or follows it here. While a photo is being edited no drag can start.
    CScrollViewEx::OnMouseMove(flags, point);
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if ((main != nullptr && main->IsEditingPhoto()) || (flags & MK_LBUTTON) == 0 ||
        m_pPressAlbum == nullptr || m_pAlbumSet == nullptr) {
        return;
    }
    m_nBandEndX = point.x;
    m_nBandEndY = point.y + m_nScrollY;
    bool handedOff = false;
    if (m_nMouseMode == kPressedOnPhoto) {
        if (std::abs(m_nBandEndX - m_nBandStartX) > kDragThreshold ||
            std::abs(m_nBandEndY - m_nBandStartY) > kDragThreshold) {
            m_nMouseMode = kDraggingPhotos;
            // The drag begins over its own album, so there is a target before the first
            // TrackPhotoDrag call, which comes with the next move.
            m_pDropTarget = m_pPressAlbum;
            Invalidate(TRUE);
        }
    } else if (m_nMouseMode == kDraggingPhotos) {
        // Once the drag has gone out to the panes, the dialog is asked first, in screen
        // coordinates. A zero answer takes the drag back, and the strip tracks this same move.
        if (m_bDragHandedOff && main != nullptr) {
            CPoint screen = point;
            ClientToScreen(&screen);
            if (main->OnDragOverPanes(flags, screen) != 0) {
                handedOff = true;
            } else {
                m_bDragHandedOff = false;
            }
        }
        if (!handedOff) {
            TrackPhotoDrag(flags, point);
        }
    }
    CRect client;
    GetClientRect(&client);
    // Above or below the strip the row stays put, even where the pointer is also past one of its
    // sides.
    if (point.y <= 0 || point.y >= client.Height()) {
        StopAutoScroll();
        Invalidate(TRUE);
        return;
    }
    if (m_nMouseMode != kDraggingPhotos && m_nMouseMode != kDraggingFiles) {
        return;
    }
    if (point.x > client.Width()) {
        StartAutoScroll(VK_RIGHT, point.x, point.y);
    } else if (point.x < 0) {
        StartAutoScroll(VK_LEFT, point.x, point.y);
    } else {
        StopAutoScroll();
        Invalidate(TRUE);
    }
}

void CImageThumbnailView::OnLButtonUp(UINT flags, CPoint point) {
    CScrollViewEx::OnLButtonUp(flags, point);
    ReleaseCapture();
    KillTimer(kAutoScrollTimerId);
    StopAutoScroll();
    // The gesture ends even when the store refuses the move (it throws).
    struct GestureEnd {
        CImageThumbnailView& view;
        ~GestureEnd() { view.EndGesture(); }
    } end{*this};
    // A plain click ends here, its selection having been made in Press; end's destructor still
    // closes the gesture on this return.
    if (m_pPressAlbum == nullptr || m_nMouseMode != kDraggingPhotos || m_pPressedPhoto == nullptr ||
        m_pAlbumSet == nullptr) {
        return;
    }
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (m_bDragHandedOff && main != nullptr) {
        main->OnDropOnPanes(flags);
    } else if (m_pDropTarget != nullptr) {
        CPhoto* before = nullptr;
        if (m_nInsertionIndex >= 0) {
            // The moved photos go in front of this one: index 2 with the after flag names photo 3.
            // A null leaves the place open, as with no insertion index.
            before = m_pDropTarget->getPhoto(m_nInsertionIndex + (m_bInsertAfter ? 1 : 0));
        }
        m_pAlbumSet->moveSelectionTo(m_pDropTarget, (flags & MK_SHIFT) == 0, before);
    }
}

void CImageThumbnailView::OnLButtonDblClk(UINT, CPoint) {
    // Windows sends this in place of the second button-down, so a double click does not run Press
    // again.
    Default();
}

void CImageThumbnailView::OnNcLButtonUp(UINT, CPoint) {
    // After this WasPhotoPressed is false, and Escape in the image view no longer switches to the
    // thumbnails tab.
    m_bPressedOnPhoto = false;
    m_bPressedOnEmpty = false;
}

void CImageThumbnailView::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    // The strip takes the focus on a click, so it receives the arrow keys and has to pass them on
    // to where the selection is stepped.
    if (m_pImageView != nullptr) {
        m_pImageView->HandleKeyDown(key, repeat, flags);
    }
}

void CImageThumbnailView::OnKeyUp(UINT key, UINT repeat, UINT flags) {
    if (m_pImageView != nullptr) {
        m_pImageView->HandleKeyUp(key, repeat, flags);
    }
}

BOOL CImageThumbnailView::OnMouseWheel(UINT flags, short delta, CPoint point) {
    return HandleMouseWheel(flags, delta, point);
}

BOOL CImageThumbnailView::HandleMouseWheel(UINT flags, short delta, CPoint point) {
    return m_pImageView != nullptr ? m_pImageView->HandleMouseWheel(flags, delta, point) : TRUE;
}

void CImageThumbnailView::OnSetFocus(CWnd* previous) {
    CScrollViewEx::OnSetFocus(previous);
    if (CMainFrame* frame = CMainFrame::instance(); frame != nullptr && m_pImageView != nullptr) {
        // The image view is named as the active pane, not the strip; DrawStrip compares against
        // the same pointer to decide whether to draw as focused.
        frame->SetActivePane(m_pImageView);
    }
    if (previous != nullptr && previous != this) {
        Invalidate(TRUE);
    }
}

// ---- Files dropped from other programs -----------------------------------------------------

DWORD CImageThumbnailView::OnDragOver(COleDataObject*, DWORD, CPoint point) {
    if (m_pAlbumSet == nullptr) {
        return DROPEFFECT_NONE;
    }
    int yInAlbum = 0;
    CAlbum* target = AlbumAtPoint(point.x, point.y, &yInAlbum);
    // Outside the albums, or when none has photos to show, the files are aimed at the album chosen
    // in the tree.
    if (target == nullptr) {
        target = m_pAlbumSet->getTreeAlbum();
    }
    if (!m_bDragHasImages && !m_bDragHasFolders) {
        m_nMouseMode = kIdle;
        return DROPEFFECT_NONE;
    }
    if (target != nullptr && target->canAddPhotos()) {
        m_nInsertionIndex = InsertionPointAt(target, point.x, point.y, &m_bInsertAfter);
    } else {
        // The album is still kept as the target; OnDrop lets AlbumTakingDroppedFiles decide which
        // one receives the files.
        m_nInsertionIndex = -1;
    }
    m_pPressAlbum = m_pDropTarget = target;
    if (target != nullptr) {
        m_pAlbumSet->setCurrentAlbum(target, true);
    }
    CRect client;
    GetClientRect(&client);
    // Inside the 30 pixels at either side each drag-over message scrolls by how deep the pointer
    // is: x 10 gives 20.
    if (point.x < client.left + kFileDragEdge) {
        ScrollBy(client.left + kFileDragEdge - point.x, 0);
    } else if (point.x > client.right - kFileDragEdge) {
        ScrollBy(-(point.x - client.right + kFileDragEdge), 0);
    }
    Invalidate(TRUE);
    // The mode makes DrawStrip show the marker, so OnDragLeave and OnDrop set it back to idle
    // before they repaint.
    m_nMouseMode = kDraggingFiles;
    return DROPEFFECT_COPY;
}

void CImageThumbnailView::OnDragLeave() {
    m_nMouseMode = kIdle;
    Invalidate(TRUE);
}

BOOL CImageThumbnailView::OnDrop(COleDataObject* data, DWORD, CPoint point) {
    m_nMouseMode = kIdle;
    if (m_pAlbumSet == nullptr) {
        return FALSE;
    }
    int yInAlbum = 0;
    CAlbum* target = AlbumAtPoint(point.x, point.y, &yInAlbum);
    if (target == nullptr) {
        target = m_pAlbumSet->getTreeAlbum();
    }
    if (target == nullptr) {
        return FALSE;
    }
    if (target != m_pDropTarget) {
        // The insertion point belongs to the album the drag was over.
        m_nInsertionIndex = -1;
    }
    target = AlbumTakingDroppedFiles(target);
    if (target == nullptr) {
        Invalidate(TRUE);
        return FALSE;
    }
    ImportDroppedFiles(data, target);
    Invalidate(TRUE);
    return TRUE;
}

void CImageThumbnailView::ImportDroppedFiles(COleDataObject* data, CAlbum* target) {
    std::vector<std::u16string> files;
    getDroppedFiles(data, files);
    DsCache* mirror = DsCache::instance();
    if (files.empty() || mirror == nullptr || target == nullptr) {
        return;
    }
    // Opens the import before anything is queued in the loop below.
    mirror->beginImport(true, target->isMine());
    CAlbum* root = m_pAlbumSet->getRootAlbum();
    // An album that has no stored counterpart yields an empty path.
    const auto pathOf = [](CAlbum* album) {
        return album != nullptr && album->getStoredAlbum() != nullptr
                   ? album->getStoredAlbum()->getPath()
                   : VlPath();
    };
    for (const std::u16string& name : files) {
        std::error_code error;
        // The error_code form does not throw; a path that cannot be examined counts as no folder
        // and goes on to the image test.
        if (std::filesystem::is_directory(std::filesystem::path(name), error)) {
            // A folder becomes albums under the user's own root, one per sub-folder; the
            // files dropped with it follow it there.
            mirror->startFolderImport(VlPath(name), true, true, pathOf(root));
            target = root;
            m_nInsertionIndex = -1;
            continue;
        }
        if (!IsImportableImageFile(VlDataLocator(u"file", name))) {
            continue;
        }
        VlPath album;
        VlPath before;
        // For the root both paths stay empty, so the photo is queued without an album or a place.
        if (target != root) {
            album = pathOf(target);
            if (m_nInsertionIndex >= 0) {
                if (CPhoto* next = target->getPhoto(m_nInsertionIndex + (m_bInsertAfter ? 1 : 0))) {
                    before = next->getReference().path;
                }
            }
        }
        mirror->queueStoreNewPhoto(VlPath(name), album, before);
    }
}
