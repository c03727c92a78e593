/*
 * Lays out, scrolls, selects in and paints a grid of photo tiles grouped by album. Model changes
 * mostly just mark the layout stale and invalidate the window; the work happens in EnsureLayout,
 * which painting, hit testing, scrolling and selection call before they read m_albums or tile
 * positions. RecalcLayout rebuilds the album list, computes the tiles and sets the content size,
 * which can resize the client area and re-enter through OnSize. Geometry is delegated to
 * thumbnail_grid, which works on the snapshot built by gridView. Painting goes through a memory DC
 * and also requests bitmaps for tiles that are not drawn yet.
 */
#include "ui/views/c_thumbnail_view.h"

#include <algorithm>

#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/frame/c_main_frame.h"
#include "ui/tree/c_album_tree.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
// Tiles are drawn and prefetched with these flags (a visible request).
constexpr int32_t kTileKind = 3;
// The empty-album picture sits this far above the client's middle.
constexpr int kEmptyPictureLift = 45;

// The logger is looked up once, on the first call, and the pointer is kept for later paints.
VlLogger* perfLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"perf.photos.thumbnailview");
    return s_log;
}

}  // namespace

CThumbnailView::CThumbnailView() = default;

const CRuntimeClass* CThumbnailView::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CThumbnailView>("CThumbnailView", CPhotosView::GetThisClass());
    return &c;
}

const CRuntimeClass* CThumbnailView::GetRuntimeClass() const {
    return GetThisClass();
}

// The base map is passed as the parent, so messages without an entry here are still looked up in
// CPhotosView's map.
const MessageMap* CThumbnailView::GetThisMessageMap() {
    static const MessageMap map{CPhotosView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CThumbnailView::OnCreate),
                                    OnWmSize(&CThumbnailView::OnSize),
                                    OnWmPaint(&CThumbnailView::OnPaint),
                                    OnWmEraseBkgnd(&CThumbnailView::OnEraseBkgnd),
                                    OnWmLButtonDown(&CThumbnailView::OnLButtonDown),
                                    OnWmMouseMove(&CThumbnailView::OnMouseMove),
                                    OnWmLButtonUp(&CThumbnailView::OnLButtonUp),
                                    OnWmLButtonDblClk(&CThumbnailView::OnLButtonDblClk),
                                    OnWmRButtonDown(&CThumbnailView::OnRButtonDown),
                                    OnWmMouseLeave(&CThumbnailView::OnMouseLeave),
                                    OnWmSetCursor(&CThumbnailView::OnSetCursor),
                                    OnWmNcLButtonUp(&CThumbnailView::OnNcLButtonUp),
                                    OnWmMouseWheel(&CThumbnailView::OnMouseWheel),
                                    OnWmKeyDown(&CThumbnailView::OnKeyDown),
                                }};
    return &map;
}

const MessageMap* CThumbnailView::GetMessageMap() const {
    return GetThisMessageMap();
}

// The values are a snapshot: after a scroll, a resize or a zoom it is stale and must be taken
// again. The client size is read from the window itself, so without a window only the empty
// rectangle is used.
thumbnail_grid::GridView CThumbnailView::gridView() const {
    thumbnail_grid::GridView view;
    view.scrollY = m_nScrollY;
    CRect client;
    if (m_hWnd != nullptr) {
        GetClientRect(&client);
    }
    view.clientWidth = client.Width();
    view.clientHeight = client.Height();
    view.size = m_nThumbnailSize;
    view.margin = m_nSizeClass;
    return view;
}

// Returning -1 makes Windows abandon the creation of the window, so a failure of the base class is
// passed on before anything is set up here.
int CThumbnailView::OnCreate(CREATESTRUCT* cs) {
    if (CPhotosView::OnCreate(cs) == -1) {
        return -1;
    }
    if (loadResBitmap(kEmptyAlbumBitmapId, m_bmEmptyAlbum)) {
        // A loaded bitmap has no dimension of its own, so its pixel size is stored in it here;
        // DrawCentredPicture reads it back with GetBitmapDimension and would otherwise get 0 by 0.
        BITMAP info{};
        m_bmEmptyAlbum.GetBitmap(&info);
        m_bmEmptyAlbum.SetBitmapDimension(info.bmWidth, info.bmHeight);
    }
    // The bitmaps come first, then the wanted flag, then the forced non-client layout: a bar that
    // is not loaded or not wanted when RecalcBars runs would not be laid out.
    SetScrollBarBitmaps(kSetArrowInset, kVerticalSet, true);
    m_vBar.wanted = true;
    RecalcBars();
    m_dropTarget.Register(this);
    return 0;
}

void CThumbnailView::OnSize(UINT type, int cx, int cy) {
    CPhotosView::OnSize(type, cx, cy);
    if (m_pAlbumSet == nullptr) {
        return;
    }
    // One page is the visible height. This is set before the re-entrancy check, so it also follows
    // size changes that arrive during a layout.
    m_nPageStep = cy;
    if (m_bInLayout) {
        // The bar came or went while laying out: the width changed, so lay out once more.
        m_bLayoutDirty = true;
        return;
    }
    RecalcLayout(true);
}

// ---- Layout --------------------------------------------------------------------------------

bool CThumbnailView::ShowsAlbum(const CAlbum* album) const {
    return m_pShownAlbum != nullptr && album != nullptr && m_pShownAlbum->isSelfOrAncestorOf(album);
}

// Appends the ordinary albums of the subtree depth first, a parent before its children. Albums of
// other kinds are not listed themselves but are still descended into. Nothing is cleared here, so
// the caller must start with an empty m_albums.
void CThumbnailView::CollectAlbums(CAlbum* album) {
    if (album == nullptr) {
        return;
    }
    if (album->getKind() == CAlbumCommon::kKindOrdinary) {
        m_albums.push_back(album);
    }
    for (CAlbumCommon* child : album->getChildren()) {
        CollectAlbums(static_cast<CAlbum*>(child));
    }
}

// With no shown album the list just stays empty. Otherwise albums are collected, tiles are placed
// for the current width and the resulting height is handed to the scroll view, repeating while
// that changes the width.
void CThumbnailView::RecalcLayout(bool redraw) {
    m_albums.clear();
    m_bLayoutDirty = false;
    if (m_pShownAlbum == nullptr) {
        return;
    }
    // The tree decides what is shown; a tree not built yet leaves the shown album as it is.
    if (m_pAlbumSet != nullptr && m_pAlbumSet->getTreeAlbum() != nullptr &&
        m_pAlbumSet->getTreeAlbum() != m_pShownAlbum) {
        // The nested call finds the shown album equal to the tree's and goes on to the real
        // layout. It passes true, so the window is invalidated here even if the caller asked for
        // no redraw.
        m_pShownAlbum = m_pAlbumSet->getTreeAlbum();
        RecalcLayout(true);
        return;
    }
    // Setting the content size may bring or take the bar, which changes the width: lay out
    // again then (twice at most, the second width being final).
    m_bInLayout = true;
    ++m_nLayouts;
    for (int pass = 0; pass < 3; ++pass) {
        m_albums.clear();
        SetAlbums(m_pShownAlbum);
        const thumbnail_grid::GridView view = gridView();
        m_nColumns =
            thumbnail_grid::layoutAlbums(m_albums, view.clientWidth, view.size, view.margin);
        // Cleared just before SetContentSize, so that a set flag afterwards means the client was
        // resized by that call. For example, a first pass at full width yields a tall grid, the
        // bar appears, OnSize sets the flag, and the second pass uses the narrower width.
        m_bLayoutDirty = false;
        // The grid wraps to the client width, so a content width of 1 leaves nothing to scroll
        // sideways. The height comes from the albums just laid out.
        SetContentSize(1, GetContentHeight());
        if (!m_bLayoutDirty) {
            break;
        }
    }
    m_bInLayout = false;
    m_bLayoutDirty = false;
    if (redraw && m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

// Only marks the layout stale, so a run of model changes costs one layout at the next
// EnsureLayout, normally that of the coming paint.
void CThumbnailView::InvalidateLayout() {
    m_bLayoutDirty = true;
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

// Must run before m_albums, column counts or tile positions are read. It asks for no redraw
// because OnPaint calls it too, and an invalidation there would request yet another paint.
void CThumbnailView::EnsureLayout() {
    if (m_bLayoutDirty && !m_bInLayout) {
        RecalcLayout(false);
    }
    if (m_bRevealPending && !m_bInLayout) {
        // Cleared before the call because EnsureSelectionVisible itself calls EnsureLayout; with
        // the flag still set the two would call each other without end.
        m_bRevealPending = false;
        EnsureSelectionVisible(nullptr, 0, true);
    }
}

// With a stale layout the selected tile may have no valid position yet, so the scroll waits for
// the next EnsureLayout.
void CThumbnailView::RevealSelectionSoon() {
    if (m_bLayoutDirty) {
        m_bRevealPending = true;
    } else {
        EnsureSelectionVisible(nullptr, 0, true);
    }
}

// Does not call EnsureLayout, since RecalcLayout uses it in the middle of a pass; other callers
// need a current layout first. With no shown album the content is as tall as the client, so there
// is nothing to scroll.
int CThumbnailView::GetContentHeight() {
    CRect client;
    if (m_hWnd != nullptr) {
        GetClientRect(&client);
    }
    if (m_pShownAlbum == nullptr) {
        return client.Height();
    }
    return thumbnail_grid::contentHeight(m_albums, client.Height());
}

void CThumbnailView::ScrollBy(int dx, int dy, UINT flags) {
    // The base class clamps the new position against the stored content height, which is current
    // only after a pending layout has run.
    EnsureLayout();
    CPhotosView::ScrollBy(dx, dy, flags);
}

CAlbum* CThumbnailView::AlbumAtPoint(int x, int y, int* yInAlbum) {
    EnsureLayout();
    return thumbnail_grid::albumAtPoint(m_albums, gridView(), x, y, yInAlbum);
}

// The unnamed parameter is ignored, as the position is worked out from x and y again. A null album
// gives null and leaves the index untouched.
CPhoto* CThumbnailView::PhotoAtPoint(int x, int y, CAlbum* album, int, int* index) {
    EnsureLayout();
    if (album == nullptr) {
        return nullptr;
    }
    return thumbnail_grid::photoAtPoint(*album, gridView(), x, y, index);
}

// ---- Model changes -------------------------------------------------------------------------

void CThumbnailView::SetShownAlbum(CAlbum* album) {
    // RecalcLayout replaces this at once if the album set has a tree album and it is a different
    // one.
    m_pShownAlbum = album;
    RecalcLayout(true);
    EnsureSelectionVisible(nullptr, 0, true);
}

void CThumbnailView::Refresh() {
    InvalidateLayout();
}

// ShowsAlbum accepts the shown album and its descendants, so a photo in a nested album also
// triggers a layout, while one outside the subtree is ignored.
void CThumbnailView::OnPhotoUpdated(CPhoto* photo) {
    if (photo != nullptr && ShowsAlbum(photo->getAlbum())) {
        InvalidateLayout();
    }
}

// Without relayout, or for an album that is not shown, the window is only repainted with the
// existing tile positions.
void CThumbnailView::OnAlbumUpdated(CAlbum* album, bool relayout) {
    if (relayout && ShowsAlbum(album)) {
        InvalidateLayout();
    }
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

void CThumbnailView::OnPhotoRemoved(CAlbum* album) {
    if (ShowsAlbum(album)) {
        InvalidateLayout();
    }
}

void CThumbnailView::OnPhotoAdded(CPhoto* photo, CAlbum* album, bool select) {
    if (ShowsAlbum(album)) {
        InvalidateLayout();
    }
    if (!select || m_pAlbumSet == nullptr) {
        return;
    }
    CAlbum* treeAlbum = m_pAlbumSet->getTreeAlbum();
    // An album outside the tree's current one cannot be revealed in this grid, so the tree is
    // moved to it first and the photo is selected afterwards.
    if (treeAlbum == nullptr || !treeAlbum->isSelfOrAncestorOf(album)) {
        if (CAlbumTree* tree = CAlbumTree::instance()) {
            CAlbumTree::SelectAlbumItem(album, tree->albumTree());
        }
    }
    m_pAlbumSet->selectPhoto(photo, album, false, true);
    // If the layout was invalidated above, the new photo has no tile position yet and the reveal
    // is left to the next EnsureLayout.
    RevealSelectionSoon();
}

void CThumbnailView::OnAlbumAdded(CAlbum* album, bool select) {
    if (m_pAlbumSet == nullptr || m_pShownAlbum == nullptr || album == nullptr) {
        return;
    }
    if (ShowsAlbum(album)) {
        InvalidateLayout();
    }
    if (!select) {
        return;
    }
    // If the tree's album already covers the new one, only the current album changes and the
    // tree's selection stays; otherwise the tree is moved to the new album.
    CAlbum* treeAlbum = m_pAlbumSet->getTreeAlbum();
    if (treeAlbum != nullptr && treeAlbum->isSelfOrAncestorOf(album)) {
        m_pAlbumSet->setCurrentAlbum(album, false);
    } else if (CAlbumTree* tree = CAlbumTree::instance()) {
        CAlbumTree::SelectAlbumItem(album, tree->albumTree());
    }
    RevealSelectionSoon();
}

// Acts only if the photo is the first selected one and its album the current one. It tries the
// right neighbour and turns left only when moveSelection returns false.
void CThumbnailView::SelectNeighbourOf(CAlbum* album, CPhoto* photo) {
    if (m_pAlbumSet == nullptr || !m_pAlbumSet->hasSelection()) {
        return;
    }
    if (album == m_pAlbumSet->getCurrentAlbum() && photo == m_pAlbumSet->getSelectedPhoto(0)) {
        if (!m_pAlbumSet->moveSelection(VK_RIGHT, 1, false)) {
            m_pAlbumSet->moveSelection(VK_LEFT, 1, false);
        }
    }
}

void CThumbnailView::ActivateView() {
    CPhotosView::ActivateView();
    m_nMouseMode = kIdle;
    if (m_pAlbumSet != nullptr) {
        // Photos outside the tree's album are dropped from the selection before the reveal, so
        // that it does not aim at one this grid does not list.
        m_pAlbumSet->deselectOutside(m_pAlbumSet->getTreeAlbum());
        EnsureSelectionVisible(nullptr, 0, true);
    }
    RecalcLayout(true);
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        // The slider belongs to the main dialog, so this view puts in its own limits before it
        // sets the position.
        CBitmapSlider& slider = main->zoomSlider();
        slider.m_nMin = kMinZoom;
        slider.m_nMax = kMaxZoom;
        slider.SetPos(m_nThumbnailSize);
    }
}

// ---- Zoom ----------------------------------------------------------------------------------

void CThumbnailView::FindZoomAnchor() {
    // The test below reads tile positions, which must match the current thumbnail size.
    EnsureLayout();
    m_pZoomAnchor = nullptr;
    const thumbnail_grid::GridView view = gridView();
    // True if the tile lies vertically inside the window, in content coordinates. With scrollY 100
    // and a client height of 600, a tile at 150 that is 100 high ends at 264, within 700, and
    // fits; the same tile at 600 ends at 714 and does not.
    const auto fits = [&](const CPhoto* photo) {
        int32_t w = 0;
        int32_t h = 0;
        photo->getThumbnailSize(m_nThumbnailSize, w, h);
        return photo->m_tileY >= view.scrollY &&
               photo->m_tileY + h + 14 <= view.scrollY + view.clientHeight;
    };
    CPhoto* candidate = nullptr;
    // The last selected photo is preferred; without a selection it is the first photo of the first
    // album that has any.
    if (m_pAlbumSet != nullptr && m_pAlbumSet->hasSelection()) {
        candidate = m_pAlbumSet->getSelectedPhoto(m_pAlbumSet->getSelectionCount() - 1);
    } else {
        for (CAlbum* album : m_albums) {
            if (album->getPhotoCount() > 0) {
                candidate = album->getPhoto(0);
                break;
            }
        }
    }
    if (candidate != nullptr && fits(candidate)) {
        m_pZoomAnchor = candidate;
        return;
    }
    // Then the first photos of the rows from the one under the window's top-left corner.
    int yInAlbum = 0;
    CAlbum* album = thumbnail_grid::albumAtPoint(m_albums, view, 10, 10, &yInAlbum);
    if (album == nullptr) {
        return;
    }
    const int firstRow = thumbnail_grid::cellAtPoint(*album, view, 10, 10).row;
    // Steps through the first photo of each row: with 4 columns and 10 photos these are indexes 0,
    // 4 and 8, and row 3 ends the loop at 12. If none fits, the anchor stays null.
    for (int row = firstRow; row * album->m_columns < album->getPhotoCount(); ++row) {
        CPhoto* photo = album->getPhoto(row * album->m_columns);
        if (fits(photo)) {
            m_pZoomAnchor = photo;
            return;
        }
    }
}

// Uses the anchor found earlier by FindZoomAnchor, which has to run before the size changes. The
// old scroll position is restored first, since the layout may have moved it, and then adjusted
// just as far as the anchor needs.
void CThumbnailView::ZoomAroundAnchor(int size) {
    const int y = m_nScrollY;
    SetThumbnailSize(size);
    RecalcLayout(false);
    ScrollTo(0, y);
    if (m_pZoomAnchor != nullptr) {
        EnsureSelectionVisible(m_pZoomAnchor, 1, false);
    }
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

// Unlike ZoomAroundAnchor, this neither restores the scroll position nor follows an anchor; it
// also moves the keyboard focus to the grid.
void CThumbnailView::SetThumbnailSizeAndLayout(int size) {
    SetThumbnailSize(size);
    RecalcLayout(true);
    if (m_hWnd != nullptr) {
        SetFocus();
    }
}

// ---- Selection helpers ---------------------------------------------------------------------

void CThumbnailView::SelectAll() {
    EnsureLayout();
    if (m_pAlbumSet == nullptr) {
        return;
    }
    // The old selection is dropped first and photos are appended in layout order, so the last
    // selected photo, the one EnsureSelectionVisible aims at, is the last in the grid.
    m_pAlbumSet->clearSelection();
    for (CAlbum* album : m_albums) {
        for (CPhoto* photo : album->getPhotos()) {
            m_pAlbumSet->appendSelection(photo, album);
        }
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->OnSelectionChanged();
        }
        if (CPhotosView* current = CViewWnd::currentView()) {
            current->Invalidate(TRUE);
        }
    }
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
        SetFocus();
    }
}

// The target is the given photo, else the last selected one. With neither, the current album is
// shown, but only if force is set. An album that is not in the laid-out list has no position, so
// nothing is scrolled.
void CThumbnailView::EnsureSelectionVisible(CPhoto* photo, UINT key, bool force) {
    EnsureLayout();
    if (m_pAlbumSet == nullptr) {
        return;
    }
    CPhoto* target = photo;
    if (target == nullptr && m_pAlbumSet->hasSelection()) {
        target = m_pAlbumSet->getSelectedPhoto(m_pAlbumSet->getSelectionCount() - 1);
    }
    CAlbum* album = target != nullptr ? target->getAlbum() : m_pAlbumSet->getCurrentAlbum();
    if (album == nullptr || (target == nullptr && (!force || !ContainsAlbum(album)))) {
        return;
    }
    if (!ContainsAlbum(album)) {
        return;
    }
    const thumbnail_grid::GridView view = gridView();
    int top = 0;
    int bottom = 0;
    thumbnail_grid::rowsToShow(*album, target, view, &top, &bottom);
    const int y = thumbnail_grid::scrollToShow(view, top, bottom, static_cast<int>(key));
    if (y != m_nScrollY) {
        ScrollTo(0, y);
    }
}

// VK_LEFT pages up and any other key pages down, by one client height from the row of the first
// selected photo. With a client height of 600 and a row at 400, up gives -200 and selects the
// first photo; down gives 1000, which for a content height of 900 selects the last.
void CThumbnailView::PageSelection(UINT key) {
    EnsureLayout();
    if (m_pAlbumSet == nullptr) {
        return;
    }
    CAlbum* current = m_pAlbumSet->getCurrentAlbum();
    // Without a selection the index may be negative; 0 then stands for the first photo of the
    // current album.
    const int first = std::max(0, m_pAlbumSet->getFirstSelectedIndex());
    int s = thumbnail_grid::offsetOfRow(m_albums, current, first);
    // A negative offset means the row was not found, so the selection goes to the top of the grid
    // instead of moving by a page.
    if (s < 0) {
        s = 0;
    } else if (key == VK_LEFT) {
        // The page step is the client height.
        s -= gridView().clientHeight;
        if (s < 0) {
            ScrollTo(m_nScrollX, 0);
            SelectFirstPhoto();
            return;
        }
    } else {
        s += gridView().clientHeight;
        if (s > GetContentHeight()) {
            ScrollToEnd();
            SelectLastPhoto();
            return;
        }
    }
    CAlbum* found = nullptr;
    const int index = thumbnail_grid::firstPhotoOfRowAt(m_albums, s, &found);
    if (found == nullptr) {
        return;
    }
    m_pAlbumSet->selectPhoto(found->getPhoto(index), found, false, true);
    EnsureSelectionVisible(nullptr, key, true);
}

// ---- Painting ------------------------------------------------------------------------------

BOOL CThumbnailView::OnEraseBkgnd(CDC*) {
    // WM_PAINT paints every pixel; erasing first would only flicker.
    return FALSE;
}

void CThumbnailView::OnPaint() {
    // Must exist before the early return: its constructor calls BeginPaint, which validates the
    // window. Without that Windows would keep sending WM_PAINT.
    CPaintDC paint(this);
    // Under a running slideshow nothing is seen; the request is only validated.
    if (CVelmorantDlg* main = CVelmorantDlg::instance();
        main != nullptr && main->slideshowWnd() != nullptr) {
        return;
    }
    VlLogger* log = perfLog();
    const bool timed = log->getLevel() > 7;
    if (timed) {
        log->log(8, u"Paint start.");
    }
    // Runs before the client rectangle is read, because a layout can bring or take the scroll bar
    // and so change the client size, and a pending reveal can scroll.
    EnsureLayout();
    CRect client;
    GetClientRect(&client);
    {
        // The enclosing block ends this DC while the paint DC it was built on still exists, and
        // before the end of the paint is logged.
        CMemDC dc(&paint, &client);
        if (m_pShownAlbum == nullptr) {
            dc.FillSolidRect(&client, kWhite);
        } else {
            VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
            // This and cancelUnwanted bracket PaintAlbums, whose tiles ask for their bitmaps in
            // between; moving either call inside or past it would cancel the wrong requests.
            loader.markAllUnwanted();
            dc.FillSolidRect(&client, kWhite);
            PaintAlbums(&dc, client);
            loader.cancelUnwanted();
            DrawEmptyAlbum(&dc, client);
            // The rubber band and the drag feedback are drawn last so that they lie on top of the
            // tiles.
            if (m_nMouseMode == kRubberBand) {
                DrawRubberBand(&dc);
            }
            PaintDragFeedback(&dc);
        }
    }
    if (timed) {
        log->log(8, u"Paint done.");
    }
}

// Headers and tiles hold content coordinates, so minus scrollY is passed to shift them into the
// window.
void CThumbnailView::PaintAlbums(CDC* dc, const CRect&) {
    const thumbnail_grid::GridView view = gridView();
    const thumbnail_grid::PaintPlan plan = thumbnail_grid::planPaint(m_albums, view);
    CMainFrame* frame = CMainFrame::instance();
    const bool active = frame != nullptr && frame->lastActivePane() == this;
    CAlbum* current = m_pAlbumSet != nullptr ? m_pAlbumSet->getCurrentAlbum() : nullptr;
    for (CAlbum* album : plan.headers) {
        album->drawHeader(dc, -view.scrollY, album == current, active);
    }
    for (CPhoto* photo : plan.drawn) {
        photo->drawTileDefault(dc, view.size, view.margin, active, kTileKind, -view.scrollY);
    }
    VlBitmapCache& cache = VlThumbnailBitmapCache::instance();
    // These photos are in the plan but not drawn; only their bitmaps are requested, after the
    // drawn tiles have made their own requests.
    for (CPhoto* photo : plan.prefetched) {
        photo->requestTileBitmap(cache, view.size, false);
    }
}

// Dragged files get a marker only if there are images among them. A negative insertion index means
// there is no place to mark. The drag image is drawn only for photos dragged from the grid, as it
// needs the pressed photo.
void CThumbnailView::PaintDragFeedback(CDC* dc) {
    const bool showsMarker =
        m_nMouseMode == kDraggingPhotos || (m_nMouseMode == kDraggingFiles && m_bDragHasImages);
    if (m_pDropTarget == nullptr || m_nInsertionIndex < 0 || !showsMarker) {
        return;
    }
    const thumbnail_grid::MarkerPlace place = thumbnail_grid::insertionMarkerPlace(
        *m_pDropTarget, gridView(), {m_nInsertionIndex, m_bInsertAfter});
    DrawInsertionMarker(place.x, place.top, place.height, dc);
    if (m_nMouseMode == kDraggingPhotos) {
        DrawDragImage(dc, m_pPressedPhoto, 0);
    }
}

// The picture appears in two cases: the grid lists exactly one album, which is empty and the
// user's own, or it lists none and the shown album is one of three container kinds. A single empty
// album that is not the user's stays plain white.
void CThumbnailView::DrawEmptyAlbum(CDC* dc, const CRect& client) {
    if (m_bmEmptyAlbum.m_hObject == nullptr) {
        return;
    }
    bool show = false;
    if (m_albums.size() == 1) {
        const CAlbum* only = m_albums.front();
        show = only->getPhotoCount() == 0 && only->isMine();
    } else if (m_albums.empty() && m_pShownAlbum != nullptr) {
        const int kind = m_pShownAlbum->getKind();
        show = kind == CAlbumCommon::kKindRootAlbum || kind == CAlbumCommon::kKindGroupRoot ||
               kind == CAlbumCommon::kKindOwnGroups;
    }
    if (!show) {
        return;
    }
    DrawCentredPicture(dc, client, m_bmEmptyAlbum);
}

// Relies on the dimension stored in OnCreate. A 200 by 100 picture in an 800 by 600 client lands
// at x 300 and y 250 - 45 = 205.
void CThumbnailView::DrawCentredPicture(CDC* dc, const CRect& client, CBitmap& picture) {
    const CSize size = picture.GetBitmapDimension();
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* old = memory.SelectObject(&picture);
    const int x = (client.Width() - size.cx) / 2;
    const int y = (client.Height() - size.cy) / 2 - kEmptyPictureLift;
    dc->BitBlt(x, y, size.cx, size.cy, &memory, 0, 0, SRCCOPY);
    // The picture must be selected out before the memory DC goes, as GDI does not delete a bitmap
    // that is still selected into a DC.
    memory.SelectObject(old);
}
