/*
 * Paints the album tree by hand and turns pointer, key and drag input on it into album operations.
 * Each row's item data is a CAlbum pointer and the album keeps its row handle, so rows and model
 * find each other through that pair. An album drag goes from OnLButtonDown through OnMouseMove to
 * OnLButtonUp; photos arrive through DragOverPhotos and then DropPhotos or CancelPhotoDrag; files
 * from other programs arrive through the OLE handlers. The first two share m_hDropTarget and
 * m_ptDrag, while file drops use m_hOleTarget, and the painting code reads these fields for the
 * highlight and the dragged image. Changes in the number of rows are posted to the parent window.
 */
#include "ui/tree/c_tree_ctrl_ex.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/format/vl_data_locator.h"
#include "import/import_tasks.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/image_list.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "platform/ui/mfc/message_map.h"
#include "platform/ui/res/resource_module.h"
#include "startup/registered_messages.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/controls/c_splitter_wnd_ex.h"
#include "ui/frame/c_main_frame.h"
#include "ui/share/c_check_box_tree_ctrl.h"
#include "ui/tree/c_album_tree.h"
#include "ui/views/c_scroll_view_ex.h"

using namespace ui;

// The tree constructed last; null before the first one and after that one is destroyed.
CTreeCtrlEx* CTreeCtrlEx::s_instance = nullptr;

namespace {

VlLogger* treeLog() {
    static VlLogger* log = VlLogManager::instance().getLogger(u"photos.treectrlex");
    return log;
}

// Indexed like m_buttons, so the order here must match the button indexes used by PlaceButtons and
// fireButton.
const char16_t* const kButtonTips[3] = {u"New album", u"New group album", u"Address book"};

// The sink passes row handles as plain integers. 0 means no row, or the top level where a parent
// is expected.
HTREEITEM toHandle(AlbumTreeSink::Item item) {
    return reinterpret_cast<HTREEITEM>(item);
}

AlbumTreeSink::Item toItem(HTREEITEM item) {
    return reinterpret_cast<AlbumTreeSink::Item>(item);
}

// A null list gives 0 by 0, so the layout sums still work and merely reserve no room for images.
CSize imageSize(HIMAGELIST list) {
    int width = 0;
    int height = 0;
    if (list != nullptr) {
        ImageList_GetIconSize(list, &width, &height);
    }
    return CSize(width, height);
}

}  // namespace

CTreeCtrlEx::CTreeCtrlEx() {
    s_instance = this;
    m_hArrowCursor = ui::LoadCursor(nullptr, IDC_ARROW);
    m_hNoDropCursor = ui::LoadCursor(nullptr, IDC_NO);
    m_hCopyCursor = ui::LoadCursor(AfxGetResourceHandle(), static_cast<UINT>(kCopyCursorId));
    for (int i = 0; i < 3; ++i) {
        m_buttons[i].m_rect.SetRect(0, 0, kButtonSize, kButtonSize);
        // The address book button has a bitmap set of its own; the other two share one.
        const UINT* ids = i == kAddressBookButton ? kAddressBookBitmaps : kNewAlbumBitmaps;
        m_buttons[i].SetBitmaps(ids[0], ids[1], ids[2], 0);
        // No row position is known yet. PlaceButtons shows the buttons once their rows have
        // rectangles.
        m_buttons[i].m_hidden = true;
    }
}

CTreeCtrlEx::~CTreeCtrlEx() {
    // Another tree constructed in the meantime may have taken the pointer over; it must not be
    // cleared under that one.
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

CTreeCtrlEx* CTreeCtrlEx::instance() {
    return s_instance;
}

const CRuntimeClass* CTreeCtrlEx::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CTreeCtrlEx", CTreeCtrl::GetThisClass());
    return &c;
}

const CRuntimeClass* CTreeCtrlEx::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CTreeCtrlEx::GetThisMessageMap() {
    // Messages not listed here fall through to the CTreeCtrl map. Painting, button presses,
    // releases and double-clicks replace the control's own handling, as those handlers do not call
    // Default(); the size and focus handlers run Default() first and then add to it.
    static const MessageMap map{CTreeCtrl::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CTreeCtrlEx::OnCreate),
                                    OnWmEraseBkgnd(&CTreeCtrlEx::OnEraseBkgnd),
                                    OnWmPaint(&CTreeCtrlEx::OnPaint),
                                    OnWmLButtonDown(&CTreeCtrlEx::OnLButtonDown),
                                    OnWmMouseMove(&CTreeCtrlEx::OnMouseMove),
                                    OnWmLButtonUp(&CTreeCtrlEx::OnLButtonUp),
                                    OnWmCaptureChanged(&CTreeCtrlEx::OnCaptureChanged),
                                    OnWmLButtonDblClk(&CTreeCtrlEx::OnLButtonDblClk),
                                    OnWmMouseLeave(&CTreeCtrlEx::OnMouseLeave),
                                    OnWmSize(&CTreeCtrlEx::OnSize),
                                    OnWmKeyDown(&CTreeCtrlEx::OnKeyDown),
                                    OnWmMouseWheel(&CTreeCtrlEx::OnMouseWheel),
                                    OnWmSetFocus(&CTreeCtrlEx::OnSetFocus),
                                    OnWmKillFocus(&CTreeCtrlEx::OnKillFocus),
                                }};
    return &map;
}

const MessageMap* CTreeCtrlEx::GetMessageMap() const {
    return GetThisMessageMap();
}

// A set given to the tree directly wins over the content view's. With neither the result is null,
// which callers have to check, as the tree can be painted or resized in that state.
CAlbumSet* CTreeCtrlEx::albumSet() const {
    if (m_pAlbumSet != nullptr) {
        return m_pAlbumSet;
    }
    CVelmorantDlg* content = CVelmorantDlg::instance();
    return content != nullptr ? &content->albumSet() : nullptr;
}

// Reads back the pointer stored by SetItemData. It is null for a null row, for a row without data
// and before the window exists, so callers can pass the result of a failed hit test straight in.
CAlbum* CTreeCtrlEx::albumOf(HTREEITEM item) const {
    if (item == nullptr || m_hWnd == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<CAlbum*>(GetItemData(item));
}

// Null when the parent is another kind of window, which simply turns edge scrolling off.
CScrollViewEx* CTreeCtrlEx::parentView() const {
    return dynamic_cast<CScrollViewEx*>(GetParent());
}

// ---- AlbumTreeSink -----------------------------------------------------------------------------

AlbumTreeSink::Item CTreeCtrlEx::InsertItem(const std::u16string& text, int image,
                                            int selectedImage, Item parent) {
    // Parent 0 inserts at the top level. New rows go last among their siblings; SortChildren puts
    // them in order afterwards.
    const HTREEITEM under = parent == 0 ? TVI_ROOT : toHandle(parent);
    return toItem(CTreeCtrl::InsertItem(text.c_str(), image, selectedImage, under, TVI_LAST));
}

void CTreeCtrlEx::SetItemHeight(Item item, int height) {
    // The height is in integral units, which OnCreate sets to one pixel, so the caller's pixels
    // pass through unchanged.
    SetItemIntegral(toHandle(item), height);
}

void CTreeCtrlEx::SetItemData(Item item, CAlbum* album) {
    CTreeCtrl::SetItemData(toHandle(item), reinterpret_cast<DWORD_PTR>(album));
}

void CTreeCtrlEx::SetItemState(Item item, uint32_t state, uint32_t mask) {
    CTreeCtrl::SetItemState(toHandle(item), state, mask);
}

void CTreeCtrlEx::DeleteItem(Item item) {
    // Here 0 means no row and is ignored, unlike in InsertItem and SortChildren, where it stands
    // for the top level.
    if (item != 0) {
        CTreeCtrl::DeleteItem(toHandle(item));
    }
}

void CTreeCtrlEx::EnsureVisible(Item item) {
    if (item != 0) {
        CTreeCtrl::EnsureVisible(toHandle(item));
    }
}

void CTreeCtrlEx::SortChildren(Item parent) {
    SortChildrenCB(parent == 0 ? TVI_ROOT : toHandle(parent));
}

void CTreeCtrlEx::SelectAlbumItem(CAlbum* album) {
    if (album == nullptr || album->getTreeItem() == 0) {
        return;
    }
    // Selecting the row that already has the caret would notify nobody. Clearing the caret first
    // makes the selection a change every time.
    Select(nullptr, TVGN_CARET);
    SelectItem(toHandle(album->getTreeItem()));
}

void CTreeCtrlEx::Repaint() {
    if (m_hWnd != nullptr) {
        Invalidate(TRUE);
    }
}

// ---- Operations --------------------------------------------------------------------------------

void CTreeCtrlEx::ExpandAll(HTREEITEM item) {
    if (item == nullptr) {
        return;
    }
    Expand(item, TVE_EXPAND);
    for (HTREEITEM child = GetChildItem(item); child != nullptr;
         child = GetNextSiblingItem(child)) {
        ExpandAll(child);
    }
}

// Counts the row itself and every row GetNextVisibleItem reaches after it, so rows following the
// item's own subtree are included. The result is at least 1, which is why OnEraseBkgnd deals with
// a null root itself.
int CTreeCtrlEx::CountVisibleFrom(HTREEITEM item) const {
    int count = 1;
    for (HTREEITEM next = GetNextVisibleItem(item); next != nullptr;
         next = GetNextVisibleItem(next)) {
        ++count;
    }
    return count;
}

namespace {

// The places of the tree's top rows: the user's album root, "Group Albums", "Contacts"; -1 for
// every other row. They keep these places whatever rank the user's root album was given: a
// root ranked after them would push the fixed rows above it, where the view never scrolls.
int topRowPlace(const CAlbumCommon& album) {
    switch (album.getKind()) {
        case CAlbumCommon::kKindRootAlbum:
            return 0;
        case CAlbumCommon::kKindGroupRoot:
            return 1;
        case CAlbumCommon::kKindContacts:
            return 2;
        default:
            return -1;
    }
}

}  // namespace

// Three-way comparison for the tree's sort. Rows without an album go last. Two fixed top rows are
// ordered by place alone: the root album (0) against the contacts (2) gives -1 whatever their
// ranks. If just one of the two is a fixed row, the ordinary album order decides.
int CTreeCtrlEx::CompareAlbums(LPARAM first, LPARAM second, LPARAM /*sort*/) {
    const auto* a = reinterpret_cast<const CAlbumCommon*>(first);
    const auto* b = reinterpret_cast<const CAlbumCommon*>(second);
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? 1 : -1);
    }
    const int placeA = topRowPlace(*a);
    const int placeB = topRowPlace(*b);
    if (placeA >= 0 && placeB >= 0) {
        return placeA < placeB ? -1 : (placeA > placeB ? 1 : 0);
    }
    // compareAlbums only says whether its first argument goes before the second, so it is asked
    // both ways round; two albums of which neither goes first count as equal.
    if (compareAlbums(a, b))
        return -1;
    if (compareAlbums(b, a))
        return 1;
    return 0;
}

// Sorts the direct children of the parent only; deeper levels need a call of their own.
void CTreeCtrlEx::SortChildrenCB(HTREEITEM parent) {
    TVSORTCB sort;
    sort.hParent = parent;
    sort.lpfnCompare = &CTreeCtrlEx::CompareAlbums;
    sort.lParam = 0;
    CTreeCtrl::SortChildrenCB(&sort);
}

// Null without an album set or root album, and also while the root album has no row, as its handle
// is then 0.
HTREEITEM CTreeCtrlEx::GetUserRootItem() const {
    CAlbumSet* set = albumSet();
    CAlbum* root = set != nullptr ? set->getRootAlbum() : nullptr;
    return root != nullptr ? toHandle(root->getTreeItem()) : nullptr;
}

void CTreeCtrlEx::CopySubtreeTo(CTreeCtrl& destination, HTREEITEM item, bool includeItem) const {
    copyTreeSubtree(*this, item, destination, includeItem);
}

// The two directions reach different rows. On a contact, read clears the unread mark of each
// direct child that has it, and unread does nothing. On any other row, read does nothing, and
// unread marks the album only if it belongs to someone else and is not marked already.
void CTreeCtrlEx::SetSelectedReadState(bool read) {
    CAlbum* album = albumOf(GetSelectedItem());
    if (album == nullptr) {
        return;
    }
    if (album->getKind() == CAlbumCommon::kKindContact) {
        if (read) {
            for (CAlbumCommon* child : album->getChildren()) {
                if (child->isUnread()) {
                    child->setUnread(false);
                }
            }
        }
    } else if (!album->isMine() && !read && !album->isUnread()) {
        album->setUnread(true);
    }
}

// ---- Window procedure --------------------------------------------------------------------------

LRESULT TreeProcTellingSize(CTreeCtrl& tree, UINT message, WPARAM wParam, LPARAM lParam) {
    // Selecting a row under a collapsed parent makes the control expand that parent without a
    // TVM_EXPAND from outside. The expanded state has to be read before the message is processed,
    // because afterwards the parent is already open.
    bool parentWasCollapsed = false;
    if (message == TVM_SELECTITEM && wParam == TVGN_CARET && lParam != 0 &&
        tree.m_hWnd != nullptr) {
        const HTREEITEM parent = tree.GetParentItem(reinterpret_cast<HTREEITEM>(lParam));
        parentWasCollapsed = parent != nullptr && (tree.GetItemState(parent, TVIS_EXPANDED) == 0);
    }
    // The qualified name calls the base class directly. A virtual call would come back through
    // CTreeCtrlEx::WindowProc into this function without end.
    const LRESULT result = tree.CTreeCtrl::WindowProc(message, wParam, lParam);
    // Inserting, deleting and expanding count only if the control reports success. A selection
    // counts only if it succeeded and its parent was collapsed before.
    const bool changedRows =
        ((message == TVM_INSERTITEM || message == TVM_DELETEITEM || message == TVM_EXPAND) &&
         result != 0) ||
        (message == TVM_SELECTITEM && result != 0 && parentWasCollapsed);
    if (changedRows && tree.m_hWnd != nullptr) {
        if (CWnd* parent = tree.GetParent()) {
            // Posted, not sent, so the parent works out its size after the tree has finished with
            // the current message.
            parent->PostMessage(VLM_TREE_SIZE);
        }
    }
    return result;
}

LRESULT CTreeCtrlEx::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return TreeProcTellingSize(*this, message, wParam, lParam);
}

int CTreeCtrlEx::OnCreate(CREATESTRUCT* /*cs*/) {
    // The control's own creation has to succeed first: tooltips, item height and the drop target
    // all work on its window. Returning -1 makes the window's creation fail.
    const int result = static_cast<int>(Default());
    if (result == -1) {
        return -1;
    }
    EnableToolTips(TRUE);
    // The album set gives item heights in pixels: one integral unit is one pixel.
    CTreeCtrl::SetItemHeight(static_cast<SHORT>(1));
    m_dropTarget.Register(this);
    return result;
}

// Returns 0 over a shown button and -1 elsewhere. Tool ids are the button index plus 1, so the
// address book button at index 2 has id 3.
INT_PTR CTreeCtrlEx::OnToolHitTest(CPoint point, TOOLINFO* ti) const {
    for (int i = 0; i < 3; ++i) {
        const CVirtualButton& button = m_buttons[i];
        // A hidden button keeps the rectangle of its last placement, so the flag has to be tested
        // along with the position.
        if (button.m_hidden || !button.m_rect.PtInRect(point)) {
            continue;
        }
        if (ti != nullptr) {
            ti->hwnd = m_hWnd;
            ti->uId = static_cast<UINT_PTR>(i + 1);
            ti->rect = button.m_rect;
            // By MFC convention the tooltip code frees this text, so it gets a copy and not the
            // constant string.
            ti->lpszText = DuplicateToolText(kButtonTips[i]);
        }
        return 0;
    }
    return -1;
}

// ---- Look --------------------------------------------------------------------------------------

const CTreeCtrlEx::ItemStyle& CTreeCtrlEx::styleOf(HTREEITEM item) const {
    // The top-level test comes before the selection test, so a selected top row keeps style 0. Its
    // highlight comes from drawRow, which compares the row's album with the current one.
    if (GetParentItem(item) == nullptr) {
        return m_styles[0];
    }
    if ((GetItemState(item, TVIS_SELECTED) & TVIS_SELECTED) != 0) {
        return m_styles[1];
    }
    return m_styles[2];
}

// A negative m_nIndent means none was set and the control's own indent applies; 0 is a valid
// indent that puts all levels at the same x.
int CTreeCtrlEx::indentPerLevel() const {
    return m_nIndent < 0 ? static_cast<int>(GetIndent()) : m_nIndent;
}

// Counts the ancestors: a top row has depth 0, its children depth 1.
int CTreeCtrlEx::depthOf(HTREEITEM item) const {
    int depth = 0;
    for (HTREEITEM parent = GetParentItem(item); parent != nullptr;
         parent = GetParentItem(parent)) {
        ++depth;
    }
    return depth;
}

// Where the expand glyph of a row lies, for hit tests. The arithmetic repeats that of drawRow, and
// the two must change together or clicks will miss the glyph on screen. With a row height of 20, a
// row from 0 to 30 draws in 10 to 30, and a glyph 16 high starts at 10 + (20 - 16) / 2 = 12.
CRect CTreeCtrlEx::glyphRect(HTREEITEM item) const {
    CRect row;
    if (!GetItemRect(item, &row, FALSE)) {
        // An empty rectangle contains no point, so a row without a rectangle, or below a style
        // without glyphs, is treated as clicked on its label.
        return CRect();
    }
    if (row.Height() > kRowHeight) {
        row.top = row.bottom - kRowHeight;
    }
    const ItemStyle& style = styleOf(item);
    const bool expanded = (GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    const int glyph = expanded ? style.expandedImage : style.collapsedImage;
    if (glyph < 0) {
        return CRect();
    }
    int depth = depthOf(item);
    if (!m_bRootIndent) {
        depth = std::max(0, depth - 1);
    }
    const CSize size = imageSize(GetImageList(TVSIL_NORMAL));
    const int x = row.left + indentPerLevel() * depth;
    const int y = row.top + (row.Height() - size.cy) / 2;
    return CRect(x, y, x + size.cx, y + size.cy);
}

// Button 0 sits on the user's root row, 1 on the group root and 2 on the contacts root. OnPaint
// and OnSize both call this, so the rectangles used for hit tests follow scrolling, expanding and
// resizing.
void CTreeCtrlEx::PlaceButtons() {
    CAlbumSet* set = albumSet();
    CAlbum* rows[3] = {set != nullptr ? set->getRootAlbum() : nullptr,
                       set != nullptr ? set->getGroupRoot() : nullptr,
                       set != nullptr ? set->getContactsRoot() : nullptr};
    for (int i = 0; i < 3; ++i) {
        CVirtualButton& button = m_buttons[i];
        CRect row;
        const HTREEITEM item = rows[i] != nullptr ? toHandle(rows[i]->getTreeItem()) : nullptr;
        if (item == nullptr || m_hWnd == nullptr || !GetItemRect(item, &row, FALSE)) {
            // Without a row on screen there is nowhere to draw the button. Hiding it also keeps
            // its old rectangle out of OnToolHitTest.
            button.m_hidden = true;
            continue;
        }
        // Centred on the drawn part of the row: the taller root rows draw their bottom 20.
        if (row.Height() > kRowHeight) {
            row.top = row.bottom - kRowHeight;
        }
        const int right = row.right - kButtonRightMargin;
        const int top = row.top + (row.Height() - kButtonSize) / 2;
        button.m_rect.SetRect(right - kButtonSize, top, right, top + kButtonSize);
        button.m_hidden = false;
    }
}

BOOL CTreeCtrlEx::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    const HTREEITEM root = GetUserRootItem();
    const int rows = root != nullptr ? CountVisibleFrom(root) : 0;
    // Erasing is left out when the rows about cover the window, since OnPaint fills everything
    // anyway and a separate fill would flicker. With rows of 20 and 10 of them visible the limit
    // is 226: a client height of 225 is left alone, 226 is filled. TRUE is returned either way,
    // which keeps the default erase from running.
    if (client.Height() < kRowHeight * rows + 26) {
        return TRUE;
    }
    const COLORREF background = GetBkColor();
    // A tree control reports -1 when no background colour was set; white takes its place here and
    // in OnPaint.
    dc->FillSolidRect(&client,
                      background == static_cast<COLORREF>(-1) ? RGB(255, 255, 255) : background);
    return TRUE;
}

void CTreeCtrlEx::OnPaint() {
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    // All drawing goes to this memory DC, so half-drawn rows do not show on screen.
    CMemDC dc(&paint, &client);
    const COLORREF background = GetBkColor();
    dc.FillSolidRect(&client,
                     background == static_cast<COLORREF>(-1) ? RGB(255, 255, 255) : background);
    dc.SetBkMode(TRANSPARENT);

    HTREEITEM previous = nullptr;
    // The depth is carried from row to row to save walking up the parents each time. A sibling
    // keeps it and a first child adds one; any other step, such as from a grandchild back to a top
    // row, counts it afresh. Depths 0, 1, 2 followed by a new top row thus go back to 0 through
    // depthOf.
    int depth = 0;
    for (HTREEITEM item = GetFirstVisibleItem(); item != nullptr; item = GetNextVisibleItem(item)) {
        if (previous == nullptr) {
            depth = depthOf(item);
        } else if (GetParentItem(item) == GetParentItem(previous)) {
            // Same level as the row before.
        } else if (GetParentItem(item) == previous) {
            ++depth;
        } else {
            depth = depthOf(item);
        }
        CRect row;
        if (GetItemRect(item, &row, FALSE)) {
            // Rows come from top to bottom, so the first one starting below the client area ends
            // the loop.
            if (row.top >= client.bottom) {
                break;
            }
            drawRow(&dc, item, depth, row);
        }
        previous = item;
    }
    // The buttons lie over the rows and the dragged image over both, so this order has to stay.
    // Placing them here also uses the row positions just drawn.
    PlaceButtons();
    for (CVirtualButton& button : m_buttons) {
        button.Draw(&dc);
    }
    drawDragFeedback(&dc);
}

// Draws one row from left to right with x as the running position: indent, glyph, image, gap,
// text. A row taller than kRowHeight is drawn in its bottom part only, and the space above keeps
// the background.
void CTreeCtrlEx::drawRow(CDC* dc, HTREEITEM item, int depth, const CRect& itemRect) {
    CRect rect = itemRect;
    if (rect.Height() > kRowHeight) {
        rect.top = rect.bottom - kRowHeight;
    }
    CAlbumSet* set = albumSet();
    CAlbum* album = albumOf(item);
    const ItemStyle& own = styleOf(item);
    // An album or photo drag sets m_hDropTarget, a file drag m_hOleTarget; the first wins if both
    // are set.
    const HTREEITEM dropTarget = m_hDropTarget != nullptr ? m_hDropTarget : m_hOleTarget;

    COLORREF back = own.backColour;
    COLORREF text = own.textColour;
    // The drop target takes the secondary highlight. While there is one, the current album loses
    // its own highlight, so two rows are not marked at once. Otherwise the current album gets the
    // full colours if this tree was the last active pane and the secondary ones if not.
    if (item == dropTarget) {
        back = m_styles[1].secondBackColour;
        text = m_styles[1].secondTextColour;
    } else if (dropTarget == nullptr && set != nullptr && album != nullptr &&
               album == set->getCurrentAlbum()) {
        CMainFrame* frame = CMainFrame::instance();
        const bool active = frame != nullptr && frame->lastActivePane() == this;
        back = active ? m_styles[1].backColour : m_styles[1].secondBackColour;
        text = active ? m_styles[1].textColour : m_styles[1].secondTextColour;
    }
    dc->FillSolidRect(&rect, back);
    dc->SetTextColor(text);

    // Without root indent the first two levels start at the same x. With an indent of 12, depths 0
    // and 1 start at 0, depth 2 at 12 and depth 3 at 24.
    int effectiveDepth = m_bRootIndent ? depth : std::max(0, depth - 1);
    int x = rect.left + indentPerLevel() * effectiveDepth;
    const HIMAGELIST images = GetImageList(TVSIL_NORMAL);
    const CSize size = imageSize(images);
    const int imageY = rect.top + (rect.Height() - size.cy) / 2;

    const bool expanded = (GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    const int glyph = expanded ? own.expandedImage : own.collapsedImage;
    if (glyph >= 0) {
        if (ItemHasChildren(item)) {
            ImageList_Draw(images, glyph, dc->m_hDC, x, imageY, ILD_TRANSPARENT);
        }
        // The width is added even when no glyph was drawn, so the labels of rows with and without
        // children line up.
        x += size.cx;
    }
    // The group test comes first, so a group album moves 14 to the left whoever owns it. Someone
    // else's ordinary album moves 9 to the right, and the user's own stays where it is.
    if (album != nullptr && album->isOrdinaryAlbum()) {
        if (album->isGroupAlbum()) {
            x -= 14;
        } else if (!album->isMine()) {
            x += 9;
        }
    }
    int image = -1;
    int selectedImage = -1;
    if (own.showItemImage && GetItemImage(item, image, selectedImage) && image >= 0) {
        // Image indexes above 17 are not drawn: the text moves 5 to the left instead of making
        // room for an image.
        if (image > 17) {
            x -= 5;
        } else {
            ImageList_Draw(images, image, dc->m_hDC, x, imageY, ILD_TRANSPARENT);
            x += size.cx;
        }
    }
    x += own.gap;

    // The style's font goes before the control's, and the bold font replaces both for unread
    // albums and the two group headings.
    CFont* font = own.font != nullptr ? own.font : GetFont();
    if (album != nullptr && m_pBoldFont != nullptr &&
        (album->isUnread() || album->getKind() == CAlbumCommon::kKindOwnGroups ||
         album->getKind() == CAlbumCommon::kKindReceivedGroups)) {
        font = m_pBoldFont;
    }
    CFont* oldFont = font != nullptr ? dc->SelectObject(font) : nullptr;
    CRect textRect(x, rect.top, rect.right, rect.bottom);
    // DT_NOPREFIX shows an ampersand in an album name as it is instead of underlining the next
    // letter. Names too long for the row end in an ellipsis.
    dc->DrawText(GetItemText(item), &textRect,
                 DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (oldFont != nullptr) {
        dc->SelectObject(oldFont);
    }

    // A cut with no photos on the clipboard means the album itself was cut. Its row is then washed
    // with white, drawn last so that the text fades too.
    if (set != nullptr && album != nullptr && set->isCut() && set->getClipboard().empty() &&
        set->getClipboardAlbum() == album) {
        CDC white;
        white.CreateCompatibleDC(dc);
        CBitmap pixel;
        // One white pixel of 24 bits takes three bytes; the fourth pads the line to the even
        // length CreateBitmap needs. AlphaBlend stretches the pixel over the whole row with one
        // constant alpha.
        const uint8_t bits[4] = {255, 255, 255, 0};
        pixel.CreateBitmap(1, 1, 1, 24, bits);
        CBitmap* old = white.SelectObject(&pixel);
        const BLENDFUNCTION wash{AC_SRC_OVER, 0, static_cast<BYTE>(kCutWashAlpha), 0};
        dc->AlphaBlend(rect.left, rect.top, rect.Width(), rect.Height(), &white, 0, 0, 1, 1, wash);
        // The bitmap is destroyed before the DC, being declared after it, and GDI does not delete
        // a bitmap that is still selected.
        white.SelectObject(old);
    }
}

void CTreeCtrlEx::drawDragFeedback(CDC* dc) {
    // A photo drag draws its own picture. An album drag shows its icon and name only over a valid
    // target, because m_hDropTarget is null everywhere else.
    if (m_bPhotoDrag) {
        drawPhotoDragFeedback(dc);
        return;
    }
    if (!m_bDragging || m_hDropTarget == nullptr || m_hDragItem == nullptr) {
        return;
    }
    int image = -1;
    int selectedImage = -1;
    if (GetItemImage(m_hDragItem, image, selectedImage) && image >= 0) {
        ImageList_Draw(GetImageList(TVSIL_NORMAL), image, dc->m_hDC, m_ptDrag.x - 15,
                       m_ptDrag.y - 15, ILD_TRANSPARENT);
    }
    CFont* old = GetFont() != nullptr ? dc->SelectObject(GetFont()) : nullptr;
    dc->SetBkMode(TRANSPARENT);
    dc->TextOut(m_ptDrag.x + 10, m_ptDrag.y - 10, GetItemText(m_hDragItem));
    if (old != nullptr) {
        dc->SelectObject(old);
    }
}

// Shows the first selected photo at the pointer, and the number of selected photos beside it if
// there are several.
void CTreeCtrlEx::drawPhotoDragFeedback(CDC* dc) {
    CAlbumSet* set = albumSet();
    if (set == nullptr || set->getSelection().empty() ||
        set->getSelection().front().photo == nullptr) {
        return;
    }
    CPhoto* photo = set->getSelection().front().photo;
    int32_t width = 0;
    int32_t height = 0;
    photo->getThumbnailSize(kPhotoDragThumbnail, width, height);
    // Centred across the pointer with three quarters of its height above it. For a thumbnail of 80
    // by 60 and the pointer at (100, 100), x is 60 and y is 100 - 45 = 55.
    const int x = m_ptDrag.x - width / 2;
    const int y = m_ptDrag.y - height * 3 / 4;
    photo->FitThumbnail(dc, VlThumbnailBitmapCache::instance(), kPhotoDragThumbnail, 0, x, y, false,
                        false, kRequestVisible, 0, false);
    const int count = set->getSelectionCount();
    if (count > 1) {
        CFont* old = GetFont() != nullptr ? dc->SelectObject(GetFont()) : nullptr;
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(RGB(0, 0, 0));
        const std::string digits = std::to_string(count);
        // The digits are plain ASCII, so widening them one by one gives the right UTF-16 text.
        dc->TextOut(x + width + 2, y, std::u16string(digits.begin(), digits.end()));
        if (old != nullptr) {
            dc->SelectObject(old);
        }
    }
}

// ---- Pointer -----------------------------------------------------------------------------------

void CTreeCtrlEx::OnLButtonDown(UINT /*flags*/, CPoint point) {
    SetFocus();
    // The buttons lie on top of rows, so they get the press first. A hit ends here: the row below
    // is neither selected nor made ready for a drag.
    for (int i = 0; i < 3; ++i) {
        bool hit = false;
        const bool redraw =
            m_buttons[i].OnMouseEvent(CVirtualButton::kButtonDown, point.x, point.y, &hit);
        if (hit) {
            // Remembered so that OnLButtonUp fires the button only if the release lands on the
            // same one.
            m_nPressedButton = i;
            if (redraw) {
                Invalidate(FALSE);
            }
            return;
        }
    }
    UINT hitFlags = 0;
    const HTREEITEM item = HitTest(point, &hitFlags);
    if (item != nullptr && glyphRect(item).PtInRect(point)) {
        // Collapsing a row that holds the selection moves the selection up to it. The old row is
        // kept to notice that and to fill in the notification.
        const HTREEITEM before = GetSelectedItem();
        Expand(item, TVE_TOGGLE);
        VL_LOG(treeLog(), kLogDebug2, u"Expand");
        if (GetSelectedItem() == item && before != item) {
            // Collapsing moved the selection onto this row: the parent hears it as a click.
            NMTREEVIEWW notify{};
            notify.hdr.hwndFrom = m_hWnd;
            notify.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
            notify.hdr.code = TVN_SELCHANGED;
            notify.action = TVC_BYMOUSE;
            notify.itemOld.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
            notify.itemOld.hItem = before;
            if (before != nullptr) {
                notify.itemOld.state = GetItemState(before, 0xFFFF);
                notify.itemOld.lParam = static_cast<LPARAM>(GetItemData(before));
            }
            notify.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
            notify.itemNew.hItem = item;
            notify.itemNew.state = GetItemState(item, 0xFFFF);
            notify.itemNew.lParam = static_cast<LPARAM>(GetItemData(item));
            notify.ptDrag = point;
            if (CWnd* parent = GetParent()) {
                parent->SendMessage(WM_NOTIFY, notify.hdr.idFrom,
                                    reinterpret_cast<LPARAM>(&notify));
            }
        }
    } else if (item != nullptr) {
        // Only a press on a row's label may turn into a drag. A press on the glyph or on empty
        // space leaves this unset, and OnMouseMove then ignores the motion.
        m_bButtonDownOnItem = true;
        Select(nullptr, TVGN_CARET);
        SelectItem(item);
    } else {
        // Selecting the same row again repeats the selection notification.
        const HTREEITEM selected = GetSelectedItem();
        Select(nullptr, TVGN_CARET);
        SelectItem(selected);
    }
    m_hDragItem = nullptr;
    // Until a drag starts this is the place of the press, from which OnMouseMove measures the
    // distance; afterwards it follows the pointer.
    m_ptDrag = point;
    m_bDragging = false;
    // With the capture, moves and the release still arrive when the pointer leaves the tree.
    SetCapture();
    Invalidate();
}

// The user's own ordinary albums can be moved within the tree. This is separate from
// canDragToContact: an album may pass one test, both or neither.
bool CTreeCtrlEx::canDragAsAlbum(HTREEITEM item) const {
    CAlbum* album = albumOf(item);
    return album != nullptr && album->isMine() && album->isOrdinaryAlbum();
}

bool CTreeCtrlEx::canDragToContact(HTREEITEM item) const {
    CAlbum* album = albumOf(item);
    return album != nullptr && album->canReshare();
}

// Accepts two kinds of drop: moving an own album onto the root, an own ordinary album or one of
// the two group headings, and sharing an album with a contact other than the one that owns it.
bool CTreeCtrlEx::isValidAlbumTarget(HTREEITEM target) const {
    CAlbum* targetAlbum = albumOf(target);
    CAlbum* dragged = albumOf(m_hDragItem);
    if (targetAlbum == nullptr || dragged == nullptr) {
        return false;
    }
    // Never into the dragged album's own subtree.
    for (HTREEITEM up = GetParentItem(target); up != nullptr; up = GetParentItem(up)) {
        if (up == m_hDragItem) {
            return false;
        }
    }
    const int kind = targetAlbum->getKind();
    if (canDragAsAlbum(m_hDragItem) && targetAlbum->isMine() &&
        (kind == CAlbumCommon::kKindRootAlbum || targetAlbum->isOrdinaryAlbum() ||
         kind == CAlbumCommon::kKindGroupRoot || kind == CAlbumCommon::kKindOwnGroups)) {
        return true;
    }
    return canDragToContact(m_hDragItem) && kind == CAlbumCommon::kKindContact &&
           dragged->getOwnerContact() != targetAlbum->getContact();
}

void CTreeCtrlEx::OnMouseMove(UINT flags, CPoint point) {
    // A leave request is used up by the one WM_MOUSELEAVE it brings. OnMouseLeave clears the flag,
    // and the next move asks again.
    if (!m_bTracking) {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
        m_bTracking = ui::TrackMouseEvent(&track) != FALSE;
    }
    bool redraw = false;
    for (CVirtualButton& button : m_buttons) {
        // The call stands to the left of ||, so each button hears the move even when an earlier
        // one has already asked for a redraw.
        redraw =
            button.OnMouseEvent(CVirtualButton::kMouseMove, point.x, point.y, nullptr) || redraw;
    }
    if (redraw) {
        Invalidate(FALSE);
    }
    if ((flags & MK_LBUTTON) == 0 || !m_bButtonDownOnItem) {
        return;
    }
    if (!m_bDragging) {
        const HTREEITEM selected = GetSelectedItem();
        // Either axis is enough, but the distance must exceed the threshold: a move of exactly
        // kDragThreshold pixels does not start a drag. It keeps a slightly shaky click from
        // becoming one.
        const bool moved = std::abs(point.x - m_ptDrag.x) > kDragThreshold ||
                           std::abs(point.y - m_ptDrag.y) > kDragThreshold;
        if (!moved || selected == nullptr ||
            !(canDragAsAlbum(selected) || canDragToContact(selected))) {
            ui::SetCursor(m_hArrowCursor);
            return;
        }
        m_bDragging = true;
        // The press selected the row under the pointer, so the selected row is the one being
        // dragged.
        m_hDragItem = selected;
    }
    dragAlbumTo(point);
}

void CTreeCtrlEx::dragAlbumTo(CPoint point) {
    m_ptDrag = point;
    const HTREEITEM target = HitTest(point);
    if (target != nullptr && isValidAlbumTarget(target)) {
        SelectDropTarget(target);
        ui::SetCursor(m_hArrowCursor);
        m_hDropTarget = target;
    } else {
        SelectDropTarget(nullptr);
        ui::SetCursor(m_hNoDropCursor);
        // A null target both hides the dragged image in drawDragFeedback and makes the release do
        // nothing.
        m_hDropTarget = nullptr;
    }
    edgeAutoScroll(point);
    Invalidate();
}

// The tree lies inside the scroll view, so the point is converted to the view's coordinates, whose
// client area is what can be seen. The bottom edge is exclusive: y equal to client.bottom scrolls
// down, while y equal to client.top stops the scrolling.
void CTreeCtrlEx::edgeAutoScroll(CPoint point) {
    CScrollViewEx* view = parentView();
    if (view == nullptr) {
        return;
    }
    CPoint inView = point;
    MapWindowPoints(view, &inView, 1);
    CRect client;
    view->GetClientRect(&client);
    if (inView.x < client.left || inView.x >= client.right) {
        return;
    }
    if (inView.y >= client.bottom) {
        view->StartAutoScroll(VK_DOWN, inView.x, inView.y);
    } else if (inView.y < client.top) {
        view->StartAutoScroll(VK_UP, inView.x, inView.y);
    } else {
        view->StopAutoScroll();
    }
}

// The common end of a press or drag, used by the release and by a lost capture. Cursor, scrolling
// and drop highlight are reset only if a drag had begun. m_nPressedButton is left alone, as
// OnLButtonUp still needs it afterwards.
void CTreeCtrlEx::endPress() {
    if (m_bDragging) {
        SelectDropTarget(nullptr);
        // The drag's edge scrolling ends with the drag, whatever ends it.
        if (CScrollViewEx* view = parentView()) {
            view->StopAutoScroll();
        }
        ui::SetCursor(m_hArrowCursor);
    }
    m_bDragging = false;
    m_hDragItem = nullptr;
    m_hDropTarget = nullptr;
    m_bButtonDownOnItem = false;
}

void CTreeCtrlEx::OnCaptureChanged(CWnd* /*wnd*/) {
    // A press or drag whose capture another window took (a dialog, a menu, another program's
    // grab) gets no release: it ends here, so that the next move with no button pressed does
    // not go on dragging and the next click starts afresh.
    if (!m_bDragging && !m_bButtonDownOnItem) {
        Default();
        return;
    }
    endPress();
    Invalidate();
}

void CTreeCtrlEx::OnLButtonUp(UINT /*flags*/, CPoint point) {
    CAlbum* dragged = nullptr;
    CAlbum* target = nullptr;
    // The albums are looked up now because endPress clears both handles.
    if (m_bDragging && m_hDropTarget != nullptr && m_hDropTarget != m_hDragItem) {
        dragged = albumOf(m_hDragItem);
        target = albumOf(m_hDropTarget);
    }
    // The state goes before the capture, whose release would otherwise end the drag as a lost
    // one.
    endPress();
    ReleaseCapture();
    int fired = -1;
    for (int i = 0; i < 3; ++i) {
        bool hit = false;
        // Each button gets the release, hit or not, so that one pressed earlier can return to its
        // normal state.
        m_buttons[i].OnMouseEvent(CVirtualButton::kButtonUp, point.x, point.y, &hit);
        if (hit && i == m_nPressedButton) {
            fired = i;
        }
    }
    m_nPressedButton = -1;
    Invalidate();

    // Dialogs and questions run last, with the drag state already cleared.
    if (dragged != nullptr && target != nullptr) {
        // The target's kind picks the operation: a contact gets the album shared, any other valid
        // target takes it as a child through the album set.
        if (target->getKind() == CAlbumCommon::kKindContact) {
            if (CVelmorantDlg* content = CVelmorantDlg::instance()) {
                content->ShareAlbumByDrop(target, dragged);
            }
        } else if (CAlbumSet* set = albumSet()) {
            set->moveAlbumTo(dragged, target);
        }
    }
    if (fired >= 0) {
        fireButton(fired);
    }
}

void CTreeCtrlEx::fireButton(int index) {
    CVelmorantDlg* content = CVelmorantDlg::instance();
    if (content == nullptr) {
        return;
    }
    switch (index) {
        // The two album buttons differ only in the last argument, which is true for a group album.
        case kNewAlbumButton:
            content->NewAlbum(false, true, false);
            break;
        case kNewGroupAlbumButton:
            content->NewAlbum(false, true, true);
            break;
        case kAddressBookButton:
            content->ShowAddressBook();
            break;
        default:
            break;
    }
}

void CTreeCtrlEx::OnLButtonDblClk(UINT /*flags*/, CPoint point) {
    const HTREEITEM item = HitTest(point);
    if (item == nullptr) {
        return;
    }
    VL_LOG(treeLog(), kLogDebug2, u"Double-click");
    // The second of two quick presses arrives as a double-click and not as a button press, so it
    // has to toggle here too. Two quick clicks on a glyph thus open the row and close it again.
    if (glyphRect(item).PtInRect(point)) {
        Expand(item, TVE_TOGGLE);
        VL_LOG(treeLog(), kLogDebug2, u"Expand");
        return;
    }
    if (GetParentItem(item) == nullptr) {
        return;
    }
    CAlbum* album = albumOf(item);
    CVelmorantDlg* content = CVelmorantDlg::instance();
    if (album == nullptr || content == nullptr) {
        return;
    }
    // The calls below take no album: they act on the active one, which the first click of the pair
    // has already selected.
    if (album->getKind() == CAlbumCommon::kKindContact) {
        content->EditActiveContact();
    } else if (album->isOrdinaryAlbum() && album->isMine() && !album->isReadOnly()) {
        // Only albums: the fixed roots below the top level keep their names.
        content->RenameActiveAlbum();
    }
}

void CTreeCtrlEx::OnMouseLeave() {
    m_bTracking = false;
    bool redraw = false;
    for (CVirtualButton& button : m_buttons) {
        if (button.m_hover || button.m_state == CVirtualButton::kPressed) {
            button.m_hover = false;
            // While a button is held its pressed look stays, and only the hover mark goes; the
            // release decides its state later.
            if (m_nPressedButton < 0) {
                button.m_state = CVirtualButton::kUp;
            }
            redraw = true;
        }
    }
    if (redraw) {
        Invalidate(FALSE);
    }
}

void CTreeCtrlEx::OnSize(UINT /*type*/, int /*cx*/, int /*cy*/) {
    // The control has to take in the new size first, as PlaceButtons reads the row rectangles that
    // depend on it.
    Default();
    PlaceButtons();
    Invalidate(FALSE);
}

void CTreeCtrlEx::OnKeyDown(UINT key, UINT /*repeat*/, UINT /*flags*/) {
    CMainFrame* frame = CMainFrame::instance();
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    // Shortcuts of the whole program go first, and a key the frame has handled does not reach the
    // tree.
    if (frame != nullptr && frame->HandleGlobalKey(key, ctrl)) {
        return;
    }
    Default();
    // These keys expand and collapse rows inside the control's own key handling, so the parent is
    // told here to work out the size again. The message is posted even if no row changed.
    if (key == VK_LEFT || key == VK_RIGHT) {
        if (CWnd* parent = GetParent()) {
            parent->PostMessage(VLM_TREE_SIZE);
        }
    }
}

BOOL CTreeCtrlEx::OnMouseWheel(UINT flags, short delta, CPoint point) {
    // Scrolling belongs to the album view around the tree, so the wheel is handed up to it. Under
    // another parent the control handles it itself.
    if (auto* view = dynamic_cast<CAlbumTree*>(GetParent())) {
        view->OnTreeMouseWheel(flags, delta, point);
        return TRUE;
    }
    return static_cast<BOOL>(Default());
}

void CTreeCtrlEx::OnSetFocus(CWnd* /*old*/) {
    Default();
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->SetActivePane(this);
    }
    // drawRow colours the current album by the active pane, so a change of focus needs a repaint.
    Invalidate();
}

void CTreeCtrlEx::OnKillFocus(CWnd* next) {
    Default();
    if (dynamic_cast<CSplitterWndEx*>(next) == nullptr) {
        Invalidate();
    }
}

// ---- Photos from the photo views ---------------------------------------------------------------

void CTreeCtrlEx::scrollParentAtEdges(CPoint point) {
    CScrollViewEx* view = parentView();
    if (view == nullptr) {
        return;
    }
    CPoint inView = point;
    MapWindowPoints(view, &inView, 1);
    CRect client;
    view->GetClientRect(&client);
    // The deeper the pointer is inside the edge band, the larger the step: 20 pixels in scrolls by
    // 5, and fewer than 4 by nothing, as the division drops the rest. Each call scrolls once, so
    // the speed also depends on how often the drag reports a move, unlike the timed scrolling of
    // edgeAutoScroll.
    if (inView.y < client.top + kEdgeScrollBand) {
        view->ScrollBy(0, (client.top + kEdgeScrollBand - inView.y) / 4);
    } else if (inView.y > client.bottom - kEdgeScrollBand) {
        view->ScrollBy(0, -(inView.y - client.bottom + kEdgeScrollBand) / 4);
    }
}

void CTreeCtrlEx::DragOverPhotos(UINT keyFlags, int x, int y) {
    const CPoint point(x, y);
    m_hDropTarget = HitTest(point);
    scrollParentAtEdges(point);
    CAlbum* album = albumOf(m_hDropTarget);
    if (album != nullptr && album->canAddPhotos()) {
        // Shift shows the plain arrow for a move, no Shift the copy cursor. DropPhotos reads the
        // same key flag, and the two must agree.
        ui::SetCursor((keyFlags & MK_SHIFT) != 0 ? m_hArrowCursor : m_hCopyCursor);
        m_bPhotoDrag = true;
        m_ptDrag = point;
        Invalidate(FALSE);
        // Painting at once lets the thumbnail keep up with the pointer; a plain WM_PAINT would
        // wait until the message queue is empty.
        UpdateWindow();
    } else {
        m_hDropTarget = nullptr;
        m_bPhotoDrag = false;
        ui::SetCursor(m_hNoDropCursor);
    }
}

void CTreeCtrlEx::DropPhotos(UINT keyFlags) {
    // The target is read before the state is cleared, and the state is cleared before the album
    // set is called, so nothing that call sets off still sees a drag in progress.
    CAlbum* target = m_bPhotoDrag ? albumOf(m_hDropTarget) : nullptr;
    m_hDropTarget = nullptr;
    m_bPhotoDrag = false;
    Invalidate();
    if (target != nullptr) {
        if (CAlbumSet* set = albumSet()) {
            set->moveSelectionTo(target, (keyFlags & MK_SHIFT) == 0, nullptr);
        }
    }
}

void CTreeCtrlEx::CancelPhotoDrag() {
    m_hDropTarget = nullptr;
    m_bPhotoDrag = false;
    ui::SetCursor(m_hArrowCursor);
    Invalidate();
}

// ---- Files from other programs -----------------------------------------------------------------

namespace {

// The error_code form does not throw. A path that is missing or cannot be read counts as not a
// folder.
bool isTreeFolder(const std::u16string& path) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(wideToOsUtf8(path)), error);
}

}  // namespace

DWORD CTreeCtrlEx::OnOleDragEnter(COleDataObject* data, DWORD /*keyState*/, CPoint /*point*/) {
    std::vector<std::u16string> files;
    getDroppedFiles(data, files);
    m_bFilesHaveImage = false;
    m_bFilesHaveFolder = false;
    // The files are looked at once, on entry, and the two flags serve every later move without
    // touching the disk. The loop ends as soon as both are set, since more files could not change
    // the answer.
    for (const std::u16string& path : files) {
        if (m_bFilesHaveImage && m_bFilesHaveFolder) {
            break;
        }
        if (isTreeFolder(path)) {
            m_bFilesHaveFolder = true;
        } else if (IsImportableImageFile(VlDataLocator(u"file", path))) {
            m_bFilesHaveImage = true;
        }
    }
    // Any list of files is accepted for now; OnOleDragOver refuses it on the first move if it
    // holds neither an image nor a folder.
    return files.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
}

DWORD CTreeCtrlEx::OnOleDragOver(COleDataObject* /*data*/, DWORD /*keyState*/, CPoint point) {
    if (!m_bFilesHaveImage && !m_bFilesHaveFolder) {
        return DROPEFFECT_NONE;
    }
    scrollParentAtEdges(point);
    const HTREEITEM item = HitTest(point);
    CAlbum* album = albumOf(item);
    // Over empty space or a row that takes no photos, the user's root stands in as target. A group
    // album stays the target even if it takes none, so that OnOleDrop can explain the refusal.
    if (album == nullptr || (!album->canAddPhotos() && !album->isGroupAlbum())) {
        m_hOleTarget = GetUserRootItem();
    } else {
        m_hOleTarget = item;
    }
    Invalidate();
    return DROPEFFECT_COPY;
}

void CTreeCtrlEx::OnOleDragLeave() {
    m_hOleTarget = nullptr;
    Invalidate();
}

BOOL CTreeCtrlEx::OnOleDrop(COleDataObject* data, DWORD /*dropEffect*/, CPoint point) {
    // A drop that arrives without a move over the rows still goes where a move would have put it.
    if (m_hOleTarget == nullptr) {
        OnOleDragOver(data, 0, point);
    }
    // Taken out and cleared before the message box below, which runs its own message loop and
    // would otherwise repaint with the row still highlighted.
    HTREEITEM target = m_hOleTarget;
    m_hOleTarget = nullptr;
    Invalidate();
    CAlbum* album = albumOf(target);
    if (album != nullptr && !album->canAddPhotos() && album->isGroupAlbum()) {
        MessageBox(loadResString(kGroupRefusesPhotosText).c_str(),
                   loadResString(res_id::kWarningCaption).c_str(), MB_ICONEXCLAMATION);
        // A null target makes the drop fail below, after the user has read the message.
        target = nullptr;
    }
    std::vector<std::u16string> files;
    getDroppedFiles(data, files);
    CVelmorantDlg* content = CVelmorantDlg::instance();
    if (files.empty() || target == nullptr || content == nullptr) {
        return FALSE;
    }
    if (DsCache* mirror = DsCache::instance()) {
        // Announced once for the whole drop, before the first file is handed over.
        mirror->beginImport(true, album != nullptr && album->isMine());
    }
    // For single files the user's root is passed as null, while folders get its handle as it is.
    const HTREEITEM fileTarget = target == GetUserRootItem() ? nullptr : target;
    for (const std::u16string& path : files) {
        if (isTreeFolder(path)) {
            content->ImportDroppedFolder(target, VlPath(path));
        } else {
            content->ImportDroppedFile(fileTarget, VlPath(path));
        }
    }
    // TRUE means the files were handed to the content view; the outcome of each import is not
    // looked at here.
    return TRUE;
}

// The drop target keeps no state and passes each OLE event to the tree that owns it, so all
// decisions about a file drag are made in the OnOle methods.
DWORD CTreeCtrlEx::DropTarget::OnDragEnter(CWnd* /*wnd*/, COleDataObject* data, DWORD keyState,
                                           CPoint point) {
    return m_owner.OnOleDragEnter(data, keyState, point);
}

DWORD CTreeCtrlEx::DropTarget::OnDragOver(CWnd* /*wnd*/, COleDataObject* data, DWORD keyState,
                                          CPoint point) {
    return m_owner.OnOleDragOver(data, keyState, point);
}

void CTreeCtrlEx::DropTarget::OnDragLeave(CWnd* /*wnd*/) {
    m_owner.OnOleDragLeave();
}

BOOL CTreeCtrlEx::DropTarget::OnDrop(CWnd* /*wnd*/, COleDataObject* data, DWORD dropEffect,
                                     CPoint point) {
    return m_owner.OnOleDrop(data, dropEffect, point);
}
