/*
 * Holds the large preview and the thumbnail strip together and turns keys, wheel and model changes
 * into a new selection, scroll position and repaint. The selection itself lives in the album set;
 * m_albums is a flat list of the non-empty albums under m_pShownAlbum and has to be rebuilt when
 * these change. Changes mostly end in UpdatePreview, which invalidates the children, and their
 * repaint comes back to OnPaint here. That one pass draws preview and strip, asks for the
 * neighbours' bitmaps and cancels requests nobody renewed. Four previews exist side by side, and
 * SwitchPreview decides which is active.
 */
#include "ui/views/c_image_view.h"

#include <algorithm>
#include <cmath>

#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_main_frame.h"
#include "ui/panes/c_right_wnd_view.h"
#include "ui/preview/c_crop_image_preview_view.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/preview/c_red_eye_image_preview_view.h"
#include "ui/preview/c_straighten_image_preview_view.h"
#include "ui/tree/c_album_tree.h"
#include "ui/views/c_image_thumbnail_view.h"

using namespace ui;

namespace {

constexpr char16_t kClassName[] = u"CImageView";
// WS_VISIBLE is absent, so the children stay hidden until ActivateView, or SwitchPreview for a
// tool, shows them.
constexpr DWORD kChildStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;
// The layer's repeat flag of a key message: the key was already down.
constexpr UINT kKeyRepeatFlag = 0x4000;
// Neighbours are requested as the preview will want them (a visible-later request).
constexpr int32_t kPrefetchKind = 2;
constexpr int kThumbnailsTab = 0;

// The request size of one side: the fitted size rounded up, never above the photo's own.
int32_t prefetchSide(int32_t side, double fit) {
    // A side of 4000 at fit 0.25 asks for 1001, one more than needed even when the product is
    // whole; a side of 800 at fit 1.0 gives 801 and is cut back to 800.
    return std::min(static_cast<int32_t>(std::trunc(side * fit + 1)), side);
}

}  // namespace

CImageView::CImageView() = default;

const CRuntimeClass* CImageView::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CImageView>("CImageView", CPhotosView::GetThisClass());
    return &c;
}

const CRuntimeClass* CImageView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CImageView::GetThisMessageMap() {
    static const MessageMap map{CPhotosView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CImageView::OnCreate),
                                    OnWmSize(&CImageView::OnSize),
                                    OnWmPaint(&CImageView::OnPaint),
                                    OnWmKeyDown(&CImageView::OnKeyDown),
                                    OnWmKeyUp(&CImageView::OnKeyUp),
                                    OnWmMouseWheel(&CImageView::OnMouseWheel),
                                }};
    return &map;
}

const MessageMap* CImageView::GetMessageMap() const {
    return GetThisMessageMap();
}

bool CImageView::RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // A second call finds the class and succeeds, where registering the same name again would
    // fail.
    if (GetClassInfoEx(instance, kClassName, &existing)) {
        return true;
    }
    WNDCLASSW wc{};
    // CS_DBLCLKS is what makes Windows send double-click messages to windows of this class.
    wc.style = CS_DBLCLKS | CS_OWNDC;
    wc.lpfnWndProc = ui::DefWindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = nullptr;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // No background brush, so Windows paints nothing behind the children, which cover the view.
    wc.hbrBackground = nullptr;
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kClassName;
    return RegisterClass(&wc) != 0;
}

BOOL CImageView::PreCreateWindow(CREATESTRUCT& cs) {
    // The registered class when the program registered it; a host that did not (a test
    // making the view alone) gets the views' default class.
    WNDCLASSEXW registered{};
    // GetClassInfoEx requires the structure's size to be filled in beforehand.
    registered.cbSize = sizeof registered;
    // A class name the caller chose is left alone.
    if (cs.lpszClass == nullptr &&
        GetClassInfoEx(AfxGetInstanceHandle(), kClassName, &registered)) {
        cs.lpszClass = kClassName;
    }
    // Strip and preview repaint by invalidating this view: were that to reach them again,
    // every paint would ask for the next.
    cs.style |= WS_CLIPCHILDREN;
    return CPhotosView::PreCreateWindow(cs);
}

int CImageView::OnCreate(CREATESTRUCT* cs) {
    if (CPhotosView::OnCreate(cs) == -1) {
        return -1;
    }
    auto* context = static_cast<CCreateContext*>(cs->lpCreateParams);
    auto* strip = new CImageThumbnailView();
    // Strip and plain preview are required, so failing to make either fails the whole view. The
    // tool previews are optional: a failure leaves the pointer null and SwitchPreview uses the
    // plain one.
    if (!strip->Create(nullptr, nullptr, kChildStyle, CRect(0, 0, 0, 0), this, kStripId, context)) {
        return -1;
    }
    m_pStrip = strip;
    // SetThumbnailSize passes its value on only once the strip exists, so a size set earlier is
    // handed over here.
    m_pStrip->SetThumbnailSize(m_nThumbnailSize);
    auto* preview = new CImagePreviewView();
    if (!preview->Create(nullptr, nullptr, kChildStyle, CRect(0, 0, 0, 0), this, kPreviewId,
                         context)) {
        return -1;
    }
    m_pPlainPreview = preview;
    m_pActivePreview = preview;
    // The edit tools' previews live beside the plain one, hidden until a tool pane opens.
    const DWORD hiddenStyle = kChildStyle & ~WS_VISIBLE;
    // All four previews share kPreviewId, so a lookup by id cannot tell them apart; use the member
    // pointers.
    auto* crop = new CCropImagePreviewView();
    if (crop->Create(nullptr, nullptr, hiddenStyle, CRect(0, 0, 0, 0), this, kPreviewId, context)) {
        m_pCropPreview = crop;
    }
    auto* redEye = new CRedEyeImagePreviewView();
    if (redEye->Create(nullptr, nullptr, hiddenStyle, CRect(0, 0, 0, 0), this, kPreviewId,
                       context)) {
        m_pRedEyePreview = redEye;
    }
    auto* straighten = new CStraightenImagePreviewView();
    if (straighten->Create(nullptr, nullptr, hiddenStyle, CRect(0, 0, 0, 0), this, kPreviewId,
                           context)) {
        m_pStraightenPreview = straighten;
    }
    return 0;
}

void CImageView::OnSize(UINT type, int cx, int cy) {
    CPhotosView::OnSize(type, cx, cy);
    // Hidden previews are resized too, so SwitchPreview can show one without laying it out first.
    for (CImagePreviewView* preview : previews()) {
        if (preview != nullptr && preview->m_hWnd != nullptr) {
            preview->SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        // The strip lies over the top of the previews, which fill the whole client;
        // WS_CLIPSIBLINGS in kChildStyle is there for this overlap.
        m_pStrip->SetWindowPos(nullptr, 0, 0, cx, kStripHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// ---- Painting ------------------------------------------------------------------------------

void CImageView::OnPaint() {
    // Made before the early returns because it validates the region; otherwise Windows would go on
    // sending WM_PAINT. The slideshow return leaves the dirty flags set, so a later paint still
    // does the work.
    CPaintDC paint(this);
    // Under a running slideshow nothing is seen; the request is only validated.
    if (CVelmorantDlg* main = CVelmorantDlg::instance();
        main != nullptr && main->slideshowWnd() != nullptr) {
        return;
    }
    // Only a repaint of strip or preview asks for bitmaps; the view itself has no pixels of
    // its own (its children cover it).
    if (!m_bStripDirty && !m_bPreviewDirty) {
        return;
    }
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    // The three loader steps belong in this order: mark all requests unwanted, let drawing and
    // prefetching ask again for what they need, then cancel the rest. Drawing outside the pair
    // would lose its requests or keep stale ones alive.
    loader.markAllUnwanted();
    if (m_pActivePreview != nullptr && m_pActivePreview->m_hWnd != nullptr) {
        m_pActivePreview->DrawPreview(nullptr);
    }
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        m_pStrip->DrawStrip();
    }
    // The loader is held while an arrow key repeats; then just what is on screen is asked for.
    if (!loader.isHeld()) {
        PrefetchNeighbours();
    }
    loader.cancelUnwanted();
    m_bStripDirty = false;
    m_bPreviewDirty = false;
}

CAlbum* CImageView::NextShownAlbum(const CAlbum* album) const {
    const int index = IndexOfAlbum(album);
    // An album that is not shown has a negative index and so no neighbour, as has the last one.
    if (index < 0 || index + 1 >= static_cast<int>(m_albums.size())) {
        return nullptr;
    }
    return m_albums[static_cast<size_t>(index) + 1];
}

CAlbum* CImageView::PrevShownAlbum(const CAlbum* album) const {
    const int index = IndexOfAlbum(album);
    // Covers both the first album and one that is not in the list.
    if (index <= 0) {
        return nullptr;
    }
    return m_albums[static_cast<size_t>(index) - 1];
}

void CImageView::PrefetchNeighbours() {
    CPhoto* selected = GetSelectedPhoto();
    // The sizes below are those of a photo fitted to the plain preview, so they would be of no use
    // at another zoom or in an edit tool.
    if (selected == nullptr || m_pActivePreview == nullptr || m_pActivePreview != m_pPlainPreview ||
        m_pActivePreview->Zoom() != 1.0) {
        return;
    }
    CRect client;
    m_pPlainPreview->GetClientRect(&client);
    const int budget = m_pPlainPreview->GetPhotoBudget();
    VlBitmapCache& cache = VlHiResBitmapCache::instance();
    const auto request = [&](CPhoto* photo) {
        int32_t w = 0;
        int32_t h = 0;
        photo->getSize(w, h);
        // A photo whose size is not known yet cannot be fitted and is passed over; the walk still
        // goes on beyond it.
        if (w <= 0 || h <= 0) {
            return;
        }
        // Capped at 1.0, so a photo smaller than the preview is asked for at its own size and not
        // enlarged.
        const double fit =
            std::min(1.0, CImagePreviewView::FitScaleFor(w, h, client.Width(), budget));
        photo->requestBitmap(cache, prefetchSide(w, fit), prefetchSide(h, fit), kPrefetchKind);
    };
    // Next photos are requested before previous ones, up to kPrefetchNeighbours each way, with
    // both walks starting from the selected photo.
    for (const bool forward : {true, false}) {
        CPhoto* last = selected;
        for (int step = 0; step < kPrefetchNeighbours; ++step) {
            // Taken afresh from the last photo reached, so after crossing into another album the
            // walk goes on inside that one.
            CAlbum* album = last->getAlbum();
            CPhoto* next = nullptr;
            if (album != nullptr) {
                next =
                    forward ? album->getNextPhoto(last, false) : album->getPrevPhoto(last, false);
                if (next == nullptr) {
                    CAlbum* other = forward ? NextShownAlbum(album) : PrevShownAlbum(album);
                    if (other != nullptr && other->getPhotoCount() > 0) {
                        // Going forward enters the next album at its first photo, going back
                        // enters the previous one at its last: 5 photos give index 4.
                        next = other->getPhoto(forward ? 0 : other->getPhotoCount() - 1);
                    }
                }
            }
            // Ends the walk at either end of the shown albums, and also if it comes round to the
            // selected photo.
            if (next == nullptr || next == selected) {
                break;
            }
            request(next);
            last = next;
        }
    }
}

// ---- Shown albums and the selection --------------------------------------------------------

bool CImageView::ShowsAlbum(const CAlbum* album) const {
    // True for the shown album itself and for albums below it; a null on either side gives false.
    return m_pShownAlbum != nullptr && album != nullptr && m_pShownAlbum->isSelfOrAncestorOf(album);
}

void CImageView::SetAlbumSet(CAlbumSet* albumSet) {
    CPhotosView::SetAlbumSet(albumSet);
    if (m_pStrip != nullptr) {
        // The strip has an album set pointer of its own for hit tests and scrolling, so it must
        // change along with this one.
        m_pStrip->SetAlbumSet(albumSet);
    }
}

void CImageView::SetThumbnailSize(int size) {
    CPhotosView::SetThumbnailSize(size);
    if (m_pStrip != nullptr) {
        m_pStrip->SetThumbnailSize(size);
    }
}

void CImageView::CollectAlbums(CAlbum* album) {
    if (album == nullptr) {
        return;
    }
    // An album comes before its sub-albums. An empty one is left out but still searched: an empty
    // parent with children of 3 and 0 photos adds just the first child. This order is the one the
    // strip, the paging buttons and the prefetching follow.
    if (album->getPhotoCount() > 0) {
        m_albums.push_back(album);
    }
    for (CAlbumCommon* child : album->getChildren()) {
        CollectAlbums(static_cast<CAlbum*>(child));
    }
}

void CImageView::SetShownAlbum(CAlbum* album) {
    m_pShownAlbum = album;
    m_albums.clear();
    if (album != nullptr) {
        CollectAlbums(album);
    }
    // An existing selection is kept; the first photo is chosen only when there is none.
    if (m_pAlbumSet != nullptr && !m_pAlbumSet->hasSelection()) {
        SelectFirst();
    }
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        m_pStrip->ScrollStripToSelection(0);
        m_pStrip->UpdateStripContentSize();
    }
    UpdatePreview();
}

void CImageView::RebuildAlbums() {
    // Run this whenever photos or albums under the shown one come or go, as empty albums must
    // leave the list and newly filled ones must join it.
    SetAlbums(m_pShownAlbum);
    if (m_pStrip == nullptr || m_pStrip->m_hWnd == nullptr) {
        return;
    }
    // Read before the content size changes and put back afterwards, so a change elsewhere in the
    // albums does not make the row jump.
    const int x = m_pStrip->GetScrollX();
    m_pStrip->UpdateStripContentSize();
    m_pStrip->ScrollTo(x, 0);
    m_pStrip->Invalidate(TRUE);
}

void CImageView::UpdatePreview() {
    // The common last step after a change of selection: buttons, then preview, then strip.
    // Invalidating the strip is enough to get a full pass, since its paint handler marks this
    // view's preview dirty and invalidates this view.
    UpdatePagingButtons();
    if (m_pActivePreview != nullptr && m_pActivePreview->m_hWnd != nullptr) {
        m_pActivePreview->OnPhotoChanged();
    }
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        m_pStrip->Invalidate(TRUE);
    }
}

CPhoto* CImageView::GetSelectedPhoto() {
    // In this view the first selected photo is the one shown; no current album counts as no
    // selection.
    if (m_pAlbumSet == nullptr || m_pAlbumSet->getCurrentAlbum() == nullptr ||
        !m_pAlbumSet->hasSelection()) {
        return nullptr;
    }
    return m_pAlbumSet->getSelectedPhoto(0);
}

void CImageView::UpdatePagingButtons() {
    if (m_pActivePreview == nullptr) {
        return;
    }
    CVirtualButton& previous = m_pActivePreview->PagingButtons()[0];
    CVirtualButton& next = m_pActivePreview->PagingButtons()[1];
    // The window is tested first, so a preview without one is not asked about its caption. While a
    // caption is typed both buttons are off.
    const bool editing =
        m_pActivePreview->m_hWnd != nullptr && m_pActivePreview->IsCaptionEditing();
    if (m_pAlbumSet == nullptr || m_pShownAlbum == nullptr || m_albums.empty() ||
        !m_pAlbumSet->hasSelection() || editing) {
        previous.m_state = CVirtualButton::kDisabled;
        next.m_state = CVirtualButton::kDisabled;
        return;
    }
    CAlbum* current = m_pAlbumSet->getCurrentAlbum();
    const int first = m_pAlbumSet->getFirstSelectedIndex();
    // The second argument says whether to disable, not enable. Re-enabling also clears the hover
    // mark.
    const auto enable = [](CVirtualButton& button, bool disabled) {
        if (disabled) {
            button.m_state = CVirtualButton::kDisabled;
        } else {
            button.m_state = CVirtualButton::kUp;
            button.m_hover = false;
        }
    };
    // The way back ends only at the first photo of the first album; elsewhere it crosses into the
    // album before.
    enable(previous, current == m_albums.front() && first < 1);
    // With 5 photos in the last album, index 4 gives 4 + 1 == 5 and the button is off; the same
    // index in an earlier album leaves it on.
    enable(next, current == m_albums.back() && current != nullptr &&
                     first + 1 == current->getPhotoCount());
}

void CImageView::SelectFirst() {
    SelectFirstPhoto();
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        // The row goes right back to its start, so the left margin shows too, which
        // ScrollStripToSelection would not ensure.
        m_pStrip->ScrollTo(0, 0);
    }
    UpdatePreview();
}

void CImageView::SelectLast() {
    SelectLastPhoto();
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        // The furthest scroll position: content of 2000 in a client of 800 ends at 1200.
        m_pStrip->ScrollTo(m_pStrip->GetContentWidth() - m_pStrip->GetClientWidth(), 0);
    }
    UpdatePreview();
}

int CImageView::GetStripContentWidth() {
    return m_pStrip != nullptr ? m_pStrip->GetContentWidth() : 0;
}

bool CImageView::StepSelection(UINT key) {
    // The key serves twice: as the direction of the step and as the side from which the strip
    // brings the photo into view.
    MoveSelectionAcrossAlbums(key, false);
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        m_pStrip->ScrollStripToSelection(key);
    }
    UpdatePreview();
    return true;
}

void CImageView::PageSelection(UINT key) {
    CRect client;
    if (m_hWnd != nullptr) {
        GetClientRect(&client);
    }
    // A page is as many photos as whole tiles fit across the view, so a view narrower than one
    // tile does not move. Every step goes through StepSelection and so also scrolls the strip and
    // updates the preview.
    const int steps = client.Width() / kStripTileStride;
    for (int i = 0; i < steps; ++i) {
        StepSelection(key);
    }
}

// ---- Model changes -------------------------------------------------------------------------

void CImageView::OnPhotoUpdated(CPhoto* photo) {
    if (photo == nullptr) {
        return;
    }
    // A change to the selected photo makes the preview take it up anew through OnPhotoChanged.
    if (photo == GetSelectedPhoto()) {
        UpdatePreview();
        if (m_hWnd != nullptr) {
            Invalidate(FALSE);
        }
    } else if (ShowsAlbum(photo->getAlbum())) {
        // For another shown photo a repaint will do. The preview's flag is used although the
        // change is in the strip, because OnPaint draws both for either flag.
        m_bPreviewDirty = true;
        if (m_hWnd != nullptr) {
            Invalidate(FALSE);
        }
    }
}

void CImageView::OnAlbumUpdated(CAlbum* album, bool relayout) {
    // Without relayout the album's set of photos is taken as unchanged, and the strip is merely
    // repainted.
    if (relayout && ShowsAlbum(album)) {
        RebuildAlbums();
    }
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        m_pStrip->Invalidate(TRUE);
    }
}

void CImageView::OnPhotoAdded(CPhoto* photo, CAlbum* album, bool select) {
    if (ShowsAlbum(album)) {
        RebuildAlbums();
    }
    if (m_pAlbumSet == nullptr) {
        return;
    }
    if (select) {
        CAlbum* treeAlbum = m_pAlbumSet->getTreeAlbum();
        // The tree moves first when the new photo lies outside the chosen album; selecting the
        // photo afterwards makes it the final selection whatever the tree change did.
        if (treeAlbum == nullptr || !treeAlbum->isSelfOrAncestorOf(album)) {
            if (CAlbumTree* tree = CAlbumTree::instance()) {
                CAlbumTree::SelectAlbumItem(album, tree->albumTree());
            }
        }
        m_pAlbumSet->selectPhoto(photo, album, false, true);
        UpdatePreview();
        if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
            m_pStrip->ScrollStripToSelection(VK_RIGHT);
        }
    }
    if (m_pAlbumSet->hasSelection()) {
        UpdatePagingButtons();
    } else {
        // With nothing selected, as when the first photo arrives in an empty album, the view picks
        // one to show.
        SelectFirst();
        UpdatePreview();
    }
}

void CImageView::OnPhotoRemoved(CAlbum* album) {
    if (ShowsAlbum(album)) {
        RebuildAlbums();
    }
    // If the removal took the selected photo with it, the first shown photo takes its place;
    // otherwise the selection stays and is scrolled back into view.
    if (m_pAlbumSet != nullptr && !m_pAlbumSet->hasSelection()) {
        SelectFirst();
    }
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        m_pStrip->ScrollStripToSelection(VK_RIGHT);
    }
    UpdatePreview();
}

void CImageView::SelectNeighbourOf(CAlbum* album, CPhoto* photo) {
    if (m_pAlbumSet == nullptr || !m_pAlbumSet->hasSelection()) {
        return;
    }
    // Applies just when the photo is the one on show in the current album; for another photo the
    // selection need not move.
    if (album != m_pAlbumSet->getCurrentAlbum() || photo != m_pAlbumSet->getSelectedPhoto(0)) {
        return;
    }
    StepSelection(VK_RIGHT);
    // Stepping right changes nothing on the very last photo, so the photo before it is taken. If
    // it is the sole photo, it stays selected.
    if (m_pAlbumSet->getSelectedPhoto(0) == photo) {
        StepSelection(VK_LEFT);
    }
}

void CImageView::Refresh() {
    RebuildAlbums();
    // A selection survives the refresh and is merely brought into view; without one the view
    // starts from the first photo.
    if (m_pAlbumSet != nullptr && m_pAlbumSet->hasSelection()) {
        if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
            m_pStrip->ScrollStripToSelection(VK_RIGHT);
        }
        UpdatePagingButtons();
    } else {
        SelectFirst();
        if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
            m_pStrip->ScrollStripToSelection(0);
        }
        UpdatePreview();
    }
}

void CImageView::OnAlbumAdded(CAlbum* album, bool select) {
    if (ShowsAlbum(album)) {
        RebuildAlbums();
    }
    if (select && album != nullptr) {
        // Going through the tree keeps its highlighted item and the album on show in step.
        if (CAlbumTree* tree = CAlbumTree::instance()) {
            CAlbumTree::SelectAlbumItem(album, tree->albumTree());
        }
    }
}

void CImageView::ActivateView() {
    if (m_pAlbumSet == nullptr) {
        return;
    }
    CPhotosView::ActivateView();
    m_nMouseMode = kIdle;
    // Photos selected outside the tree's album are dropped before the branch below looks at
    // whether a selection is left.
    m_pAlbumSet->deselectOutside(m_pAlbumSet->getTreeAlbum());
    const bool strip = m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr;
    if (m_pAlbumSet->hasSelection()) {
        if (strip) {
            // The content width is brought up to date before the strip scrolls to the selection.
            m_pStrip->UpdateStripContentSize();
        }
        // In image mode exactly one photo is selected: the first one, whose album becomes
        // the current one.
        m_pAlbumSet->selectPhoto(m_pAlbumSet->getSelectedPhoto(0),
                                 m_pAlbumSet->getSelectedPhotoAlbum(0), false, true);
        m_pAlbumSet->keepFirstSelectedOfCurrent();
        if (strip) {
            m_pStrip->ScrollStripToSelection(0);
        }
    } else {
        m_pAlbumSet->clearSelection();
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->OnSelectionChanged();
        }
        if (CPhotosView* current = CViewWnd::currentView()) {
            current->Invalidate(TRUE);
        }
        // The front album is in the list because it had photos when collected; the count is tested
        // again as it may have emptied since.
        if (!m_albums.empty() && m_albums.front()->getPhotoCount() > 0) {
            m_pAlbumSet->selectPhoto(m_albums.front()->getPhoto(0), m_albums.front(), false, true);
        }
        if (strip) {
            m_pStrip->UpdateStripContentSize();
        }
    }
    if (strip) {
        m_pStrip->ShowWindow(SW_SHOW);
    }
    // Just the active preview is shown; the other three stay hidden until SwitchPreview picks one.
    if (m_pActivePreview != nullptr && m_pActivePreview->m_hWnd != nullptr) {
        m_pActivePreview->ShowWindow(SW_SHOW);
    }
    UpdatePreview();
}

// ---- Zoom ----------------------------------------------------------------------------------

void CImageView::ResetPreviewZoom() {
    if (m_pActivePreview != nullptr && m_pActivePreview->m_hWnd != nullptr) {
        m_pActivePreview->ResetZoom();
    }
}

void CImageView::ZoomAroundAnchor(int value) {
    if (m_pActivePreview != nullptr && m_pActivePreview->m_hWnd != nullptr) {
        m_pActivePreview->SetZoom(value);
    }
}

void CImageView::SetThumbnailSizeAndLayout(int value) {
    if (m_pActivePreview != nullptr && m_pActivePreview->m_hWnd != nullptr) {
        // In this view the value is a zoom for the preview; the strip's thumbnails keep their
        // size.
        m_pActivePreview->SetZoom(value);
    }
    if (m_pStrip != nullptr && m_pStrip->m_hWnd != nullptr) {
        // The strip passes its keys on to this view, so with the focus there the arrow keys step
        // through photos again after a zoom change.
        m_pStrip->SetFocus();
    }
}

std::array<CImagePreviewView*, 4> CImageView::previews() const {
    // The order defines the kind SwitchPreview takes: 0 crop, 1 plain, 2 red eye, 3 straighten.
    return {m_pCropPreview, m_pPlainPreview, m_pRedEyePreview, m_pStraightenPreview};
}

void CImageView::SwitchPreview(int kind) {
    if (kind < 0 || kind > 3) {
        kind = 1;
    }
    CImagePreviewView* next = previews()[static_cast<size_t>(kind)];
    if (next == nullptr || next->m_hWnd == nullptr) {
        next = m_pPlainPreview;
    }
    // A tool preview is not opened while the view is hidden, but going back to the plain one is
    // allowed at any time, so a closing tool can put things back.
    if (next == nullptr || next == m_pActivePreview || (kind != 1 && !IsWindowVisible())) {
        return;
    }
    CVelmorantDlg* main = CVelmorantDlg::instance();
    const bool hasSlider = main != nullptr && main->zoomSlider().m_hWnd != nullptr;
    // Taking up the photo and the other preview's pan and zoom may move the slider, so its
    // position is read before and written back after.
    const int storedZoom = hasSlider ? main->zoomSlider().GetPos() : 0;
    // The photo has to be set before pan and zoom are taken over, as these apply to the photo on
    // show.
    next->OnPhotoChanged();
    CImagePreviewView* previous = m_pActivePreview;
    if (previous != nullptr) {
        next->TakePanAndZoom(*previous);
    }
    if (hasSlider) {
        main->zoomSlider().SetPos(storedZoom);
    }
    if (previous != nullptr && previous->m_hWnd != nullptr) {
        previous->ShowWindow(SW_HIDE);
    }
    m_pActivePreview = next;
    next->ShowWindow(SW_SHOW);
    m_bPreviewDirty = true;
    Invalidate(FALSE);
}

bool CImageView::PassKeyToEditPane(UINT key, UINT repeat, UINT flags) {
    // The result says whether the key reached a pane, not whether the pane did anything with it.
    // False, for a hidden pane, another mode or another kind of view, lets the caller act on the
    // key itself.
    CVelmorantDlg* main = CVelmorantDlg::instance();
    if (main == nullptr || main->rightWnd() == nullptr || main->IsRightPaneHidden() ||
        main->rightWnd()->GetCurrentModeNumber() != CRightWnd::kPhotoEdit) {
        return false;
    }
    auto* pane = dynamic_cast<CRightWndView*>(main->rightWnd()->GetActiveView());
    if (pane == nullptr) {
        return false;
    }
    pane->OnViewKeyDown(key, repeat, flags);
    return true;
}

// ---- Strip forwarding ----------------------------------------------------------------------

CPhoto* CImageView::PhotoAtPoint(int x, int y, CAlbum* album, int yInAlbum, int* index) {
    // Coordinates pass through unchanged because OnSize puts the strip at this view's own origin.
    return m_pStrip != nullptr ? m_pStrip->PhotoAtPoint(x, y, album, yInAlbum, index) : nullptr;
}

bool CImageView::HitTestTile(int x, int contentY, const CPhoto& photo) const {
    return m_pStrip != nullptr && m_pStrip->HitTestTile(x, contentY, photo);
}

CAlbum* CImageView::AlbumAtPoint(int x, int y, int* yInAlbum) {
    return m_pStrip != nullptr ? m_pStrip->AlbumAtPoint(x, y, yInAlbum) : nullptr;
}

// ---- Keys and the wheel --------------------------------------------------------------------

void CImageView::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    HandleKeyDown(key, repeat, flags);
}

void CImageView::OnKeyUp(UINT key, UINT repeat, UINT flags) {
    HandleKeyUp(key, repeat, flags);
}

void CImageView::HandleKeyDown(UINT key, UINT repeat, UINT flags) {
    switch (key) {
        case VK_RETURN: {
            CVelmorantDlg* main = CVelmorantDlg::instance();
            // While editing, Return goes to the edit pane; otherwise, or if no pane takes it, it
            // opens the caption for typing.
            if (main != nullptr && main->IsEditingPhoto() &&
                PassKeyToEditPane(key, repeat, flags)) {
                break;
            }
            if (m_pActivePreview != nullptr && m_pActivePreview->m_hWnd != nullptr) {
                m_pActivePreview->BeginCaptionEdit();
            }
            break;
        }
        case VK_ESCAPE:
            if (PassKeyToEditPane(key, repeat, flags)) {
                break;
            }
            // Escape leaves for the thumbnails tab only if the strip's last press hit a photo and
            // something is selected.
            if (m_pAlbumSet != nullptr && m_pAlbumSet->hasSelection() && m_pStrip != nullptr &&
                m_pStrip->WasPhotoPressed()) {
                if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
                    main->SetContentTab(kThumbnailsTab);
                }
            }
            break;
        case VK_PRIOR:
            PageSelection(VK_LEFT);
            break;
        case VK_NEXT:
            PageSelection(VK_RIGHT);
            break;
        case VK_HOME:
            SelectFirst();
            break;
        case VK_END:
            SelectLast();
            break;
        case VK_LEFT:
        case VK_RIGHT:
            // A fresh press starts the count again; the second message of a held key stops
            // the loading of everything but what the screen shows until the key comes up.
            if ((flags & kKeyRepeatFlag) == 0) {
                m_nArrowRepeat = 0;
            }
            if (m_nArrowRepeat == 1) {
                VlBitmapBGLoader::instance().setHold(true);
            }
            m_nArrowRepeat = std::min(m_nArrowRepeat + 1, 2);
            StepSelection(key);
            break;
        // Taken here without effect, so the base class does not act on them in a view with a
        // single row.
        case VK_UP:
        case VK_DOWN:
            break;
        default:
            CPhotosView::OnKeyDown(key, repeat, flags);
            break;
    }
}

void CImageView::HandleKeyUp(UINT key, UINT, UINT) {
    if (key == VK_LEFT || key == VK_RIGHT) {
        m_nArrowRepeat = 0;
        VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
        // The hold is lifted before the queue is started. Without this call the neighbours would
        // stay unloaded after a long key press, since OnPaint prefetches only when the loader is
        // not held.
        loader.setHold(false);
        loader.startQueued();
        return;
    }
    Default();
}

BOOL CImageView::OnMouseWheel(UINT flags, short delta, CPoint point) {
    return HandleMouseWheel(flags, delta, point);
}

BOOL CImageView::HandleMouseWheel(UINT flags, short delta, CPoint point) {
    CPoint client = point;
    if (m_hWnd != nullptr) {
        // Windows gives the wheel position in screen coordinates. The strip hands its point on
        // unconverted, so this one conversion serves both; a point outside the view goes to the
        // dialog, still in screen coordinates.
        ScreenToClient(&client);
        CRect rect;
        GetClientRect(&rect);
        if (!rect.PtInRect(client)) {
            if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
                main->RouteMouseWheel(flags, delta, point.x, point.y);
            }
            return TRUE;
        }
    }
    // Flags are set by a held Ctrl, Shift or mouse button, and any of them turns the wheel into
    // zoom.
    if (flags != 0) {
        if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
            main->ZoomStep(delta < 0 ? 1 : -1);
        }
        return TRUE;
    }
    // Turning the wheel towards the user, a negative delta, goes to the next photo. Each message
    // is one step, however large its delta.
    StepSelection(delta < 0 ? VK_RIGHT : VK_LEFT);
    return TRUE;
}
