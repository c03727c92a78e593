/*
 * Shows one of two trees in a scrolling view: the albums, or the local folders that pictures can
 * be imported from. The trees do not scroll by themselves: layout works out the content height,
 * and sizeTree shifts the current tree up by the view's scroll offset. Rows of the local tree are
 * filled by scans on a one-thread task manager, tagged with a generation number that changes when
 * the tree is rebuilt. An album selection is passed on to the document, a local one is posted to
 * CVelmorantDlg as a record. SetTreeMode decides which tree the shared layout code works on.
 */
#include "ui/tree/c_album_tree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "model/c_album.h"
#include "platform/os/drives/vl_drives.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/input.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_document.h"
#include "platform/win32_helpers.h"
#include "startup/registered_messages.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/default_font.h"
#include "ui/frame/c_main_frame.h"

using namespace ui;

namespace {

// The view constructed last. It is cleared by that view alone, in OnDestroy or the destructor.
CAlbumTree* s_instance = nullptr;

constexpr COLORREF kWhite = RGB(255, 255, 255);
// The album tree's rows carry their heights in pixels over a base item height of 1.
constexpr SHORT kBaseItemHeight = 1;
// Pixels a whole wheel notch moves the tree.
constexpr int kWheelStep = 10;

bool keyDown(int key) {
    // The high bit tells that the key is down; the low bit is the toggle state and is masked out.
    return (GetKeyState(key) & 0x8000) != 0;
}

}  // namespace

CAlbumTree::CAlbumTree() {
    s_instance = this;
}

CAlbumTree::~CAlbumTree() {
    // A newer view may have taken the place already, and then its pointer must stay.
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

// Notifications of the two trees are told apart by their control ids. VLM_TREE_SIZE is a
// registered message, so it has an entry of its own kind.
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
            ui::OnNotify(NM_RCLICK, kAlbumTreeId, &CAlbumTree::OnAlbumTreeRClick),
            ui::OnNotify(TVN_ITEMEXPANDED, kLocalTreeId, &CAlbumTree::OnLocalTreeItemExpanded),
            ui::OnNotify(TVN_SELCHANGED, kLocalTreeId, &CAlbumTree::OnLocalTreeSelChanged),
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

CTreeCtrlEx* CAlbumTree::liveAlbumTree() {
    // Null also while the view exists but its tree has no window, so callers need to test the
    // answer alone.
    return s_instance != nullptr && s_instance->m_albumTree.m_hWnd != nullptr
               ? &s_instance->m_albumTree
               : nullptr;
}

BOOL CAlbumTree::PreCreateWindow(CREATESTRUCT& cs) {
    // The styles are replaced, not added to, so no border or system scroll bar asked for by the
    // caller survives. The class has no background brush either, which goes with OnEraseBkgnd
    // doing nothing.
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
    // Fonts and images come first because the tree and its styles hold references to them and do
    // not make their own.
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
    // A failure here does not fail the view: the local tree is then left without a window, which
    // the code using it tests for.
    createLocalTree();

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
    // Sizes are in tenths of a point, so 77 asks for 7.7 points.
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
        // Without the bitmap the list keeps no handle, and OnCreate then leaves the tree without
        // images.
        return;
    }
    BITMAP info{};
    strip.GetBitmap(&info);
    // The strip holds its images side by side in equal widths, so one image's width is the strip's
    // divided by the count.
    m_albumImages.Create(info.bmWidth / kAlbumImageCount, info.bmHeight, ILC_COLOR32,
                         kAlbumImageCount, 0);
    m_albumImages.Add(&strip, static_cast<CBitmap*>(nullptr));
}

void CAlbumTree::setItemStyles() {
    // The root style has to be complete before the other two are copied from it; a field added to
    // it later in this method would not reach them.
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
    // Colours in hex are laid out as 0x00BBGGRR, so this one is RGB(113, 169, 214).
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
    // The scans call this view back: none may run once it goes.
    if (m_pTaskGroup) {
        // The waiting tasks are cancelled before the thread is stopped.
        m_pTaskGroup->cancelAll();
        m_pTaskManager->stop();
    }
    // Views that go later may still change the current album: the album set must not repaint
    // a tree that is gone.
    CVelmorantDlg* content = CVelmorantDlg::instance();
    // The album set is detached only if it still points at this view's tree; another view may have
    // registered its own.
    if (content != nullptr && content->albumSet().tree() == &m_albumTree) {
        content->albumSet().setTree(nullptr, 0);
    }
    if (s_instance == this) {
        s_instance = nullptr;
    }
    CScrollViewEx::OnDestroy();
}

// ---- Mode and layout ---------------------------------------------------------------------------

void CAlbumTree::SetTreeMode(int mode) {
    // Set first, because currentTree, layout and sizeTree read it to choose their tree.
    m_nTreeMode = mode;
    if (mode == kAlbumMode) {
        // Posted, so that the new layout is made after the switch has finished.
        PostMessage(VLM_TREE_SIZE, 0, 0);
        if (m_localTree.m_hWnd != nullptr) {
            m_localTree.ShowWindow(SW_HIDE);
        }
        m_albumTree.ShowWindow(SW_SHOW);
    } else {
        m_albumTree.ShowWindow(SW_HIDE);
        if (m_localTree.m_hWnd != nullptr) {
            ScrollBy(0, -m_nScrollY, kScrollFlags);
            m_localTree.ShowWindow(SW_SHOW);
            // The folders are listed afresh at each switch to this mode, so drives added or
            // removed since then are taken into account.
            PopulateLocalTree();
            sizeTree();
            PostMessage(VLM_TREE_SIZE, 0, 0);
        }
    }
}

// Answers null when the tree of the current mode has no window, which is the one check that
// callers such as sizeTree and OnSetFocus need.
CWnd* CAlbumTree::currentTree() {
    CWnd* tree = m_nTreeMode == kAlbumMode ? static_cast<CWnd*>(&m_albumTree)
                                           : static_cast<CWnd*>(&m_localTree);
    return tree->m_hWnd != nullptr ? tree : nullptr;
}

int CAlbumTree::AlbumContentHeight() {
    const HTREEITEM userRoot = m_albumTree.GetUserRootItem();
    if (userRoot == nullptr) {
        // Without a user root there are no rows to count, and just the fixed extra height remains.
        return kRootRowsExtra;
    }
    // CountVisibleFrom counts the root row itself, which 20 x (1 + rows after it) includes.
    return kRowHeight * m_albumTree.CountVisibleFrom(userRoot) + kRootRowsExtra;
}

// Sets the scrollable height for the current tree, at least as large as the client area so that a
// short tree still fills the view. The width of 1 leaves nothing to scroll sideways.
void CAlbumTree::layout() {
    CRect client;
    GetClientRect(&client);
    if (m_nTreeMode == kLocalMode && m_localTree.m_hWnd != nullptr) {
        int rows = 0;
        // The walk follows the visible rows, so what lies under a collapsed folder adds no height.
        for (HTREEITEM item = m_localTree.GetRootItem(); item != nullptr;
             item = m_localTree.GetNextVisibleItem(item)) {
            ++rows;
        }
        SetContentSize(1, std::max(rows * m_localTree.GetItemHeight(), client.Height()));
        return;
    }
    if (m_nTreeMode != kAlbumMode || m_albumTree.m_hWnd == nullptr) {
        return;
    }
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
    // The tree is moved up by the scroll offset and made taller by the same amount, so its lower
    // edge stays at the view's. With a client height of 300 and an offset of 120 it lies at -120
    // and is 420 high.
    tree->SetWindowPos(nullptr, 0, -m_nScrollY, client.Width(), client.Height() + m_nScrollY,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

void CAlbumTree::OnSize(UINT type, int cx, int cy) {
    CScrollViewEx::OnSize(type, cx, cy);
    sizeTree();
    layout();
}

// The handler of the posted size message; the expand notification also calls it directly when the
// new height is needed at once.
LRESULT CAlbumTree::OnTreeSize(WPARAM, LPARAM) {
    layout();
    sizeTree();
    return 0;
}

void CAlbumTree::ScrollBy(int dx, int dy, UINT flags) {
    CScrollViewEx::ScrollBy(dx, dy, flags);
    // The base class changes the offset first, and then the tree is moved to match it.
    sizeTree();
}

void CAlbumTree::OnTreeMouseWheel(UINT, short delta, CPoint) {
    // Integer division counts whole notches: a delta of -240 gives -20, and a part of a notch
    // gives 0.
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
        // The point is in this view's coordinates and the tree is shifted by the scroll offset, so
        // it is converted by way of the screen.
        CPoint inTree = point;
        ClientToScreen(&inTree);
        tree->ScreenToClient(&inTree);
        tree->SendMessage(WM_MOUSEMOVE, flags, MAKELPARAM(inTree.x, inTree.y));
    }
    CScrollViewEx::OnMouseMove(flags, point);
}

void CAlbumTree::OnSetFocus(CWnd*) {
    if (CWnd* tree = currentTree()) {
        // The focus is handed to the tree, which then gets the keys itself.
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
    // A tree sends no selection change for the row already selected. Clearing the selection first
    // makes the second call notify in that case too.
    tree.SelectItem(nullptr);
    tree.SelectItem(reinterpret_cast<HTREEITEM>(album->getTreeItem()));
}

void CAlbumTree::OnAlbumTreeSelChanged(NMHDR* header, LRESULT* result) {
    auto* notify = reinterpret_cast<NMTREEVIEW*>(header);
    const HTREEITEM item = notify->itemNew.hItem;
    // The item is null when the selection is cleared, as SelectAlbumItem does; the document is
    // told of that as well.
    if (item != nullptr) {
        scrollRowIntoView(m_albumTree, item);
        auto* album = reinterpret_cast<CAlbum*>(m_albumTree.GetItemData(item));
        // Selecting the row counts as reading the album, but not for an album of the user's own.
        if (album != nullptr && !album->isMine() && album->isUnread()) {
            album->setUnread(false);
        }
    }
    // The document makes the album current; the view only passes the notification on.
    if (CDocument* document = GetDocument()) {
        // The form in which MFC routes a notification: the code in the low word, WM_NOTIFY in the
        // high word, and header and result together in one structure.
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
        // Sent, not posted, so the command has been handled before the tree gets its answer.
        view->SendMessage(WM_COMMAND, CVelmorantDlg::kDeleteId, 0);
    }
    *result = 1;
}

// ---- The local folder tree ---------------------------------------------------------------------

namespace {

constexpr const char16_t* kDesktopText = u"Desktop";
constexpr const char16_t* kMyPicturesText = u"My Pictures";
// Levels a special folder, a drive and an expanded row are listed ahead; the rows down to a
// special folder are listed one more, so each shows its expand button.
constexpr int kRowScanDepth = 1;
constexpr int kPathScanDepth = 2;

bool isFolder(const std::string& path) {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be read counts as no
    // folder.
    return std::filesystem::is_directory(path, error);
}

}  // namespace

void CAlbumTree::createLocalTree() {
    CBitmap strip;
    if (loadResBitmap(kLocalImagesBitmap, strip)) {
        BITMAP info{};
        strip.GetBitmap(&info);
        m_localImages.Create(info.bmWidth / kLocalImageCount, info.bmHeight, ILC_COLOR32,
                             kLocalImageCount, 0);
        m_localImages.Add(&strip, static_cast<CBitmap*>(nullptr));
    }
    // Made without WS_VISIBLE: the album tree shows first, and SetTreeMode brings this one up.
    if (!m_localTree.Create(WS_CHILD | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS |
                                TVS_NOSCROLL | TVS_NOTOOLTIPS,
                            CRect(0, 0, 0, 0), this, kLocalTreeId)) {
        return;
    }
    if (m_localImages.GetSafeHandle() != nullptr) {
        m_localTree.SetImageList(&m_localImages, TVSIL_NORMAL);
    }
    m_localTree.SetFont(&m_treeFont);
    m_localTree.SetBkColor(kWhite);
}

// Makes the thread and the group at the first scan, so a view that stays with the albums starts
// neither. With a single thread the scans do not run side by side.
VlTaskGroup& CAlbumTree::scanGroup() {
    if (!m_pTaskGroup) {
        m_pTaskManager = std::make_unique<VlThreadTaskManager>(u"CAlbumTree");
        m_pTaskManager->setNumThreads(1);
        m_pTaskManager->start();
        m_pTaskGroup = std::make_unique<VlTaskGroup>(true, true, m_pTaskManager.get());
        m_pTaskGroup->start();
    }
    return *m_pTaskGroup;
}

void CAlbumTree::WaitForLocalScansForTesting() {
    // When nothing has been scanned there is no group, and none is made just to wait for it.
    if (m_pTaskGroup) {
        m_pTaskGroup->waitForAllTasks();
    }
}

HTREEITEM CAlbumTree::addTopRow(const std::u16string& text, int image, int kind,
                                const std::u16string& path) {
    const HTREEITEM item = m_localTree.InsertItem(text.c_str(), image, image, TVI_ROOT, TVI_LAST);
    if (item != nullptr) {
        // The path and kind are stored with the row; FindItem, GetItemPath and GetItemKind are how
        // the other methods get from paths to rows and back.
        m_localTree.SetItemInfo(item, path, kind);
    }
    return item;
}

void CAlbumTree::clearLocalTree() {
    m_localTree.SetRedraw(FALSE);
    m_localTree.ClearPathMap();
    // Scans queued for the old rows hold item handles that are about to go. The new number sets
    // their results apart from those of scans queued later.
    m_localTree.NewGeneration();
    // The first root row is asked for again after each deletion, so no handle of a deleted row is
    // used.
    while (HTREEITEM item = m_localTree.GetRootItem()) {
        m_localTree.DeleteItemAndInfo(item);
    }
    m_localTree.SetRedraw(TRUE);
}

void CAlbumTree::PopulateLocalTree() {
    if (m_localTree.m_hWnd == nullptr) {
        return;
    }
    // While the flag is set, OnLocalTreeSelChanged ignores the selection changes that deleting and
    // inserting rows can cause.
    m_bLoading = true;
    clearLocalTree();

    std::vector<vl_os::DriveInfo> drives;
    for (const vl_os::DriveInfo& drive : vl_os::listDrives()) {
        // A file bind-mounted over another file is no place to import from.
        if (isFolder(drive.path)) {
            drives.push_back(drive);
        }
    }
    std::vector<std::u16string> drivePaths;
    for (const vl_os::DriveInfo& drive : drives) {
        drivePaths.push_back(osUtf8ToWide(drive.path));
    }

    // Kept for GoUpOneFolder, which needs to know which top rows are drives.
    m_drivePaths = drivePaths;
    std::vector<NotedScan> noted;
    // Finding the devices may take seconds: they are listed on the pool and lead the tree
    // once found.
    m_localTree.PostMessage(WM_APP_LOCAL_TREE_BUSY, 0, 0);
    scanGroup().addTask(
        new CLocalDeviceListTask(m_localTree.m_hWnd, m_localTree.generation(), drivePaths));
    std::u16string desktop;
    std::u16string pictures;
    HTREEITEM picturesItem = nullptr;
    if (getSpecialFolderPath(kCsidlDesktop, desktop)) {
        const HTREEITEM item =
            addTopRow(kDesktopText, kLocalDesktopImage, kLocalFolderItem, desktop);
        noted.push_back({item, kRowScanDepth, kLocalFolderItem, desktop});
    }
    if (getSpecialFolderPath(kCsidlMyPictures, pictures)) {
        picturesItem = addTopRow(kMyPicturesText, kLocalFolderImage, kLocalFolderItem, pictures);
        noted.push_back({picturesItem, kRowScanDepth, kLocalFolderItem, pictures});
    }
    for (std::size_t i = 0; i < drives.size(); ++i) {
        int image = kLocalDriveImage;
        int kind = kLocalFolderItem;
        if (drives[i].removable) {
            std::vector<std::u16string> names;
            listFolderNames(drivePaths[i], names);
            // Cameras keep their pictures in a top folder named DCIM, so a removable drive that
            // has one is listed as a card with the device image. The name has to match exactly.
            const bool card = std::find(names.begin(), names.end(), u"DCIM") != names.end();
            image = card ? kLocalDeviceImage : kLocalDriveImage;
            kind = card ? kLocalCardItem : kLocalRemovableItem;
        }
        const HTREEITEM item = addTopRow(drivePaths[i], image, kind, drivePaths[i]);
        noted.push_back({item, kRowScanDepth, kind, drivePaths[i]});
    }

    // Cleared before a row is selected below, so that this selection is reported as the import
    // source.
    m_bLoading = false;
    if (!desktop.empty()) {
        EnsurePathRows(kLocalFolderItem, desktop);
    }
    if (!pictures.empty()) {
        EnsurePathRows(kLocalFolderItem, pictures);
    }
    // My Pictures is preferred; without it the first row of the tree is selected, so that a source
    // is chosen if there is one.
    if (picturesItem == nullptr || !SelectLocalPath(pictures)) {
        if (HTREEITEM first = m_localTree.GetRootItem()) {
            SelectLocalPath(m_localTree.GetItemPath(first));
        }
    }
    // The scans are queued after the top rows are in place and the first selection is made.
    for (const NotedScan& scan : noted) {
        QueueFolderScan(scan.item, scan.depth, scan.kind, scan.path);
    }
    PostMessage(VLM_TREE_SIZE, 0, 0);
}

// Makes sure that there is a row for the folder and for each folder above it, reusing rows found
// by path. For "/home/u/Pictures" the prefixes are "/", "/home", "/home/u" and the whole path.
// Device rows and paths that do not start with "/" are left alone.
void CAlbumTree::EnsurePathRows(int kind, const std::u16string& path) {
    if (kind == kLocalDeviceItem || path.empty() || path[0] != u'/') {
        return;
    }
    std::vector<NotedScan> noted;
    HTREEITEM parent = nullptr;
    // "/" itself, then each folder down to the whole path.
    std::size_t end = 0;
    for (;;) {
        std::u16string prefix = end == 0 ? std::u16string(u"/") : path.substr(0, end);
        // A doubled slash, as in "/a//b", gives the prefix "/a/"; without its last character it
        // finds the row of "/a" again instead of adding a second one.
        if (prefix.size() > 1 && prefix.back() == u'/') {
            prefix.pop_back();
        }
        HTREEITEM item = m_localTree.FindItem(prefix);
        if (item == nullptr) {
            // The row shows the last part of the path; the root has no such part and shows "/".
            const std::u16string text =
                prefix == u"/" ? prefix : prefix.substr(prefix.rfind(u'/') + 1);
            item = m_localTree.InsertItem(text.c_str(), kLocalFolderImage, kLocalFolderImage,
                                          parent != nullptr ? parent : TVI_ROOT, TVI_LAST);
            if (item == nullptr) {
                return;
            }
            m_localTree.SetItemInfo(item, prefix, kind);
        }
        parent = item;
        noted.push_back({item, kPathScanDepth, kind, prefix});
        // Ends after the whole path, and also at a closing slash: for "/a/" the last prefix is
        // "/a".
        if (end == std::u16string::npos || end + 1 >= path.size()) {
            break;
        }
        // The search starts behind the slash just used; when there is no further one the result is
        // npos, and the next prefix is the whole path.
        end = path.find(u'/', end + 1);
    }
    for (const NotedScan& scan : noted) {
        QueueFolderScan(scan.item, scan.depth, scan.kind, scan.path);
    }
}

void CAlbumTree::QueueFolderScan(HTREEITEM item, int depth, int kind, const std::u16string& path) {
    if (m_localTree.m_hWnd == nullptr) {
        return;
    }
    m_localTree.PostMessage(WM_APP_LOCAL_TREE_BUSY, 0, 0);
    // The task gets this view for its callbacks and the current generation along with the row, so
    // OnDestroy has to stop the scans before the view goes.
    scanGroup().addTask(new CLocalDirectoryTask(path, item, depth, kind, this, m_localTree.m_hWnd,
                                                m_localTree.generation()));
}

bool CAlbumTree::OnEntry(const VlFindData& data, const VlPath&, void* context, std::uintptr_t) {
    // Called by the scans, so it touches the batch alone, under the lock, and no window. False
    // means that the entry was not added: files and the "." and ".." entries are passed over.
    std::lock_guard<std::mutex> lock(m_scanLock);
    auto* batch = static_cast<LocalFolderBatch*>(context);
    if (batch == nullptr || !data.directory || data.name == u"." || data.name == u"..") {
        return false;
    }
    batch->names.push_back(data.name);
    return true;
}

bool CAlbumTree::SelectLocalPath(const std::u16string& path) {
    const HTREEITEM item = m_localTree.FindItem(path);
    if (item == nullptr) {
        return false;
    }
    m_localTree.EnsureVisible(item);
    m_localTree.SelectItem(item);
    // Set here as well as in OnLocalTreeSelChanged, because no notification comes when the row was
    // selected already.
    m_strCurrentLocalPath = path;
    m_nCurrentLocalKind = m_localTree.GetItemKind(item);
    return true;
}

void CAlbumTree::GoUpOneFolder() {
    const HTREEITEM selected = m_localTree.GetSelectedItem();
    if (selected == nullptr) {
        return;
    }
    const std::u16string path = m_localTree.GetItemPath(selected);
    // A device's path is not a folder path, so it has no parent to go to.
    if (m_localTree.GetItemKind(selected) == kLocalDeviceItem) {
        return;
    }
    // A drive's own row has nowhere to go up to: it stays selected.
    const bool driveRow =
        m_localTree.GetParentItem(selected) == nullptr &&
        std::find(m_drivePaths.begin(), m_drivePaths.end(), path) != m_drivePaths.end();
    // A drive listed as "/media/card" would otherwise lead to "/media", outside the drive. The
    // same path on a nested row does go up.
    const std::u16string parent = driveRow ? path : ParentLocalPath(path);
    if (!parent.empty()) {
        SelectLocalPath(parent);
    }
}

// Moves the view just far enough to bring the row inside it; a row already in full view causes no
// scrolling.
void CAlbumTree::scrollRowIntoView(CTreeCtrl& tree, HTREEITEM item) {
    CRect row;
    if (!tree.GetItemRect(item, &row, FALSE)) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    // The row is measured inside the tree, whose window lies at minus the scroll offset, so the
    // offset is taken off to get view coordinates.
    const int top = row.top - m_nScrollY;
    const int bottom = row.bottom - m_nScrollY;
    if (top < 0) {
        // A positive distance moves the content down. With an offset of 120, a row at 40 has its
        // top at -80 and is brought back by 80.
        ScrollBy(0, -top, kScrollFlags);
    } else if (bottom > client.Height()) {
        // With no offset and a client height of 300, a row ending at 420 needs -120.
        ScrollBy(0, client.Height() - bottom, kScrollFlags);
    }
}

void CAlbumTree::OnLocalTreeItemExpanded(NMHDR* header, LRESULT* result) {
    *result = 0;
    auto* notify = reinterpret_cast<NMTREEVIEW*>(header);
    const HTREEITEM item = notify->itemNew.hItem;
    // Collapsing changes the height but needs no scan.
    if (item == nullptr || (notify->action & TVE_EXPAND) == 0) {
        OnTreeSize(0, 0);
        return;
    }
    for (HTREEITEM child = m_localTree.GetChildItem(item); child != nullptr;
         child = m_localTree.GetNextSiblingItem(child)) {
        // The children are scanned one level ahead, so that their own expand buttons can appear.
        // Those with rows below them are not scanned again.
        if (m_localTree.GetChildItem(child) == nullptr) {
            QueueFolderScan(child, kRowScanDepth, m_localTree.GetItemKind(child),
                            m_localTree.GetItemPath(child));
        }
    }
    OnTreeSize(0, 0);
}

void CAlbumTree::OnLocalTreeSelChanged(NMHDR* header, LRESULT* result) {
    *result = 0;
    auto* notify = reinterpret_cast<NMTREEVIEW*>(header);
    const HTREEITEM item = notify->itemNew.hItem;
    // Rows inserted or deleted during a rebuild and the placeholder row are not import sources.
    if (m_bLoading || item == nullptr ||
        m_localTree.GetItemText(item) == CLocalTreeCtrl::kDummyItemText) {
        return;
    }
    ImportSourceRecord record = m_localTree.MakeSourceRecord(item);
    // The path and kind are copied out before the record is moved into the message.
    m_strCurrentLocalPath = record.path;
    m_nCurrentLocalKind = record.kind;
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        // Posted, so that the receiver does its work after the tree has finished this
        // notification.
        view->PostMessage(WM_APP_IMPORT_SOURCE_SELECTED, 0, 0, MakePayload(std::move(record)));
    }
    scrollRowIntoView(m_localTree, item);
}
