#include "ui/tree/c_album_tree.h"

#include <algorithm>

#include "model/c_album.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/input.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_document.h"
#include "startup/registered_messages.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/default_font.h"
#include "ui/frame/c_main_frame.h"

using namespace ui;

namespace {

CAlbumTree* s_instance = nullptr;

constexpr COLORREF kWhite = RGB(255, 255, 255);
// The album tree's rows carry their heights in pixels over a base item height of 1.
constexpr SHORT kBaseItemHeight = 1;
// Pixels a whole wheel notch moves the tree.
constexpr int kWheelStep = 10;

bool keyDown(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

}  // namespace

CAlbumTree::CAlbumTree() {
    s_instance = this;
}

CAlbumTree::~CAlbumTree() {
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

const CRuntimeClass* CAlbumTree::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CAlbumTree>("CAlbumTree", CScrollViewEx::GetThisClass());
    return &c;
}

const CRuntimeClass* CAlbumTree::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CAlbumTree::GetThisMessageMap() {
    static const MessageMap map{
        CScrollViewEx::GetThisMessageMap(),
        {
            OnWmCreate(&CAlbumTree::OnCreate),
            OnWmSize(&CAlbumTree::OnSize),
            OnWmKeyDown(&CAlbumTree::OnKeyDown),
            OnWmMouseMove(&CAlbumTree::OnMouseMove),
            OnWmSetFocus(&CAlbumTree::OnSetFocus),
            OnWmEraseBkgnd(&CAlbumTree::OnEraseBkgnd),
            OnWmDestroy(&CAlbumTree::OnDestroy),
            ui::OnNotify(TVN_SELCHANGED, kAlbumTreeId, &CAlbumTree::OnAlbumTreeSelChanged),
            ui::OnNotify(TVN_KEYDOWN, kAlbumTreeId, &CAlbumTree::OnAlbumTreeKeyDown),
            OnRegistered(VLM_TREE_SIZE, &CAlbumTree::OnTreeSize),
        }};
    return &map;
}

const MessageMap* CAlbumTree::GetMessageMap() const {
    return GetThisMessageMap();
}

CAlbumTree* CAlbumTree::instance() {
    return s_instance;
}

BOOL CAlbumTree::PreCreateWindow(CREATESTRUCT& cs) {
    cs.style = WS_CHILD | WS_VISIBLE;
    cs.dwExStyle = 0;
    cs.lpszClass = AfxRegisterWndClass(0);
    return TRUE;
}

// ---- Creation ----------------------------------------------------------------------------------

int CAlbumTree::OnCreate(CREATESTRUCT* cs) {
    if (CScrollViewEx::OnCreate(cs) == -1) {
        return -1;
    }
    createFonts();
    createImageList();
    if (!m_albumTree.Create(WS_CHILD | WS_VISIBLE | TVS_NOSCROLL | TVS_NOTOOLTIPS,
                            CRect(0, 0, 0, 0), this, kAlbumTreeId)) {
        return -1;
    }
    if (m_albumImages.GetSafeHandle() != nullptr) {
        m_albumTree.SetImageList(&m_albumImages, TVSIL_NORMAL);
    }
    m_albumTree.SetFont(&m_treeFont);
    m_albumTree.SetBkColor(kWhite);
    m_albumTree.SetItemHeight(kBaseItemHeight);
    setItemStyles();

    SetScrollBarBitmaps(kSetArrowInset, kVerticalSet, true);
    m_vBar.wanted = true;
    RecalcBars();
    return 0;
}

void CAlbumTree::createFonts() {
    struct FontChoice {
        CFont* font;
        bool bold;
        int tenths;
    };
    const FontChoice fonts[] = {
        {&m_treeFont, false, 77}, {&m_rootFont, true, 85}, {&m_emphasisFont, true, 77}};
    for (const FontChoice& choice : fonts) {
        DefaultFontSpec fontSpec;
        FillDefaultLogFont(choice.bold, fontSpec, choice.tenths, false);
        CreateScaledFont(fontSpec, *choice.font);
    }
}

void CAlbumTree::createImageList() {
    CBitmap strip;
    if (!loadResBitmap(kAlbumImagesBitmap, strip)) {
        return;
    }
    BITMAP info{};
    strip.GetBitmap(&info);
    m_albumImages.Create(info.bmWidth / kAlbumImageCount, info.bmHeight, ILC_COLOR32,
                         kAlbumImageCount, 0);
    m_albumImages.Add(&strip, static_cast<CBitmap*>(nullptr));
}

void CAlbumTree::setItemStyles() {
    CTreeCtrlEx::ItemStyle& root = m_albumTree.rootStyle();
    root.backColour = kWhite;
    root.textColour = RGB(0, 0, 0);
    root.lineColour = kWhite;
    root.secondLineColour = kWhite;
    root.separatorColour = 0xE6E6E6;
    root.collapsedImage = 12;
    root.expandedImage = 13;
    root.showItemImage = true;
    root.font = &m_rootFont;
    root.gap = 5;

    CTreeCtrlEx::ItemStyle& selected = m_albumTree.selectedStyle();
    selected = root;
    selected.backColour = 0xD6A971;
    selected.textColour = kWhite;
    selected.secondBackColour = 0xECE9E3;
    selected.secondTextColour = RGB(0, 0, 0);
    selected.lineColour = 0xD6A971;
    selected.secondLineColour = 0xECE9E3;
    selected.font = nullptr;

    CTreeCtrlEx::ItemStyle& other = m_albumTree.otherStyle();
    other = root;
    other.font = nullptr;

    m_albumTree.SetRootIndent(true);
    m_albumTree.SetIndentPerLevel(kIndentPerLevel);
    m_albumTree.SetBoldFont(&m_emphasisFont);
}

void CAlbumTree::OnDestroy() {
    if (s_instance == this) {
        s_instance = nullptr;
    }
    CScrollViewEx::OnDestroy();
}

// ---- Mode and layout ---------------------------------------------------------------------------

void CAlbumTree::SetTreeMode(int mode) {
    m_nTreeMode = mode;
    if (mode == kAlbumMode) {
        PostMessage(VLM_TREE_SIZE, 0, 0);
        m_albumTree.ShowWindow(SW_SHOW);
    } else {
        m_albumTree.ShowWindow(SW_HIDE);
    }
}

CWnd* CAlbumTree::currentTree() {
    return m_nTreeMode == kAlbumMode && m_albumTree.m_hWnd != nullptr ? &m_albumTree : nullptr;
}

int CAlbumTree::AlbumContentHeight() {
    const HTREEITEM userRoot = m_albumTree.GetUserRootItem();
    if (userRoot == nullptr) {
        return kRootRowsExtra;
    }
    // CountVisibleFrom counts the root row itself, which 20 x (1 + rows after it) includes.
    return kRowHeight * m_albumTree.CountVisibleFrom(userRoot) + kRootRowsExtra;
}

void CAlbumTree::layout() {
    if (m_nTreeMode != kAlbumMode || m_albumTree.m_hWnd == nullptr) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    SetContentSize(1, std::max(AlbumContentHeight(), client.Height()));
    m_albumTree.PlaceButtons();
}

void CAlbumTree::sizeTree() {
    CWnd* tree = currentTree();
    if (tree == nullptr) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    tree->SetWindowPos(nullptr, 0, -m_nScrollY, client.Width(), client.Height() + m_nScrollY,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

void CAlbumTree::OnSize(UINT type, int cx, int cy) {
    CScrollViewEx::OnSize(type, cx, cy);
    sizeTree();
    layout();
}

LRESULT CAlbumTree::OnTreeSize(WPARAM, LPARAM) {
    layout();
    sizeTree();
    return 0;
}

void CAlbumTree::ScrollBy(int dx, int dy, UINT flags) {
    CScrollViewEx::ScrollBy(dx, dy, flags);
    sizeTree();
}

void CAlbumTree::OnTreeMouseWheel(UINT, short delta, CPoint) {
    ScrollBy(0, delta / 120 * kWheelStep, kScrollFlags);
}

// ---- Input -------------------------------------------------------------------------------------

void CAlbumTree::OnKeyDown(UINT key, UINT, UINT) {
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->HandleGlobalKey(key, keyDown(VK_CONTROL));
    }
}

void CAlbumTree::OnMouseMove(UINT flags, CPoint point) {
    if (CWnd* tree = currentTree()) {
        CPoint inTree = point;
        ClientToScreen(&inTree);
        tree->ScreenToClient(&inTree);
        tree->SendMessage(WM_MOUSEMOVE, flags, MAKELPARAM(inTree.x, inTree.y));
    }
    CScrollViewEx::OnMouseMove(flags, point);
}

void CAlbumTree::OnSetFocus(CWnd*) {
    if (CWnd* tree = currentTree()) {
        tree->SetFocus();
    }
}

BOOL CAlbumTree::OnEraseBkgnd(CDC*) {
    // The tree covers the client area.
    return TRUE;
}

// ---- The tree's notifications ------------------------------------------------------------------

void CAlbumTree::SelectAlbumItem(CAlbum* album, CTreeCtrlEx& tree) {
    if (album == nullptr || album->getTreeItem() == 0) {
        return;
    }
    tree.SelectItem(nullptr);
    tree.SelectItem(reinterpret_cast<HTREEITEM>(album->getTreeItem()));
}

void CAlbumTree::OnAlbumTreeSelChanged(NMHDR* header, LRESULT* result) {
    auto* notify = reinterpret_cast<NMTREEVIEW*>(header);
    const HTREEITEM item = notify->itemNew.hItem;
    if (item != nullptr) {
        // The row comes into view: its top when it starts above the visible part, else its
        // bottom when it ends below it.
        CRect row;
        if (m_albumTree.GetItemRect(item, &row, FALSE)) {
            CRect client;
            GetClientRect(&client);
            const int top = row.top - m_nScrollY;
            const int bottom = row.bottom - m_nScrollY;
            if (top < 0) {
                ScrollBy(0, -top, kScrollFlags);
            } else if (bottom > client.Height()) {
                ScrollBy(0, client.Height() - bottom, kScrollFlags);
            }
        }
        auto* album = reinterpret_cast<CAlbum*>(m_albumTree.GetItemData(item));
        if (album != nullptr && !album->isMine() && album->isUnread()) {
            album->setUnread(false);
        }
    }
    // The document makes the album current; the view only passes the notification on.
    if (CDocument* document = GetDocument()) {
        AFX_NOTIFY forwarded{result, header};
        document->OnCmdMsg(kAlbumTreeId,
                           static_cast<int>(MAKELONG(LOWORD(TVN_SELCHANGED), WM_NOTIFY)),
                           &forwarded, nullptr);
    }
}

void CAlbumTree::OnAlbumTreeKeyDown(NMHDR* header, LRESULT* result) {
    auto* notify = reinterpret_cast<NMTVKEYDOWN*>(header);
    *result = 0;
    if (notify->wVKey != VK_DELETE) {
        return;
    }
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->SendMessage(WM_COMMAND, CVelmorantDlg::kDeleteId, 0);
    }
    *result = 1;
}
