/*
 * Runs a full-screen slideshow in a window that owns itself. OnCreate chooses the photos; from
 * then on painting drives the show: PaintPhoto draws the current photo, requests its neighbours
 * and restarts the advance timer, and OnTimer moves on when both the current and the next bitmap
 * are ready. The finished picture is kept in m_frameDC, so a change in the control bar costs a
 * copy instead of a new drawing. Input handlers wake the bar and pointer or move through the
 * photos. Once m_bClosing is set, timers and painting do nothing more while the posted close is on
 * its way.
 */
#include "ui/slideshow/c_full_screen_wnd.h"

#include <algorithm>
#include <cstdlib>

#include "graphics/bitmap/vl_rect.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "model/ds_photo_user_data.h"
#include "photo/image/vl_img.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/controls/default_font.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

constexpr int kControlsFontHeight = 80;
constexpr int kCaptionFontHeight = 150;
// The fade ticks as fast as the platform's timers allow.
constexpr UINT kFadeTickMs = 1;
// A move closer than this to the last one in both directions is jitter, not activity.
constexpr int kMoveThreshold = 5;
constexpr int kCaptionMargin = 10;
constexpr int kCaptionPadding = 10;
constexpr int kCaptionGap = 20;
constexpr int kCaptionAlpha = 120;
constexpr COLORREF kCaptionFill = RGB(67, 67, 67);
// Look-ahead requests are for pictures wanted soon, not now.
constexpr int32_t kLookAheadKind = 2;

// The monitor the show plays on: the one of the program's main window, else the primary one.
RECT showMonitor() {
    RECT main{};
    if (CWnd* frame = AfxGetMainWnd(); frame != nullptr && frame->GetSafeHwnd() != nullptr) {
        frame->GetWindowRect(&main);
        return MonitorRectOf(main);
    }
    return MonitorRects().front();
}

}  // namespace

// The sizes are computed from m_monitor, which therefore has to be declared before them, since
// members are initialised in declaration order. A monitor spanning x 1920 to 3840 gives a width of
// 1920.
CFullScreenWnd::CFullScreenWnd()
    : m_monitor(showMonitor()),
      m_nScreenWidth(m_monitor.right - m_monitor.left),
      m_nScreenHeight(m_monitor.bottom - m_monitor.top) {}

CFullScreenWnd::~CFullScreenWnd() {
    DeleteTemporaryAlbum();
    // GDI does not delete a bitmap that is still selected into a DC, so the original one goes back
    // before the members are destroyed.
    if (m_frameDC.GetSafeHdc() != nullptr && m_oldFrameBitmap != nullptr) {
        m_frameDC.SelectObject(m_oldFrameBitmap);
    }
}

const MessageMap* CFullScreenWnd::GetThisMessageMap() {
    static const MessageMap map{CWnd::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CFullScreenWnd::OnCreate),
                                    OnWmPaint(&CFullScreenWnd::OnPaint),
                                    OnWmSetFocus(&CFullScreenWnd::OnSetFocus),
                                    OnWmEraseBkgnd(&CFullScreenWnd::OnEraseBkgnd),
                                    OnWmKeyDown(&CFullScreenWnd::OnKeyDown),
                                    OnWmKeyUp(&CFullScreenWnd::OnKeyUp),
                                    OnWmTimer(&CFullScreenWnd::OnTimer),
                                    OnWmLButtonDown(&CFullScreenWnd::OnLButtonDown),
                                    OnWmLButtonUp(&CFullScreenWnd::OnLButtonUp),
                                    OnWmMouseMove(&CFullScreenWnd::OnMouseMove),
                                    OnWmMButtonDown(&CFullScreenWnd::OnSwallowedButton),
                                    OnWmRButtonDown(&CFullScreenWnd::OnSwallowedButton),
                                }};
    return &map;
}

const MessageMap* CFullScreenWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

void CFullScreenWnd::SetDelay(int seconds) {
    // Values outside the bar's range are pulled to its nearest end, so the timer and the bar work
    // with a delay the bar allows.
    m_nDelay = std::clamp(seconds, CSlideshowBar::kShortestDelay, CSlideshowBar::kLongestDelay);
}

bool CFullScreenWnd::CreateShow() {
    LPCWSTR className = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW, nullptr,
                                            static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Position and size are zero here because PreCreateWindow fills them in from the monitor.
    return CreateEx(0, className, u"", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                    0, 0, 0, nullptr, nullptr) != FALSE;
}

BOOL CFullScreenWnd::PreCreateWindow(CREATESTRUCT& cs) {
    cs.style &= ~(WS_DLGFRAME | WS_THICKFRAME);
    cs.x = m_monitor.left;
    cs.y = m_monitor.top;
    cs.cx = m_nScreenWidth;
    cs.cy = m_nScreenHeight;
    return CWnd::PreCreateWindow(cs);
}

// The main dialog is told while the object still exists. The pointer is shown again because the
// cursor's display count outlives this window. Deleting comes last: the object must have been made
// with new, and no member may be touched afterwards.
void CFullScreenWnd::PostNcDestroy() {
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->OnSlideshowGone(this);
    }
    SetPointerShown(true);
    delete this;
}

// ---- Start ------------------------------------------------------------------------------------

int CFullScreenWnd::OnCreate(CREATESTRUCT*) {
    if (Default() == -1) {
        return -1;
    }
    DefaultFontSpec fontSpec;
    CreateScaledFont(FillDefaultLogFont(false, fontSpec, kCaptionFontHeight, false), m_captionFont);
    CreateScaledFont(FillDefaultLogFont(true, fontSpec, kControlsFontHeight, false),
                     m_controlsFont);
    m_bar.Create(m_nScreenWidth, m_nScreenHeight, m_nDelay);
    // Returning -1 from the creation message makes the creation fail, so a show without a photo
    // does not open. The album set must have been assigned before CreateShow.
    if (m_pAlbumSet == nullptr || !ChoosePhotos()) {
        return -1;
    }
    // The starting place is recorded after ChoosePhotos has succeeded, so these marks refer to a
    // photo that was found.
    m_pStartAlbum = m_pCurrentAlbum;
    m_pStartPhoto = m_pCurrentPhoto;
    m_pAlbumStartPhoto = m_pCurrentPhoto;
    UpdateRotateButtons();
    return 0;
}

// Two or more selected photos play as a temporary album of their own. Otherwise the show walks the
// active album's tree, starting at the single selected photo or, with none selected, at the first
// photo found. False means there is nothing to show.
bool CFullScreenWnd::ChoosePhotos() {
    if (m_pAlbumSet->getSelectionCount() >= 2) {
        m_nMode = kModeSelection;
        MakeTemporaryAlbum();
        m_pRootAlbum = m_pCurrentAlbum = m_tempAlbum.get();
        m_pCurrentPhoto = m_tempAlbum->getPhoto(0);
        // Entries without a stored photo are skipped when the album is filled, so even a selection
        // of two or more may leave nothing to play.
        return m_pCurrentPhoto != nullptr;
    }
    if (m_pAlbumSet->getCurrentAlbum() == nullptr) {
        return false;
    }
    m_nMode = kModeTree;
    CVelmorantDlg* main = CVelmorantDlg::instance();
    m_pRootAlbum = main != nullptr ? main->GetActiveAlbum() : m_pAlbumSet->getCurrentAlbum();
    if (m_pRootAlbum == nullptr) {
        return false;
    }
    if (m_pAlbumSet->getSelectionCount() == 1) {
        m_pCurrentPhoto = m_pAlbumSet->getSelectedPhoto(0);
        m_pCurrentAlbum = m_pAlbumSet->getSelectedPhotoAlbum(0);
    } else {
        CAlbumCommon* first = nullptr;
        m_pRootAlbum->findFirstPhoto(&first, &m_pCurrentPhoto);
        m_pCurrentAlbum = static_cast<CAlbum*>(first);
    }
    return m_pCurrentPhoto != nullptr && m_pCurrentAlbum != nullptr;
}

// Fills an album with copies of the selected photos, so deselecting a copy leaves the original's
// mark as it was. A copy is registered with its stored photo's user data, if there is any, and
// with the album set; DeleteTemporaryAlbum has to undo both.
void CFullScreenWnd::MakeTemporaryAlbum() {
    m_tempAlbum = std::make_unique<CAlbum>(nullptr);
    for (const CAlbumSet::Entry& entry : m_pAlbumSet->getSelection()) {
        if (entry.photo == nullptr || entry.photo->getStoredPhoto() == nullptr) {
            continue;
        }
        auto* copy = new CPhoto(*entry.photo);
        copy->setSelected(false);
        m_tempAlbum->appendPhoto(copy);
        if (DsPhotoUserData* data = DsPhotoUserData::fromObject(*copy->getStoredPhoto())) {
            data->addTile(copy);
        }
        m_pAlbumSet->trackPhoto(copy);
        // The two lists run in parallel: the entry at an index in m_tempSources is the album that
        // the copy at the same index came from.
        m_tempPhotos.push_back(copy);
        m_tempSources.push_back(entry.album);
    }
}

// Takes each copy out of the user data and the album set before deleting it, so neither keeps a
// pointer to freed memory. A second call finds empty lists and does nothing.
void CFullScreenWnd::DeleteTemporaryAlbum() {
    for (CPhoto* photo : m_tempPhotos) {
        if (VlPhoto* stored = photo->getStoredPhoto()) {
            if (DsPhotoUserData* data = DsPhotoUserData::fromObject(*stored)) {
                data->removeTile(photo);
            }
        }
        if (m_pAlbumSet != nullptr && m_pAlbumSet->isTrackedPhoto(photo)) {
            m_pAlbumSet->untrackPhoto(photo);
        }
        delete photo;
    }
    m_tempPhotos.clear();
    m_tempSources.clear();
    if (m_tempAlbum) {
        // The photos are already deleted, so the album drops its pointers before its own
        // destructor runs.
        m_tempAlbum->clearPhotos();
        m_tempAlbum.reset();
    }
}

// ---- End --------------------------------------------------------------------------------------

void CFullScreenWnd::Invalidate() {
    // The flag makes OnPaint draw the photo anew. Without it a repaint copies the kept frame,
    // which is what RepaintControls relies on.
    m_bFullRepaint = true;
    CWnd::Invalidate(FALSE);
}

void CFullScreenWnd::CloseSlideshow() {
    // Reached more than once in practice: pressing Escape calls this on key down and again on key
    // up.
    if (m_bClosing) {
        return;
    }
    m_bClosing = true;
    KillTimer(kAdvanceTimer);
    KillTimer(kIdleTimer);
    KillTimer(kFadeTimer);
    // Posted rather than sent, so the handler that asked for the close can return before the
    // window and this object are destroyed.
    PostMessage(WM_CLOSE, 0, 0);
}

// ---- Painting ---------------------------------------------------------------------------------

BOOL CFullScreenWnd::OnEraseBkgnd(CDC*) {
    // OnPaint covers the whole client area itself; erasing to the class's black brush first would
    // flicker.
    return FALSE;
}

void CFullScreenWnd::OnSetFocus(CWnd*) {
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    Invalidate();
}

void CFullScreenWnd::OnPaint() {
    // Constructed before the closing check because beginning the paint validates the window;
    // otherwise Windows would keep sending paint messages until the close arrives.
    CPaintDC paint(this);
    if (m_bClosing) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    bool stepped = false;
    {
        // The memory DC lives only in this block, so drawing on it is over before the steps below
        // can change the current photo.
        CMemDC dc(&paint, &client);
        if (m_bFullRepaint || m_frameDC.GetSafeHdc() == nullptr) {
            m_bFullRepaint = false;
            dc.FillSolidRect(0, 0, m_nScreenWidth, m_nScreenHeight, RGB(0, 0, 0));
            if (!IsShownPhotoAlive()) {
                // With the photo gone, neither the kept frame nor the bar is drawn; the step
                // follows once the memory DC has been released.
                stepped = true;
            } else {
                PaintPhoto(&dc);
                // The kept frame is created with the first photo painted and reused from then on.
                if (m_frameDC.GetSafeHdc() == nullptr) {
                    m_frameDC.CreateCompatibleDC(&dc);
                    m_frameBitmap.CreateCompatibleBitmap(&dc, client.Width(), client.Height());
                    m_oldFrameBitmap = m_frameDC.SelectObject(&m_frameBitmap);
                }
                // Copied before the bar is drawn, so the kept frame holds photo and caption but no
                // controls, and the bar can be laid over it again at any alpha.
                m_frameDC.BitBlt(0, 0, client.Width(), client.Height(), &dc, 0, 0, SRCCOPY);
            }
        } else {
            dc.BitBlt(0, 0, client.Width(), client.Height(), &m_frameDC, 0, 0, SRCCOPY);
        }
        if (!stepped) {
            m_bar.Draw(&dc, m_nBarAlpha, m_nDelay, &m_controlsFont);
        }
    }
    if (stepped) {
        // The shown photo went away: the next one takes its place (or the show ends).
        StepForward();
    } else if (m_bAdvanceNow) {
        // Cleared before the call so that one paint causes one advance at most.
        m_bAdvanceNow = false;
        OnTimer(kAdvanceTimer);
    }
}

CSize CFullScreenWnd::FittedSize(const CPhoto& photo) const {
    // Painting and look-ahead both take their size from here, so a bitmap requested in advance has
    // the size it will later be drawn at.
    const SIZE fitted = fitSizeKeepingAspect(m_nScreenWidth, m_nScreenHeight, photo, nullptr);
    return CSize(fitted.cx, fitted.cy);
}

bool CFullScreenWnd::CacheReady() {
    // This is the cache's state at this moment, so callers ask straight after their own draw or
    // request. The status kBitmapNothingQueued counts as ready too, so it does not hold the show
    // up.
    const int32_t status = VlHiResBitmapCache::instance().getStatus();
    return status == kBitmapServed || status == kBitmapNothingQueued;
}

void CFullScreenWnd::PaintPhoto(CDC* dc) {
    const CSize size = FittedSize(*m_pCurrentPhoto);
    // The photo is centred: 1440 by 1080 on a 1920 by 1080 screen gives left 240 and top 0. The
    // rectangle passed to drawBitmap ends on the last pixel, here 1679 and 1079, hence the -1.
    const int left = (m_nScreenWidth - size.cx) / 2;
    const int top = (m_nScreenHeight - size.cy) / 2;
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    // Earlier requests are marked first, then the draw and the look-ahead make theirs, and
    // cancelUnwanted drops what is still marked. In another order it could cancel the loads just
    // asked for.
    loader.markAllUnwanted();
    m_pCurrentPhoto->drawBitmap(dc, false,
                                VlRect(left, top, left + size.cx - 1, top + size.cy - 1));
    // Read before LookAhead, whose own requests would change the status.
    m_bCurrentReady = CacheReady();
    // The loader is held while an arrow key repeats. The neighbours are then left alone, and
    // m_bAdvanceNow below becomes false.
    const bool lookAhead = !loader.isHeld();
    if (lookAhead) {
        LookAhead();
    }
    loader.cancelUnwanted();
    if (!m_bPaused && !m_bClosing) {
        // Restarted by a full paint, so the delay counts from the last time the photo was drawn;
        // copying the kept frame for the bar does not extend it.
        RestartAdvanceTimer();
    }
    if (m_bShowCaptions && !m_pCurrentPhoto->getCaption().empty()) {
        DrawCaption(dc, m_pCurrentPhoto->getCaption());
    }
    // The look-ahead may have found the next photo ready after the delay ran out. Only with
    // the current photo ready too: otherwise the advance would repaint, and that paint would
    // advance again, without end.
    m_bAdvanceNow = lookAhead && m_bNextReady && m_bDelayElapsed && m_bCurrentReady;
}

void CFullScreenWnd::DrawCaption(CDC* dc, const std::u16string& caption) {
    // A caption is shown as typed: an "&" in it is no mnemonic prefix.
    CRect client;
    GetClientRect(&client);
    CFont* oldFont = dc->SelectObject(&m_captionFont);
    const COLORREF oldColour = dc->SetTextColor(RGB(255, 255, 255));
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    CRect measure(kCaptionMargin, kCaptionMargin, client.Width() - kCaptionMargin,
                  client.Height() - kCaptionMargin);
    // With DT_CALCRECT nothing is drawn; the rectangle is resized to what the wrapped text needs.
    dc->DrawText(caption, &measure,
                 DT_CALCRECT | DT_WORDBREAK | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    const int tw = measure.Width();
    const int th = measure.Height();
    const int barTop = m_bar.rect().top;
    // For a text of 400 by 50, a client 1920 wide and a bar starting at y 1000, the box is (750,
    // 930)-(1170, 990): ten pixels wider than the text on either side and ending ten above the
    // bar.
    CRect box((client.Width() - tw) / 2 - kCaptionPadding, barTop - th - kCaptionGap,
              (client.Width() - tw) / 2 + tw + kCaptionPadding, barTop - kCaptionPadding);
    CPhotosView::FillRectTranslucent(box, dc, kCaptionFill, kCaptionAlpha);
    dc->DrawText(caption, &box, DT_WORDBREAK | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    // The same DC goes on to the control bar, and the caption font must not stay selected, so all
    // three settings are put back.
    dc->SetBkMode(oldMode);
    dc->SetTextColor(oldColour);
    dc->SelectObject(oldFont);
}

// Finds the neighbours by really stepping, which moves the position members, and puts the position
// back after each direction. On the way it sets m_bNextReady, which OnTimer waits for, and enables
// the bar's two step buttons according to whether a step was possible.
void CFullScreenWnd::LookAhead() {
    VlBitmapCache& cache = VlHiResBitmapCache::instance();
    const Position saved = savePosition();
    m_bNextReady = false;
    CPhoto* next = nullptr;
    if (StepNext()) {
        next = m_pCurrentPhoto;
        if (next != saved.currentPhoto) {
            const CSize size = FittedSize(*next);
            next->requestBitmap(cache, size.cx, size.cy, kLookAheadKind);
            m_bNextReady = CacheReady();
        } else {
            // The same photo again: nothing more to load.
            m_bNextReady = m_bCurrentReady;
        }
        m_bar.EnableButton(CSlideshowBar::kNext, true);
    } else {
        // With no next photo there is no load to wait for, so the timer is allowed to go on to
        // StepForward.
        m_bNextReady = true;
        m_bar.EnableButton(CSlideshowBar::kNext, false);
    }
    // Back to the shown photo first; otherwise StepPrev would start from the next one.
    restorePosition(saved);
    if (StepPrev()) {
        CPhoto* previous = m_pCurrentPhoto;
        // In a round of two photos the previous one is also the next one, and it has been
        // requested already.
        if (previous != saved.currentPhoto && previous != next) {
            const CSize size = FittedSize(*previous);
            previous->requestBitmap(cache, size.cx, size.cy, kLookAheadKind);
        }
        m_bar.EnableButton(CSlideshowBar::kPrevious, true);
    } else {
        m_bar.EnableButton(CSlideshowBar::kPrevious, false);
    }
    restorePosition(saved);
}

CFullScreenWnd::Position CFullScreenWnd::savePosition() const {
    // The values must follow the order in which Position declares its fields. A further member
    // that stepping changes would have to be added here and in restorePosition, or LookAhead would
    // leave it moved.
    return {m_pCurrentPhoto, m_pCurrentAlbum, m_pAlbumStartPhoto,
            m_pRootAlbum,    m_pStartPhoto,   m_pStartAlbum};
}

void CFullScreenWnd::restorePosition(const Position& p) {
    m_pCurrentPhoto = p.currentPhoto;
    m_pCurrentAlbum = p.currentAlbum;
    m_pAlbumStartPhoto = p.albumStartPhoto;
    m_pRootAlbum = p.rootAlbum;
    m_pStartPhoto = p.startPhoto;
    m_pStartAlbum = p.startAlbum;
}

// ---- Timers and the controls' fading ---------------------------------------------------------

void CFullScreenWnd::RestartAdvanceTimer() {
    // The delay is in seconds and the timer in milliseconds, so 5 becomes 5000. Setting a timer
    // that is already running under this id replaces it and starts the count again.
    SetTimer(kAdvanceTimer, static_cast<UINT>(m_nDelay) * 1000);
}

void CFullScreenWnd::OnTimer(UINT_PTR id) {
    // KillTimer does not remove a timer message that is already in the queue, so one may still
    // arrive after the close was requested.
    if (m_bClosing) {
        return;
    }
    switch (id) {
        case kAdvanceTimer:
            if (m_bCurrentReady && m_bNextReady) {
                StepForward();
            } else {
                // The delay is over but a bitmap is not ready. The timer stops, the fact is
                // remembered, and the full repaint checks again; PaintPhoto then sets
                // m_bAdvanceNow if both bitmaps are there.
                KillTimer(kAdvanceTimer);
                m_bDelayElapsed = true;
                Invalidate();
            }
            break;
        case kFadeTimer:
            // The last step may go below zero, so the alpha is set to exactly 0 before it is
            // drawn, and the fade timer ends.
            m_nBarAlpha -= kFadeStep;
            if (m_nBarAlpha <= 0) {
                m_nBarAlpha = 0;
                KillTimer(kFadeTimer);
            }
            RepaintControls();
            break;
        case kIdleTimer:
            // Counts down in ticks; WakeControls refills the countdown. When it runs out, the fade
            // starts from full alpha and the pointer disappears at once.
            m_nIdleCountdown -= kIdleTickMs;
            if (m_nIdleCountdown <= 0) {
                m_nIdleCountdown = 0;
                m_nBarAlpha = CSlideshowBar::kShownAlpha;
                KillTimer(kIdleTimer);
                SetTimer(kFadeTimer, kFadeTickMs);
                SetPointerShown(false);
            }
            break;
        default:
            break;
    }
}

void CFullScreenWnd::SetPointerShown(bool shown) {
    // ShowCursor keeps a count rather than a state: hiding twice would take two calls to undo.
    // Calling it only on a change keeps the count balanced.
    if (m_bPointerShown == shown) {
        return;
    }
    m_bPointerShown = shown;
    ShowCursor(shown ? TRUE : FALSE);
}

void CFullScreenWnd::RepaintControls() {
    // Leaves m_bFullRepaint as it is, so OnPaint copies the kept frame and draws the bar over it,
    // unless a full repaint is already pending.
    CWnd::Invalidate(FALSE);
}

void CFullScreenWnd::WakeControls() {
    KillTimer(kIdleTimer);
    KillTimer(kFadeTimer);
    SetTimer(kIdleTimer, kIdleTickMs);
    m_nIdleCountdown = kIdleMs;
    // Read before the alpha is reset, so activity while the bar is fully visible causes no repaint
    // from here.
    const bool wasFaded = m_nBarAlpha != CSlideshowBar::kShownAlpha;
    m_nBarAlpha = CSlideshowBar::kShownAlpha;
    if (!m_bPointerShown) {
        SetPointerShown(true);
        Invalidate();
    } else if (wasFaded) {
        RepaintControls();
    }
}

// ---- Mouse -------------------------------------------------------------------------------------

void CFullScreenWnd::OnMouseMove(UINT, CPoint point) {
    // The distance is taken from the last accepted position, not the last event, so slow movement
    // adds up: two moves of 3 pixels make 6 and count. A move of (4, 4) is ignored, one of (5, 0)
    // is not.
    if (std::abs(point.x - m_lastMouse.x) < kMoveThreshold &&
        std::abs(point.y - m_lastMouse.y) < kMoveThreshold) {
        return;
    }
    m_lastMouse = point;
    WakeControls();
    if (m_bar.OnMove(point.x, point.y)) {
        RepaintControls();
    }
}

void CFullScreenWnd::OnLButtonDown(UINT, CPoint point) {
    WakeControls();
    if (m_bar.OnButtonDown(point.x, point.y)) {
        RepaintControls();
    }
}

void CFullScreenWnd::OnLButtonUp(UINT, CPoint point) {
    WakeControls();
    int clicked = -1;
    const bool changed = m_bar.OnButtonUp(point.x, point.y, &clicked);
    // The value stays -1 when the release completes no click.
    if (clicked >= 0) {
        OnBarClick(clicked);
    }
    // Tested after OnBarClick, since a click on the exit button has just begun the close.
    if (changed && !m_bClosing) {
        RepaintControls();
    }
}

void CFullScreenWnd::OnBarClick(int index) {
    switch (index) {
        case CSlideshowBar::kExit:
            CloseSlideshow();
            break;
        case CSlideshowBar::kPrevious:
            StepBack();
            break;
        case CSlideshowBar::kNext:
            StepForward();
            break;
        case CSlideshowBar::kRotateLeft:
            Rotate(-1);
            break;
        case CSlideshowBar::kRotateRight:
            Rotate(1);
            break;
        case CSlideshowBar::kCaptions:
            m_bShowCaptions = m_bar.button(CSlideshowBar::kCaptions).m_checked;
            // The caption is part of the kept frame, so showing or hiding it takes a full repaint.
            Invalidate();
            break;
        case CSlideshowBar::kFaster:
            ChangeDelay(-1);
            break;
        case CSlideshowBar::kSlower:
            ChangeDelay(1);
            break;
        case CSlideshowBar::kPlay:
        case CSlideshowBar::kPause:
            TogglePause();
            break;
        default:
            break;
    }
}

void CFullScreenWnd::ChangeDelay(int step) {
    // The new delay counts from the next start of the advance timer; it is not stored.
    SetDelay(m_nDelay + step);
    // Passes the delay after clamping, so a step past either end leaves both the delay and the
    // buttons at that end.
    m_bar.EnableDelayButtons(m_nDelay);
    RepaintControls();
}

void CFullScreenWnd::Rotate(int step) {
    // The stored photo is reached through the shown one, so that has to be checked before the
    // pointer is used.
    if (!IsShownPhotoAlive()) {
        return;
    }
    if (VlPhoto* stored = m_pCurrentPhoto->getStoredPhoto()) {
        stored->setRotation(stored->getRotation() + step, true);
    }
    // The kept frame still shows the old orientation, so the photo must be drawn again.
    Invalidate();
}

// ---- Keys -------------------------------------------------------------------------------------

void CFullScreenWnd::TogglePause() {
    if (m_bPaused) {
        m_bPaused = false;
        // The delay starts from the beginning after a pause; time that had passed before it is not
        // counted.
        RestartAdvanceTimer();
        m_bar.SetPlaying(true);
        RepaintControls();
    } else {
        // Set before the full repaint below, because PaintPhoto restarts the advance timer unless
        // the show is paused.
        m_bPaused = true;
        KillTimer(kAdvanceTimer);
        m_bar.SetPlaying(false);
        Invalidate();
    }
}

void CFullScreenWnd::OnKeyDown(UINT key, UINT, UINT) {
    switch (key) {
        case VK_ESCAPE:
            CloseSlideshow();
            return;
        case VK_SPACE:
            TogglePause();
            return;
        case VK_LEFT:
        case VK_RIGHT:
            // From the first repeat on, the loader stops looking ahead until the key goes up.
            if (m_nKeyRepeat == 1) {
                VlBitmapBGLoader::instance().setHold(true);
            }
            // The first key down raises the count from 0 to 1 without a hold, the second finds 1
            // and sets the hold, and from then on the count stays at 2, so the hold is requested
            // once per key press.
            m_nKeyRepeat = std::min(m_nKeyRepeat + 1, 2);
            if (key == VK_LEFT) {
                StepBack();
            } else {
                StepForward();
            }
            return;
        default:
            Default();
            return;
    }
}

void CFullScreenWnd::OnKeyUp(UINT key, UINT, UINT) {
    switch (key) {
        case VK_ESCAPE:
            CloseSlideshow();
            return;
        case VK_LEFT:
        case VK_RIGHT: {
            // The next key press counts as a first one again.
            m_nKeyRepeat = 0;
            VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
            // The hold is lifted before the queue is started and before the repaint, so that
            // PaintPhoto finds the loader free and looks ahead from the photo where the key was
            // released.
            loader.setHold(false);
            loader.startQueued();
            if (!m_bClosing) {
                Invalidate();
            }
            return;
        }
        default:
            Default();
            return;
    }
}
