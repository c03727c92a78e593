// The "SysTreeView32" class: a hierarchy of items (text, image, selected image, item data,
// state, integral height), shown as rows of the expanded branches and scrolled by whole rows.
//
// Every operation is a TVM_* message through the procedure, so a subclass sees insertions,
// deletions, expansions and selections with their results. Items are handles that are never
// used again once deleted; a message naming a dead item fails and changes nothing.
//
// Row layout, left to right: the indent of the item's level (one more with TVS_LINESATROOT),
// whose last cell holds the expand button (TVS_HASBUTTONS, items with children); the check box
// (TVS_CHECKBOXES: state image 1 unchecked, 2 checked); the image of the normal image list; the
// label. TVM_HITTEST names those parts with the TVHT_* flags.
//
// A click on a button toggles the branch; collapsing a branch holding the selection selects its
// item (TVC_BYMOUSE). A click on a check box sends NM_CLICK first and toggles the check after,
// so a parent that sets the check itself sees the control's toggle follow. A click on a label
// or an icon selects the item (TVC_BYMOUSE) and then sends NM_CLICK. Keys go to the parent as
// TVN_KEYDOWN first; the arrows, Home, End and the page keys move the selection
// (TVC_BYKEYBOARD), Left and Right collapse and expand, Space toggles a check box.
//
// Painting sends NM_CUSTOMDRAW (CDDS_PREPAINT, and CDDS_ITEMPREPAINT for each row when the
// answer asked for CDRF_NOTIFYITEMDRAW, where the parent may change clrText and clrTextBk);
// CDRF_SKIPDEFAULT leaves the drawing to the parent.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/scroll_bar.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/image_list.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui::controls {
namespace treeview_control {
namespace {

// One item of the tree, linked to its neighbours by plain pointers. Ownership lies in
// TreeState::items alone, so parent and children must be unlinked before an entry leaves that map.
// The invisible root is also a Node: it has id 0 and no parent, which is how upward walks know
// where to stop.
struct Node {
    // The number handed out as the item's HTREEITEM. Inserted items count from 1, so a live item's
    // handle is not null, while the root's id of 0 turns into a null handle.
    std::uintptr_t id = 0;
    Node* parent = nullptr;
    std::vector<Node*> children;
    std::u16string text;
    int image = 0;
    int selectedImage = 0;
    int childrenFlag = 0;  // cChildren: nonzero shows a button before there are children
    LPARAM data = 0;
    // TVIS_* bits, with the state image index in bits 12 to 15. TVIS_SELECTED is kept off on
    // insertion and ignored by setItem, because select alone sets it, together with the caret.
    UINT state = 0;
    // Row height as a multiple of the item height. Insertion and setItem raise it to at least 1.
    int integral = 1;
};

// The data of one control, created at WM_NCCREATE and deleted at WM_NCDESTROY. Top-level nodes
// point back at the embedded root, so the object must stay at one address; copying or moving it
// would leave those parent pointers dangling.
struct TreeState {
    Node root;
    // Owns the nodes and maps handles to them. The node addresses stay fixed when the map grows,
    // so the raw pointers in children, caret and drop hold until the entry is erased. The root is
    // not in it, so its size is the item count.
    std::unordered_map<std::uintptr_t, std::unique_ptr<Node>> items;
    // The selected item, or null. It must be cleared or moved before its node is erased, and
    // TVIS_SELECTED has to follow it.
    Node* caret = nullptr;
    // The item shown as drop target. It is kept apart from the TVIS_DROPHILITED bit, and painting
    // honours both.
    Node* drop = nullptr;
    int top = 0;  // index of the first shown row among the visible rows
    int itemHeight = 16;
    // The row height the font asks for, remembered even while a custom height is in force, so that
    // TVM_SETITEMHEIGHT with -1 can go back to it.
    int fontHeight = 16;
    bool customHeight = false;
    int indent = 19;
    // CLR_DEFAULT means that the system colour is looked up when it is needed, so a change of
    // system colours needs no update here.
    COLORREF background = CLR_DEFAULT;
    COLORREF textColour = CLR_DEFAULT;
    HIMAGELIST images = nullptr;
    HIMAGELIST stateImages = nullptr;
    bool focused = false;
};

// Item handles are never reused, so a deleted item's handle stays dead.
std::uintptr_t s_nextItem = 1;

constexpr int kStateIconWidth = 16;
constexpr int kCheckBoxSize = 13;
constexpr int kButtonSize = 9;

// Read from the window at each use instead of being cached, so a style changed after creation
// takes effect at the next message or paint.
DWORD styleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

// Null before WM_NCCREATE and again once WM_NCDESTROY has begun. Code that has just sent a
// notification compares this with its own state reference to learn whether the control was
// destroyed meanwhile.
TreeState* stateOf(HWND hwnd) {
    return reinterpret_cast<TreeState*>(GetWindowLongPtr(hwnd, 0));
}

HTREEITEM handleOf(const Node* n) {
    return n == nullptr ? nullptr : reinterpret_cast<HTREEITEM>(n->id);
}

// Turns a handle from outside into a node, or null when it is unknown or dead. The handle is only
// used as a map key and is not dereferenced, so a stale value is harmless here. The root has no
// entry; callers that accept it go through findParent.
Node* find(TreeState& s, HTREEITEM item) {
    if (item == nullptr) {
        return nullptr;
    }
    const auto it = s.items.find(reinterpret_cast<std::uintptr_t>(item));
    return it == s.items.end() ? nullptr : it->second.get();
}

// The parent named by a handle: TVI_ROOT or null is the invisible root.
Node* findParent(TreeState& s, HTREEITEM item) {
    return item == nullptr || item == TVI_ROOT ? &s.root : find(s, item);
}

bool expanded(const Node* n) {
    return (n->state & TVIS_EXPANDED) != 0;
}

bool hasChildren(const Node* n) {
    return !n->children.empty() || n->childrenFlag != 0;
}

// Counts the ancestors below the root. A top-level item gives 0, because its parent has no parent
// itself; its child gives 1 and its grandchild 2.
int levelOf(const Node* n) {
    int level = 0;
    for (const Node* p = n->parent; p != nullptr && p->parent != nullptr; p = p->parent) {
        ++level;
    }
    return level;
}

// Counts a node as its own ancestor. deleteItem relies on this to catch a caret on the deleted
// item itself, while expand has to exclude that case separately.
bool isAncestor(const Node* ancestor, const Node* n) {
    for (const Node* p = n; p != nullptr; p = p->parent) {
        if (p == ancestor) {
            return true;
        }
    }
    return false;
}

// The rows of the expanded branches, in order.
void collectRows(const Node* parent, std::vector<Node*>& rows) {
    for (Node* child : parent->children) {
        rows.push_back(child);
        // A collapsed item hides its whole subtree, yet the items inside keep their own
        // TVIS_EXPANDED bits. Reopening the outer branch therefore brings the inner ones back as
        // they were.
        if (expanded(child)) {
            collectRows(child, rows);
        }
    }
}

// Builds the row list afresh from the tree. The result is a snapshot of raw pointers: after an
// insertion, deletion, expansion or sort it no longer matches the tree and has to be built again.
std::vector<Node*> rowsOf(const TreeState& s) {
    std::vector<Node*> rows;
    collectRows(&s.root, rows);
    return rows;
}

// Gives -1 for a node that is not among the rows, as happens inside a collapsed branch. Callers
// must test for this before they use the result as an index.
int indexOf(const std::vector<Node*>& rows, const Node* n) {
    const auto it = std::find(rows.begin(), rows.end(), n);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// With an item height of 16, an integral of 3 gives a row of 48 pixels. Rows can differ in height,
// so positions are summed row by row and not multiplied out.
int heightOf(const TreeState& s, const Node* n) {
    return s.itemHeight * std::max(1, n->integral);
}

RECT clientOf(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return client;
}

// The top of row `index` in client coordinates.
int rowTop(const TreeState& s, const std::vector<Node*>& rows, int index) {
    int y = 0;
    // Row s.top sits at y = 0. With rows of 16 pixels and s.top at 5, row 7 starts at 32 and row 3
    // at -32, above the client area.
    if (index >= s.top) {
        for (int i = s.top; i < index; ++i) {
            y += heightOf(s, rows[static_cast<std::size_t>(i)]);
        }
    } else {
        for (int i = index; i < s.top; ++i) {
            y -= heightOf(s, rows[static_cast<std::size_t>(i)]);
        }
    }
    return y;
}

// How many whole rows from `from` fit in the client area (at least one).
int fitting(HWND hwnd, const TreeState& s, const std::vector<Node*>& rows, int from) {
    const int height = static_cast<int>(clientOf(hwnd).bottom);
    int used = 0;
    int count = 0;
    for (int i = from; i < static_cast<int>(rows.size()); ++i) {
        used += heightOf(s, rows[static_cast<std::size_t>(i)]);
        // A row cut off at the bottom does not count. A client height of 50 with rows of 16 gives
        // 3, since the fourth row would need 64.
        if (used > height) {
            break;
        }
        ++count;
    }
    // Even a window lower than one row reports 1, so the scroll page is not zero.
    return std::max(1, count);
}

// The first row from which the remaining rows fill the client area.
int lastTop(HWND hwnd, const TreeState& s, const std::vector<Node*>& rows) {
    const int height = static_cast<int>(clientOf(hwnd).bottom);
    int used = 0;
    int index = static_cast<int>(rows.size());
    // Adds up heights from the last row backwards until the next one would overflow. Ten rows of
    // 16 in a client height of 50 leave index 7, so rows 7 to 9 end the list.
    while (index > 0) {
        used += heightOf(s, rows[static_cast<std::size_t>(index - 1)]);
        if (used > height) {
            break;
        }
        --index;
    }
    // If even the last row is higher than the client area, the loop stops at once with index equal
    // to the row count. The cap then makes the last row the top one; an empty list gives 0.
    return std::min(index, std::max(0, static_cast<int>(rows.size()) - 1));
}

void updateScrollBar(HWND hwnd, TreeState& s) {
    if ((styleOf(hwnd) & TVS_NOSCROLL) != 0) {
        return;
    }
    const std::vector<Node*> rows = rowsOf(s);
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = std::max(0, static_cast<int>(rows.size()) - 1);
    // The page is counted in rows from the present top, so with rows of unequal height the thumb's
    // size can change while scrolling.
    info.nPage = static_cast<UINT>(fitting(hwnd, s, rows, s.top));
    info.nPos = s.top;
    SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
}

// Every change of s.top runs through here, so it stays within 0 and lastTop. Callers may pass
// values far out of range, such as a negative row after a page up, and rely on the clamp.
void setTop(HWND hwnd, TreeState& s, int top) {
    const std::vector<Node*> rows = rowsOf(s);
    top = std::clamp(top, 0, std::max(0, lastTop(hwnd, s, rows)));
    if (top != s.top) {
        s.top = top;
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    // Updated even when the top did not move, because rowsChanged and WM_SIZE come here after the
    // row count or the page may have changed.
    updateScrollBar(hwnd, s);
}

// After the rows changed: keeps the top row in range and repaints.
void rowsChanged(HWND hwnd, TreeState& s) {
    InvalidateRect(hwnd, nullptr, TRUE);
    setTop(hwnd, s, s.top);
}

// ---- Geometry ----------------------------------------------------------------------------------

struct RowParts {
    RECT row{};
    RECT button{};  // empty when the row has no button cell
    RECT stateIcon{};
    RECT icon{};
    RECT label{};
};

// Measures with the control's font in a temporary memory DC, because hit testing and
// TVM_GETITEMRECT have no paint DC at hand.
int textWidth(HWND hwnd, const std::u16string& text) {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, ControlFont(hwnd));
    const SIZE extent = GetTextExtent(dc, text);
    DeleteDC(dc);
    return extent.cx;
}

// The one source of row layout, shared by painting, hit testing and TVM_GETITEMRECT. A change made
// here moves what is drawn and what is clicked together.
RowParts partsOf(HWND hwnd, const TreeState& s, const Node* n, int top) {
    const DWORD style = styleOf(hwnd);
    RowParts p;
    p.row = RECT{0, top, std::max(1, static_cast<int>(clientOf(hwnd).right)), top + heightOf(s, n)};
    const int level = levelOf(n) + ((style & TVS_LINESATROOT) != 0 ? 1 : 0);
    // With an indent of 19 and TVS_LINESATROOT, a child of a top-level item has level 2: x becomes
    // 38 and the button cell spans 19 to 38. At level 0 there is no cell, so neither a button nor
    // lines are drawn.
    int x = level * s.indent;
    if (level > 0) {
        p.button = RECT{x - s.indent, top, x, p.row.bottom};
    }
    // The column is reserved for each row once the style or a state image list is present, even
    // for an item whose state image is 0. That keeps the labels of one level aligned.
    if ((style & TVS_CHECKBOXES) != 0 || s.stateImages != nullptr) {
        p.stateIcon = RECT{x, top, x + kStateIconWidth, p.row.bottom};
        x += kStateIconWidth;
    }
    int iconWidth = 0;
    int iconHeight = 0;
    if (s.images != nullptr && ImageList_GetIconSize(s.images, &iconWidth, &iconHeight)) {
        p.icon = RECT{x, top, x + iconWidth, p.row.bottom};
        x += iconWidth + 1;
    }
    // The 6 extra pixels leave 3 on either side of the text; paint insets the text by the same 3
    // on the left.
    p.label = RECT{x, top, x + textWidth(hwnd, n->text) + 6, p.row.bottom};
    return p;
}

// Left and top are inside, right and bottom are outside, so a point on the border of two adjoining
// cells belongs to just one of them.
bool inside(const RECT& r, POINT pt) {
    return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}

// Walks down from the top row adding up heights, as painting does, and returns the item whose row
// holds the point. An item comes back even for the indent or the space right of the label, so
// callers must look at the flags to know what was hit. Null goes with TVHT_NOWHERE.
Node* hitTest(HWND hwnd, TreeState& s, POINT pt, UINT* flags) {
    *flags = TVHT_NOWHERE;
    const std::vector<Node*> rows = rowsOf(s);
    int y = 0;
    for (int i = s.top; i < static_cast<int>(rows.size()); ++i) {
        Node* n = rows[static_cast<std::size_t>(i)];
        const int h = heightOf(s, n);
        if (pt.y >= y && pt.y < y + h) {
            const RowParts p = partsOf(hwnd, s, n, y);
            if (inside(p.label, pt)) {
                *flags = TVHT_ONITEMLABEL;
            } else if (inside(p.icon, pt)) {
                *flags = TVHT_ONITEMICON;
            } else if (inside(p.stateIcon, pt)) {
                *flags = TVHT_ONITEMSTATEICON;
            } else if (inside(p.button, pt) && hasChildren(n) &&
                       (styleOf(hwnd) & TVS_HASBUTTONS) != 0) {
                *flags = TVHT_ONITEMBUTTON;
            } else if (pt.x < p.label.left) {
                *flags = TVHT_ONITEMINDENT;
            } else {
                *flags = TVHT_ONITEMRIGHT;
            }
            return n;
        }
        y += h;
        if (y > pt.y) {
            break;
        }
    }
    return nullptr;
}

// ---- Notifications -----------------------------------------------------------------------------

void describe(const Node* n, TVITEMW& item) {
    if (n == nullptr) {
        return;
    }
    item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    item.hItem = handleOf(n);
    item.state = n->state;
    item.stateMask = 0xFFFF;
    item.lParam = n->data;
    item.iImage = n->image;
    item.iSelectedImage = n->selectedImage;
}

// Sends WM_NOTIFY synchronously, so the structure may live on the caller's stack. The address
// passed is that of the header, which begins the larger notification structures; the parent casts
// it back according to the code. Without a parent the answer is 0, which the callers take as
// consent.
LRESULT notify(HWND hwnd, NMHDR& header, UINT code) {
    const HWND parent = GetParent(hwnd);
    if (parent == nullptr) {
        return 0;
    }
    header = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
    return SendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

LRESULT notifyTree(HWND hwnd, UINT code, UINT action, const Node* oldItem, const Node* newItem) {
    NMTREEVIEWW nm{};
    nm.action = action;
    describe(oldItem, nm.itemOld);
    describe(newItem, nm.itemNew);
    // The cursor position is read at the time of sending and converted to client coordinates,
    // whatever the cause of the notification was.
    GetCursorPos(&nm.ptDrag);
    ScreenToClient(hwnd, &nm.ptDrag);
    return notify(hwnd, nm.hdr, code);
}

LRESULT notifySimple(HWND hwnd, UINT code) {
    NMHDR header{};
    return notify(hwnd, header, code);
}

// ---- Operations --------------------------------------------------------------------------------

bool showsSelection(HWND hwnd, const TreeState& s) {
    return s.focused || (styleOf(hwnd) & TVS_SHOWSELALWAYS) != 0;
}

// select, ensureVisible and expand call one another. Selecting opens the branches above the item,
// and collapsing may select the collapsed item. ensureVisible only ever expands, and the expanding
// path does not select, so the chain comes to an end.
void ensureVisible(HWND hwnd, TreeState& s, Node* n);
BOOL expand(HWND hwnd, TreeState& s, Node* n, UINT code, UINT action);

// Moves the caret to `n` (null clears it). FALSE when the parent vetoed the change or the
// control went away.
BOOL select(HWND hwnd, TreeState& s, Node* n, UINT action) {
    // Selecting the present caret again sends no selection notification, but it still scrolls the
    // item into view.
    if (n == s.caret) {
        if (n != nullptr) {
            ensureVisible(hwnd, s, n);
        }
        return TRUE;
    }
    Node* old = s.caret;
    if (notifyTree(hwnd, TVN_SELCHANGING, action, old, n) != 0) {
        return FALSE;
    }
    // The parent may destroy the control while it handles the notification. WM_NCDESTROY clears
    // the window's slot before it deletes the state, so a slot that differs from &s means that s
    // must not be touched any more.
    if (stateOf(hwnd) != &s) {
        return FALSE;
    }
    // The notification may have deleted either item.
    if (old != nullptr && find(s, handleOf(old)) == nullptr) {
        old = nullptr;
    }
    if (n != nullptr && find(s, handleOf(n)) == nullptr) {
        return FALSE;
    }
    // Uses s.caret and not old, because a handler may have moved the selection itself. The bit has
    // to come off the item that holds it now.
    if (s.caret != nullptr) {
        s.caret->state &= ~TVIS_SELECTED;
    }
    s.caret = n;
    // Handles are kept across the next call in place of pointers. Since they are not reused,
    // looking up a deleted item's handle gives null and cannot hit a newer item.
    const HTREEITEM oldHandle = handleOf(old);
    if (n != nullptr) {
        n->state |= TVIS_SELECTED;
        const HTREEITEM handle = handleOf(n);
        ensureVisible(hwnd, s, n);  // the expansions it tells may change the tree
        if (stateOf(hwnd) != &s) {
            return TRUE;
        }
        n = find(s, handle);
        old = find(s, oldHandle);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    notifyTree(hwnd, TVN_SELCHANGED, action, old, n);
    return TRUE;
}

// Expands, collapses or toggles `n`; `action` is the cause given to a selection the collapse
// moves. FALSE when there was nothing to do it to.
BOOL expand(HWND hwnd, TreeState& s, Node* n, UINT code, UINT action) {
    if (n == nullptr) {
        return FALSE;
    }
    // Keeps only the collapse and expand bits, which together make up TVE_TOGGLE. A code with
    // neither of them is refused below.
    const UINT what = code & TVE_TOGGLE;
    const bool open = what == TVE_TOGGLE ? !expanded(n) : what == TVE_EXPAND;
    if (what == 0) {
        return FALSE;
    }
    if (open) {
        if (expanded(n)) {
            return TRUE;
        }
        // A nonzero childrenFlag is enough to go on, so the parent can add the children while it
        // handles TVN_ITEMEXPANDING.
        if (!hasChildren(n)) {
            return FALSE;
        }
        if (notifyTree(hwnd, TVN_ITEMEXPANDING, TVE_EXPAND, nullptr, n) != 0) {
            return FALSE;
        }
        if (stateOf(hwnd) != &s || find(s, handleOf(n)) == nullptr) {
            return FALSE;
        }
        // TVIS_EXPANDEDONCE survives a later collapse; only TVM_EXPAND with TVE_COLLAPSERESET
        // takes it off again.
        n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
        rowsChanged(hwnd, s);
        notifyTree(hwnd, TVN_ITEMEXPANDED, TVE_EXPAND, nullptr, n);
        return TRUE;
    }
    if (!expanded(n)) {
        return TRUE;
    }
    if (notifyTree(hwnd, TVN_ITEMEXPANDING, TVE_COLLAPSE, nullptr, n) != 0) {
        return FALSE;
    }
    if (stateOf(hwnd) != &s || find(s, handleOf(n)) == nullptr) {
        return FALSE;
    }
    n->state &= ~TVIS_EXPANDED;
    rowsChanged(hwnd, s);
    // The caret must not stay on a hidden row. The bit is cleared before this, so the selection
    // sees the branch already closed. A caret on n itself is still visible and stays.
    if (s.caret != nullptr && s.caret != n && isAncestor(n, s.caret)) {
        select(hwnd, s, n, action);
        if (stateOf(hwnd) != &s || find(s, handleOf(n)) == nullptr) {
            return TRUE;
        }
    }
    notifyTree(hwnd, TVN_ITEMEXPANDED, TVE_COLLAPSE, nullptr, n);
    return TRUE;
}

void ensureVisible(HWND hwnd, TreeState& s, Node* n) {
    // The branches around it open from the outermost in, each told as an expansion.
    std::vector<HTREEITEM> above;
    // Collects handles from the inside out, to be walked backwards below. Pointers would not do,
    // because the parent hears of each expansion and may delete items while it handles one.
    for (Node* p = n->parent; p != nullptr && p != &s.root; p = p->parent) {
        above.push_back(handleOf(p));
    }
    const HTREEITEM self = handleOf(n);
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        Node* p = find(s, *it);
        if (p != nullptr && !expanded(p)) {
            expand(hwnd, s, p, TVE_EXPAND, TVC_UNKNOWN);
            if (stateOf(hwnd) != &s) {
                return;
            }
        }
    }
    if ((n = find(s, self)) == nullptr) {
        return;
    }
    const std::vector<Node*> rows = rowsOf(s);
    const int index = indexOf(rows, n);
    // An ancestor whose expansion was refused still hides the item. There is no row to scroll to
    // then, and the view stays where it is.
    if (index < 0) {
        return;
    }
    if (index < s.top) {
        setTop(hwnd, s, index);
        return;
    }
    int top = s.top;
    const int height = static_cast<int>(clientOf(hwnd).bottom);
    auto bottomOf = [&](int from) {
        int y = 0;
        for (int i = from; i <= index; ++i) {
            y += heightOf(s, rows[static_cast<std::size_t>(i)]);
        }
        return y;
    };
    // Moves the top down only as far as needed to bring the item's bottom edge into view. With
    // rows of 16, a client height of 50, top 0 and index 4, the bottoms are 80, 64 and 48, so the
    // top becomes 2. A row higher than the window stops at top == index and shows its upper part.
    while (top < index && bottomOf(top) > height) {
        ++top;
    }
    setTop(hwnd, s, top);
}

// Orders by UTF-16 code unit, folding only the letters A to Z. Accented letters are compared as
// they stand, and a text that is a prefix of another comes first, so "ab" precedes "ABC".
int compareNoCase(std::u16string_view a, std::u16string_view b) {
    const auto lower = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = lower(a[i]);
        const char16_t y = lower(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A stable merge sort that asks `before(b, a)` once for each step of a merge (is the right
// one strictly first?), so a comparison that answers inconsistently still gives every item
// exactly once.
template <typename Before>
void mergeSort(std::vector<Node*>& items, Before before) {
    std::vector<Node*> buffer(items.size());
    for (std::size_t width = 1; width < items.size(); width *= 2) {
        for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
            // The caps handle the short tail. With 5 items and width 2, the last block starts at 4
            // with mid and hi both 5, so the single item is copied over unchanged.
            const std::size_t mid = std::min(lo + width, items.size());
            const std::size_t hi = std::min(lo + 2 * width, items.size());
            std::size_t i = lo;
            std::size_t j = mid;
            std::size_t k = lo;
            while (i < mid && j < hi) {
                // The left item is taken on a tie, because before has to say that the right one is
                // strictly first. This is what keeps equal items in their old order.
                buffer[k++] = before(items[j], items[i]) ? items[j++] : items[i++];
            }
            while (i < mid) {
                buffer[k++] = items[i++];
            }
            while (j < hi) {
                buffer[k++] = items[j++];
            }
        }
        // The merged pass becomes the input of the next one, so the final order ends up in items
        // whatever the number of passes.
        items.swap(buffer);
    }
}

// Builds the node completely before linking it, so a failure on the way returns null and leaves
// the tree as it was. A failed insertion may still use up a handle number, which does no harm
// since handles only need to be unique.
HTREEITEM insertItem(HWND hwnd, TreeState& s, const TVINSERTSTRUCTW* insert) {
    if (insert == nullptr) {
        return nullptr;
    }
    Node* parent = findParent(s, insert->hParent);
    if (parent == nullptr) {
        return nullptr;
    }
    const TVITEMW& item = insert->item;
    auto node = std::make_unique<Node>();
    node->id = s_nextItem++;
    node->parent = parent;
    if ((item.mask & TVIF_TEXT) != 0 && item.pszText != nullptr) {
        node->text = item.pszText;
    }
    if ((item.mask & TVIF_IMAGE) != 0) {
        node->image = item.iImage;
    }
    if ((item.mask & TVIF_SELECTEDIMAGE) != 0) {
        node->selectedImage = item.iSelectedImage;
    }
    if ((item.mask & TVIF_PARAM) != 0) {
        node->data = item.lParam;
    }
    if ((item.mask & TVIF_CHILDREN) != 0) {
        node->childrenFlag = item.cChildren;
    }
    if ((item.mask & TVIF_INTEGRAL) != 0) {
        node->integral = std::max(1, item.iIntegral);
    }
    if ((item.mask & TVIF_STATE) != 0) {
        // TVIS_EXPANDED may be given here, and the item then starts out open with no expansion
        // notification. TVIS_SELECTED is dropped, as it would mark an item that is not the caret.
        node->state = item.state & item.stateMask & ~TVIS_SELECTED;
    }
    // With check boxes, an item that names no state image starts as unchecked. Index 0 would mean
    // no box at all, and toggleCheck leaves such an item alone.
    if ((styleOf(hwnd) & TVS_CHECKBOXES) != 0 && (node->state & TVIS_STATEIMAGEMASK) == 0) {
        node->state |= INDEXTOSTATEIMAGEMASK(1);
    }
    auto& siblings = parent->children;
    std::size_t at = siblings.size();
    if (insert->hInsertAfter == TVI_FIRST) {
        at = 0;
    } else if (insert->hInsertAfter == TVI_SORT) {
        at = 0;
        // Walks past equal texts too, so items of the same text stay in the order of insertion.
        // This finds a sorted place only if the siblings are already in that order.
        while (at < siblings.size() && compareNoCase(siblings[at]->text, node->text) <= 0) {
            ++at;
        }
    } else if (insert->hInsertAfter != TVI_LAST && insert->hInsertAfter != nullptr) {
        Node* after = find(s, insert->hInsertAfter);
        // The item to insert after must be a child of the same parent; a live item elsewhere in
        // the tree makes the insertion fail.
        const auto it = std::find(siblings.begin(), siblings.end(), after);
        if (after == nullptr || it == siblings.end()) {
            return nullptr;
        }
        at = static_cast<std::size_t>(it - siblings.begin()) + 1;
    }
    // The raw pointer is taken before the unique_ptr moves into the map. The move hands over
    // ownership only, and the node's address stays the same.
    Node* raw = node.get();
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), raw);
    s.items.emplace(raw->id, std::move(node));
    if (parent == &s.root || expanded(parent)) {
        rowsChanged(hwnd, s);
    } else {
        InvalidateRect(hwnd, nullptr, TRUE);  // its parent may gain a button
    }
    return handleOf(raw);
}

// Puts children ahead of their parent, so TVN_DELETEITEM is sent from the leaves upwards and a
// parent item is still present when its children are announced.
void collectSubtree(Node* n, std::vector<Node*>& out) {
    for (Node* child : n->children) {
        collectSubtree(child, out);
    }
    out.push_back(n);
}

// Works in a fixed order: collect the subtree, choose the next selection, notify, clear caret and
// drop, unlink, erase, and select last. The notifications go out while the items still exist, so a
// handler can query them. A null handle or TVI_ROOT empties the whole tree.
BOOL deleteItem(HWND hwnd, TreeState& s, HTREEITEM item) {
    Node* n = item == nullptr || item == TVI_ROOT ? &s.root : find(s, item);
    if (n == nullptr) {
        return FALSE;
    }
    std::vector<Node*> doomed;
    if (n == &s.root) {
        for (Node* child : s.root.children) {
            collectSubtree(child, doomed);
        }
    } else {
        collectSubtree(n, doomed);
    }
    const bool caretGoes = s.caret != nullptr && isAncestor(n, s.caret);
    // The selection moves to the next sibling, else to the previous one, else to the parent. It is
    // chosen while n is still in its siblings list, since its neighbours are found from its place
    // there. Emptying the tree leaves no successor.
    Node* successor = nullptr;
    if (caretGoes && n != &s.root) {
        auto& siblings = n->parent->children;
        const auto it = std::find(siblings.begin(), siblings.end(), n);
        if (it + 1 != siblings.end()) {
            successor = *(it + 1);
        } else if (it != siblings.begin()) {
            successor = *(it - 1);
        } else if (n->parent != &s.root) {
            successor = n->parent;
        }
    }
    for (Node* d : doomed) {
        notifyTree(hwnd, TVN_DELETEITEM, 0, d, nullptr);
        if (stateOf(hwnd) != &s) {
            return TRUE;
        }
    }
    if (caretGoes) {
        // Cleared before the nodes go, so that the select below does not touch an erased item. Its
        // TVN_SELCHANGING therefore names no old item.
        s.caret = nullptr;
    }
    if (s.drop != nullptr && isAncestor(n, s.drop)) {
        s.drop = nullptr;
    }
    if (n == &s.root) {
        s.root.children.clear();
    } else {
        auto& siblings = n->parent->children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), n));
    }
    for (Node* d : doomed) {
        s.items.erase(d->id);
    }
    rowsChanged(hwnd, s);
    if (successor != nullptr) {
        select(hwnd, s, successor, TVC_UNKNOWN);
    } else if (caretGoes) {
        notifyTree(hwnd, TVN_SELCHANGED, TVC_UNKNOWN, nullptr, nullptr);
    }
    return TRUE;
}

BOOL setItem(HWND hwnd, TreeState& s, const TVITEMW* item) {
    Node* n = item == nullptr ? nullptr : find(s, item->hItem);
    if (n == nullptr) {
        return FALSE;
    }
    if ((item->mask & TVIF_TEXT) != 0) {
        n->text = item->pszText != nullptr ? item->pszText : u"";
    }
    if ((item->mask & TVIF_IMAGE) != 0) {
        n->image = item->iImage;
    }
    if ((item->mask & TVIF_SELECTEDIMAGE) != 0) {
        n->selectedImage = item->iSelectedImage;
    }
    if ((item->mask & TVIF_PARAM) != 0) {
        n->data = item->lParam;
    }
    if ((item->mask & TVIF_CHILDREN) != 0) {
        n->childrenFlag = item->cChildren;
    }
    if ((item->mask & TVIF_INTEGRAL) != 0) {
        n->integral = std::max(1, item->iIntegral);
        // The item's height alters how many rows fit, so the top row and the scroll bar must be
        // worked out again; the other fields only need a repaint.
        rowsChanged(hwnd, s);
    }
    if ((item->mask & TVIF_STATE) != 0) {
        // Selection and expansion change through their own messages.
        const UINT mask = item->stateMask & ~(TVIS_SELECTED | TVIS_EXPANDED);
        // Only bits named in the mask change. With state 0x1040, mask 0xF000 and new state 0x2000
        // the result is 0x2040.
        n->state = (n->state & ~mask) | (item->state & mask);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

BOOL getItem(TreeState& s, TVITEMW* item) {
    const Node* n = item == nullptr ? nullptr : find(s, item->hItem);
    if (n == nullptr) {
        return FALSE;
    }
    if ((item->mask & TVIF_TEXT) != 0 && item->pszText != nullptr && item->cchTextMax > 0) {
        // One place of cchTextMax is kept for the terminator: a buffer of 5 receives "fold" from
        // "folder". A longer text is cut without being reported.
        const std::size_t count =
            std::min(n->text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
        std::copy_n(n->text.begin(), count, item->pszText);
        item->pszText[count] = 0;
    }
    if ((item->mask & TVIF_IMAGE) != 0) {
        item->iImage = n->image;
    }
    if ((item->mask & TVIF_SELECTEDIMAGE) != 0) {
        item->iSelectedImage = n->selectedImage;
    }
    if ((item->mask & TVIF_PARAM) != 0) {
        item->lParam = n->data;
    }
    if ((item->mask & TVIF_CHILDREN) != 0) {
        // Answers 1 for real children as well as for a nonzero flag, which is the same test that
        // decides on showing the button.
        item->cChildren = n->children.empty() ? (n->childrenFlag != 0 ? 1 : 0) : 1;
    }
    if ((item->mask & TVIF_INTEGRAL) != 0) {
        item->iIntegral = n->integral;
    }
    if ((item->mask & TVIF_STATE) != 0) {
        item->state = n->state & item->stateMask;
    }
    return TRUE;
}

// Gives the sibling `step` places away, or null past either end. The node must have a parent, so
// it must not be called with the root; drawLines ends its walk there for that reason.
Node* sibling(Node* n, int step) {
    auto& siblings = n->parent->children;
    const auto it = std::find(siblings.begin(), siblings.end(), n);
    const std::ptrdiff_t index = (it - siblings.begin()) + step;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(siblings.size())) {
        return nullptr;
    }
    return siblings[static_cast<std::size_t>(index)];
}

Node* nextItem(TreeState& s, UINT code, HTREEITEM from) {
    // The codes of this first switch do not need a live starting item, so they are answered before
    // `from` is looked up. TVGN_CHILD takes the root as well.
    switch (code) {
        case TVGN_ROOT:
            return s.root.children.empty() ? nullptr : s.root.children.front();
        case TVGN_CARET:
            return s.caret;
        case TVGN_DROPHILITE:
            return s.drop;
        case TVGN_CHILD: {
            Node* n = findParent(s, from);
            return n == nullptr || n->children.empty() ? nullptr : n->children.front();
        }
        case TVGN_FIRSTVISIBLE:
        case TVGN_LASTVISIBLE: {
            const std::vector<Node*> rows = rowsOf(s);
            if (rows.empty()) {
                return nullptr;
            }
            // The last visible item is the last row of the expanded branches, even if it lies
            // below the window. The first one is the row at the top of the window.
            return code == TVGN_LASTVISIBLE ? rows.back()
                                            : rows[static_cast<std::size_t>(std::min(
                                                  s.top, static_cast<int>(rows.size()) - 1))];
        }
        default:
            break;
    }
    Node* n = find(s, from);
    if (n == nullptr) {
        return nullptr;
    }
    switch (code) {
        case TVGN_NEXT:
            return sibling(n, 1);
        case TVGN_PREVIOUS:
            return sibling(n, -1);
        case TVGN_PARENT:
            // The root is not shown to callers: a top-level item reports no parent.
            return n->parent == &s.root ? nullptr : n->parent;
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
            const std::vector<Node*> rows = rowsOf(s);
            const int index = indexOf(rows, n);
            const int next = index + (code == TVGN_NEXTVISIBLE ? 1 : -1);
            if (index < 0 || next < 0 || next >= static_cast<int>(rows.size())) {
                return nullptr;
            }
            return rows[static_cast<std::size_t>(next)];
        }
        default:
            return nullptr;
    }
}

// Swaps state images 1 and 2 in bits 12 to 15: 0x1000 becomes 0x2000 and back. An index above 2
// turns into 1, and 0 means there is no check box, so nothing happens. No notification is sent
// from here.
void toggleCheck(HWND hwnd, Node* n) {
    const UINT image = (n->state & TVIS_STATEIMAGEMASK) >> 12;
    if (image == 0) {
        return;
    }
    n->state = (n->state & ~TVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(image == 1 ? 2 : 1);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// ---- Painting ----------------------------------------------------------------------------------

COLORREF backgroundOf(const TreeState& s) {
    return s.background != CLR_DEFAULT ? s.background : GetSysColor(COLOR_WINDOW);
}

COLORREF textOf(const TreeState& s) {
    return s.textColour != CLR_DEFAULT ? s.textColour : GetSysColor(COLOR_WINDOWTEXT);
}

// The same structure serves the whole paint. What the parent writes into the colours stays in cd
// for the drawing that follows the call.
LRESULT customDraw(HWND hwnd, NMTVCUSTOMDRAW& cd, DWORD stage) {
    cd.nmcd.dwDrawStage = stage;
    return notify(hwnd, cd.nmcd.hdr, NM_CUSTOMDRAW);
}

void fillRect(HDC dc, RECT r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void drawButton(HDC dc, const RECT& cell, bool open) {
    const int cx = (cell.left + cell.right) / 2;
    const int cy = (cell.top + cell.bottom) / 2;
    // The size is odd, so the box is centred on (cx, cy): 4 pixels on either side of the middle
    // one. LineTo leaves out its end point, so the strokes run from cx - 2 to cx + 2.
    const RECT box{cx - kButtonSize / 2, cy - kButtonSize / 2, cx - kButtonSize / 2 + kButtonSize,
                   cy - kButtonSize / 2 + kButtonSize};
    fillRect(dc, box, RGB(255, 255, 255));
    HBRUSH frame = CreateSolidBrush(RGB(128, 128, 128));
    FrameRect(dc, &box, frame);
    DeleteObject(frame);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, box.left + 2, cy, nullptr);
    LineTo(dc, box.right - 2, cy);
    // The upright stroke turns the minus of an open branch into the plus of a closed one.
    if (!open) {
        MoveToEx(dc, cx, box.top + 2, nullptr);
        LineTo(dc, cx, box.bottom - 2);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

void drawCheckBox(HDC dc, const RECT& cell, bool checked) {
    const int cx = (cell.left + cell.right) / 2;
    const int cy = (cell.top + cell.bottom) / 2;
    const RECT box{cx - kCheckBoxSize / 2, cy - kCheckBoxSize / 2,
                   cx - kCheckBoxSize / 2 + kCheckBoxSize, cy - kCheckBoxSize / 2 + kCheckBoxSize};
    fillRect(dc, box, RGB(255, 255, 255));
    HBRUSH frame = CreateSolidBrush(RGB(28, 81, 128));
    FrameRect(dc, &box, frame);
    DeleteObject(frame);
    if (!checked) {
        return;
    }
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    for (int d = 0; d < 3; ++d) {  // a tick three pixels thick
        MoveToEx(dc, box.left + 3, cy - 1 + d, nullptr);
        LineTo(dc, box.left + 5, cy + 1 + d);
        LineTo(dc, box.right - 3, cy - 3 + d);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

// The dotted lines of one row: to the item from its button column, and down through the
// columns of the ancestors that have later siblings.
void drawLines(HWND hwnd, const TreeState& s, HDC dc, const Node* n, const RowParts& p) {
    const DWORD style = styleOf(hwnd);
    if ((style & TVS_HASLINES) == 0 || p.button.right <= p.button.left) {
        return;
    }
    HPEN pen = CreatePen(PS_DOT, 1, RGB(128, 128, 128));
    HGDIOBJ old = SelectObject(dc, pen);
    const int cy = (p.row.top + p.row.bottom) / 2;
    int cx = (p.button.left + p.button.right) / 2;
    MoveToEx(dc, cx, cy, nullptr);
    LineTo(dc, p.button.right, cy);
    // The very first item has nothing above it to connect to, so its vertical line starts at the
    // middle of the row. The line ends there for the last sibling; cy + 1 is used because LineTo
    // does not draw its end point.
    const bool first = n->parent == &s.root && n->parent->children.front() == n;
    MoveToEx(dc, cx, first ? cy : p.row.top, nullptr);
    LineTo(dc, cx, sibling(const_cast<Node*>(n), 1) != nullptr ? p.row.bottom : cy + 1);
    for (const Node* a = n->parent; a != nullptr && a != &s.root; a = a->parent) {
        cx -= s.indent;
        // Without TVS_LINESATROOT the top level has no column. For its child the button cell spans
        // 0 to 19 and cx is 9; one step further up gives -10, and the walk ends.
        if (cx < 0) {
            break;
        }
        if (sibling(const_cast<Node*>(a), 1) != nullptr) {
            MoveToEx(dc, cx, p.row.top, nullptr);
            LineTo(dc, cx, p.row.bottom);
        }
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

void paint(HWND hwnd, HDC dc) {
    TreeState& s = *stateOf(hwnd);
    const RECT client = clientOf(hwnd);
    const DWORD style = styleOf(hwnd);
    // Saves the font, colours and background mode of a DC that belongs to the caller. Each return
    // after this point has to restore it.
    const int saved = SaveDC(dc);
    SelectObject(dc, ControlFont(hwnd));
    fillRect(dc, client, backgroundOf(s));
    SetBkMode(dc, TRANSPARENT);

    NMTVCUSTOMDRAW cd{};
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = client;
    const LRESULT wants = customDraw(hwnd, cd, CDDS_PREPAINT);
    if (stateOf(hwnd) != &s) {
        RestoreDC(dc, saved);
        return;
    }
    if ((wants & CDRF_SKIPDEFAULT) != 0) {
        RestoreDC(dc, saved);
        return;
    }
    const std::vector<Node*> rows = rowsOf(s);
    const bool showSelection = showsSelection(hwnd, s);
    int y = 0;
    // Starts at the top row and stops at the first one below the client area, so the cost of
    // drawing depends on the window and not on the size of the tree.
    for (int i = s.top; i < static_cast<int>(rows.size()) && y < client.bottom; ++i) {
        const Node* n = rows[static_cast<std::size_t>(i)];
        const RowParts p = partsOf(hwnd, s, n, y);
        y = p.row.bottom;
        const bool selected = ((n->state & TVIS_SELECTED) != 0 && showSelection) ||
                              (n->state & TVIS_DROPHILITED) != 0 || n == s.drop;
        cd.nmcd.rc = p.row;
        cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(handleOf(n));
        cd.nmcd.uItemState =
            (selected ? CDIS_SELECTED : 0) | (n == s.caret && s.focused ? CDIS_FOCUS : 0);
        cd.nmcd.lItemlParam = n->data;
        // Both colours are set anew for each row; otherwise a colour the parent chose for one item
        // would run on into the next.
        cd.clrText = selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : textOf(s);
        cd.clrTextBk = selected ? GetSysColor(COLOR_HIGHLIGHT) : backgroundOf(s);
        cd.iLevel = levelOf(n);
        LRESULT itemWants = CDRF_DODEFAULT;
        if ((wants & CDRF_NOTIFYITEMDRAW) != 0) {
            itemWants = customDraw(hwnd, cd, CDDS_ITEMPREPAINT);
            if (stateOf(hwnd) != &s) {
                RestoreDC(dc, saved);
                return;
            }
        }
        if ((itemWants & CDRF_SKIPDEFAULT) == 0) {
            drawLines(hwnd, s, dc, n, p);
            if ((style & TVS_HASBUTTONS) != 0 && hasChildren(n) && p.button.right > p.button.left) {
                drawButton(dc, p.button, expanded(n));
            }
            const UINT stateImage = (n->state & TVIS_STATEIMAGEMASK) >> 12;
            if (s.stateImages != nullptr && stateImage > 0) {
                // The index is used as it stands, so image 0 of the state list is not drawn for an
                // item. A state image list takes precedence over the built-in check box.
                ImageList_Draw(s.stateImages, static_cast<int>(stateImage), dc, p.stateIcon.left,
                               p.stateIcon.top, ILD_NORMAL);
            } else if ((style & TVS_CHECKBOXES) != 0 && stateImage > 0) {
                drawCheckBox(dc, p.stateIcon, stateImage == 2);
            }
            if (s.images != nullptr) {
                int w = 0;
                int h = 0;
                ImageList_GetIconSize(s.images, &w, &h);
                ImageList_Draw(s.images,
                               (n->state & TVIS_SELECTED) != 0 ? n->selectedImage : n->image, dc,
                               p.icon.left, (p.icon.top + p.icon.bottom - h) / 2, ILD_NORMAL);
            }
            if (selected) {
                fillRect(dc, p.label, cd.clrTextBk);
            } else if (cd.clrTextBk != backgroundOf(s) && cd.clrTextBk != CLR_DEFAULT) {
                fillRect(dc, p.label, cd.clrTextBk);
            }
            SetTextColor(dc, cd.clrText);
            RECT text = p.label;
            text.left += 3;
            DrawText(dc, n->text, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
            if (n == s.caret && s.focused) {
                DrawFocusFrame(dc, p.label);
            }
        }
        if ((itemWants & CDRF_NOTIFYPOSTPAINT) != 0) {
            customDraw(hwnd, cd, CDDS_ITEMPOSTPAINT);
            if (stateOf(hwnd) != &s) {
                RestoreDC(dc, saved);
                return;
            }
        }
    }
    if ((wants & CDRF_NOTIFYPOSTPAINT) != 0) {
        cd.nmcd.rc = client;
        customDraw(hwnd, cd, CDDS_POSTPAINT);
    }
    RestoreDC(dc, saved);
}

// ---- Input -------------------------------------------------------------------------------------

void onKey(HWND hwnd, TreeState& s, UINT vk) {
    NMTVKEYDOWN key{};
    key.wVKey = static_cast<WORD>(vk);
    notify(hwnd, key.hdr, TVN_KEYDOWN);
    if (stateOf(hwnd) != &s) {
        return;
    }
    const std::vector<Node*> rows = rowsOf(s);
    if (rows.empty()) {
        return;
    }
    // Stays -1 with no caret or a caret that is not among the rows. Down then gives row 0, and the
    // clamp at the end takes care of the values below 0.
    const int from = s.caret != nullptr ? indexOf(rows, s.caret) : -1;
    int to = from;
    switch (vk) {
        case VK_UP:
            to = from < 0 ? 0 : from - 1;
            break;
        case VK_DOWN:
            to = from + 1;
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = static_cast<int>(rows.size()) - 1;
            break;
        case VK_PRIOR:
            // Pages overlap by one row: from row 10 with 5 rows fitting, Page Up goes to 6 and
            // Page Down to 14.
            to = from - fitting(hwnd, s, rows, s.top) + 1;
            break;
        case VK_NEXT:
            to = from + fitting(hwnd, s, rows, s.top) - 1;
            break;
        case VK_LEFT:
            if (s.caret == nullptr) {
                return;
            }
            // Left closes an open branch first and climbs to the parent only when pressed on a
            // closed one. Right mirrors this: it opens the branch first and then steps to the
            // first child.
            if (expanded(s.caret)) {
                expand(hwnd, s, s.caret, TVE_COLLAPSE, TVC_BYKEYBOARD);
            } else if (s.caret->parent != &s.root) {
                select(hwnd, s, s.caret->parent, TVC_BYKEYBOARD);
            }
            return;
        case VK_RIGHT:
            if (s.caret == nullptr) {
                return;
            }
            if (!expanded(s.caret)) {
                expand(hwnd, s, s.caret, TVE_EXPAND, TVC_BYKEYBOARD);
            } else if (!s.caret->children.empty()) {
                select(hwnd, s, s.caret->children.front(), TVC_BYKEYBOARD);
            }
            return;
        case VK_SPACE:
            if (s.caret != nullptr && (styleOf(hwnd) & TVS_CHECKBOXES) != 0) {
                toggleCheck(hwnd, s.caret);
            }
            return;
        default:
            return;
    }
    to = std::clamp(to, 0, static_cast<int>(rows.size()) - 1);
    select(hwnd, s, rows[static_cast<std::size_t>(to)], TVC_BYKEYBOARD);
}

// Handles single and double clicks alike. On a button or a check box the second click of a pair
// acts again, so rapid clicks keep toggling.
void onClick(HWND hwnd, TreeState& s, POINT at, bool twice) {
    UINT flags = 0;
    Node* n = hitTest(hwnd, s, at, &flags);
    if (n == nullptr) {
        notifySimple(hwnd, twice ? NM_DBLCLK : NM_CLICK);
        return;
    }
    // Kept because the notifications below may delete the item; n is then looked up again by this
    // handle before it is used.
    const HTREEITEM handle = handleOf(n);
    if (flags == TVHT_ONITEMBUTTON) {
        expand(hwnd, s, n, TVE_TOGGLE, TVC_BYMOUSE);
        if (stateOf(hwnd) == &s) {
            notifySimple(hwnd, twice ? NM_DBLCLK : NM_CLICK);
        }
        return;
    }
    if (flags == TVHT_ONITEMSTATEICON) {
        // The parent hears the click before the check changes and may answer it handled.
        if (notifySimple(hwnd, twice ? NM_DBLCLK : NM_CLICK) == 0 && stateOf(hwnd) == &s &&
            (n = find(s, handle)) != nullptr) {
            toggleCheck(hwnd, n);
        }
        return;
    }
    if ((flags & TVHT_ONITEM) != 0) {
        if (!twice) {
            // A refused selection does not hold back the NM_CLICK that follows.
            select(hwnd, s, n, TVC_BYMOUSE);
            if (stateOf(hwnd) == &s) {
                notifySimple(hwnd, NM_CLICK);
            }
            return;
        }
        // A nonzero answer to NM_DBLCLK keeps the branch as it is; otherwise the double click
        // toggles it.
        if (notifySimple(hwnd, NM_DBLCLK) == 0 && stateOf(hwnd) == &s &&
            (n = find(s, handle)) != nullptr) {
            expand(hwnd, s, n, TVE_TOGGLE, TVC_BYMOUSE);
        }
        return;
    }
    notifySimple(hwnd, twice ? NM_DBLCLK : NM_CLICK);
}

void measure(HWND hwnd, TreeState& s) {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, ControlFont(hwnd));
    TEXTMETRICW metrics{};
    GetTextMetrics(dc, &metrics);
    DeleteDC(dc);
    // The text height plus 3 pixels, but at least 16: a font of height 12 gives 16, one of height
    // 18 gives 21.
    s.fontHeight = std::max(16, static_cast<int>(metrics.tmHeight) + 3);
    if (!s.customHeight) {
        s.itemHeight = s.fontHeight;
    }
}

}  // namespace
}  // namespace treeview_control

LRESULT TreeViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace treeview_control;
    TreeState* state = stateOf(hwnd);
    if (state == nullptr) {
        if (message == WM_NCCREATE) {
            // The window's slot owns this object until WM_NCDESTROY. Messages that arrive before
            // it exists go to the default procedure.
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(new TreeState));
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    TreeState& s = *state;
    switch (message) {
        case WM_NCDESTROY:
            // The slot is cleared before the delete, because the checks of stateOf against &s
            // elsewhere depend on it to notice that the control has gone.
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_CREATE:
            measure(hwnd, s);
            updateScrollBar(hwnd, s);
            return 0;
        case WM_SETFONT: {
            const LRESULT result = DefWindowProc(hwnd, message, wParam, lParam);
            // Runs after the default handling because measure reads the control's font. A height
            // set through TVM_SETITEMHEIGHT is left as it is.
            measure(hwnd, s);
            rowsChanged(hwnd, s);
            return result;
        }
        case WM_PAINT:
        case WM_PRINTCLIENT:
        case WM_ERASEBKGND:
            return SelfPaint(hwnd, message, wParam, paint);
        case WM_SIZE:
            // A taller window lowers the last useful top row, and the clamp in setTop then pulls
            // the list down so that no empty space is left below it.
            setTop(hwnd, s, s.top);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s.focused = message == WM_SETFOCUS;
            InvalidateRect(hwnd, nullptr, TRUE);
            notifySimple(hwnd, message == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (GetFocus() != hwnd) {
                SetFocus(hwnd);
            }
            // Taking the focus sends NM_SETFOCUS, and the parent may destroy the control in
            // response.
            if (stateOf(hwnd) == &s) {
                onClick(hwnd, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)},
                        message == WM_LBUTTONDBLCLK);
            }
            return 0;
        case WM_RBUTTONDOWN:
            notifySimple(hwnd, NM_RCLICK);
            return 0;
        case WM_KEYDOWN:
            onKey(hwnd, s, static_cast<UINT>(wParam));
            return 0;
        case WM_MOUSEWHEEL: {
            UINT perNotch = 3;
            SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &perNotch, 0);
            // One notch away from the user is +120 and, with 3 lines per notch, moves the top up
            // by 3 rows; one notch towards the user moves it down by 3.
            setTop(hwnd, s,
                   s.top - static_cast<SHORT>(HIWORD(wParam)) / WHEEL_DELTA *
                               static_cast<int>(perNotch));
            return 0;
        }
        case WM_VSCROLL: {
            const std::vector<Node*> rows = rowsOf(s);
            const int page = fitting(hwnd, s, rows, s.top);
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    setTop(hwnd, s, s.top - 1);
                    break;
                case SB_LINEDOWN:
                    setTop(hwnd, s, s.top + 1);
                    break;
                case SB_PAGEUP:
                    setTop(hwnd, s, s.top - page);
                    break;
                case SB_PAGEDOWN:
                    setTop(hwnd, s, s.top + page);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    setTop(hwnd, s, static_cast<SHORT>(HIWORD(wParam)));
                    break;
                default:
                    break;
            }
            return 0;
        }
        case TVM_INSERTITEM:
            return reinterpret_cast<LRESULT>(
                insertItem(hwnd, s, reinterpret_cast<const TVINSERTSTRUCTW*>(lParam)));
        case TVM_DELETEITEM:
            return deleteItem(hwnd, s, reinterpret_cast<HTREEITEM>(lParam));
        case TVM_EXPAND: {
            Node* n = find(s, reinterpret_cast<HTREEITEM>(lParam));
            if (n != nullptr && (wParam & TVE_COLLAPSERESET) != 0) {
                const BOOL done = expand(hwnd, s, n, TVE_COLLAPSE, TVC_UNKNOWN);
                if (stateOf(hwnd) == &s && (n = find(s, reinterpret_cast<HTREEITEM>(lParam)))) {
                    while (!n->children.empty()) {
                        deleteItem(hwnd, s, handleOf(n->children.back()));
                    }
                    // With its children gone the branch counts as never opened. It keeps a button
                    // only if childrenFlag is set.
                    n->state &= ~TVIS_EXPANDEDONCE;
                }
                return done;
            }
            return expand(hwnd, s, n, static_cast<UINT>(wParam), TVC_UNKNOWN);
        }
        case TVM_GETITEMRECT: {
            auto* rect = reinterpret_cast<RECT*>(lParam);
            if (rect == nullptr) {
                return FALSE;
            }
            HTREEITEM item{};
            // The caller passes the item's handle in the first bytes of the rectangle that
            // receives the result, so it must be copied out before the rectangle is written.
            std::memcpy(&item, rect, sizeof item);
            const Node* n = find(s, item);
            const std::vector<Node*> rows = rowsOf(s);
            // An item in a collapsed branch has no row, so the message fails. An expanded row
            // outside the window still succeeds, with coordinates beyond the client area.
            const int index = n == nullptr ? -1 : indexOf(rows, n);
            if (index < 0) {
                return FALSE;
            }
            const RowParts p = partsOf(hwnd, s, n, rowTop(s, rows, index));
            *rect = wParam != 0 ? p.label : p.row;
            return TRUE;
        }
        case TVM_GETCOUNT:
            return static_cast<LRESULT>(s.items.size());
        case TVM_GETINDENT:
            return s.indent;
        case TVM_SETINDENT:
            s.indent = std::max(0, static_cast<int>(wParam));
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case TVM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(wParam == TVSIL_STATE ? s.stateImages : s.images);
        case TVM_SETIMAGELIST: {
            HIMAGELIST& slot = wParam == TVSIL_STATE ? s.stateImages : s.images;
            // The old list goes back to the caller, and the control does not destroy the lists it
            // was given, so their owner has to outlive their use here.
            const HIMAGELIST previous = slot;
            slot = reinterpret_cast<HIMAGELIST>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(previous);
        }
        case TVM_GETNEXTITEM:
            return reinterpret_cast<LRESULT>(handleOf(
                nextItem(s, static_cast<UINT>(wParam), reinterpret_cast<HTREEITEM>(lParam))));
        case TVM_SELECTITEM: {
            const auto item = reinterpret_cast<HTREEITEM>(lParam);
            Node* n = find(s, item);
            // A null item is a valid request that clears the caret or the drop mark; only a handle
            // that names no live item fails.
            if (item != nullptr && n == nullptr) {
                return FALSE;
            }
            switch (wParam) {
                case TVGN_CARET:
                    return select(hwnd, s, n, TVC_UNKNOWN);
                case TVGN_DROPHILITE:
                    s.drop = n;
                    InvalidateRect(hwnd, nullptr, TRUE);
                    return TRUE;
                case TVGN_FIRSTVISIBLE: {
                    if (n == nullptr) {
                        return FALSE;
                    }
                    ensureVisible(hwnd, s, n);
                    setTop(hwnd, s, indexOf(rowsOf(s), n));
                    return TRUE;
                }
                default:
                    return FALSE;
            }
        }
        case TVM_GETITEM:
            return getItem(s, reinterpret_cast<TVITEMW*>(lParam));
        case TVM_SETITEM:
            return setItem(hwnd, s, reinterpret_cast<const TVITEMW*>(lParam));
        case TVM_GETVISIBLECOUNT: {
            const std::vector<Node*> rows = rowsOf(s);
            return fitting(hwnd, s, rows, s.top);
        }
        case TVM_HITTEST: {
            auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
            if (info == nullptr) {
                return 0;
            }
            info->hItem = handleOf(hitTest(hwnd, s, info->pt, &info->flags));
            return reinterpret_cast<LRESULT>(info->hItem);
        }
        case TVM_SORTCHILDREN:
        case TVM_SORTCHILDRENCB: {
            Node* parent = nullptr;
            const TVSORTCB* sort = nullptr;
            if (message == TVM_SORTCHILDREN) {
                parent = findParent(s, reinterpret_cast<HTREEITEM>(lParam));
            } else {
                sort = reinterpret_cast<const TVSORTCB*>(lParam);
                if (sort == nullptr || sort->lpfnCompare == nullptr) {
                    return FALSE;
                }
                parent = findParent(s, sort->hParent);
            }
            if (parent == nullptr) {
                return FALSE;
            }
            std::vector<Node*> children = parent->children;
            if (sort != nullptr) {
                // Compares the item data and not the text, since the callback receives only the
                // two lParam values and the caller's own one.
                mergeSort(children, [sort](const Node* b, const Node* a) {
                    return sort->lpfnCompare(b->data, a->data, sort->lParam) < 0;
                });
            } else {
                mergeSort(children, [](const Node* b, const Node* a) {
                    return compareNoCase(b->text, a->text) < 0;
                });
            }
            // The comparison may have deleted items: keep only the children still there.
            if (stateOf(hwnd) != &s ||
                (parent != &s.root && find(s, handleOf(parent)) == nullptr)) {
                return FALSE;
            }
            std::vector<Node*> kept;
            for (Node* c : children) {
                if (std::find(parent->children.begin(), parent->children.end(), c) !=
                    parent->children.end()) {
                    kept.push_back(c);
                }
            }
            // Children that were added while the comparison ran are not in the sorted copy. They
            // are appended here, as they would otherwise drop out of their parent's list while
            // still being in the map.
            for (Node* c : parent->children) {
                if (std::find(kept.begin(), kept.end(), c) == kept.end()) {
                    kept.push_back(c);
                }
            }
            parent->children = std::move(kept);
            rowsChanged(hwnd, s);
            return TRUE;
        }
        case TVM_ENSUREVISIBLE: {
            Node* n = find(s, reinterpret_cast<HTREEITEM>(lParam));
            if (n == nullptr) {
                return FALSE;
            }
            ensureVisible(hwnd, s, n);
            return TRUE;
        }
        case TVM_SETITEMHEIGHT: {
            const int previous = s.itemHeight;
            const auto height = static_cast<int>(static_cast<LONG_PTR>(wParam));
            // -1 returns to the height of the font; other values are fixed from now on and survive
            // a change of font. Heights below 1 are raised to 1.
            s.customHeight = height != -1;
            s.itemHeight = height == -1 ? s.fontHeight : std::max(1, height);
            rowsChanged(hwnd, s);
            return previous;
        }
        case TVM_GETITEMHEIGHT:
            return s.itemHeight;
        case TVM_SETBKCOLOR:
        case TVM_SETTEXTCOLOR: {
            COLORREF& slot = message == TVM_SETBKCOLOR ? s.background : s.textColour;
            const COLORREF previous = slot;
            slot = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            // A colour left at its default is reported as -1 instead of the system colour in use,
            // so the caller can tell the two apart.
            return previous == CLR_DEFAULT ? -1 : static_cast<LRESULT>(previous);
        }
        case TVM_GETBKCOLOR:
            return s.background == CLR_DEFAULT ? -1 : static_cast<LRESULT>(s.background);
        case TVM_GETTEXTCOLOR:
            return s.textColour == CLR_DEFAULT ? -1 : static_cast<LRESULT>(s.textColour);
        case TVM_GETITEMSTATE: {
            // The item comes in wParam and the mask in lParam. A dead item gives 0, the same
            // answer as an item with none of the bits set.
            const Node* n = find(s, reinterpret_cast<HTREEITEM>(wParam));
            return n == nullptr ? 0 : static_cast<LRESULT>(n->state & static_cast<UINT>(lParam));
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
