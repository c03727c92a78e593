// The thumbnail grid's gestures, keys, wheel and drops: selecting by click, Ctrl, Shift and
// rubber band, dragging photos within and between albums or out to the album tree, the two
// header buttons, and files and folders dropped from other programs.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "framework/app/vl_app.h"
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
#include "platform/ui/shell/c_ole_data_object.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/menus/context_menus.h"
#include "ui/tree/c_album_tree.h"
#include "ui/views/c_thumbnail_view.h"

using namespace ui;

namespace {

// A press that moves farther than this (either axis) becomes a photo drag.
constexpr int kInputDragThreshold = 7;
// File drags scroll when the pointer comes this close to the top or bottom.
constexpr int kInputFileDragEdge = 30;

constexpr UINT kNotifyQuestionText = 772;
constexpr UINT kNotifyQuestionCaption = 308;
// Resource ids of the texts in ReleaseHeaderButtons; the question box and the failure box share
// one caption.
constexpr UINT kNotifyFailedText = 3901;
// The content tab of the image view and the right pane's comments mode.
constexpr int kInputImagesTab = 1;
constexpr int kInputCommentsMode = 2;

// The high bit of GetKeyState means the key is down; the low bit is only its toggle state, hence
// the mask. It serves the code that gets no MK_ flags, such as the key handler and the rubber
// band.
bool inputKeyDown(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

void notifyRightPane() {
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->NotifyRightPaneSelection();
    }
}

// Press, release or move to the album's visible header buttons, the share badge first; true
// when one changed its look. `badgeHit` / `notifyHit` tell which took a press or completed a
// click.
bool sendToHeaderButtons(CAlbum& album, int event, CPoint point, bool* badgeHit, bool* notifyHit) {
    // Gathers whether a button's look changed, which is separate from whether a button was hit:
    // callers repaint on the first and act on the second.
    bool changed = false;
    bool badge = false;
    bool notify = false;
    if (!album.isBadgeHidden()) {
        changed |= album.m_shareBadge.OnMouseEvent(event, point.x, point.y, &badge);
    }
    // The notify button sees the event only when the badge has not taken it, so badgeHit and
    // notifyHit cannot both come back true. A hidden button gets no event and reports no hit.
    if (!badge && !album.m_notifyHidden) {
        changed |= album.m_notifyButton.OnMouseEvent(event, point.x, point.y, &notify);
    }
    if (badgeHit != nullptr) {
        *badgeHit = badge;
    }
    if (notifyHit != nullptr) {
        *notifyHit = notify;
    }
    return changed;
}

}  // namespace

// ---- Press ---------------------------------------------------------------------------------

void CThumbnailView::OnLButtonDown(UINT flags, CPoint point) {
    // Hit testing below reads album and tile positions, which are stale after a model notification
    // until the layout has run.
    EnsureLayout();
    SetFocus();
    // With the mouse captured, moves and the release still arrive when the pointer is outside the
    // window; ScrollAtDragEdge depends on this to see points above or below the client.
    SetCapture();
    m_nInsertionIndex = -1;
    m_nBandStartX = m_nBandEndX = point.x;
    // The band is kept in content coordinates, so its start stays on the same spot while the view
    // scrolls. A press at client y 40 with the view scrolled by 300 stores 340. Horizontally the
    // client x is used as it is.
    m_nBandStartY = m_nBandEndY = point.y + m_nScrollY;
    m_bPressedOnEmpty = false;
    m_bPressedOnPhoto = false;
    // The modifiers are remembered from the press because the release decides between toggle,
    // single selection and nothing by these, not by the keys held at that later moment.
    m_bCtrlAtPress = (flags & MK_CONTROL) != 0;
    m_bShiftAtPress = (flags & MK_SHIFT) != 0;
    m_pPressedPhoto = nullptr;
    m_pDropTarget = nullptr;
    // Cleared before the early returns below: a null press album makes OnMouseMove treat later
    // moves as plain hovering.
    m_pPressAlbum = nullptr;
    if (m_pAlbumSet == nullptr) {
        return;
    }

    int yInAlbum = 0;
    CAlbum* album = AlbumAtPoint(point.x, point.y, &yInAlbum);
    m_pPressAlbum = album;
    if (album == nullptr) {
        return;
    }
    bool badge = false;
    bool notify = false;
    if (sendToHeaderButtons(*album, CVirtualButton::kButtonDown, point, &badge, &notify)) {
        Invalidate(TRUE);
    }
    // A press on a button starts no photo gesture. m_pPressedPhoto is still null here, so
    // OnLButtonUp passes over its click and drag branches and reaches ReleaseHeaderButtons, where
    // the click is completed.
    if (badge || notify) {
        m_pAlbumSet->setCurrentAlbum(album, false);
        notifyRightPane();
        return;
    }

    int index = 0;
    CPhoto* photo = PhotoAtPoint(point.x, point.y, album, yInAlbum, &index);
    m_pPressedPhoto = photo;
    m_nPressedIndex = index;
    if (photo == nullptr) {
        // A press on the header band starts no band.
        m_nMouseMode = yInAlbum > thumbnail_grid::kHeaderHeight - 1 ? kRubberBand : kIdle;
        // With Ctrl or Shift held, a press on empty space leaves the album set alone, so a band
        // can add to the existing selection.
        if (!m_bCtrlAtPress && !m_bShiftAtPress) {
            m_pAlbumSet->setCurrentAlbum(album, false);
        }
        m_bPressedOnEmpty = true;
        Invalidate(TRUE);
        return;
    }

    m_nMouseMode = kPressedOnPhoto;
    m_bPressedOnPhoto = true;
    if (m_bShiftAtPress && m_pAlbumSet->hasSelection()) {
        // Shift selects the run from the first selected photo to the clicked one. The selection is
        // cut back to that first photo, the photos on the way are added, and the clicked one goes
        // in last. With the first at 2 and a click on 6 the loop covers 2 to 5; with the first at
        // 6 and a click on 2 it steps down through 6 to 3. Equal indices skip the loop.
        const int a = m_pAlbumSet->getFirstSelectedIndex();
        CPhoto* first = m_pAlbumSet->getSelectedPhoto(0);
        CAlbum* firstAlbum = m_pAlbumSet->getSelectedPhotoAlbum(0);
        m_pAlbumSet->selectPhoto(first, firstAlbum, false, true);
        const int step = index >= a ? 1 : -1;
        for (int i = a; i != index; i += step) {
            if (CPhoto* between = album->getPhoto(i)) {
                m_pAlbumSet->selectPhoto(between, album, true, false);
            }
        }
        m_pAlbumSet->selectPhoto(photo, album, true, true);
    } else if (!m_bShiftAtPress && !m_bCtrlAtPress && !photo->isSelected()) {
        // A plain press on a photo that is already selected changes nothing yet, so a selection of
        // several photos can be dragged; a release without a drag then narrows it to this photo. A
        // Ctrl press is also left until the release or the start of a drag.
        m_pAlbumSet->selectPhoto(photo, album, false, true);
    }
    if (!photo->m_commentIconRect.IsRectEmpty() &&
        photo->m_commentIconRect.PtInRect(CPoint(point.x, point.y))) {
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->ShowRightPaneSubView(kInputCommentsMode, 0, false);
        }
    }
    Invalidate(TRUE);
    notifyRightPane();
}

// ---- Move ----------------------------------------------------------------------------------

void CThumbnailView::OnMouseMove(UINT flags, CPoint point) {
    CScrollViewEx::OnMouseMove(flags, point);
    // TrackMouseEvent delivers one leave message per request, so tracking is asked for again on
    // the first move after OnMouseLeave has cleared the flag.
    if (!m_bTrackingLeave) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof(track);
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = m_hWnd;
        TrackMouseEvent(&track);
        m_bTrackingLeave = true;
    }
    // Without the left button, or when the press hit no album, there is no gesture to continue and
    // the move just updates the header buttons.
    if ((flags & MK_LBUTTON) == 0 || m_pPressAlbum == nullptr) {
        HoverHeaderButtons(point);
        return;
    }
    EnsureLayout();
    m_nBandEndX = point.x;
    m_nBandEndY = point.y + m_nScrollY;
    bool handedOff = false;
    switch (m_nMouseMode) {
        case kRubberBand:
            TrackRubberBand(point);
            break;
        case kPressedOnPhoto: {
            const int dx = std::abs(m_nBandEndX - m_nBandStartX);
            const int dy = std::abs(m_nBandEndY - m_nBandStartY);
            // The distance is strict and per axis: 7 pixels is still a click, 8 starts a drag. As
            // both ends are content coordinates, scrolling during the press counts towards dy too.
            if (dx > kInputDragThreshold || dy > kInputDragThreshold) {
                // A Ctrl press has not selected its photo yet, so it is added now; otherwise the
                // drag could carry the selection without the photo under the pointer.
                if (m_bCtrlAtPress && m_pPressedPhoto != nullptr) {
                    m_pAlbumSet->selectPhoto(m_pPressedPhoto, m_pPressAlbum, true, true);
                }
                m_nMouseMode = kDraggingPhotos;
                // The press album is the first drop target, so a release before the next move
                // still has one.
                m_pDropTarget = m_pPressAlbum;
                Invalidate(TRUE);
            }
            break;
        }
        case kDraggingPhotos: {
            CVelmorantDlg* main = CVelmorantDlg::instance();
            // While the drag is over the other panes, the main window follows it in screen
            // coordinates. A nonzero answer keeps it there and skips the edge scrolling below;
            // zero returns the drag to this view within the same move.
            if (m_bDragHandedOff && main != nullptr) {
                CPoint screen = point;
                ClientToScreen(&screen);
                if (main->OnDragOverPanes(flags, screen) != 0) {
                    handedOff = true;
                    break;
                }
                m_bDragHandedOff = false;
            }
            TrackPhotoDrag(flags, point);
            break;
        }
        default:
            break;
    }
    if (!handedOff) {
        ScrollAtDragEdge(point);
    }
}

void CThumbnailView::TrackRubberBand(const CPoint&) {
    CAlbum& album = *m_pPressAlbum;
    // The band cannot leave the album it began in. For an album at y 500 with height 300 and the
    // 22-pixel header, the end is held between 522 and 798.
    m_nBandEndY = std::clamp(m_nBandEndY, album.m_y + thumbnail_grid::kHeaderHeight,
                             album.m_y + album.m_height - 2);
    CRect band(m_nBandStartX, m_nBandStartY, m_nBandEndX, m_nBandEndY);
    band.NormalizeRect();
    // The selection is rebuilt on each move, so tiles the band has left drop out again. With Ctrl
    // or Shift down at this moment it is not cleared, and the band only adds.
    if (!inputKeyDown(VK_CONTROL) && !inputKeyDown(VK_SHIFT)) {
        m_pAlbumSet->clearSelection();
    }
    CRect wide = band;
    // IntersectRect finds no overlap with a rectangle of zero width or height, so a perfectly
    // straight band would select nothing. Widening turns a band from y 340 to 340 into 339 to 341.
    wide.InflateRect(1, 1);
    for (CPhoto* photo : album.getPhotos()) {
        const CRect tile(photo->getTileRect(m_nThumbnailSize, m_nSizeClass));
        // Ending the loop here relies on the photos being laid out in list order from top to
        // bottom: once one tile starts below the band, the later ones do too.
        if (tile.top > wide.bottom) {
            break;
        }
        CRect overlap;
        if (overlap.IntersectRect(&tile, &wide)) {
            m_pAlbumSet->appendSelection(photo, &album);
        }
    }
    // Called once after the loop, whatever the number of photos appended.
    m_pAlbumSet->refreshSelection();
    Invalidate(TRUE);
}

// Returns a photo index plus the side of that photo to insert on. Callers turn the pair into the
// photo to insert before: index 4 with insertAfter set means photo 5. Without an album the result
// is -1 and insertAfter is left unwritten.
int CThumbnailView::InsertionPointAt(CAlbum* album, int x, int y, bool* insertAfter) {
    if (album == nullptr) {
        return -1;
    }
    const thumbnail_grid::InsertionPoint at =
        thumbnail_grid::computeInsertionPoint(*album, gridView(), x, y);
    *insertAfter = at.after;
    return at.index;
}

// Starts automatic scrolling when a band or drag leaves the client at the top or bottom, and stops
// it when the pointer comes back or leaves sideways. A point exactly on y 0 or on the client
// height does not scroll yet.
void CThumbnailView::ScrollAtDragEdge(const CPoint& point) {
    CRect client;
    GetClientRect(&client);
    if (point.x <= 0 || point.x >= client.Width()) {
        StopAutoScroll();
        Invalidate(TRUE);
        return;
    }
    if (m_nMouseMode != kRubberBand && m_nMouseMode != kDraggingPhotos &&
        m_nMouseMode != kDraggingFiles) {
        return;
    }
    if (point.y > client.Height()) {
        StartAutoScroll(VK_DOWN, point.x, point.y);
    } else if (point.y < 0) {
        StartAutoScroll(VK_UP, point.x, point.y);
    } else {
        StopAutoScroll();
        Invalidate(TRUE);
    }
}

void CThumbnailView::HoverHeaderButtons(const CPoint& point) {
    EnsureLayout();
    bool changed = false;
    bool overNotify = false;
    const int top = m_nScrollY;
    CRect client;
    GetClientRect(&client);
    for (CAlbum* album : m_albums) {
        // Album positions are content coordinates, and the list must be in top-to-bottom order for
        // the break to hold. Scrolled to 1000 with a client height of 600, albums ending above
        // 1000 are skipped and the loop ends at the first one starting below 2200.
        if (album->m_y + album->m_height < top) {
            continue;
        }
        if (album->m_y > top + 2 * client.Height()) {
            break;
        }
        // The move goes to the albums in this range and not just to the one under the pointer, so
        // a button the pointer has left can drop its hover look.
        changed |= sendToHeaderButtons(*album, CVirtualButton::kMouseMove, point, nullptr, nullptr);
        if (!album->m_notifyHidden && album->m_notifyButton.m_rect.PtInRect(point)) {
            overNotify = true;
        }
    }
    if (changed) {
        Invalidate(TRUE);
    }
    if (overNotify) {
        // The cursor is set at once on entering the button; from then on OnSetCursor keeps it for
        // as long as the flag is true.
        if (!m_bHandCursorShown) {
            SetCursor(m_hHandCursor);
        }
        m_bHandCursorShown = true;
    } else {
        m_bHandCursorShown = false;
    }
}

// ---- Release -------------------------------------------------------------------------------

void CThumbnailView::OnLButtonUp(UINT flags, CPoint point) {
    CScrollViewEx::OnLButtonUp(flags, point);
    ReleaseCapture();
    KillTimer(kAutoScrollTimerId);
    StopAutoScroll();
    // The gesture ends even when the store refuses the drop (it throws): a view left in a drag
    // would treat the next moves as one.
    struct GestureEnd {
        // The destructor runs after the branches below, which still need the mouse mode, pressed
        // photo and drop target that belong to the gesture. Destructors are noexcept by default,
        // so an exception escaping EndGesture would end the program.
        CThumbnailView& view;
        ~GestureEnd() { view.EndGesture(); }
    } end{*this};
    if (m_pAlbumSet != nullptr) {
        if (m_nMouseMode == kPressedOnPhoto && m_pPressedPhoto != nullptr) {
            // A Ctrl click toggles the photo when something is selected and otherwise selects it
            // alone. A Shift click without Ctrl does nothing here, as the press has already built
            // the range.
            if (m_bCtrlAtPress && m_pAlbumSet->hasSelection()) {
                m_pAlbumSet->togglePhoto(m_pPressedPhoto, m_pPressAlbum);
            } else if (!m_bShiftAtPress) {
                m_pAlbumSet->selectPhoto(m_pPressedPhoto, m_pPressAlbum, false, true);
            }
        } else if (m_nMouseMode == kDraggingPhotos && m_pPressedPhoto != nullptr) {
            CVelmorantDlg* main = CVelmorantDlg::instance();
            if (m_bDragHandedOff && main != nullptr) {
                main->OnDropOnPanes(flags);
            } else if (m_pDropTarget != nullptr) {
                CPhoto* before = nullptr;
                if (m_nInsertionIndex >= 0) {
                    // Insertion is expressed as the photo to go before: index 4 with the after
                    // flag gives photo 5. Without an insertion index, before stays null.
                    before = m_pDropTarget->getPhoto(m_nInsertionIndex + (m_bInsertAfter ? 1 : 0));
                }
                // Shift is read from the release flags here, not from m_bShiftAtPress, so pressing
                // or letting go of it during the drag counts.
                m_pAlbumSet->moveSelectionTo(m_pDropTarget, (flags & MK_SHIFT) == 0, before);
            }
            m_pAlbumSet->deselectOutsideCurrent();
            RecalcLayout(true);
        } else if (m_pPressAlbum != nullptr) {
            ReleaseHeaderButtons(point);
        }
    }
}

// The release goes to the buttons of the album that was pressed, wherever the pointer is now. The
// caller must have checked that m_pPressAlbum is set.
void CThumbnailView::ReleaseHeaderButtons(const CPoint& point) {
    CAlbum& album = *m_pPressAlbum;
    bool badge = false;
    bool notify = false;
    if (sendToHeaderButtons(album, CVirtualButton::kButtonUp, point, &badge, &notify)) {
        Invalidate(TRUE);
    }
    if (badge) {
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->StartShareWizard();
        }
        return;
    }
    if (!notify) {
        return;
    }
    const int answer =
        MessageBox(loadResWString(kNotifyQuestionText).c_str(),
                   loadResWString(kNotifyQuestionCaption).c_str(), MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES) {
        return;
    }
    // The store mirror sends it and, once the service has answered, tells whether it went: the
    // service may yet refuse it (its mail bound reached, the album no longer shared), and a
    // person told "sent" and then "not sent" knows neither.
    VlAlbum* stored = album.getStoredAlbum();
    DsCache* mirror = DsCache::instance();
    // The order of the tests matters, as both pointers are dereferenced in the last one. A missing
    // stored album, a missing mirror and a refused send all end in the same failure box.
    if (stored == nullptr || mirror == nullptr || !mirror->sendNewPhotoNotice(*stored)) {
        MessageBox(loadResWString(kNotifyFailedText).c_str(),
                   loadResWString(kNotifyQuestionCaption).c_str(), MB_OK | MB_ICONERROR);
    }
}

void CThumbnailView::OnLButtonDblClk(UINT, CPoint point) {
    SetFocus();
    if (m_pAlbumSet == nullptr) {
        return;
    }
    // Windows sends the double-click message in place of a second button-down, so OnLButtonDown
    // does not run for the second press and m_bPressedOnPhoto is as earlier messages left it.
    if (m_pAlbumSet->hasSelection() && m_bPressedOnPhoto) {
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->SetContentTab(kInputImagesTab);
        }
        return;
    }
    int yInAlbum = 0;
    CAlbum* album = AlbumAtPoint(point.x, point.y, &yInAlbum);
    // Only the header band counts, rows 0 to 21 of the album; a double click on empty space below
    // it does nothing.
    if (album != nullptr && yInAlbum <= thumbnail_grid::kHeaderHeight - 1) {
        if (CAlbumTree* tree = CAlbumTree::instance()) {
            CAlbumTree::SelectAlbumItem(album, tree->albumTree());
        }
    }
}

void CThumbnailView::OnRButtonDown(UINT, CPoint point) {
    // Set before the menu opens, so that later moves do not carry on a band or drag.
    m_nMouseMode = kIdle;
    context_menu::ShowForPhotoView(*this, point);
}

void CThumbnailView::OnMouseLeave() {
    m_bTrackingLeave = false;
    // A point outside every button: their hover ends and the hand cursor goes.
    HoverHeaderButtons(CPoint(-1, -1));
}

BOOL CThumbnailView::OnSetCursor(CWnd*, UINT, UINT) {
    // Returning TRUE ends the handling of the message; passing it to Default would let the
    // standard cursor replace the hand.
    if (m_bHandCursorShown) {
        SetCursor(m_hHandCursor);
        return TRUE;
    }
    return static_cast<BOOL>(Default());
}

void CThumbnailView::OnNcLButtonUp(UINT, CPoint) {
    // A release on a non-client part such as the window frame forgets the press, so neither Enter
    // nor a double click opens the image tab on the strength of it.
    m_bPressedOnPhoto = false;
    m_bPressedOnEmpty = false;
}

BOOL CThumbnailView::OnMouseWheel(UINT, short delta, CPoint point) {
    CPoint client = point;
    ScreenToClient(&client);
    CRect rect;
    GetClientRect(&rect);
    if (rect.PtInRect(client)) {
        // One wheel notch, a delta of 120, scrolls two fifths of the tile size: at size 150 that
        // is 2 * 30 = 60 pixels. Multiplying before dividing keeps finer steps alive, so a delta
        // of 30 gives 15.
        ScrollBy(0, 2 * (m_nThumbnailSize / 5) * delta / 120);
    } else if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        // Wheel messages follow the focus, not the pointer, so one may arrive while the pointer is
        // over another pane. It is passed on with the original screen point.
        main->RouteMouseWheel(0, delta, point.x, point.y);
    }
    return TRUE;
}

// ---- Keys ----------------------------------------------------------------------------------

void CThumbnailView::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    EnsureLayout();
    if (m_pAlbumSet == nullptr) {
        CPhotosView::OnKeyDown(key, repeat, flags);
        return;
    }
    const bool shift = inputKeyDown(VK_SHIFT);
    switch (key) {
        case VK_RETURN:
            if (m_pAlbumSet->hasSelection() && m_bPressedOnPhoto) {
                if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
                    main->SetContentTab(kInputImagesTab);
                }
            }
            break;
        case VK_PRIOR:
            // Page Up and Page Down hand their direction to PageSelection as the left and right
            // arrow keys.
            PageSelection(VK_LEFT);
            break;
        case VK_NEXT:
            PageSelection(VK_RIGHT);
            break;
        case VK_END:
            ScrollToEnd();
            SelectLastPhoto();
            break;
        case VK_HOME:
            ScrollTo(m_nScrollX, 0);
            SelectFirstPhoto();
            break;
        case VK_LEFT:
        case VK_RIGHT:
            if (m_pAlbumSet->hasSelection()) {
                MoveSelectionAcrossAlbums(key, shift);
            } else if (key == VK_LEFT) {
                // With nothing selected, Left enters the album above at its last photo, while
                // Right starts at the first photo of the current album. An empty album above
                // becomes current without a photo being selected.
                if (SelectAdjacentAlbum(VK_UP)) {
                    CAlbum* album = m_pAlbumSet->getCurrentAlbum();
                    if (album->getPhotoCount() > 0) {
                        m_pAlbumSet->selectPhoto(album->getPhoto(album->getPhotoCount() - 1), album,
                                                 shift, true);
                    }
                }
            } else if (CAlbum* album = m_pAlbumSet->getCurrentAlbum();
                       album != nullptr && album->getPhotoCount() > 0) {
                m_pAlbumSet->selectPhoto(album->getPhoto(0), album, shift, true);
            }
            // Force is set because the selection may still be empty at this point; the view then
            // shows the start of the current album.
            EnsureSelectionVisible(nullptr, key, true);
            break;
        case VK_UP:
        case VK_DOWN:
            if (m_pAlbumSet->hasSelection()) {
                MoveSelectionVertically(key, shift);
            } else {
                SelectAdjacentAlbum(key);
            }
            EnsureSelectionVisible(nullptr, key, true);
            break;
        default:
            CPhotosView::OnKeyDown(key, repeat, flags);
            break;
    }
    Invalidate(TRUE);
    notifyRightPane();
}

void CThumbnailView::MoveSelectionVertically(UINT key, bool extend) {
    CAlbum* current = m_pAlbumSet->getCurrentAlbum();
    // At least 1, since the value is used as a divisor below.
    const int columns = current != nullptr ? std::max(1, current->m_columns) : 1;
    CPhoto* last = m_pAlbumSet->getSelectedPhoto(m_pAlbumSet->getSelectionCount() - 1);
    CAlbum* lastAlbum = m_pAlbumSet->getSelectedPhotoAlbum(m_pAlbumSet->getSelectionCount() - 1);
    const int at = last != nullptr && lastAlbum != nullptr ? lastAlbum->indexOfPhoto(last) : 0;
    // The album set clamps a step that overshoots to the album's first or last photo; from the
    // first row up (or the last row down) the step continues in the neighbouring album instead.
    const int rows =
        lastAlbum != nullptr ? (lastAlbum->getPhotoCount() + columns - 1) / columns : 0;
    // With those 10 photos, Up leaves the album from indices 0 to 3 and Down from 8 and 9. Down
    // from 7 stays inside, although there is no photo straight below it. Without a last photo or
    // album, both directions count as leaving.
    const bool leaves = key == VK_UP ? at < columns : at / columns >= rows - 1;
    if (!leaves && m_pAlbumSet->moveSelection(static_cast<int>(key), columns, extend)) {
        return;
    }
    const int column = at % columns;
    // SelectAdjacentAlbum makes the neighbour current, which is why the album is read again below.
    // Without a neighbour the selection stays as it is.
    if (!SelectAdjacentAlbum(key)) {
        return;
    }
    CAlbum* album = m_pAlbumSet->getCurrentAlbum();
    const int count = album->getPhotoCount();
    if (count == 0) {
        return;
    }
    int index = column;
    if (key == VK_UP) {
        const int rows = static_cast<int>(album->m_rowPositions.size());
        // Going up aims for the same column in the neighbour's last row, using that album's own
        // column count. Column 2 in 3 rows of 4 gives 2 + 2 * 4 = 10, which the next step cuts to
        // 9 when the album has 10 photos. The lower bound covers an album with no rows.
        index = std::max(0, column + (rows - 1) * album->m_columns);
    }
    index = std::min(index, count - 1);
    m_pAlbumSet->selectPhoto(album->getPhoto(index), album, extend, true);
}

// ---- Files dropped from other programs -----------------------------------------------------

DWORD CThumbnailView::OnDragOver(COleDataObject*, DWORD, CPoint point) {
    EnsureLayout();
    if (m_pAlbumSet == nullptr) {
        return DROPEFFECT_NONE;
    }
    int yInAlbum = 0;
    CAlbum* target = AlbumAtPoint(point.x, point.y, &yInAlbum);
    if (target == nullptr) {
        // Over no album, the drop goes to the shown album, or to the root when none is shown.
        target = m_pShownAlbum != nullptr ? m_pShownAlbum : m_pAlbumSet->getRootAlbum();
    }
    if (!m_bDragHasImages && !m_bDragHasFolders) {
        m_nMouseMode = kIdle;
        return DROPEFFECT_NONE;
    }
    // OnDrop ignores its own point and uses the target and insertion index left by the last call
    // here.
    m_pPressAlbum = m_pDropTarget = target;
    m_pAlbumSet->setCurrentAlbum(target, false);
    // An insertion point needs images in the drag and an album that has photos and accepts more;
    // otherwise -1 stands for no particular place.
    if (m_bDragHasImages && target != nullptr && target->getPhotoCount() > 0 &&
        target->canAddPhotos()) {
        m_nInsertionIndex = InsertionPointAt(target, point.x, point.y, &m_bInsertAfter);
    } else {
        m_nInsertionIndex = -1;
    }
    m_nMouseMode = kDraggingFiles;
    CRect client;
    GetClientRect(&client);
    // The scroll grows with the depth into the edge zone. At y 10 below a client top of 0 it is 30
    // - 10 = 20 pixels; at y 590 of 600 it is -20. The zone lies inside the client because
    // drag-over calls end at the window's border.
    if (point.y < client.top + kInputFileDragEdge) {
        ScrollBy(0, client.top + kInputFileDragEdge - point.y);
    } else if (point.y > client.bottom - kInputFileDragEdge) {
        ScrollBy(0, -(point.y - client.bottom + kInputFileDragEdge));
    }
    Invalidate(TRUE);
    return DROPEFFECT_COPY;
}

void CThumbnailView::OnDragLeave() {
    m_nMouseMode = kIdle;
    Invalidate(TRUE);
}

BOOL CThumbnailView::OnDrop(COleDataObject* data, DWORD, CPoint) {
    m_nMouseMode = kIdle;
    CAlbum* target = m_pDropTarget;
    if (m_pAlbumSet == nullptr || target == nullptr) {
        return FALSE;
    }
    // The album that takes the files may differ from the one under the pointer; null means none
    // does, and the drop is refused.
    target = AlbumTakingDroppedFiles(target);
    if (target == nullptr) {
        Invalidate(TRUE);
        return FALSE;
    }
    ImportDroppedFiles(data, target);
    Invalidate(TRUE);
    return TRUE;
}

void CThumbnailView::ImportDroppedFiles(COleDataObject* data, CAlbum* target) {
    std::vector<std::u16string> files;
    getDroppedFiles(data, files);
    DsCache* mirror = DsCache::instance();
    if (files.empty() || mirror == nullptr || target == nullptr) {
        return;
    }
    // Comes once for the whole drop, ahead of the items queued below, and after the early return
    // so that an empty drop begins no import.
    mirror->beginImport(true, target->isMine());
    const bool toRoot = target == m_pAlbumSet->getRootAlbum();
    VlPath album;
    VlPath before;
    // For the root, or an album without a stored one, both paths stay empty; before also stays
    // empty when no photo follows the insertion point.
    if (!toRoot && target->getStoredAlbum() != nullptr) {
        album = target->getStoredAlbum()->getPath();
        if (m_nInsertionIndex >= 0) {
            CPhoto* next = target->getPhoto(m_nInsertionIndex + (m_bInsertAfter ? 1 : 0));
            if (next != nullptr) {
                before = next->getReference().path;
            }
        }
    }
    // Unlike the album path above, this one is filled for the root as well when it has a stored
    // album.
    const VlPath folderTarget =
        target->getStoredAlbum() != nullptr ? target->getStoredAlbum()->getPath() : VlPath();
    for (const std::u16string& name : files) {
        std::error_code error;
        // The overload with an error code does not throw on a path that cannot be read; it returns
        // false, and the name is then tested as an image file. Files that are neither folders nor
        // importable images are skipped, and the rest of the drop goes on.
        if (std::filesystem::is_directory(std::filesystem::path(name), error)) {
            mirror->startFolderImport(VlPath(name), true, target->isMineNotGroup(), folderTarget);
        } else if (IsImportableImageFile(VlDataLocator(u"file", name))) {
            mirror->queueStoreNewPhoto(VlPath(name), album, before);
        }
    }
}
