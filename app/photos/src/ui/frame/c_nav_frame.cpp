/*
 * Builds the window's left column and gives its buttons a way to their commands. OnCreateClient
 * makes the album tree as the client pane, then the tool bar, then four buttons from a table, and
 * a failure at one step stops those after it. The table supplies each button's size, place and
 * pictures, while the bitmaps stay in the frame because the buttons get bare handles. Commands
 * that find no handler here climb to the parent frame. A single static pointer, set by the
 * constructor, serves instance().
 */
#include "ui/frame/c_nav_frame.h"

#include "platform/res_lookup.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_control_bar.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "ui/tree/c_album_tree.h"

using namespace ui;

namespace {

CNavFrame* s_navFrame = nullptr;

constexpr UINT kToolBarBitmap = 134;

// One big button of the tool bar: its command, whether it shows outside import mode, its size
// and place on the bar, its pictures in the kit's order (0: none) and its tooltip string.
struct NavButton {
    UINT id;
    bool visible;
    int width;
    int height;
    int x;
    int y;
    // Indexed like kRoles: in {306, 305, 307, 0}, 306 is pressed, 305 normal, 307 hover, and there
    // is no disabled picture.
    UINT pictures[4];
    UINT tooltip;
};

// Rows pair by position with the button array in createButtons, so both must change together. The
// cancel button spans x 19 to 173, across the other three, which is why it starts hidden.
constexpr NavButton kNavButtons[] = {
    {CNavFrame::kImportPhotosId, true, 63, 54, 2, 3, {306, 305, 307, 0}, 252},
    {CNavFrame::kShareAlbumsId, true, 63, 54, 68, 3, {444, 443, 441, 0}, 2146},
    {CNavFrame::kStartSlideshowId, true, 63, 54, 134, 3, {1293, 1294, 1295, 1296}, 134},
    {CNavFrame::kCancelImportId, false, 154, 59, 19, 1, {674, 675, 676, 0}, 2149},
};

constexpr CButtonST::Image kRoles[4] = {CButtonST::Image::Pressed, CButtonST::Image::Normal,
                                        CButtonST::Image::Hover, CButtonST::Image::Disabled};

}  // namespace

CNavFrame::CNavFrame() {
    s_navFrame = this;
}

CNavFrame::~CNavFrame() {
    // A later frame may have taken the pointer over; an older one going away must not clear it.
    if (s_navFrame == this) {
        s_navFrame = nullptr;
    }
}

const CRuntimeClass* CNavFrame::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CNavFrame>("CNavFrame", CFrameWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CNavFrame::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CNavFrame::GetThisMessageMap() {
    static const MessageMap map{CFrameWnd::GetThisMessageMap(), {}};
    return &map;
}

const MessageMap* CNavFrame::GetMessageMap() const {
    return GetThisMessageMap();
}

CNavFrame* CNavFrame::instance() {
    return s_navFrame;
}

BOOL CNavFrame::PreCreateWindow(CREATESTRUCT& cs) {
    cs.style = WS_CHILD | WS_VISIBLE;
    cs.lpszClass = AfxRegisterWndClass(0);
    return TRUE;
}

BOOL CNavFrame::OnCreateClient(CREATESTRUCT*, CCreateContext* context) {
    CCreateContext treeContext;
    if (context != nullptr) {
        treeContext = *context;
    }
    // Set in a copy, so the caller's context keeps its own view class.
    treeContext.m_pNewViewClass = CAlbumTree::GetThisClass();
    treeContext.m_pCurrentFrame = this;
    auto* tree = dynamic_cast<CAlbumTree*>(CreateView(&treeContext, AFX_IDW_PANE_FIRST));
    if (tree == nullptr) {
        return FALSE;
    }
    SetActiveView(tree, FALSE);
    // The bar must exist first, since createButtons adds each button to it.
    return createToolBar() && createButtons();
}

bool CNavFrame::createToolBar() {
    if (!m_wndToolBar.Create(WS_CHILD | WS_VISIBLE | CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP,
                             kToolBarHeight, this, kToolBarId)) {
        return false;
    }
    loadResBitmap(kToolBarBitmap, m_wndToolBar.m_bkBitmap);
    return true;
}

bool CNavFrame::createButtons() {
    CButtonST* buttons[4] = {&m_btnImport, &m_btnShare, &m_btnSlideshow, &m_btnCancelImport};
    // Runs on across the rows and advances for non-zero pictures: 3 + 3 + 4 + 3 = 13 of the 15
    // slots.
    size_t nextBitmap = 0;
    for (size_t i = 0; i < 4; ++i) {
        const NavButton& row = kNavButtons[i];
        CButtonST& button = *buttons[i];
        const DWORD style = WS_CHILD | (row.visible ? WS_VISIBLE : 0);
        // The rectangle carries just the size; the position goes to AddControl below.
        if (!button.Create(u"", style, CRect(0, 0, row.width, row.height), this, row.id)) {
            return false;
        }
        for (size_t role = 0; role < 4; ++role) {
            if (row.pictures[role] == 0) {
                continue;
            }
            CBitmap& picture = m_bitmaps[nextBitmap++];
            if (loadResBitmap(row.pictures[role], picture)) {
                button.SetImage(kRoles[role], static_cast<HBITMAP>(picture.GetSafeHandle()));
            }
        }
        button.SetTransparentColor(RGB(255, 255, 255));
        button.DrawBorder(FALSE);
        const std::u16string tip = loadResWString(row.tooltip);
        button.SetTooltipText(tip.c_str());
        m_wndToolBar.AddControl(&button, row.x, row.y);
    }
    return true;
}

void CNavFrame::ShowImportButtons(bool importMode) {
    const int normal = importMode ? SW_HIDE : SW_SHOW;
    m_btnImport.ShowWindow(normal);
    m_btnShare.ShowWindow(normal);
    m_btnSlideshow.ShowWindow(normal);
    m_btnCancelImport.ShowWindow(importMode ? SW_SHOW : SW_HIDE);
}

// ShowImportButtons changes visibility alone, so this state outlasts a spell in import mode.
void CNavFrame::SetSlideshowButtonDisabled(bool disabled) {
    // Disabled for real, not only drawn so: with nothing to show a click must start nothing.
    m_btnSlideshow.EnableWindow(disabled ? FALSE : TRUE);
    m_btnSlideshow.Invalidate();
}

BOOL CNavFrame::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) {
    if (CFrameWnd::OnCmdMsg(id, code, extra, handlerInfo)) {
        return TRUE;
    }
    CFrameWnd* holder = GetParentFrame();
    return holder != nullptr && holder->OnCmdMsg(id, code, extra, handlerInfo);
}

bool CNavFrame::IsCurrentLocalPath(const std::u16string& path) const {
    // Kind -1 means no local folder tree, so the path is not compared then.
    const CAlbumTree* tree = CAlbumTree::instance();
    return tree != nullptr && tree->currentLocalKind() != -1 && tree->currentLocalPath() == path;
}

void CNavFrame::PostNcDestroy() {
    // Cleared before the base call, which ends in the frame deleting itself; no member may be
    // touched after it.
    if (s_navFrame == this) {
        s_navFrame = nullptr;
    }
    CFrameWnd::PostNcDestroy();
}
