/*
 * Supplies what the photo views share on top of a scrolling window: scrolling by pixels, stepping
 * the selection across albums, drawing the rubber band and drag image, and following photo drags
 * and file drops. SetAlbums flattens the albums under a root into one list, and the selection
 * methods walk that list and pass the result to the album set. The album set is fetched from the
 * main dialog when the window is created, so several methods first test for its absence. Hit
 * testing goes through virtual methods that find nothing here, leaving layout to derived views. A
 * drag keeps its state in members between mouse moves until EndGesture resets them.
 */
#include "ui/views/c_photos_view.h"

#include <algorithm>

#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/format/vl_data_locator.h"
#include "import/import_tasks.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/res/resource_module.h"
#include "platform/ui/shell/c_ole_data_object.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_main_frame.h"
#include "ui/views/c_thumbnail_view_layout.h"

#include <filesystem>

using namespace ui;

namespace {

constexpr COLORREF kBandFill = RGB(227, 227, 227);
// Alpha runs from 0 to 255, so 125 gives the fill roughly half the weight of what lies beneath it.
constexpr int kBandAlpha = 125;
constexpr COLORREF kBandOutline = RGB(234, 234, 234);
constexpr COLORREF kPhotosMarkerColour = RGB(182, 182, 182);
constexpr int kMaxDragImageSize = 200;
constexpr int kDragImageMargin = 6;
constexpr int32_t kDragImageKind = 3;
constexpr int kDragImageAlpha = 150;
constexpr UINT kClosedGroupText = 761;

bool photosKeyDown(int vk) {
    // The high bit of the key state means the key is down; the low bit is only the toggle state
    // and must be masked out.
    return (GetKeyState(vk) & 0x8000) != 0;
}

}  // namespace

CPhotosView::CPhotosView() {
    m_hCopyCursor = ui::LoadCursor(AfxGetResourceHandle(), kCopyCursorId);
    m_hArrowCursor = ui::LoadCursor(nullptr, IDC_ARROW);
    m_hHandCursor = ui::LoadCursor(nullptr, IDC_HAND);
    // Without a hand cursor the arrow stands in, so both members may hold the same handle.
    if (m_hHandCursor == nullptr) {
        m_hHandCursor = m_hArrowCursor;
    }
    m_hNoCursor = ui::LoadCursor(nullptr, IDC_NO);
}

const CRuntimeClass* CPhotosView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CPhotosView", CScrollViewEx::GetThisClass());
    return &c;
}

const CRuntimeClass* CPhotosView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CPhotosView::GetThisMessageMap() {
    static const MessageMap map{CScrollViewEx::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CPhotosView::OnCreate),
                                    OnWmKeyDown(&CPhotosView::OnKeyDown),
                                    OnWmSetFocus(&CPhotosView::OnSetFocus),
                                    OnWmKillFocus(&CPhotosView::OnKillFocus),
                                    OnWmEraseBkgnd(&CPhotosView::OnEraseBkgnd),
                                }};
    return &map;
}

const MessageMap* CPhotosView::GetMessageMap() const {
    return GetThisMessageMap();
}

int CPhotosView::OnCreate(CREATESTRUCT* cs) {
    // Returning -1 makes window creation fail, so a failure of the base class is passed on before
    // anything else is set up.
    if (CScrollViewEx::OnCreate(cs) == -1) {
        return -1;
    }
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        m_pAlbumSet = &main->albumSet();
    }
    return 0;
}

// Moves one axis per call: a nonzero dy wins and dx is then ignored. Positive values scroll back
// towards the start. With content 1000 high and a client height of 400 the limit is 600, so from
// 550 a dy of -100 asks for 650 and ends at 600. Content smaller than the window gives a limit of
// 0.
void CPhotosView::ScrollBy(int dx, int dy, UINT) {
    if (m_hWnd == nullptr) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    if (dy != 0) {
        const int limit = std::max(0, m_nContentHeight - client.Height());
        const int y = std::clamp(m_nScrollY - dy, 0, limit);
        // Already at the end of the range: leaving here avoids a needless repaint.
        if (y == m_nScrollY) {
            return;
        }
        m_nScrollY = y;
        const int thumb = ThumbPosFromScrollPos(true, y);
        // The thumb is shifted by the difference to its present top, which keeps its length.
        m_vBar.thumbRect.OffsetRect(0, thumb - m_vBar.thumbRect.top);
        DrawScrollBar(true);
    } else {
        const int limit = std::max(0, m_nContentWidth - client.Width());
        const int x = std::clamp(m_nScrollX - dx, 0, limit);
        if (x == m_nScrollX) {
            return;
        }
        m_nScrollX = x;
        const int thumb = ThumbPosFromScrollPos(false, x);
        m_hBar.thumbRect.OffsetRect(thumb - m_hBar.thumbRect.left, 0);
        DrawScrollBar(false);
    }
    Invalidate(TRUE);
}

void CPhotosView::Refresh() {
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

// Only stores the size and its class; layout and repainting are left to the caller or an override.
void CPhotosView::SetThumbnailSize(int size) {
    m_nThumbnailSize = size;
    m_nSizeClass = thumbnail_grid::sizeClassOf(size);
}

void CPhotosView::ActivateView() {
    // Equal start and end corners mean that there is no band, which DrawRubberBand tests for.
    m_nBandStartX = m_nBandStartY = m_nBandEndX = m_nBandEndY = 0;
}

void CPhotosView::DeselectAll() {
    if (m_pAlbumSet == nullptr) {
        return;
    }
    m_pAlbumSet->clearSelection();
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->OnSelectionChanged();
    }
    // The selection belongs to the shared album set, so the view on display must be repainted too
    // when the call reaches a different one.
    if (CPhotosView* current = CViewWnd::currentView(); current != nullptr && current != this) {
        current->Invalidate(TRUE);
    }
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

BOOL CPhotosView::HandleMouseWheel(UINT flags, short delta, CPoint point) {
    return CScrollViewEx::OnMouseWheel(flags, delta, point);
}

void CPhotosView::SetAlbums(CAlbum* root) {
    // The order of this list matters: neighbouring entries are what SelectAdjacentAlbum steps
    // between, and its ends are where the first and last photo are sought.
    m_albums.clear();
    CollectAlbums(root);
}

CPhoto* CPhotosView::PhotoAtPoint(int, int, CAlbum*, int, int*) {
    // The index output is left untouched, so a caller must test the result before reading it.
    return nullptr;
}

bool CPhotosView::HitTestTile(int x, int contentY, const CPhoto& photo) const {
    thumbnail_grid::GridView view;
    view.size = m_nThumbnailSize;
    view.margin = m_nSizeClass;
    return thumbnail_grid::hitTestTile(photo, view, x, contentY);
}

CAlbum* CPhotosView::AlbumAtPoint(int, int, int*) {
    return nullptr;
}

int CPhotosView::IndexOfAlbum(const CAlbum* album) const {
    const auto it = std::find(m_albums.begin(), m_albums.end(), album);
    return it == m_albums.end() ? -1 : static_cast<int>(it - m_albums.begin());
}

// Steps from the current album to its list neighbour and returns false at either end. A current
// album that is not in the list has index -1, so Down leads to entry 0 while Up gives -2 and
// fails. Any other key sets the same album again.
bool CPhotosView::SelectAdjacentAlbum(UINT key) {
    if (m_pAlbumSet == nullptr) {
        return false;
    }
    int index = IndexOfAlbum(m_pAlbumSet->getCurrentAlbum());
    index += key == VK_UP ? -1 : key == VK_DOWN ? 1 : 0;
    if (index < 0 || index >= static_cast<int>(m_albums.size())) {
        return false;
    }
    m_pAlbumSet->setCurrentAlbum(m_albums[index], false);
    return true;
}

void CPhotosView::SelectFirstPhoto() {
    if (m_pAlbumSet == nullptr) {
        return;
    }
    // Empty albums are passed over; if none holds a photo, the selection is cleared instead.
    for (CAlbum* album : m_albums) {
        if (album->getPhotoCount() > 0) {
            m_pAlbumSet->selectPhoto(album->getPhoto(0), album, false, true);
            return;
        }
    }
    DeselectAll();
}

void CPhotosView::SelectLastPhoto() {
    if (m_pAlbumSet == nullptr) {
        return;
    }
    for (auto it = m_albums.rbegin(); it != m_albums.rend(); ++it) {
        CAlbum* album = *it;
        if (album->getPhotoCount() > 0) {
            m_pAlbumSet->selectPhoto(album->getPhoto(album->getPhotoCount() - 1), album, false,
                                     true);
            return;
        }
    }
    DeselectAll();
}

// Lets the album set move the selection first. Only when that reports no move do Left and Right
// cross to the neighbouring album; other keys then return false.
bool CPhotosView::MoveSelectionAcrossAlbums(UINT key, bool extend) {
    if (m_pAlbumSet == nullptr) {
        return false;
    }
    if (m_pAlbumSet->moveSelection(static_cast<int>(key), 1, extend)) {
        return true;
    }
    if (key != VK_LEFT && key != VK_RIGHT) {
        return false;
    }
    if (!SelectAdjacentAlbum(key == VK_LEFT ? VK_UP : VK_DOWN)) {
        return false;
    }
    CAlbum* album = m_pAlbumSet->getCurrentAlbum();
    const int count = album->getPhotoCount();
    // Left lands on the last photo, index 7 in an album of 8, and Right on index 0. An empty
    // neighbour still becomes the current album and counts as success, but no photo is selected
    // here.
    if (count > 0) {
        // Crossing into another album never extends the selection.
        CPhoto* photo = album->getPhoto(key == VK_LEFT ? count - 1 : 0);
        m_pAlbumSet->selectPhoto(photo, album, false, true);
    }
    return true;
}

// Stretches a single coloured pixel over the rectangle, so no bitmap of the full size is needed.
// The alpha is cut to a byte and must lie within 0 to 255.
void CPhotosView::FillRectTranslucent(const CRect& rect, CDC* dc, COLORREF colour, int alpha) {
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap pixel;
    pixel.CreateCompatibleBitmap(dc, 1, 1);
    CBitmap* old = memory.SelectObject(&pixel);
    memory.SetPixel(0, 0, colour);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(alpha), 0};
    dc->AlphaBlend(rect.left, rect.top, rect.Width(), rect.Height(), &memory, 0, 0, 1, 1, blend);
    // A bitmap cannot be deleted while selected into a device context, and the pixel bitmap is
    // destroyed before the context, so the old one goes back first.
    memory.SelectObject(old);
}

void CPhotosView::DrawRubberBand(CDC* dc) {
    if (m_nBandStartX == m_nBandEndX && m_nBandStartY == m_nBandEndY) {
        return;
    }
    CRect band(m_nBandStartX, m_nBandStartY, m_nBandEndX, m_nBandEndY);
    // Dragging up or left leaves the corners swapped; the blend needs a positive width and height.
    band.NormalizeRect();
    // Band rows are kept in content coordinates. Rows 300 to 500 at a scroll offset of 250 are
    // drawn at 50 to 250.
    band.OffsetRect(0, -m_nScrollY);
    FillRectTranslucent(band, dc, kBandFill, kBandAlpha);
    CPen pen(PS_SOLID, 1, kBandOutline);
    CPen* old = dc->SelectObject(&pen);
    // The empty brush keeps Rectangle from painting over the translucent fill.
    CBrush* oldBrush = static_cast<CBrush*>(dc->SelectStockObject(NULL_BRUSH));
    dc->Rectangle(&band);
    dc->SelectObject(oldBrush);
    dc->SelectObject(old);
}

void CPhotosView::DrawInsertionMarker(int x, int top, int height, CDC* dc) {
    CPen pen(PS_DOT, 1, kPhotosMarkerColour);
    CPen* old = dc->SelectObject(&pen);
    // GDI draws dotted pens only at width 1, so two adjacent lines make the marker two pixels
    // wide.
    for (int column : {x, x + 1}) {
        dc->MoveTo(column, top);
        dc->LineTo(column, top + height);
    }
    dc->SelectObject(old);
}

void CPhotosView::DrawDragImage(CDC* dc, CPhoto* photo, int size) {
    if (photo == nullptr) {
        return;
    }
    VlBitmapCache& cache = size == 0 ? VlImageViewThumbnailBitmapCache::instance()
                                     : VlThumbnailBitmapCache::instance();
    // Size 0 selects the image view's cache and this view's own thumbnail size, capped at 200; any
    // other size is used as given.
    const int drawn = size == 0 ? std::min(m_nThumbnailSize, kMaxDragImageSize) : size;
    int32_t w = 0;
    int32_t h = 0;
    photo->getThumbnailSize(drawn, w, h);
    // Centres the picture on the pointer with three quarters of it above. For 120 by 80 at (300,
    // 500) and a scroll offset of 100, the corner is x = 300 - 60 = 240, y = 500 - 60 - 100 = 340.
    const int x = m_nBandEndX - w / 2;
    const int y = m_nBandEndY - h * 3 / 4 - m_nScrollY;
    const bool stacked = m_pAlbumSet != nullptr && m_pAlbumSet->getSelectionCount() > 1;
    photo->FitThumbnail(dc, cache, drawn, kDragImageMargin, x, y, false, true, kDragImageKind,
                        kDragImageAlpha, stacked);
}

// Records whether the drag holds folders, images or both. The returned effect depends only on
// there being files at all, so a drag of other file types is also offered as a copy.
DWORD CPhotosView::OnDragEnter(COleDataObject* data, DWORD, CPoint) {
    std::vector<std::u16string> files;
    getDroppedFiles(data, files);
    m_bDragHasImages = false;
    m_bDragHasFolders = false;
    for (const std::u16string& name : files) {
        std::error_code error;
        // The error argument keeps a path that cannot be queried from throwing; it counts as no
        // folder and goes on to the image test.
        if (std::filesystem::is_directory(std::filesystem::path(name), error)) {
            m_bDragHasFolders = true;
        } else if (IsImportableImageFile(VlDataLocator(u"file", name))) {
            m_bDragHasImages = true;
        }
        if (m_bDragHasImages && m_bDragHasFolders) {
            break;
        }
    }
    return files.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
}

void CPhotosView::OnTileLeaving(CPhoto* tile) {
    if (tile != nullptr) {
        SelectNeighbourOf(tile->getAlbum(), tile);
    }
}

void CPhotosView::Repaint() {
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

void CPhotosView::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    CScrollViewEx::OnKeyDown(key, repeat, flags);
    if (CMainFrame* frame = CMainFrame::instance()) {
        // The frame receives the key even if the base class has already scrolled with it.
        frame->HandleGlobalKey(key, photosKeyDown(VK_CONTROL));
    }
}

void CPhotosView::OnSetFocus(CWnd* previous) {
    CScrollViewEx::OnSetFocus(previous);
    // The focus the container gives while the main window is still hidden (its initial
    // update) is no choice of the user's: the pane the frame starts with stays.
    if (CMainFrame* frame = CMainFrame::instance(); frame != nullptr && IsWindowVisible()) {
        frame->SetActivePane(this);
    }
}

void CPhotosView::OnKillFocus(CWnd* next) {
    CScrollViewEx::OnKillFocus(next);
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->InvalidatePhotoViews();
    }
}

BOOL CPhotosView::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, RGB(255, 255, 255));
    // TRUE reports the background as erased, so no default erasing follows.
    return TRUE;
}

// ---- Photo drags and file drops ----------------------------------------------------------------

void CPhotosView::TrackPhotoDrag(UINT flags, const CPoint& point) {
    // Runs on each move of a photo drag and needs the album set and the pressed album to be set
    // beforehand.
    int yInAlbum = 0;
    CAlbum* target = AlbumAtPoint(point.x, point.y, &yInAlbum);
    // Remembering the last target means the current album changes only when the pointer enters
    // another one.
    if (target != nullptr && target != m_pDropTarget) {
        m_pDropTarget = target;
        m_pAlbumSet->setCurrentAlbum(target, true);
    }
    // Reordering needs an own album without the reorder lock.
    if (target != nullptr && target == m_pPressAlbum &&
        (!target->isMine() || target->getPhotoOrder() != CAlbumCommon::kOrderReference)) {
        // Clearing the target sends a refused reorder down the same path as a pointer over no
        // album.
        target = nullptr;
    }
    if (target != nullptr) {
        // Within the pressed album the drag is a move; into another album it is a copy unless
        // Shift is held. Photos of an album that is not the user's own are copied in either case.
        const bool move =
            (target == m_pPressAlbum || (flags & MK_SHIFT) != 0) && m_pPressAlbum->isMine();
        SetCursor(move ? m_hArrowCursor : m_hCopyCursor);
        m_nInsertionIndex = InsertionPointAt(target, point.x, point.y, &m_bInsertAfter);
    } else {
        m_pDropTarget = nullptr;
        m_nInsertionIndex = -1;
        // With nowhere to drop, the album where the drag began becomes current again.
        m_pAlbumSet->setCurrentAlbum(m_pPressAlbum, true);
        SetCursor(m_hNoCursor);
        CRect client;
        GetClientRect(&client);
        CVelmorantDlg* main = CVelmorantDlg::instance();
        // Other panes are asked only once the pointer has left this window. They take screen
        // coordinates, and the conversion works in place, hence the copy of the point.
        if (!client.PtInRect(point) && main != nullptr) {
            CPoint screen = point;
            ClientToScreen(&screen);
            if (main->OnDragOverPanes(flags, screen) != 0) {
                // Stays set for the rest of the gesture, even if the pointer comes back;
                // EndGesture clears it.
                m_bDragHandedOff = true;
            }
        }
    }
    Invalidate(TRUE);
}

// Forgets the pressed album as well, so a new press must set it before TrackPhotoDrag runs again.
void CPhotosView::EndGesture() {
    m_nBandStartX = m_nBandStartY = m_nBandEndX = m_nBandEndY = 0;
    m_nMouseMode = kIdle;
    m_bDragHandedOff = false;
    m_pDropTarget = nullptr;
    m_pPressAlbum = nullptr;
    m_nInsertionIndex = -1;
    Invalidate(TRUE);
}

// Returns the album that will receive the files. A group album that accepts no photos brings up a
// message and yields null, so callers must handle null; any other closed album is replaced by the
// root album.
CAlbum* CPhotosView::AlbumTakingDroppedFiles(CAlbum* target) {
    if (target->canAddPhotos()) {
        return target;
    }
    if (target->isGroupAlbum()) {
        MessageBox(loadResWString(kClosedGroupText).c_str(),
                   loadResWString(res_id::kWarningCaption).c_str(), MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    // The insertion index was worked out for the original target and means nothing in the root
    // album; -1 stands for no position.
    m_nInsertionIndex = -1;
    return m_pAlbumSet->getRootAlbum();
}
