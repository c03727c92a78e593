// Rectangles and coordinates, relations and searches, text, window longs, properties,
// regions and opacity.
#include <algorithm>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/region.h"

namespace ui {

using namespace core;

namespace {

// The window of a handle that may be the desktop or null (the screen).
bool screenOrigin(HWND hwnd, POINT* origin) {
    if (hwnd == nullptr || IsDesktop(hwnd)) {
        *origin = POINT{0, 0};
        return true;
    }
    Window* w = FindWindowRecord(hwnd);
    // An unknown handle fails instead of passing as the screen, so the coordinate functions return
    // before touching the caller's points.
    if (w == nullptr) {
        return false;
    }
    // The origin is the corner of the client area, not of the outer window, so borders and caption
    // are already part of the offset.
    const RECT c = ScreenClientRect(*w);
    *origin = POINT{c.left, c.top};
    return true;
}

// Returns a pointer to the live list, either the top-level windows or the parent's children, and
// null when the parent has no record. Don't hold it across a call that can create, destroy or
// reorder windows.
const std::vector<HWND>* siblingList(Window& w) {
    if (IsTopLevel(w)) {
        return &TopLevels();
    }
    Window* parent = FindWindowRecord(w.parent);
    return parent == nullptr ? nullptr : &parent->children;
}

// Visits each window before its children. A false from the callback is passed up through every
// level of the recursion, so it ends the whole walk and not just the current branch.
bool enumTree(const std::vector<HWND>& list, WNDENUMPROC proc, LPARAM param) {
    // The callback may create, destroy or reparent windows, which would invalidate iterators into
    // the live list, so the loop runs over a copy.
    const std::vector<HWND> snapshot = list;
    for (HWND h : snapshot) {
        Window* w = FindWindowRecord(h);
        // A window in the copy may have been destroyed by an earlier callback; it is skipped.
        if (w == nullptr) {
            continue;
        }
        if (!proc(h, param)) {
            return false;
        }
        // The record is looked up again because the callback may have destroyed this very window,
        // leaving the earlier pointer dangling.
        if ((w = FindWindowRecord(h)) != nullptr && !enumTree(w->children, proc, param)) {
            return false;
        }
    }
    return true;
}

// Announces the change, stores it, then reports it. The struct travels by address, so a
// WM_STYLECHANGING handler can edit styleNew and the edited value is what gets stored. The window
// must exist on entry; SetWindowLongPtr checks that.
void setStyle(HWND hwnd, int index, DWORD value) {
    Window* w = FindWindowRecord(hwnd);
    STYLESTRUCT change{index == GWL_STYLE ? w->style : w->exStyle, value};
    Deliver(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
    // The handler may have destroyed the window, so the old pointer can't be reused.
    if ((w = FindWindowRecord(hwnd)) == nullptr) {
        return;
    }
    if (index == GWL_EXSTYLE) {
        w->exStyle = change.styleNew;
    } else {
        const DWORD old = w->style;
        // The visible bit is held at its old value here, and a difference is left to
        // SetVisibleStyle. If a visible window gets a style without WS_VISIBLE, the other bits are
        // stored first, the bit stays set, and SetVisibleStyle is then called with false.
        w->style = (change.styleNew & ~WS_VISIBLE) | (old & WS_VISIBLE);
        if (((old ^ change.styleNew) & WS_VISIBLE) != 0) {
            SetVisibleStyle(*w, (change.styleNew & WS_VISIBLE) != 0);
        }
    }
    Deliver(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
}

// Shared by the three property functions, so they agree on how names match. Returns end() when
// nothing matches; the iterator is good only until props is next changed.
std::vector<std::pair<std::u16string, HANDLE>>::iterator findProp(Window& w, LPCWSTR name) {
    return std::find_if(w.props.begin(), w.props.end(),
                        [&](const auto& p) { return EqualNoCase(p.first, name); });
}

}  // namespace

// ---- Rectangles and coordinates ----------------------------------------------------------------

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (!CheckUiThread("GetWindowRect") || rect == nullptr) {
        return FALSE;
    }
    // The desktop is answered from the backend's screen size, before any record lookup.
    if (IsDesktop(hwnd)) {
        const SIZE s = CurrentBackend().screenSize();
        *rect = RECT{0, 0, s.cx, s.cy};
        return TRUE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    *rect = ScreenRect(*w);
    return TRUE;
}

// The result always starts at 0,0 because only the size is kept. A stored client area of
// 8,30,408,330 comes back as 0,0,400,300.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (!CheckUiThread("GetClientRect") || rect == nullptr) {
        return FALSE;
    }
    // The desktop has no frame, so its client and window rectangles are the same.
    if (IsDesktop(hwnd)) {
        return GetWindowRect(hwnd, rect);
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    return TRUE;
}

// With a client origin at 100,50 the point 5,5 becomes 105,55. For null or the desktop the origin
// is 0,0 and the point stays as it is.
BOOL ClientToScreen(HWND hwnd, POINT* point) {
    POINT origin;
    if (!CheckUiThread("ClientToScreen") || point == nullptr || !screenOrigin(hwnd, &origin)) {
        return FALSE;
    }
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

// The inverse of ClientToScreen: it subtracts the same origin, so a round trip gives back the
// starting point.
BOOL ScreenToClient(HWND hwnd, POINT* point) {
    POINT origin;
    if (!CheckUiThread("ScreenToClient") || point == nullptr || !screenOrigin(hwnd, &origin)) {
        return FALSE;
    }
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

// Going through the screen reduces to one offset for all points. With origins at 300,200 and
// 100,150 the offset is 200,50, so 10,10 becomes 210,60.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    POINT a;
    POINT b;
    if (!CheckUiThread("MapWindowPoints") || !screenOrigin(from, &a) || !screenOrigin(to, &b)) {
        return 0;
    }
    const int dx = a.x - b.x;
    const int dy = a.y - b.y;
    for (UINT i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // The offset is packed with x in the low word and y in the high word, 16 bits each, so a
    // caller must read the halves as signed: -5 is stored as 0xFFFB. Zero is returned on failure
    // but also when both origins coincide.
    return static_cast<int>(MAKELONG(static_cast<unsigned>(dx), static_cast<unsigned>(dy)));
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (rect == nullptr) {
        return FALSE;
    }
    // The frame thickness is measured by laying out a sample window at 0,0 and comparing its
    // client area with its edges. If the client area came back as 8,31,992,992, the rectangle
    // would grow by 8 on the left, right and bottom and by 31 on top.
    const RECT probe{0, 0, 1000, 1000};
    const RECT client = DefaultClientRect(style, exStyle, probe);
    rect->left -= client.left;
    // DefaultClientRect is not told about a menu, so the bar's height is added separately.
    rect->top -= client.top + (menu ? GetSystemMetrics(SM_CYMENU) : 0);
    rect->right += probe.right - client.right;
    rect->bottom += probe.bottom - client.bottom;
    return TRUE;
}

// ---- Relations ---------------------------------------------------------------------------------

HWND GetParent(HWND hwnd) {
    if (!CheckUiThread("GetParent")) {
        return nullptr;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return nullptr;
    }
    if (!IsTopLevel(*w)) {
        return w->parent;
    }
    // The owner counts as a parent only for popups; any other top-level window yields null even
    // when it is owned. GetAncestor with GA_PARENT never reports the owner.
    return (w->style & WS_POPUP) != 0 ? w->owner : nullptr;
}

HWND SetParent(HWND child, HWND newParent) {
    if (!CheckUiThread("SetParent")) {
        return nullptr;
    }
    Window* w = FindWindowRecord(child);
    if (w == nullptr) {
        return nullptr;
    }
    // The desktop is treated as no parent: a top-level window loses its owner.
    if (IsDesktop(newParent)) {
        newParent = nullptr;
    }
    if (IsTopLevel(*w)) {
        // A top-level window's "parent" is its owner: the window stays where it is on the
        // screen and leaves the taskbar while it is owned.
        const HWND previous = w->owner;
        Window* p = FindWindowRecord(newParent);
        // Null clears the owner, but a non-null handle without a record is an error and leaves the
        // current owner in place.
        if (newParent != nullptr && p == nullptr) {
            return nullptr;
        }
        // An owner is raised to its top-level window, so passing a button inside a dialog makes
        // the dialog the owner.
        w->owner = p == nullptr ? nullptr : TopLevelOf(p)->hwnd;
        return previous;
    }
    Window* p = FindWindowRecord(newParent);
    // A window can't go under itself or one of its own descendants. That would close a loop in the
    // parent links, and walks such as IsChild and enumTree would never end.
    if (p == nullptr || newParent == child || IsChild(child, newParent)) {
        return nullptr;
    }
    const HWND previous = w->parent;
    // This must come before the move, while w->parent still names the window whose area is being
    // uncovered.
    if ((w->style & WS_VISIBLE) != 0) {
        InvalidateParentArea(*w);
    }
    Window* old = FindWindowRecord(previous);
    old->children.erase(std::remove(old->children.begin(), old->children.end(), child),
                        old->children.end());
    // The front of the list is the top of the stacking order, as GetTopWindow and
    // ChildWindowFromPoint read it. Passing the current parent again therefore just brings the
    // child to the front.
    p->children.insert(p->children.begin(), child);
    w->parent = newParent;
    // Done after the parent link is updated, so that TopLevelOf climbs the new chain.
    RefreshWindowDcs(*TopLevelOf(w));
    InvalidateWhole(*w, true, true, true);
    return previous;
}

HWND GetWindow(HWND hwnd, UINT relation) {
    if (!CheckUiThread("GetWindow")) {
        return nullptr;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        // The desktop has no record of its own; its children are the top-level windows.
        if (IsDesktop(hwnd) && relation == GW_CHILD) {
            return TopLevels().empty() ? nullptr : TopLevels().front();
        }
        return nullptr;
    }
    if (relation == GW_CHILD) {
        return w->children.empty() ? nullptr : w->children.front();
    }
    if (relation == GW_OWNER) {
        return IsTopLevel(*w) ? w->owner : nullptr;
    }
    const std::vector<HWND>* list = siblingList(*w);
    if (list == nullptr || list->empty()) {
        return nullptr;
    }
    // The position may be end() if the window is not in the list, so the next and previous cases
    // test for that before stepping the iterator.
    const auto at = std::find(list->begin(), list->end(), hwnd);
    switch (relation) {
        case GW_HWNDFIRST:
            return list->front();
        case GW_HWNDLAST:
            return list->back();
        case GW_HWNDNEXT:
            return at == list->end() || at + 1 == list->end() ? nullptr : *(at + 1);
        case GW_HWNDPREV:
            return at == list->begin() || at == list->end() ? nullptr : *(at - 1);
        default:
            return nullptr;
    }
}

HWND GetTopWindow(HWND hwnd) {
    // Null stands for the desktop here and gives the first top-level window.
    if (hwnd == nullptr) {
        return CheckUiThread("GetTopWindow") && !TopLevels().empty() ? TopLevels().front()
                                                                     : nullptr;
    }
    return GetWindow(hwnd, GW_CHILD);
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    if (!CheckUiThread("GetAncestor")) {
        return nullptr;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return nullptr;
    }
    switch (flags) {
        case GA_PARENT:
            return w->parent;
        case GA_ROOT:
            return TopLevelOf(w)->hwnd;
        case GA_ROOTOWNER: {
            Window* root = TopLevelOf(w);
            // Climbs from owner to owner. A message box owned by a dialog that is owned by a main
            // window yields the main window. SetParent stores owners as top-level windows, so each
            // step needs no further climb through parents.
            while (Window* owner = FindWindowRecord(root->owner)) {
                root = owner;
            }
            return root->hwnd;
        }
        default:
            return nullptr;
    }
}

// Climbs the parent links from hwnd and stops at the top-level window, so descendants at any depth
// count but owned windows don't.
BOOL IsChild(HWND parent, HWND hwnd) {
    if (!CheckUiThread("IsChild")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    while (w != nullptr && !IsTopLevel(*w)) {
        if (w->parent == parent) {
            return TRUE;
        }
        w = FindWindowRecord(w->parent);
    }
    return FALSE;
}

HWND GetDlgItem(HWND parent, int id) {
    if (!CheckUiThread("GetDlgItem")) {
        return nullptr;
    }
    Window* p = FindWindowRecord(parent);
    if (p == nullptr) {
        return nullptr;
    }
    // Only direct children are searched, and with duplicate ids the one nearest the front wins.
    for (HWND child : p->children) {
        Window* c = FindWindowRecord(child);
        // The cast goes through the 32-bit unsigned type first, so an id of -1 is compared as
        // 0xFFFFFFFF rather than being sign-extended to the full pointer width.
        if (c != nullptr && c->id == static_cast<UINT_PTR>(static_cast<UINT>(id))) {
            return child;
        }
    }
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    if (!CheckUiThread("GetDlgCtrlID")) {
        return 0;
    }
    Window* w = FindWindowRecord(hwnd);
    // Zero also stands for failure and for top-level windows, so it can't be told apart from a
    // child whose id is 0.
    return w == nullptr || IsTopLevel(*w) ? 0 : static_cast<int>(w->id);
}

HWND FindWindow(LPCWSTR className, LPCWSTR windowName) {
    if (!CheckUiThread("FindWindow")) {
        return nullptr;
    }
    for (HWND top : TopLevels()) {
        Window* w = FindWindowRecord(top);
        if (w == nullptr) {
            continue;
        }
        // A null or empty class name matches every class.
        const bool classMatches =
            className == nullptr || className[0] == 0 || EqualNoCase(w->cls->name, className);
        // Only a null name matches any text; an empty one matches just windows without text. The
        // stored text is compared exactly, and no WM_GETTEXT is sent.
        const bool textMatches = windowName == nullptr || w->text == windowName;
        if (classMatches && textMatches) {
            return top;
        }
    }
    return nullptr;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
    if (!CheckUiThread("EnumChildWindows") || proc == nullptr) {
        return FALSE;
    }
    // Null and the desktop both start the walk at the top-level windows, and their descendants are
    // visited too, unlike in EnumWindows.
    Window* p = IsDesktop(parent) || parent == nullptr ? nullptr : FindWindowRecord(parent);
    if (p == nullptr) {
        return enumTree(TopLevels(), proc, param) ? TRUE : FALSE;
    }
    return enumTree(p->children, proc, param) ? TRUE : FALSE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
    if (!CheckUiThread("EnumWindows") || proc == nullptr) {
        return FALSE;
    }
    // A copy again, since the callback may change the list; IsWindow then skips those destroyed
    // along the way.
    const std::vector<HWND> tops = TopLevels();
    for (HWND top : tops) {
        if (IsWindow(top) && !proc(top, param)) {
            return FALSE;
        }
    }
    return TRUE;
}

HWND ChildWindowFromPoint(HWND parent, POINT client) {
    if (!CheckUiThread("ChildWindowFromPoint")) {
        return nullptr;
    }
    Window* p = FindWindowRecord(parent);
    if (p == nullptr) {
        return nullptr;
    }
    for (HWND child : p->children) {
        Window* c = FindWindowRecord(child);
        // The children's rectangles are compared directly with the client point, so they are
        // relative to the parent's client area. Neither visibility nor grandchildren are
        // considered, and the frontmost child wins an overlap.
        if (c != nullptr && PtInRect(&c->rect, client)) {
            return child;
        }
    }
    const RECT inside{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top};
    // A point that hits no child gives the parent itself, and one outside the client area gives
    // null. PtInRect leaves out the right and bottom edges, so in a 100 wide area x = 100 is
    // outside.
    return PtInRect(&inside, client) ? parent : nullptr;
}

// ---- Text --------------------------------------------------------------------------------------

BOOL SetWindowText(HWND hwnd, LPCWSTR text) {
    if (!CheckUiThread("SetWindowText")) {
        return FALSE;
    }
    // Text changes go through WM_SETTEXT so that the window procedure can handle them. A null
    // pointer is replaced first, so handlers get a readable string.
    return static_cast<BOOL>(
        SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text == nullptr ? u"" : text)));
}

int GetWindowText(HWND hwnd, LPWSTR buffer, int size) {
    if (!CheckUiThread("GetWindowText") || buffer == nullptr || size <= 0) {
        return 0;
    }
    // Terminated up front, so the caller has a valid string even if the handler writes nothing.
    // The size counts characters including the terminator.
    buffer[0] = 0;
    return static_cast<int>(
        SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) {
    if (!CheckUiThread("GetWindowTextLength")) {
        return 0;
    }
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

std::u16string WindowText(HWND hwnd) {
    const int length = GetWindowTextLength(hwnd);
    if (length <= 0) {
        return {};
    }
    // One extra character makes room for the terminator. For a text of 4 characters the buffer
    // holds 5, GetWindowText reports 4, and the resize below drops the terminator again.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = GetWindowText(hwnd, text.data(), length + 1);
    // The handler may copy less than the announced length, so the reported count decides. A
    // negative count is raised to 0, as the cast would turn it into a huge size.
    text.resize(static_cast<std::size_t>(std::max(0, copied)));
    return text;
}

// ---- Window longs ------------------------------------------------------------------------------

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    if (!CheckUiThread("GetWindowLongPtr")) {
        return 0;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return 0;
    }
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            // One index serves both relations: the owner for a top-level window, the parent for a
            // child.
            return reinterpret_cast<LONG_PTR>(IsTopLevel(*w) ? w->owner : w->parent);
        case GWLP_ID:
            return static_cast<LONG_PTR>(w->id);
        case GWL_STYLE:
            return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(w->exStyle);
        case GWLP_USERDATA:
            return w->userData;
        default:
            break;
    }
    // Other indexes are byte offsets into the extra bytes, and the whole value must fit. With 16
    // extra bytes and 8-byte values, offset 8 is the last accepted. Negatives are refused first
    // because the cast would wrap them.
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        return 0;
    }
    LONG_PTR value;
    // Copied byte by byte because the offset need not be aligned for a LONG_PTR.
    std::copy_n(w->extra.data() + index, sizeof value, reinterpret_cast<std::uint8_t*>(&value));
    return value;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    if (!CheckUiThread("SetWindowLongPtr")) {
        return 0;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return 0;
    }
    // Read before anything changes, and through the getter so that both functions interpret an
    // index the same way.
    const LONG_PTR previous = GetWindowLongPtr(hwnd, index);
    switch (index) {
        case GWLP_WNDPROC:
            // A null procedure is ignored, so the window keeps the one it has; the current
            // procedure is still returned.
            if (value != 0) {
                w->proc = reinterpret_cast<WNDPROC>(value);
            }
            return previous;
        case GWLP_HINSTANCE:
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return previous;
        case GWLP_HWNDPARENT:
            // Only the owner of a top-level window can be changed this way; for a child the value
            // is ignored.
            if (IsTopLevel(*w)) {
                SetParent(hwnd, reinterpret_cast<HWND>(value));
            }
            return previous;
        case GWLP_ID:
            w->id = static_cast<UINT_PTR>(value);
            return previous;
        case GWL_STYLE:
        case GWL_EXSTYLE:
            // Messages sent from here may destroy the window, so w must not be used afterwards.
            // The returned value is the style from before the call.
            setStyle(hwnd, index, static_cast<DWORD>(value));
            return previous;
        case GWLP_USERDATA:
            w->userData = value;
            return previous;
        default:
            break;
    }
    // The same bounds as in GetWindowLongPtr, so a refused offset writes nothing.
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
        return 0;
    }
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&value), sizeof value,
                w->extra.data() + index);
    return previous;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!CheckUiThread("CallWindowProc") || proc == nullptr) {
        return 0;
    }
    // Calls the given procedure directly, without looking at the window's own one. A replacement
    // procedure can thus pass messages on to the one SetWindowLongPtr returned.
    return proc(hwnd, message, wParam, lParam);
}

// ---- Properties --------------------------------------------------------------------------------

BOOL SetProp(HWND hwnd, LPCWSTR name, HANDLE data) {
    if (!CheckUiThread("SetProp") || name == nullptr) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    auto it = findProp(*w, name);
    if (it != w->props.end()) {
        // Replacing a value keeps the name as first spelled and drops the old handle without
        // releasing it, so the caller must still take care of that.
        it->second = data;
    } else {
        w->props.emplace_back(name, data);
    }
    return TRUE;
}

HANDLE GetProp(HWND hwnd, LPCWSTR name) {
    if (!CheckUiThread("GetProp") || name == nullptr) {
        return nullptr;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return nullptr;
    }
    auto it = findProp(*w, name);
    // A null result can mean either a missing property or one stored with a null handle.
    return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemoveProp(HWND hwnd, LPCWSTR name) {
    if (!CheckUiThread("RemoveProp") || name == nullptr) {
        return nullptr;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return nullptr;
    }
    auto it = findProp(*w, name);
    if (it == w->props.end()) {
        return nullptr;
    }
    // Saved before the erase, which invalidates the iterator. The handle itself is not released;
    // it goes back to the caller.
    HANDLE data = it->second;
    w->props.erase(it);
    return data;
}

// ---- Regions and opacity -----------------------------------------------------------------------

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
    if (!CheckUiThread("SetWindowRgn")) {
        return 0;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return 0;
    }
    // A null region removes the custom shape.
    if (region == nullptr) {
        w->region.reset();
    } else {
        const gdi::RectSet* rects = gdi::RegionRects(region);
        // On this failure the handle is not deleted and stays with the caller.
        if (rects == nullptr) {
            return 0;
        }
        w->region = *rects;
        // On success the function takes over the caller's handle: the window keeps its own copy of
        // the rectangles, and the caller must not use the handle again. The copy has to come
        // first, as rects belongs to the region being deleted.
        DeleteObject(region);
    }
    if (IsTopLevel(*w)) {
        // Without an open backend the shape is still stored in the window record.
        if (IsBackendOpen()) {
            CurrentBackend().windowRegion(hwnd);
        }
    } else if (redraw && (w->style & WS_VISIBLE) != 0) {
        // A new shape can uncover parts of the parent, which then need painting as well as the
        // child itself.
        InvalidateParentArea(*w);
    }
    if (redraw) {
        InvalidateWhole(*w, true, true, true);
    }
    return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region) {
    if (!CheckUiThread("GetWindowRgn")) {
        return RGN_ERROR;
    }
    Window* w = FindWindowRecord(hwnd);
    // A window without a custom shape reports an error, not its full rectangle, and the caller's
    // region is left alone.
    if (w == nullptr || !w->region || region == nullptr) {
        return RGN_ERROR;
    }
    // The caller supplies an existing region. It is emptied first so that its old contents don't
    // end up in the union built below.
    SetRectRgn(region, 0, 0, 0, 0);
    for (const RECT& r : w->region->rects()) {
        HRGN part = CreateRectRgnIndirect(&r);
        CombineRgn(region, region, part, RGN_OR);
        // Each temporary region is freed within its own pass, since CombineRgn has already merged
        // it into the target.
        DeleteObject(part);
    }
    return w->region->kind();
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    if (!CheckUiThread("SetLayeredWindowAttributes")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    // The window must already have WS_EX_LAYERED; this call does not add it.
    if (w == nullptr || (w->exStyle & WS_EX_LAYERED) == 0) {
        return FALSE;
    }
    w->layeredFlags = flags;
    w->colorKey = key;
    // Without LWA_ALPHA the alpha argument is ignored and the window is opaque: passing 128 with
    // only LWA_COLORKEY stores 255. GetLayeredWindowAttributes then reports 255 too.
    w->alpha = (flags & LWA_ALPHA) != 0 ? alpha : 255;
    if (IsTopLevel(*w) && IsBackendOpen()) {
        CurrentBackend().windowOpacity(hwnd, w->alpha);
    }
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    if (!CheckUiThread("GetLayeredWindowAttributes")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || (w->exStyle & WS_EX_LAYERED) == 0) {
        return FALSE;
    }
    // Each output is optional, and a null pointer skips just that value.
    if (key != nullptr) {
        *key = w->colorKey;
    }
    if (alpha != nullptr) {
        *alpha = w->alpha;
    }
    if (flags != nullptr) {
        *flags = w->layeredFlags;
    }
    return TRUE;
}

}  // namespace ui
