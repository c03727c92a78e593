/*
 * Shows the selected photo with its caption, status label, mini-pan, paging buttons and credit
 * line, and lets the mouse pan it. The image view supplies the photo and usually does the
 * painting: changes here mark the preview dirty and invalidate that view. Display size is photo
 * size times fit scale times zoom, and the pan is an offset from the centred place. Painting turns
 * these into rectangles that the mouse code then tests against, so hit tests reflect the last
 * paint. Sizing goes through Refit, which keeps a photo at zoom 1.0 fitted and otherwise holds its
 * on-screen scale.
 */
#include "ui/preview/c_image_preview_view.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "draw/tile_drawing.h"
#include "framework/log/vl_log.h"
#include "graphics/bitmap/vl_rect.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/ui/res/resource_module.h"
#include "status/vl_photos_status_manager.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/controls/default_font.h"
#include "ui/frame/c_main_frame.h"
#include "ui/views/c_image_view.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

constexpr COLORREF kBackground = RGB(234, 239, 242);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kStatusText = RGB(55, 55, 55);
constexpr int kStatusAlpha = 200;
constexpr COLORREF kMiniPanFill = RGB(55, 55, 55);
constexpr int kMiniPanAlpha = 150;
constexpr COLORREF kVeilFill = RGB(205, 205, 205);
constexpr int kVeilAlpha = 100;
constexpr COLORREF kVisibleOutline = RGB(238, 238, 238);
constexpr COLORREF kAddedByText = RGB(25, 25, 25);
constexpr int kMiniPanThumbSide = 100;
// The slider's maximum stands for an on-screen scale of 4.01.
constexpr double kMaxScreenScale = 401.0;
// Double-clicks in this many pixels at the bottom do not reset the zoom, as the caption and the
// buttons lie there.
constexpr int kDoubleClickDeadBand = 85;
constexpr int kInflate = 10;

constexpr UINT kCloseBitmap = 198;
constexpr UINT kEmptyAlbumBitmap = 364;
constexpr UINT kPillBitmap = 1071;
constexpr int kPillWidth = 48;
constexpr int kPillHeight = 24;
// Pressed, normal, hover, disabled (CVirtualButton's image order).
constexpr UINT kPreviousBitmaps[4] = {247, 246, 245, 244};
constexpr UINT kNextBitmaps[4] = {243, 242, 241, 240};

constexpr UINT kEditPreviewText = 207;
constexpr UINT kRefiningText = 208;
constexpr UINT kOfflineText = 209;
constexpr UINT kCannotRefineText = 210;
constexpr UINT kDownloadingText = 228;
constexpr UINT kRetrievingText = 229;
constexpr UINT kApplyingEditsText = 230;

VlLogger* previewLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.imagepreviewview");
    return s_log;
}

int halfOf(int value) {
    return value / 2;  // truncating toward zero, as the layout's integer halves do
}

void makeFont(CFont& font, int height, bool bold) {
    DefaultFontSpec fontSpec;
    FillDefaultLogFont(bold, fontSpec, height, false);
    CreateScaledFont(fontSpec, font);
}

CSize bitmapExtent(CBitmap& bitmap) {
    BITMAP info{};
    // A bitmap that failed to load reports no size, and blitBitmap then draws nothing.
    if (bitmap.GetSafeHandle() == nullptr || bitmap.GetBitmap(&info) == 0) {
        return CSize(0, 0);
    }
    return CSize(info.bmWidth, info.bmHeight);
}

void blitBitmap(CDC* dc, CBitmap& bitmap, int x, int y) {
    const CSize size = bitmapExtent(bitmap);
    if (size.cx == 0) {
        return;
    }
    CDC source;
    source.CreateCompatibleDC(dc);
    CBitmap* old = source.SelectObject(&bitmap);
    dc->BitBlt(x, y, size.cx, size.cy, &source, 0, 0, SRCCOPY);
    // A bitmap can be selected into only one device context at a time, so it is released here for
    // the next paint.
    source.SelectObject(old);
}

}  // namespace

CImagePreviewView::CImagePreviewView() {
    m_hOpenHandCursor = ui::LoadCursor(AfxGetResourceHandle(), kOpenHandCursorId);
    m_hClosedHandCursor = ui::LoadCursor(AfxGetResourceHandle(), kClosedHandCursorId);
}

CImagePreviewView::~CImagePreviewView() = default;

const CRuntimeClass* CImagePreviewView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CImagePreviewView", CView::GetThisClass());
    return &c;
}

const CRuntimeClass* CImagePreviewView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CImagePreviewView::GetThisMessageMap() {
    static const MessageMap map{CView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CImagePreviewView::OnCreate),
                                    OnWmPaint(&CImagePreviewView::OnPaint),
                                    OnWmSize(&CImagePreviewView::OnSize),
                                    OnWmEraseBkgnd(&CImagePreviewView::OnEraseBkgnd),
                                    OnWmLButtonDown(&CImagePreviewView::OnLButtonDown),
                                    OnWmRButtonDown(&CImagePreviewView::OnRButtonDown),
                                    OnWmLButtonUp(&CImagePreviewView::OnLButtonUp),
                                    OnWmMouseMove(&CImagePreviewView::OnMouseMove),
                                    OnWmLButtonDblClk(&CImagePreviewView::OnLButtonDblClk),
                                    OnWmMouseWheel(&CImagePreviewView::OnMouseWheel),
                                    OnWmKeyDown(&CImagePreviewView::OnKeyDown),
                                    OnWmKeyUp(&CImagePreviewView::OnKeyUp),
                                    OnWmSetFocus(&CImagePreviewView::OnSetFocus),
                                    OnWmSetCursor(&CImagePreviewView::OnSetCursor),
                                }};
    return &map;
}

const MessageMap* CImagePreviewView::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Creation -------------------------------------------------------------------------------

int CImagePreviewView::OnCreate(CREATESTRUCT* cs) {
    // A result of -1 makes window creation fail, so nothing below runs on a half-made window.
    if (CView::OnCreate(cs) == -1) {
        return -1;
    }
    // Null when the parent is not an image view. The methods below test for that and fall back to
    // the dialog's album set or to painting directly.
    m_pImageView = dynamic_cast<CImageView*>(GetParent());
    makeFont(m_captionFont, 100, false);
    makeFont(m_addedByFont, 77, false);
    makeFont(m_zoomLabelFont, 75, true);
    makeFont(m_statusFont, 85, false);

    m_captionEdit.Create(WS_CHILD | WS_VISIBLE | ES_CENTER | ES_MULTILINE | ES_AUTOVSCROLL,
                         CRect(0, 0, 0, 0), this, kCaptionEditId);
    // The edit exists from the start but stays hidden until BeginCaptionEdit. Its text and line
    // count are used for layout even while it is hidden.
    m_captionEdit.ShowWindow(SW_HIDE);
    m_captionEdit.SetFont(&m_captionFont);
    m_captionEdit.m_bkColour = kWhite;
    m_captionEdit.m_bkBrush.CreateSolidBrush(kWhite);
    m_captionEdit.SetMargins(0, 0);
    m_captionEdit.SetLimitText(1024);
    m_captionEdit.m_pHost = this;
    // Forced, so the edit has a real width for wrapping whether or not captions are shown.
    PositionCaptionEdit(true);

    PlacePagingButtons();
    m_pagingButtons[0].SetBitmaps(kPreviousBitmaps[0], kPreviousBitmaps[1], kPreviousBitmaps[2],
                                  kPreviousBitmaps[3]);
    m_pagingButtons[1].SetBitmaps(kNextBitmaps[0], kNextBitmaps[1], kNextBitmaps[2],
                                  kNextBitmaps[3]);
    loadResBitmap(kCloseBitmap, m_bmClose);
    loadResBitmap(kEmptyAlbumBitmap, m_bmEmptyAlbum);
    CBitmap pill;
    if (loadResBitmap(kPillBitmap, pill)) {
        m_pillImages.Create(kPillWidth, kPillHeight, ILC_COLOR32, 1, 0);
        // The image list takes a copy of the pixels, so the local bitmap may go at the end of the
        // block.
        m_pillImages.Add(&pill, static_cast<CBitmap*>(nullptr));
    }
    m_dropTarget.Register(this);
    return 0;
}

// ---- Model access ---------------------------------------------------------------------------

CAlbumSet* CImagePreviewView::GetAlbumSet() const {
    if (m_pImageView != nullptr) {
        return m_pImageView->GetAlbumSet();
    }
    // Without an image view the main dialog's album set serves, when that dialog exists.
    CVelmorantDlg* content = CVelmorantDlg::instance();
    return content != nullptr ? &content->albumSet() : nullptr;
}

CPhoto* CImagePreviewView::GetSelectedPhoto() const {
    if (m_pImageView != nullptr) {
        return m_pImageView->GetSelectedPhoto();
    }
    CAlbumSet* set = GetAlbumSet();
    if (set == nullptr || !set->hasSelection()) {
        return nullptr;
    }
    // Of several selected photos the first one is previewed.
    return set->getSelectedPhoto(0);
}

void CImagePreviewView::RequestRepaint() {
    if (m_pImageView != nullptr && m_pImageView->m_hWnd != nullptr) {
        // The dirty mark must accompany the invalidation; both tell the image view that this pane
        // has to be drawn in its next paint pass.
        m_pImageView->SetPreviewDirty();
        m_pImageView->Invalidate(FALSE);
        return;
    }
    // Standing alone (tests, a pane not yet adopted): paint now.
    if (m_hWnd != nullptr) {
        DrawPreview(nullptr);
    }
}

// ---- Fit and zoom ---------------------------------------------------------------------------

double CImagePreviewView::FitScaleFor(int w, int h, int clientW, int budget) {
    // A photo of unknown size gets scale 1.0, which also avoids a division by zero.
    if (w <= 0 || h <= 0) {
        return 1.0;
    }
    // A pane made with an empty rectangle still gets a positive scale.
    const double boxW = std::max(1, clientW - kFitMargin);
    const double boxH = std::max(1, budget - kFitMargin);
    // The tighter side decides. A 2000 x 1000 photo in a box of 800 x 300 gives min(0.4, 0.3) =
    // 0.3 and is shown at 600 x 300.
    return std::min(boxW / w, boxH / h);
}

double CImagePreviewView::ComputeFitScale() const {
    CPhoto* photo = GetSelectedPhoto();
    if (photo == nullptr) {
        return 1.0;
    }
    int32_t w = 0;
    int32_t h = 0;
    photo->getSize(w, h);
    CRect client;
    GetClientRect(&client);
    // The width limit is the whole pane, while the height limit is the budget left after the
    // strip, the bottom band and the caption.
    return FitScaleFor(w, h, client.Width(), GetPhotoBudget());
}

void CImagePreviewView::DisplayedSize(int& dw, int& dh) const {
    dw = dh = 0;
    CPhoto* photo = GetSelectedPhoto();
    if (photo == nullptr) {
        return;
    }
    int32_t w = 0;
    int32_t h = 0;
    photo->getSize(w, h);
    // Example: 2000 x 1000 at fit 0.25 and zoom 2 gives 1000 x 500. Fractions are cut off, so a
    // very thin photo can come out as 0 wide, which PaintPhoto checks for.
    dw = static_cast<int>(w * m_dFitScale * m_dZoom);
    dh = static_cast<int>(h * m_dFitScale * m_dZoom);
}

bool CImagePreviewView::DrivesZoomSlider() const {
    CVelmorantDlg* content = CVelmorantDlg::instance();
    if (content == nullptr || content->zoomSlider().m_hWnd == nullptr || m_pImageView == nullptr) {
        return false;
    }
    // The slider is shared, so only the active preview of the current view may change it.
    // Otherwise a hidden preview being refitted would move the slider under the visible one.
    return CViewWnd::currentView() == m_pImageView && m_pImageView->activePreview() == this;
}

void CImagePreviewView::UpdateZoomSlider() {
    const double oldFit = m_dFitScale;
    if (GetSelectedPhoto() != nullptr) {
        // The cap at 1.0 keeps a small photo at its own size when it is fitted, with no
        // enlargement.
        m_dFitScale = std::min(ComputeFitScale(), 1.0);
    }
    if (m_dZoom != 1.0) {
        // Keeps fit times zoom constant, so a zoomed photo does not change size when the pane
        // does. Example: fit 0.5 and zoom 2 become zoom 4 when the fit falls to 0.25. Zoom 1.0
        // means "fitted" and is left alone.
        m_dZoom = m_dZoom * oldFit / m_dFitScale;
    }
    if (!DrivesZoomSlider()) {
        return;
    }
    CBitmapSlider& slider = CVelmorantDlg::instance()->zoomSlider();
    // Example: at fit 0.25 the maximum is 401 / 0.25 = 1604 percent, a zoom of 16.04, which times
    // 0.25 is 4.01 on screen.
    const double top = kMaxScreenScale / m_dFitScale;
    slider.m_nMin = 100;
    slider.m_nMax = static_cast<int>(top);
    slider.SetPos(static_cast<int>(100 + (top - 100) * m_dZoom * m_dFitScale * 0.25));
}

void CImagePreviewView::ResetZoom() {
    m_dPanX = m_dPanY = 0.0;
    // Set before UpdateZoomSlider, which would otherwise rescale the old zoom to the new fit.
    m_dZoom = 1.0;
    UpdateZoomSlider();
    if (DrivesZoomSlider()) {
        // The fitted state belongs at the left end of the slider, so this replaces the position
        // that UpdateZoomSlider has just worked out.
        CVelmorantDlg::instance()->zoomSlider().SetPos(100);
    }
}

void CImagePreviewView::SetZoom(int percent) {
    // The percentage is relative to the fitted size, not to the photo's own pixels: 100 is the fit
    // and 250 is two and a half times that.
    const double z = percent / 100.0;
    if (z == 1.0) {
        ResetZoom();
        RequestRepaint();
        return;
    }
    CPhoto* photo = GetSelectedPhoto();
    if (photo == nullptr) {
        return;
    }
    const double previous = m_dZoom;
    m_dZoom = z;
    int dw = 0;
    int dh = 0;
    DisplayedSize(dw, dh);
    CRect client;
    GetClientRect(&client);
    // Scaling the pan with the zoom keeps the same point of the photo at the centre: a pan of 60
    // at zoom 2 becomes 90 at zoom 3. Once the photo fits both ways there is nothing to pan, and
    // it is centred again.
    if (dw > client.Width() || dh > client.Height()) {
        m_dPanX *= z / previous;
        m_dPanY *= z / previous;
    } else {
        m_dPanX = m_dPanY = 0.0;
    }
    RequestRepaint();
}

void CImagePreviewView::Refit() {
    // A fitted photo is fitted afresh and centred, while a zoomed one keeps its scale on screen
    // and its pan.
    if (m_dZoom == 1.0) {
        ResetZoom();
    } else {
        UpdateZoomSlider();
    }
    Invalidate(FALSE);
}

void CImagePreviewView::OnPhotoChanged() {
    // The caption comes first, because its line count changes the height that is left for the
    // photo when ResetZoom works out the fit.
    RefreshCaption();
    ResetZoom();
    RequestRepaint();
}

void CImagePreviewView::TakePanAndZoom(const CImagePreviewView& other) {
    m_dPanX = other.m_dPanX;
    m_dPanY = other.m_dPanY;
    // The fit scale is not taken over, since it belongs to this pane's own size and caption.
    m_dZoom = other.m_dZoom;
    RequestRepaint();
}

void CImagePreviewView::DrawToolPreview(CDC* dc, const std::function<void(CDC&)>& overlay) {
    if (m_hWnd == nullptr) {
        return;
    }
    CRect area;
    GetClientRect(&area);
    area.top = kStripHeight;
    if (area.IsRectEmpty()) {
        return;
    }
    CClientDC clientDc(this);
    // Declared after clientDc, so it is destroyed before the device context it was made from.
    std::optional<CMemDC> memory;
    CDC* target = dc;
    if (target == nullptr) {
        memory.emplace(&clientDc, &area);
        target = &*memory;
    }
    // The qualified name is needed: a plain virtual call would land in the derived override, which
    // calls this method, and never return. Sharing one target puts the overlay on top of the photo
    // in the same drawing pass.
    CImagePreviewView::DrawPreview(target);
    overlay(*target);
}

int CImagePreviewView::GetZoomPercent() const {
    // The scale on screen, unlike SetZoom's percentage: fit 0.25 and zoom 2 give 50 percent.
    return static_cast<int>(m_dFitScale * m_dZoom * 100);
}

// ---- Window messages ------------------------------------------------------------------------

void CImagePreviewView::OnPaint() {
    // The image view's paint pass draws this pane together with the strip.
    ValidateRect(nullptr);
    // The region is validated before this, since a window left invalid is sent paint messages
    // again and again.
    if (m_pImageView != nullptr && m_pImageView->m_hWnd != nullptr) {
        m_pImageView->SetPreviewDirty();
        m_pImageView->Invalidate(FALSE);
    } else {
        DrawPreview(nullptr);
    }
}

void CImagePreviewView::OnSize(UINT type, int cx, int cy) {
    CView::OnSize(type, cx, cy);
    // Returns without doing anything while captions are hidden, so the Refit below is needed for
    // that case.
    PositionCaptionEdit(false);
    PlacePagingButtons();
    Refit();
    // Line breaks depend on the width of the box, so they are worked out again after a resize.
    LayoutCaptionLines();
}

BOOL CImagePreviewView::OnEraseBkgnd(CDC*) {
    // Nothing is erased here, because DrawPreview fills the whole area itself and erasing first
    // would flicker.
    return FALSE;
}

BOOL CImagePreviewView::ForwardMouseWheel(UINT flags, short delta, CPoint point) {
    if (m_pImageView != nullptr) {
        m_pImageView->HandleMouseWheel(flags, delta, point);
    }
    return TRUE;
}

BOOL CImagePreviewView::OnMouseWheel(UINT flags, short delta, CPoint point) {
    return ForwardMouseWheel(flags, delta, point);
}

void CImagePreviewView::OnKeyDown(UINT key, UINT repeats, UINT flags) {
    if (m_pImageView != nullptr) {
        m_pImageView->HandleKeyDown(key, repeats, flags);
    }
}

void CImagePreviewView::OnKeyUp(UINT key, UINT repeats, UINT flags) {
    if (m_pImageView != nullptr) {
        m_pImageView->HandleKeyUp(key, repeats, flags);
    }
}

void CImagePreviewView::OnSetFocus(CWnd* previous) {
    CView::OnSetFocus(previous);
    if (m_pImageView != nullptr) {
        if (CMainFrame* frame = CMainFrame::instance()) {
            // The image view is made the active pane, not this child window.
            frame->SetActivePane(m_pImageView);
        }
    }
    RequestRepaint();
    if (CVelmorantDlg* content = CVelmorantDlg::instance()) {
        content->OnSelectionChanged();
    }
}

BOOL CImagePreviewView::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
    // OnMouseMove keeps this flag, and this handler turns it into a cursor.
    if (m_bHandCursor) {
        ui::SetCursor(m_hOpenHandCursor);
        return TRUE;
    }
    return CView::OnSetCursor(wnd, hitTest, message);
}

// ---- Geometry helpers -----------------------------------------------------------------------

void CImagePreviewView::PlacePagingButtons() {
    CRect client;
    if (m_hWnd != nullptr) {
        GetClientRect(&client);
    }
    const int W = client.Width();
    const int H = client.Height();
    const int mid = halfOf(W);
    // Example for a pane of 800 x 600: the buttons span x 377-397 and 403-423 at y 576-596, and
    // the pill behind them is (376, 574, 424, 598). That is exactly the 48 x 24 of its bitmap, so
    // the offsets and the bitmap size go together.
    m_pagingButtons[0].m_rect = CRect(mid - 23, H - 24, mid - 3, H - 4);
    m_pagingButtons[1].m_rect = CRect(mid + 3, H - 24, mid + 23, H - 4);
    m_pillRect = CRect(mid - 24, H - 26, mid + 24, H - 2);
}

void CImagePreviewView::ClampToPhotoRect(CRect& r) const {
    // std::clamp needs its lower bound not to exceed the upper one. The max keeps that true even
    // if the photo rectangle has no extent or is inverted.
    r.top = std::clamp<LONG>(r.top, m_photoRect.top, std::max(m_photoRect.top, m_photoRect.bottom));
    r.bottom =
        std::clamp<LONG>(r.bottom, m_photoRect.top, std::max(m_photoRect.top, m_photoRect.bottom));
    r.left =
        std::clamp<LONG>(r.left, m_photoRect.left, std::max(m_photoRect.left, m_photoRect.right));
    r.right =
        std::clamp<LONG>(r.right, m_photoRect.left, std::max(m_photoRect.left, m_photoRect.right));
}

void CImagePreviewView::ScreenRectToPhoto(CRect& out, const CRect& in, int scale) const {
    CRect r = in;
    r.NormalizeRect();
    ClampToPhotoRect(r);
    r.OffsetRect(-m_photoRect.left, -m_photoRect.top);
    const int64_t pw = m_photoRect.right - m_photoRect.left;
    const int64_t ph = m_photoRect.bottom - m_photoRect.top;
    // A photo rectangle without extent maps everything to its origin.
    const auto map = [scale](int64_t v, int64_t extent) {
        // Maps a pixel offset to the range 0 to scale, cutting fractions. With a photo 400 wide
        // and scale 1000, an offset of 100 gives 1000 * 100 / 400 = 250. The product is formed in
        // 64 bits so that a large scale cannot overflow it.
        return extent <= 0 ? 0 : static_cast<LONG>(int64_t{scale} * v / extent);
    };
    out = CRect(map(r.left, pw), map(r.top, ph), map(r.right, pw), map(r.bottom, ph));
}

// ---- Painting -------------------------------------------------------------------------------

void CImagePreviewView::DrawPreview(CDC* dc) {
    if (m_hWnd == nullptr) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    const int W = client.Width();
    const int H = client.Height();
    CClientDC clientDc(this);
    CRect area = client;
    // The strip above belongs to the image view's own drawing and must not be painted over.
    area.top = kStripHeight;
    if (area.IsRectEmpty()) {
        return;
    }
    clientDc.SetBkColor(kWhite);
    std::optional<CMemDC> memory;
    CDC* target = dc;
    if (target == nullptr) {
        memory.emplace(&clientDc, &area);
        target = &*memory;
    }
    // Cleared on each paint and set again by PaintMiniPan when it draws, so the mouse code never
    // reacts to a mini-pan that is no longer on screen.
    m_bMiniPanShown = false;

    CPhoto* photo = GetSelectedPhoto();
    if (photo == nullptr) {
        target->FillSolidRect(&area, kWhite);
        CAlbumSet* set = GetAlbumSet();
        if (set != nullptr && set->getCurrentAlbum() != nullptr) {
            blitBitmap(target, m_bmEmptyAlbum, halfOf(W - 600), halfOf(H - kStripHeight - 66));
        }
        // Otherwise the last photo's value would keep offering the hand cursor and panning.
        m_bPannable = false;
        return;
    }
    target->FillSolidRect(&area, kBackground);
    // Order matters here. PaintPhoto sets the rectangles and draws the photo, and the caption,
    // buttons and credit line then go on top, where an enlarged photo may reach.
    PaintPhoto(target, photo, W, H);
    if (IsCaptionShown()) {
        DrawCaptionBox(target, client, m_bCaptionHot);
    }
    PaintPagingButtons(target, W, H);
    PaintAddedBy(target, photo, H);
}

void CImagePreviewView::PaintPhoto(CDC* dc, CPhoto* photo, int W, int H) {
    const int B = GetPhotoBudget();
    int V = H - kStripHeight;
    if (m_dZoom < 1.2) {
        // Between 1.0 and 1.2 the photo slides from the centre of its budget to the centre of
        // the whole area.
        const float slide = static_cast<float>(m_dZoom - 1.0) * 5.0f;
        // Example: with a budget of 400 and an area of 500, zoom 1.1 gives slide 0.5 and V = 450.
        // Without the slide the photo would jump when zooming leaves the fitted layout.
        V = static_cast<int>(B + (H - kStripHeight - B) * slide);
    }
    int dw = 0;
    int dh = 0;
    DisplayedSize(dw, dh);
    // The whole area is compared here and not V, so a photo that only exceeds its caption-reduced
    // budget is not yet pannable.
    m_bPannable = dw > W || dh > H - kStripHeight;
    // The pan is added to the centred position. A photo 1000 wide in a pane of 800 starts at -100
    // with no pan and at -50 with a pan of 50.
    const double left0 = halfOf(W - dw) + m_dPanX;
    const double top0 = halfOf(V - dh) + m_dPanY;
    m_photoRect = CRect(static_cast<int>(left0), static_cast<int>(top0 + kStripHeight),
                        static_cast<int>(left0 + dw), static_cast<int>(top0 + dh + kStripHeight));
    const CRect& p = m_photoRect;

    int32_t w = 0;
    int32_t h = 0;
    photo->getSize(w, h);
    // Without a usable size nothing of the photo is drawn, and PaintMiniPan, which divides by dw
    // and dh, is not reached.
    const bool sized = w > 0 && h > 0 && dw > 0 && dh > 0;
    if (sized) {
        drawFramedBox(dc, p.left, p.top, std::min(W - p.left, p.right - p.left + 1),
                      p.bottom - p.top + 1);
        // The right and bottom passed here are the last pixels inside, hence the -1 against the
        // photo rectangle.
        const VlRect picture(p.left, p.top, p.right - 1, p.bottom - 1);
        const VlRect visible(std::max<int32_t>(p.left, 0), std::max<int32_t>(p.top, kStripHeight),
                             std::min<int32_t>(p.right - 1, W - 1),
                             std::min<int32_t>(p.bottom - 1, V + kStripHeight - 1));
        if (visible.width() > 0 && visible.height() > 0) {
            const int saved = dc->SaveDC();
            // Keeps the drawing off the strip above and, at low zoom, off the part below V that is
            // reserved for the caption.
            dc->IntersectClipRect(0, kStripHeight, W, V + kStripHeight);
            photo->drawRegion(dc, m_dFitScale * m_dZoom, picture, visible);
            dc->RestoreDC(saved);
        }
        PaintStatus(dc, photo, W);
    }

    // Mini-pan geometry, stored on every paint with a photo.
    const SIZE thumb = fitSizeKeepingAspect(kMiniPanThumbSide, kMiniPanThumbSide, *photo, nullptr);
    const int tw = thumb.cx;
    const int th = thumb.cy;
    // Example for a pane of 800 x 600 and a thumbnail of 100 x 75: thumbnail (686, 507, 786, 582),
    // panel (672, 487, 800, 600), close box (786, 490, 796, 500). The close box lies outside the
    // thumbnail, so a click cannot mean both.
    m_miniPanThumbRect = CRect(W - tw - 14, H - th - 18, W - 14, H - 18);
    m_miniPanRect = CRect(W - tw - 28, H - th - 38, W, H);
    m_closeBoxRect = CRect(W - 14, H - th - 35, W - 4, H - th - 25);
    if (sized) {
        PaintMiniPan(dc, photo, W, H, V, dw, dh);
    }
}

std::u16string CImagePreviewView::StatusText() const {
    CPhoto* photo = GetSelectedPhoto();
    if (photo == nullptr) {
        return u"";
    }
    // Edit mode is tested first, since its label applies whatever the bitmap cache reports.
    if (photo->isEditMode()) {
        return loadResString(kEditPreviewText);
    }
    switch (VlHiResBitmapCache::instance().getStatus()) {
        case kBitmapNothingQueued:
            return loadResString(kCannotRefineText);
        case kBitmapNothingYet:
            return loadResString(kRetrievingText);
        case kBitmapWaitingForFile:
            // The same waiting state reads as a download in progress when online and as being
            // offline otherwise.
            return loadResString(VlPhotosStatusManager::instance().isOnline() ? kDownloadingText
                                                                              : kOfflineText);
        case kBitmapDecoding:
            return loadResString(kRefiningText);
        case kBitmapStale:
            return loadResString(kApplyingEditsText);
        default:
            return u"";
    }
}

void CImagePreviewView::PaintStatus(CDC* dc, CPhoto* photo, int W) {
    // With the full bitmap served no label is needed, except in edit mode, where the label stays.
    if (VlHiResBitmapCache::instance().getStatus() == kBitmapServed && !photo->isEditMode()) {
        return;
    }
    const std::u16string text = StatusText();
    CFont* oldFont = dc->SelectObject(&m_statusFont);
    const CSize size = dc->GetTextExtent(text);
    // The 6 pixels are 3 of padding on each side. A text 94 wide in a pane of 800 gives a box from
    // 350 to 450, with the text starting at 353.
    const int x0 = halfOf(W - size.cx - 6);
    CPhotosView::FillRectTranslucent(
        CRect(x0, kStripHeight, x0 + size.cx + 6, kStripHeight + size.cy + 4), dc, kBackground,
        kStatusAlpha);
    dc->SetTextColor(kStatusText);
    dc->SetBkMode(TRANSPARENT);
    dc->TextOut(x0 + 3, kStripHeight + 2, text);
    dc->SelectObject(oldFont);
}

void CImagePreviewView::PaintMiniPan(CDC* dc, CPhoto* photo, int W, int H, int V, int dw, int dh) {
    (void)H;
    const CRect& p = m_photoRect;
    const CRect& t = m_miniPanThumbRect;
    const int tw = t.Width();
    const int th = t.Height();
    // These four bounds become the part of the thumbnail that matches what the pane shows. They
    // start as the whole thumbnail and move inward for each side that is cut off.
    int vl = t.left;
    int vt = t.top;
    int vr = t.right;
    int vb = t.bottom;
    const bool clipLeft = p.left < 0;
    const bool clipRight = p.left + dw > W;
    const bool clipTop = p.top < kStripHeight;
    const bool clipBottom = p.top + dh > V + kStripHeight;
    if (clipLeft) {
        // Example: a photo 1000 wide at x = -100 in a pane of 800, with the thumbnail from 686 to
        // 786. The left bound becomes 686 + 10 = 696 and the right one 786 - 10 = 776, so 80 of
        // 100 pixels match 800 of 1000. The min and max keep the bounds from crossing.
        vl = std::min<int>(t.left - p.left * tw / dw, t.right);
    }
    if (clipRight) {
        vr = std::max<int>(t.right - tw * (p.left + dw - W) / dw, vl);
    }
    if (clipTop) {
        vt = std::min<int>(t.top + th * (kStripHeight - p.top) / dh, t.bottom);
    }
    if (clipBottom) {
        vb = std::max<int>(t.bottom - th * (p.top + dh - V - kStripHeight) / dh, vt);
    }
    // With the whole photo in view the panel is left out, but during a drag inside it the panel
    // stays, so it does not vanish under the pointer.
    if (!(clipLeft || clipRight || clipTop || clipBottom) && m_nMouseMode != kDraggingMiniPan) {
        return;
    }
    m_bMiniPanShown = true;
    CPhotosView::FillRectTranslucent(m_miniPanRect, dc, kMiniPanFill, kMiniPanAlpha);
    if (tw > 0 && th > 0) {
        photo->drawBitmap(dc, true, VlRect(t.left, t.top, t.right - 1, t.bottom - 1));
    }
    const auto veil = [dc](int l, int tp, int r, int b) {
        if (r > l && b > tp) {
            CPhotosView::FillRectTranslucent(CRect(l, tp, r, b), dc, kVeilFill, kVeilAlpha);
        }
    };
    if (clipLeft) {
        // The side veils take the full height, and the top and bottom ones only the span between
        // vl and vr, so no area is veiled twice.
        veil(t.left, t.top, vl, t.bottom);
    }
    if (clipRight) {
        veil(vr, t.top, t.right, t.bottom);
    }
    if (clipTop) {
        veil(vl, t.top, vr, vt);
    }
    if (clipBottom) {
        veil(vl, vb, vr, t.bottom);
    }
    CPen pen(PS_SOLID, 1, kVisibleOutline);
    CPen* oldPen = dc->SelectObject(&pen);
    CBrush* oldBrush = static_cast<CBrush*>(dc->SelectStockObject(NULL_BRUSH));
    dc->Rectangle(vl, vt, vr, vb);
    dc->SelectObject(oldBrush);
    dc->SelectObject(oldPen);

    CFont* oldFont = dc->SelectObject(&m_zoomLabelFont);
    dc->SetTextColor(kWhite);
    dc->SetBkMode(TRANSPARENT);
    const std::string label = std::to_string(GetZoomPercent()) + "%";
    // The label holds only digits and a percent sign, so widening it character by character is
    // enough.
    dc->TextOut(t.left, t.bottom + 3, std::u16string(label.begin(), label.end()));
    dc->SelectObject(oldFont);
    blitBitmap(dc, m_bmClose, m_closeBoxRect.left, m_closeBoxRect.top);
}

void CImagePreviewView::PaintPagingButtons(CDC* dc, int W, int H) {
    (void)W;
    (void)H;
    PlacePagingButtons();
    if (m_pillImages.GetSafeHandle() != nullptr) {
        m_pillImages.Draw(dc, 0, CPoint(m_pillRect.left, m_pillRect.top), ILD_NORMAL);
    }
    m_pagingButtons[0].Draw(dc);
    m_pagingButtons[1].Draw(dc);
}

std::u16string CImagePreviewView::AddedByText(CDC* dc) const {
    CPhoto* photo = GetSelectedPhoto();
    if (photo == nullptr || photo->getAlbum() == nullptr || !photo->getAlbum()->isGroupAlbum()) {
        return u"";
    }
    std::u16string text =
        u"Added By: " + CContactSet::instance().getNameForEmail(photo->getAddedBy());
    CFont* oldFont = dc->SelectObject(const_cast<CFont*>(&m_addedByFont));
    // The text starts at x = 10, so this limit ends it about 20 pixels short of the left button,
    // and the dots added after a cut run into that gap. In a pane of 800 the button starts at 377
    // and the limit is 347.
    const int limit = m_pagingButtons[0].m_rect.left - 30;
    bool cut = false;
    // The test for an empty text ends the loop in a narrow pane, where the limit can be zero or
    // less.
    while (!text.empty() && dc->GetTextExtent(text).cx >= limit) {
        text.pop_back();
        cut = true;
    }
    dc->SelectObject(oldFont);
    return cut ? text + u"..." : text;
}

void CImagePreviewView::PaintAddedBy(CDC* dc, CPhoto*, int H) {
    const std::u16string text = AddedByText(dc);
    if (text.empty()) {
        return;
    }
    CFont* oldFont = dc->SelectObject(&m_addedByFont);
    dc->SetTextColor(kAddedByText);
    dc->SetBkMode(TRANSPARENT);
    dc->TextOut(10, H - 21, text);
    dc->SelectObject(oldFont);
}

// ---- Mouse ----------------------------------------------------------------------------------

bool CImagePreviewView::OfferToButtons(int event, CPoint point, int* hitIndex) {
    *hitIndex = -1;
    bool changed = false;
    for (int i = 0; i < 2; ++i) {
        bool hit = false;
        // The |= still makes the call when changed is already true. On a move both buttons must
        // hear of it, so that one lights up as the other goes dark.
        changed |= m_pagingButtons[i].OnMouseEvent(event, point.x, point.y, &hit);
        if (hit && *hitIndex == -1) {
            *hitIndex = i;
            if (event == CVirtualButton::kButtonDown) {
                // A press belongs to one button, so the other is not offered it.
                break;
            }
        }
    }
    return changed;
}

bool CImagePreviewView::HitTestPhoto(CPoint point, bool inflate) const {
    if (GetSelectedPhoto() == nullptr) {
        return false;
    }
    // The mini-pan panel lies over the photo, so a point on it is not a point on the photo.
    if (m_bMiniPanShown && m_miniPanRect.PtInRect(point)) {
        return false;
    }
    CRect client;
    GetClientRect(&client);
    CRect photo = m_photoRect;
    if (inflate) {
        photo.InflateRect(kInflate, kInflate);
    }
    CRect area(0, kStripHeight, client.Width(), client.Height() - kBottomBand);
    CRect hit;
    hit.IntersectRect(&photo, &area);
    // The photo counts only where it shows between the strip and the bottom band. The pill is left
    // out so that the hand cursor does not appear over the buttons.
    return hit.PtInRect(point) && !m_pillRect.PtInRect(point);
}

void CImagePreviewView::PanBy(int dx, int dy) {
    m_dPanX += dx;
    m_dPanY += dy;
    if (GetSelectedPhoto() != nullptr) {
        int dw = 0;
        int dh = 0;
        DisplayedSize(dw, dh);
        // An edge of the photo may come as far as the pane's centre, no further.
        m_dPanX = std::clamp(m_dPanX, -dw * 0.5, dw * 0.5);
        m_dPanY = std::clamp(m_dPanY, -dh * 0.5, dh * 0.5);
    }
    RequestRepaint();
}

void CImagePreviewView::CenterOnMiniPanPoint(int x, int y) {
    const CRect& t = m_miniPanThumbRect;
    // A thumbnail without width or height (a photo thinner than 1 : 100) has no point to
    // centre on.
    if (t.Width() <= 0 || t.Height() <= 0) {
        return;
    }
    // A drag may leave the thumbnail. Clamping holds the pan within about half the photo's size,
    // the same limit as in PanBy.
    x = std::clamp<int>(x, t.left, t.right);
    y = std::clamp<int>(y, t.top, t.bottom);
    int dw = 0;
    int dh = 0;
    DisplayedSize(dw, dh);
    // The distance from the thumbnail's middle is scaled up to the photo. Example: thumbnail 686
    // to 786, middle 736, x = 711 and a photo 1000 wide give 1000 * 25 / 100 = 250. The photo
    // moves right, and the point a quarter of the way in comes to the centre.
    m_dPanX = static_cast<double>(dw * ((t.right - t.left) / 2 + t.left - x)) / (t.right - t.left);
    m_dPanY = static_cast<double>(dh * ((t.bottom - t.top) / 2 + t.top - y)) / (t.bottom - t.top);
    RequestRepaint();
}

void CImagePreviewView::OnLButtonDown(UINT flags, CPoint point) {
    // Takes the focus from an open caption edit before the click is worked out.
    SetFocus();
    SetCapture();
    CView::OnLButtonDown(flags, point);
    int hit = -1;
    const bool changed = OfferToButtons(CVirtualButton::kButtonDown, point, &hit);
    // Remembered until the release, so that moves and the release go to the button that was
    // pressed. It is -1 when neither was hit.
    m_nPressedButton = hit;
    if (changed) {
        RequestRepaint();
    } else if (m_bMiniPanShown && m_miniPanRect.PtInRect(point)) {
        if (m_miniPanThumbRect.PtInRect(point)) {
            if (m_miniPanThumbRect.Width() > 0 && m_miniPanThumbRect.Height() > 0) {
                m_nMouseMode = kPressedInMiniPan;
                CenterOnMiniPanPoint(point.x, point.y);
            }
        } else if (m_closeBoxRect.PtInRect(point)) {
            // The close box returns to the fitted view, in which the mini-pan is no longer needed.
            RefreshCaption();
            ResetZoom();
            RequestRepaint();
        }
    } else if (m_bCaptionHot) {
        BeginCaptionEdit();
    } else if (HitTestPhoto(point, true) && m_bPannable) {
        m_nMouseMode = kPressedOnPhoto;
        m_lastMousePoint = point;
        ui::SetCursor(m_hClosedHandCursor);
    } else {
        m_nMouseMode = kIdle;
    }
    // A click elsewhere closes the caption edit. A press on a paging button or on the hot caption
    // box leaves it as it is.
    if (!m_bCaptionHot && hit == -1) {
        EndCaptionEdit();
    }
}

void CImagePreviewView::OnLButtonUp(UINT, CPoint point) {
    ReleaseCapture();
    if (m_nPressedButton != -1) {
        const int pressed = m_nPressedButton;
        bool hit = false;
        if (m_pagingButtons[pressed].OnMouseEvent(CVirtualButton::kButtonUp, point.x, point.y,
                                                  &hit)) {
            RequestRepaint();
        }
        // Cleared before the selection steps on, so that code run by the change of photo does not
        // find a button still pressed.
        m_nPressedButton = -1;
        // The step happens only if the release is on the button that was pressed, so dragging off
        // it cancels the click.
        if (hit && m_pImageView != nullptr) {
            m_pImageView->StepSelection(pressed == 0 ? VK_LEFT : VK_RIGHT);
        }
    }
    if (m_nMouseMode == kPressedOnPhoto || m_nMouseMode == kPanning) {
        // Still in the pressed state means that no move was panned, so the way to the release
        // point is made up here. While panning, the moves have already done this.
        if (m_nMouseMode == kPressedOnPhoto) {
            PanBy(point.x - m_lastMousePoint.x, point.y - m_lastMousePoint.y);
            m_lastMousePoint = point;
        }
        ui::SetCursor(m_hOpenHandCursor);
    } else if (m_nMouseMode == kDraggingMiniPan) {
        // Set before the repaint, as PaintMiniPan keeps the panel on screen for as long as the
        // drag mode lasts.
        m_nMouseMode = kIdle;
        RequestRepaint();
    }
    m_nMouseMode = kIdle;
}

void CImagePreviewView::OnMouseMove(UINT flags, CPoint point) {
    bool changed = false;
    // While a button is held, moves go to that button alone, and the other one does not light up
    // when the pointer crosses it.
    if (m_nPressedButton != -1) {
        bool hit = false;
        changed = m_pagingButtons[m_nPressedButton].OnMouseEvent(CVirtualButton::kMouseMove,
                                                                 point.x, point.y, &hit);
    } else {
        int hit = -1;
        changed = OfferToButtons(CVirtualButton::kMouseMove, point, &hit);
    }
    if (changed) {
        RequestRepaint();
    }
    if ((m_nMouseMode == kPressedOnPhoto || m_nMouseMode == kPanning) && m_bPannable) {
        // The button flag is tested too, so a pan does not go on if the release never reached this
        // pane.
        if (point != m_lastMousePoint && (flags & MK_LBUTTON) != 0) {
            m_nMouseMode = kPanning;
            PanBy(point.x - m_lastMousePoint.x, point.y - m_lastMousePoint.y);
            m_lastMousePoint = point;
        }
    } else if (m_nMouseMode == kPressedInMiniPan || m_nMouseMode == kDraggingMiniPan) {
        VL_LOG(previewLog(), 9, u"OnMouseMove: MiniPanPhoto");
        m_nMouseMode = kDraggingMiniPan;
        CenterOnMiniPanPoint(point.x, point.y);
    } else {
        CRect box;
        CRect client;
        GetClientRect(&client);
        GetCaptionRect(box, client, false);
        // The caption loses its hot state when the pointer leaves the box or when the edit opens
        // over it.
        if ((m_bCaptionHot && !box.PtInRect(point)) || IsCaptionEditing()) {
            if (m_bCaptionHot) {
                m_bCaptionHot = false;
                m_bHandCursor = false;
                RequestRepaint();
            }
        } else if (IsCaptionShown() && HitTestCaptionBox(point) && !isEditingPhoto()) {
            // The repaint is asked for only when the state changes, not on each move inside the
            // box.
            if (!m_bCaptionHot) {
                m_bCaptionHot = true;
                m_bHandCursor = false;
                RequestRepaint();
            }
        } else {
            // Needs no repaint, since only the cursor depends on this flag.
            m_bHandCursor = HitTestPhoto(point, true) && m_bPannable;
            VL_LOG(previewLog(), 9,
                   (m_bHandCursor ? u"OnMouseMove: drawing open hand cursor"
                                  : u"OnMouseMove: didn't hit any condition"));
        }
    }
}

void CImagePreviewView::OnLButtonDblClk(UINT, CPoint point) {
    int hit = -1;
    // The second press of a quick pair arrives as a double-click and not as a button-down.
    // Treating it as a press on the buttons lets fast clicks page through the photos.
    const bool changed = OfferToButtons(CVirtualButton::kButtonDown, point, &hit);
    m_nPressedButton = hit;
    if (changed) {
        RequestRepaint();
        return;
    }
    CRect client;
    GetClientRect(&client);
    // In a pane 600 high, double-clicks from y = 515 downward are ignored.
    if (point.y >= client.Height() - kDoubleClickDeadBand) {
        return;
    }
    ResetZoom();
    RequestRepaint();
}
