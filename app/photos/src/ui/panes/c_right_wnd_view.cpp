/*
 * Gives the right-hand panes their shared behaviour: a scrolling background with a painted title
 * header, a close button, and import of dropped files. A resize measures the child windows to set
 * the content size, then places the close button, whose left edge in turn limits the header that
 * the paint draws. Wheel and key input is handled here first and can go on to the main window or
 * frame. A drag is judged once on entry, and the drop relies on that verdict before it hands
 * folders and images to the mirror. Derived panes override the layout, refresh and notification
 * methods.
 */
#include "ui/panes/c_right_wnd_view.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "framework/path/vl_path.h"
#include "graphics/format/vl_data_locator.h"
#include "import/import_tasks.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "photo/album/vl_album.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/ui/shell/c_ole_data_object.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/frame/c_main_frame.h"

using namespace ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
// The header's right edge stays this far left of the close button.
constexpr int kHeaderGap = 3;
constexpr int kHeaderRight = 184;
constexpr int kTitleInset = 5;
constexpr int kContentMargin = 10;

bool keyDown(int vk) {
    // The high bit of GetKeyState tells whether the key is down; the low bit is only the toggle
    // state and is masked out.
    return (GetKeyState(vk) & 0x8000) != 0;
}

// The dropped paths that an import takes: folders, and files the import accepts as images.
struct DroppedPaths {
    std::vector<std::u16string> folders;
    std::vector<std::u16string> images;
    bool any = false;
};

DroppedPaths examineDrop(COleDataObject* data) {
    DroppedPaths result;
    std::vector<std::u16string> files;
    getDroppedFiles(data, files);
    result.any = !files.empty();
    for (const std::u16string& name : files) {
        std::error_code error;
        // The error_code overload keeps an unreadable path from throwing. Such a path counts as no
        // folder and goes on to the image test, and a path that fails both tests is dropped
        // silently.
        if (std::filesystem::is_directory(std::filesystem::path(name), error)) {
            result.folders.push_back(name);
        } else if (IsImportableImageFile(VlDataLocator(u"file", name))) {
            result.images.push_back(name);
        }
    }
    return result;
}

}  // namespace

const CRuntimeClass* CRightWndView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CRightWndView", CScrollViewEx::GetThisClass());
    return &c;
}

const CRuntimeClass* CRightWndView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CRightWndView::GetThisMessageMap() {
    static const MessageMap map{CScrollViewEx::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CRightWndView::OnCreate),
                                    OnWmPaint(&CRightWndView::OnPaint),
                                    OnWmCtlColor(&CRightWndView::OnCtlColor),
                                    OnWmKeyDown(&CRightWndView::OnKeyDown),
                                    OnWmSize(&CRightWndView::OnSize),
                                    OnWmNcCalcSize(&CRightWndView::OnNcCalcSize),
                                    OnWmMouseWheel(&CRightWndView::OnMouseWheel),
                                    OnWmEraseBkgnd(&CRightWndView::OnEraseBkgnd),
                                    OnWmSetFocus(&CRightWndView::OnSetFocus),
                                    OnWmClose(&CRightWndView::OnClose),
                                    ui::OnCommand(kCloseCommand, &CRightWndView::OnCloseClicked),
                                }};
    return &map;
}

const MessageMap* CRightWndView::GetMessageMap() const {
    return GetThisMessageMap();
}

CRightWndView::CRightWndView() {
    // OnCtlColor hands this brush to the system, so it is a member that lives as long as the pane,
    // not a local of the handler.
    m_brBackground.CreateSolidBrush(kBackground);
}

CRightWndView::~CRightWndView() = default;

BOOL CRightWndView::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CScrollViewEx::PreCreateWindow(cs)) {
        return FALSE;
    }
    // The paint fills the background; a class brush would outlive the layer's objects.
    cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW));
    return TRUE;
}

int CRightWndView::OnCreate(CREATESTRUCT* cs) {
    if (CScrollViewEx::OnCreate(cs) == -1) {
        return -1;
    }
    // Without a main window the header font stays as it was; DrawHeader copes with a null font by
    // keeping the one already in the DC.
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        const MainViewSink::HeaderFonts fonts = main->headerFonts();
        m_hHeaderFont = fonts.bold;
        m_hHeaderFontRegular = fonts.regular;
    }
    m_dropTarget.Register(this);
    if (!m_btnClose.Create(u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_DEFPUSHBUTTON,
                           CRect(171, 4, 183, 16), this, kCloseCommand)) {
        return -1;
    }
    // Pictures and roles are paired by index, so both arrays must keep the same order. A bitmap
    // that fails to load leaves its role without a picture but doesn't fail the creation.
    const UINT pictures[3] = {kCloseNormalBitmap, kCloseHoverBitmap, kClosePressedBitmap};
    const CButtonST::Image roles[3] = {CButtonST::Image::Normal, CButtonST::Image::Hover,
                                       CButtonST::Image::Pressed};
    for (size_t i = 0; i < 3; ++i) {
        if (loadResBitmap(pictures[i], m_closeBitmaps[i])) {
            m_btnClose.SetImage(roles[i], static_cast<HBITMAP>(m_closeBitmaps[i].GetSafeHandle()));
        }
    }
    // The disabled state borrows the normal picture, so the bitmap in slot 0 serves two roles.
    if (m_closeBitmaps[0].GetSafeHandle() != nullptr) {
        m_btnClose.SetImage(CButtonST::Image::Disabled,
                            static_cast<HBITMAP>(m_closeBitmaps[0].GetSafeHandle()));
    }
    m_btnClose.SetTransparentColor(kWhite);
    m_btnClose.DrawBorder(FALSE);
    const std::u16string tip = loadResWString(kCloseTooltip);
    m_btnClose.SetTooltipText(tip.c_str());
    return 0;
}

// ---- Painting ----------------------------------------------------------------------------------

void CRightWndView::OnPaint() {
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    CMemDC dc(&paint, &client);
    dc.FillSolidRect(&client, kBackground);
    DrawHeader(dc, m_vBar.visible ? 0 : m_nHeaderShift, 0);
    PaintContent(dc);
}

// The header is painted, not a child window, so it has to follow the scroll position by hand: at a
// scroll offset of 40 it is drawn 40 pixels higher. dx and dy are added on top of that.
void CRightWndView::DrawHeader(CDC& dc, int dx, int dy) {
    CRect header = m_rcHeader;
    header.OffsetRect(0, -m_nScrollY);
    header.OffsetRect(dx, dy);
    dc.FillSolidRect(&header, kHeaderFill);
    CRect border = header;
    // FrameRect draws inside the rectangle it gets, so growing it by one pixel puts the white line
    // just around the fill instead of over it.
    border.InflateRect(1, 1);
    CBrush white(kWhite);
    dc.FrameRect(&border, &white);
    if (m_strTitle.empty()) {
        return;
    }
    CRect text = header;
    text.DeflateRect(kTitleInset, kTitleInset);
    CFont* old =
        m_hHeaderFont != nullptr ? dc.SelectObject(CFont::FromHandle(m_hHeaderFont)) : nullptr;
    dc.SetTextColor(kHeaderText);
    dc.SetBkColor(kHeaderFill);
    dc.SetBkMode(OPAQUE);
    dc.DrawText(m_strTitle, &text, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    // The earlier font goes back in, so the DC isn't left holding the header font after the paint.
    if (old != nullptr) {
        dc.SelectObject(old);
    }
}

// Static controls get the pane's background colour and brush, so their text blends in. Other types
// go to the default handler under their own message: the CTLCOLOR codes follow the order of the
// WM_CTLCOLOR messages, so type 1 (edit) gives 0x132 + 1 = 0x133, WM_CTLCOLOREDIT.
HBRUSH CRightWndView::OnCtlColor(CDC* dc, CWnd* wnd, UINT type) {
    if (type == CTLCOLOR_STATIC) {
        dc->SetBkColor(kBackground);
        return m_brBackground;
    }
    return reinterpret_cast<HBRUSH>(
        DefWindowProc(WM_CTLCOLORMSGBOX + type, reinterpret_cast<WPARAM>(dc->GetSafeHdc()),
                      reinterpret_cast<LPARAM>(wnd != nullptr ? wnd->m_hWnd : nullptr)));
}

// TRUE claims the erase is done. OnPaint fills the whole client area through the memory DC, and a
// separate erase before it would flicker.
BOOL CRightWndView::OnEraseBkgnd(CDC*) {
    return TRUE;
}

void CRightWndView::ScrollBy(int dx, int dy, UINT flags) {
    CScrollViewEx::ScrollBy(dx, dy, flags);
    // The header's place depends on the scroll position, so the whole pane is repainted after a
    // scroll.
    Invalidate(FALSE);
}

// ---- Layout ------------------------------------------------------------------------------------

CSize CRightWndView::GetContentExtent() {
    CSize extent(0, 0);
    for (CWnd* child = GetWindow(GW_CHILD); child != nullptr;
         child = child->GetWindow(GW_HWNDNEXT)) {
        CRect rect;
        child->GetWindowRect(&rect);
        ScreenToClient(&rect);
        extent.cx = std::max<long>(extent.cx, rect.right);
        extent.cy = std::max<long>(extent.cy, rect.bottom);
    }
    // The extent reaches the furthest right and bottom edges of the children, hidden ones
    // included, since visibility isn't tested. With no children it stays 0 by 0.
    return extent;
}

// The content is never lower than the client area. With a client height of 400, children ending at
// 300 give 400, and children ending at 450 give 460, the margin included. The height is remembered
// for RecalcContentSize.
void CRightWndView::UpdateContentSize(int clientHeight) {
    m_nLastClientHeight = clientHeight;
    const CSize extent = GetContentExtent();
    SetContentSize(extent.cx, std::max<int>(clientHeight, extent.cy + kContentMargin));
}

// For changes to the children without a resize: it measures them again but uses the client height
// from the last UpdateContentSize.
void CRightWndView::RecalcContentSize() {
    const CSize extent = GetContentExtent();
    SetContentSize(extent.cx, std::max<int>(m_nLastClientHeight, extent.cy + kContentMargin));
}

void CRightWndView::RefreshPane(bool) {
    PositionCloseButton();
}

void CRightWndView::PositionCloseButton() {
    // WM_NCCALCSIZE arrives while the window is still being created, before OnCreate has made the
    // button, so a missing button is normal here.
    if (m_btnClose.m_hWnd == nullptr) {
        return;
    }
    CRect rect;
    m_btnClose.GetWindowRect(&rect);
    ScreenToClient(&rect);
    const int left = m_vBar.visible ? kCloseLeftWithBar : m_nCloseLeft;
    m_btnClose.SetWindowPos(nullptr, left, rect.top, kCloseWidth, rect.Height(),
                            SWP_NOZORDER | SWP_NOACTIVATE);
    m_rcHeader.right = kHeaderRight;
    // The style bit is the button's own and stays set while a parent is hidden, so the header is
    // right before the pane shows. With the button at 171 the header ends at min(184, 168) = 168;
    // with the button hidden it runs to 184.
    if ((m_btnClose.GetStyle() & WS_VISIBLE) != 0) {
        m_rcHeader.right = std::min(kHeaderRight, left - kHeaderGap);
    }
}

void CRightWndView::OnSize(UINT type, int cx, int cy) {
    CScrollViewEx::OnSize(type, cx, cy);
    // The content size comes before the button, because the button's place depends on whether the
    // vertical bar is visible.
    UpdateContentSize(cy);
    PositionCloseButton();
}

void CRightWndView::OnNcCalcSize(BOOL calcValidRects, NCCALCSIZE_PARAMS* params) {
    CScrollViewEx::OnNcCalcSize(calcValidRects, params);
    PositionCloseButton();
}

// ---- Input -------------------------------------------------------------------------------------

void CRightWndView::OnPaneMouseWheel(UINT flags, short delta, CPoint screen) {
    CRect client;
    GetClientRect(&client);
    ClientToScreen(&client);
    if (client.PtInRect(screen)) {
        // The division comes first and yields whole notches: a delta of 240 scrolls two steps, and
        // one below 120 in size scrolls none.
        ScrollBy(0, delta / 120 * m_nMouseWheelStep, kScrollFlags);
        UpdateWindow();
        return;
    }
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->RouteMouseWheel(flags, delta, screen.x, screen.y);
    }
}

BOOL CRightWndView::OnMouseWheel(UINT flags, short delta, CPoint screen) {
    OnPaneMouseWheel(flags, delta, screen);
    return TRUE;
}

void CRightWndView::OnViewKeyDown(UINT key, UINT repeat, UINT flags) {
    CScrollViewEx::OnKeyDown(key, repeat, flags);
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->HandleGlobalKey(key, keyDown(VK_CONTROL));
    }
}

void CRightWndView::OnKeyDown(UINT key, UINT repeat, UINT flags) {
    OnViewKeyDown(key, repeat, flags);
}

// Tab, Escape and the up and down arrows are offered to dialog navigation first, so they can move
// the focus between the pane's controls. A message it takes never reaches OnKeyDown; the others go
// to the base class.
BOOL CRightWndView::PreTranslateMessage(MSG* msg) {
    if (msg->message >= WM_KEYDOWN && msg->message <= WM_SYSDEADCHAR) {
        const WPARAM key = msg->wParam;
        if ((key == VK_TAB || key == VK_ESCAPE || key == VK_UP || key == VK_DOWN) &&
            IsDialogMessage(m_hWnd, msg)) {
            return TRUE;
        }
    }
    return CScrollViewEx::PreTranslateMessage(msg);
}

void CRightWndView::OnSetFocus(CWnd* previous) {
    CScrollViewEx::OnSetFocus(previous);
    focusLastActivePane(this);
}

// The default handling of WM_CLOSE would destroy the window, so the message is swallowed; the
// close button hides the pane through the main window instead.
void CRightWndView::OnClose() {}

void CRightWndView::OnCloseClicked() {
    if (CVelmorantDlg* main = CVelmorantDlg::instance()) {
        main->HideRightPane();
    }
}

// ---- Notifications -----------------------------------------------------------------------------

bool CRightWndView::OnPhotoAdded(CAlbum*, CPhoto*) {
    // The notification handlers are empty defaults; a derived pane overrides those that affect
    // what it shows.
    return false;
}

void CRightWndView::OnPhotoChanged(CPhoto*) {}

void CRightWndView::OnAlbumUpdated(CAlbum*) {}

void CRightWndView::OnContactChanged(VlContact*) {}

void CRightWndView::OnAlbumMemberAdded(VlAlbum*, VlShareListElem*) {}

// ---- Drops -------------------------------------------------------------------------------------

DWORD CRightWndView::OnDragEnter(COleDataObject* data, DWORD, CPoint) {
    const DroppedPaths paths = examineDrop(data);
    // The verdict is kept for OnDragOver, which is called repeatedly during the drag and so
    // needn't examine the files again. Each new drag overwrites it.
    m_bAcceptDrop = !paths.folders.empty() || !paths.images.empty();
    // A drag that holds nothing the import takes shows no copy cursor.
    return m_bAcceptDrop ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

DWORD CRightWndView::OnDragOver(COleDataObject*, DWORD, CPoint) {
    return m_bAcceptDrop ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

void CRightWndView::OnDragLeave() {}

BOOL CRightWndView::OnDrop(COleDataObject* data, DWORD, CPoint) {
    if (!m_bAcceptDrop) {
        return FALSE;
    }
    m_bAcceptDrop = false;
    CVelmorantDlg* main = CVelmorantDlg::instance();
    DsCache* mirror = DsCache::instance();
    if (main == nullptr || mirror == nullptr) {
        return FALSE;
    }
    CAlbumSet& set = main->albumSet();
    CAlbum* target = set.getCurrentAlbum();
    // Photos go to the current album if it takes them, otherwise to the root album.
    if (target == nullptr || !target->canAddPhotos()) {
        target = set.getRootAlbum();
    }
    if (target == nullptr) {
        return FALSE;
    }
    // Only the verdict was kept from OnDragEnter, so the paths are collected again. This comes
    // before beginImport so that no import begins with nothing to take.
    const DroppedPaths paths = examineDrop(data);
    if (paths.folders.empty() && paths.images.empty()) {
        return FALSE;
    }
    if (!mirror->beginImport(true, target->isMine())) {
        return FALSE;
    }
    const VlPath targetPath =
        target->getStoredAlbum() != nullptr ? target->getStoredAlbum()->getPath() : VlPath();
    // Images for the root album are queued with an empty album path, while folders get the
    // target's stored path even then. A target without a stored album gives an empty path for
    // both.
    const VlPath photoAlbum = target == set.getRootAlbum() ? VlPath() : targetPath;
    for (const std::u16string& folder : paths.folders) {
        mirror->startFolderImport(VlPath(folder), true, target->isMineNotGroup(), targetPath);
    }
    for (const std::u16string& image : paths.images) {
        mirror->queueStoreNewPhoto(VlPath(image), photoAlbum, VlPath());
    }
    return TRUE;
}
