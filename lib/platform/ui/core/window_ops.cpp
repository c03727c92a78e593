// Creating and destroying windows, show states, enabling, position and z-order.
#include <algorithm>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/nonclient.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"

namespace ui {
namespace core {
namespace {

// Where top-level windows without a position of their own go: a cascade from (64, 48).
POINT nextDefaultPosition() {
    static int s_step = 0;
    // The step repeats after eight windows: the second opens at (88, 72), the eighth at (232, 216)
    // and the ninth at (64, 48) again.
    const int offset = 24 * (s_step++ % 8);
    return POINT{64 + offset, 48 + offset};
}

// Answers the live list, which callers edit in place. A child's parent is used without a check, so
// its record must still exist.
std::vector<HWND>& siblingsOf(Window& w) {
    if (IsTopLevel(w)) {
        return TopLevels();
    }
    return FindWindowRecord(w.parent)->children;
}

// Topmost windows form an unbroken run at the front of the list. The answer is the index just
// behind that run, or the list's size when it holds nothing else.
std::size_t firstNonTopmost(const std::vector<HWND>& list) {
    std::size_t i = 0;
    while (i < list.size()) {
        Window* w = FindWindowRecord(list[i]);
        if (w == nullptr || (w->exStyle & WS_EX_TOPMOST) == 0) {
            break;
        }
        ++i;
    }
    return i;
}

// Owned windows stay above their owner.
void raiseOwned(HWND owner) {
    std::vector<HWND>& tops = TopLevels();
    // The loop walks a copy because it reorders `tops` as it goes.
    const std::vector<HWND> snapshot = tops;
    for (HWND h : snapshot) {
        Window* w = FindWindowRecord(h);
        if (w != nullptr && w->owner == owner) {
            const auto ownerAt = std::find(tops.begin(), tops.end(), owner);
            const auto mine = std::find(tops.begin(), tops.end(), h);
            // Index 0 is the top, so a larger index means lower on the screen. With [owner, A,
            // owned] the owned window is taken out and put before its owner, giving [owned, owner,
            // A]; one already above stays where it is.
            if (mine > ownerAt) {
                tops.erase(mine);
                tops.insert(std::find(tops.begin(), tops.end(), owner), h);
            }
            // Windows owned by this one must in turn end up above it, whether or not it moved.
            raiseOwned(h);
        }
    }
}

void placeInZOrder(Window& w, HWND after) {
    std::vector<HWND>& list = siblingsOf(w);
    // The window is taken out first, so the positions computed below count only the others and it
    // cannot appear twice.
    list.erase(std::remove(list.begin(), list.end(), w.hwnd), list.end());
    const bool top = IsTopLevel(w);
    // HWND_TOPMOST and HWND_NOTOPMOST change the style bit only for top-level windows. For a child
    // both mean the same as HWND_TOP.
    if (after == HWND_TOPMOST && top) {
        w.exStyle |= WS_EX_TOPMOST;
        list.insert(list.begin(), w.hwnd);
    } else if (after == HWND_NOTOPMOST && top) {
        w.exStyle &= ~WS_EX_TOPMOST;
        list.insert(list.begin() + firstNonTopmost(list), w.hwnd);
    } else if (after == HWND_BOTTOM) {
        list.push_back(w.hwnd);
    } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        // An ordinary top-level window stops below the topmost ones: raising B in [T, A, B], where
        // T is topmost, inserts at 1 and gives [T, B, A]. Topmost windows and children go to the
        // front.
        const std::size_t at = top && (w.exStyle & WS_EX_TOPMOST) == 0 ? firstNonTopmost(list) : 0;
        list.insert(list.begin() + at, w.hwnd);
    } else {
        // The window goes directly below `after`; when `after` is not among its siblings, it goes
        // to the front.
        auto it = std::find(list.begin(), list.end(), after);
        list.insert(it == list.end() ? list.begin() : it + 1, w.hwnd);
    }
    if (top) {
        raiseOwned(w.hwnd);
    }
}

void sendDestroy(HWND hwnd) {
    Deliver(hwnd, WM_DESTROY, 0, 0);
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return;
    }
    // A WM_DESTROY handler may change the children, so the list is read after the message and
    // walked as a copy.
    const std::vector<HWND> children = w->children;
    for (HWND child : children) {
        sendDestroy(child);
    }
}

void sendNcDestroy(HWND hwnd) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return;
    }
    const std::vector<HWND> children = w->children;
    for (HWND child : children) {
        sendNcDestroy(child);
    }
    Deliver(hwnd, WM_NCDESTROY, 0, 0);
}

void freeTree(HWND hwnd) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return;
    }
    // Every child removes itself from this window's list while it is freed, so the loop needs a
    // copy. Children go first because they look up their parent's record.
    const std::vector<HWND> children = w->children;
    for (HWND child : children) {
        freeTree(child);
    }
    KillWindowTimers(hwnd);
    ReleaseWindowDcs(hwnd);
    ForgetWindowInInput(hwnd);
    if (Window* parent = FindWindowRecord(w->parent)) {
        auto& list = parent->children;
        list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
    }
    if (IsTopLevel(*w) && IsBackendOpen()) {
        // The backend hears of the end before the record is removed, so the handle can still be
        // looked up during the call.
        CurrentBackend().windowDestroyed(hwnd);
    }
    RemoveRecord(hwnd);
}

}  // namespace

// Changes only the order, together with that of owned windows: no message, activation or repaint.
void ZOrderToTop(HWND hwnd) {
    if (Window* w = FindWindowRecord(hwnd)) {
        placeInZOrder(*w, HWND_TOP);
    }
}

namespace {

// Puts what the screen shows of the window in line with its WS_VISIBLE.
void showOnScreen(Window& w) {
    // The style bit is the wish and `shownOnScreen` what was last carried out. Comparing the two
    // makes repeated calls harmless.
    const bool show = (w.style & WS_VISIBLE) != 0;
    if (show == w.shownOnScreen) {
        return;
    }
    w.shownOnScreen = show;
    if (show) {
        InvalidateWhole(w, true, true, true);
    } else if (!IsTopLevel(w)) {
        // A hidden child leaves a hole that its parent has to paint.
        InvalidateParentArea(w);
    }
    if (IsTopLevel(w) && IsBackendOpen()) {
        CurrentBackend().windowShown(w.hwnd, show, false);
    }
}

void (*s_creationHook)(HWND) = nullptr;

std::vector<HWND>& pendingVisibility() {
    static auto* s_pending = new std::vector<HWND>();
    return *s_pending;
}

}  // namespace

void SetVisibleFlag(Window& w, bool show) {
    const HWND hwnd = w.hwnd;
    // Both must match before the call can be skipped, since SetVisibleStyle changes the style bit
    // ahead of the screen.
    if (show == ((w.style & WS_VISIBLE) != 0) && show == w.shownOnScreen) {
        return;
    }
    if (!show && !IsTopLevel(w)) {
        InvalidateParentArea(w);  // while the window still counts as shown
    }
    w.style = show ? (w.style | WS_VISIBLE) : (w.style & ~WS_VISIBLE);
    showOnScreen(w);
    if (!show) {
        ActivateAfterHiding(hwnd);
    }
}

// Changes the style bit at once but only queues the effect on the screen, which follows in
// ApplyVisibilityChanges. Hiding and showing a window again before then has no effect, as its
// final style equals what is shown.
void SetVisibleStyle(Window& w, bool show) {
    w.style = show ? (w.style | WS_VISIBLE) : (w.style & ~WS_VISIBLE);
    pendingVisibility().push_back(w.hwnd);
}

void SetWindowCreationHook(void (*hook)(HWND)) {
    s_creationHook = hook;
}

void ApplyVisibilityChanges() {
    std::vector<HWND> pending;
    // The queue is swapped out first, so changes made during the loop wait for the next call
    // instead of altering the list being walked.
    pending.swap(pendingVisibility());
    for (HWND hwnd : pending) {
        if (Window* w = FindWindowRecord(hwnd)) {
            showOnScreen(*w);
        }
    }
}

}  // namespace core

using namespace core;

HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    void* param) {
    if (!CheckUiThread("CreateWindowEx")) {
        return nullptr;
    }
    std::shared_ptr<WindowClass> cls = FindClass(className == nullptr ? u"" : className);
    if (!cls) {
        return nullptr;
    }
    const bool child = (style & WS_CHILD) != 0;
    HWND owner = nullptr;
    if (child) {
        if (FindWindowRecord(parent) == nullptr) {
            return nullptr;
        }
    } else if (parent != nullptr && !IsDesktop(parent)) {
        Window* p = FindWindowRecord(parent);
        if (p == nullptr) {
            return nullptr;
        }
        owner = TopLevelOf(p)->hwnd;
    }
    CurrentBackend();  // the first window opens the display

    if (!child && (style & WS_POPUP) == 0) {
        style |= WS_CAPTION | WS_CLIPSIBLINGS;  // overlapped windows always have a caption
    }
    // CW_USEDEFAULT in `x` decides for both coordinates, and `y` is then ignored. The width
    // decides for the height in the same way.
    if (!child && x == CW_USEDEFAULT) {
        const POINT at = nextDefaultPosition();
        x = at.x;
        y = at.y;
    }
    if (!child && width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    if (child && x == CW_USEDEFAULT) {
        x = y = 0;
    }
    if (child && width == CW_USEDEFAULT) {
        width = height = 0;
    }

    auto record = std::make_unique<Window>();
    // The record shares ownership of the class, so the class object lives at least as long as the
    // window's record.
    record->cls = cls;
    // The window starts hidden even when WS_VISIBLE was asked for. The local `style` keeps the
    // flag, and ShowWindow at the end then sees a real change and sends WM_SHOWWINDOW.
    record->style = style & ~WS_VISIBLE;
    record->exStyle = exStyle;
    record->id = child ? reinterpret_cast<UINT_PTR>(menu) : 0;
    record->menu = child ? nullptr : menu;
    record->instance = instance;
    record->parent = child ? parent : DesktopHandle();
    record->owner = owner;
    record->proc = cls->proc;
    record->extra.assign(static_cast<std::size_t>(cls->cbWndExtra), 0);
    record->text = windowName == nullptr ? u"" : windowName;
    record->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    // The client rectangle is kept relative to the window's own top left corner, not to the parent
    // or the screen. This first value serves until WM_NCCALCSIZE has been answered.
    const RECT local{0, 0, record->rect.right - x, record->rect.bottom - y};
    record->client = DefaultClientRect(record->style, exStyle, local, !child && menu != nullptr);
    const HWND hwnd = AddRecord(std::move(record));
    Window* w = FindWindowRecord(hwnd);
    if (child) {
        FindWindowRecord(parent)->children.push_back(hwnd);
    } else {
        // Inserted at the front only to be in the list; placeInZOrder then moves an ordinary
        // window below the topmost ones.
        TopLevels().insert(TopLevels().begin(), hwnd);
        placeInZOrder(*w, HWND_TOP);
        ResizeSurface(*w);
        CurrentBackend().windowCreated(hwnd);
    }

    // Runs before the first message, so an object that attaches itself here also sees WM_NCCREATE.
    if (s_creationHook != nullptr) {
        s_creationHook(hwnd);
    }
    // The members are filled by position, with height before width and y before x. The values are
    // those with defaults resolved, and the style still contains WS_VISIBLE.
    CREATESTRUCTW cs{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    if (!child) {
        MINMAXINFO info{};
        FillMinMaxInfo(hwnd, &info);
    }
    // A refused window is destroyed in the usual way, so it still receives WM_DESTROY and
    // WM_NCDESTROY.
    if (Deliver(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == FALSE) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // A handler may destroy the window during any message, so the record is looked up again after
    // each delivery before it is used.
    if ((w = FindWindowRecord(hwnd)) == nullptr) {
        return nullptr;
    }
    RECT proposed = w->rect;
    Deliver(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&proposed));
    if ((w = FindWindowRecord(hwnd)) == nullptr) {
        return nullptr;
    }
    // The answer is in the coordinates of the window rectangle and is made relative. A window at
    // (100, 100) that answers (104, 130, 296, 196) gets the client rectangle (4, 30, 196, 96).
    OffsetRect(&proposed, -w->rect.left, -w->rect.top);
    w->client = proposed;
    if (Deliver(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if ((w = FindWindowRecord(hwnd)) == nullptr) {
        return nullptr;
    }
    const RECT client = w->client;
    Deliver(hwnd, WM_SIZE, SIZE_RESTORED,
            MAKELPARAM(client.right - client.left, client.bottom - client.top));
    if ((w = FindWindowRecord(hwnd)) == nullptr) {
        return nullptr;
    }
    // WM_MOVE carries the client area's origin in parent or screen coordinates, hence the sum of
    // both offsets.
    Deliver(hwnd, WM_MOVE, 0,
            MAKELPARAM(w->rect.left + w->client.left, w->rect.top + w->client.top));
    if ((style & WS_VISIBLE) != 0 && IsWindow(hwnd)) {
        ShowWindow(hwnd, SW_SHOW);
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
    if (!CheckUiThread("DestroyWindow")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    // `destroying` makes a second call from within the window's own destruction messages answer
    // FALSE instead of starting over.
    if (w == nullptr || w->destroying) {
        return FALSE;
    }
    if (IsTopLevel(*w)) {
        // Each destruction changes the list of top-level windows, so a copy is walked. The
        // recursion takes along windows owned by owned ones.
        const std::vector<HWND> tops = TopLevels();
        for (HWND other : tops) {
            Window* o = FindWindowRecord(other);
            if (o != nullptr && o->owner == hwnd) {
                DestroyWindow(other);
            }
        }
    }
    // Handlers of the owned windows may have destroyed this one in the meantime.
    if ((w = FindWindowRecord(hwnd)) == nullptr || w->destroying) {
        return FALSE;
    }
    // The whole tree is marked, so a handler that calls DestroyWindow on a child gets FALSE and
    // the child is freed once, with the tree.
    ForEachInTree(w, [](Window& x) { x.destroying = true; });
    if ((w->style & WS_VISIBLE) != 0) {
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Focus and capture are given up before WM_DESTROY, while the window and its children still
    // have their records.
    const HWND focus = GetFocus();
    if (focus != nullptr && (focus == hwnd || IsChild(hwnd, focus))) {
        SetFocus(nullptr);
    }
    const HWND capture = GetCapture();
    if (capture != nullptr && (capture == hwnd || IsChild(hwnd, capture))) {
        ReleaseCapture();
    }
    // The menu is read now because the record is gone by the time the hook is told about it.
    const HMENU menu = HasMenuBand(*w) ? w->menu : nullptr;
    // The two message passes cover the whole tree before anything is freed, so handlers can still
    // reach parents, children and siblings through their handles.
    sendDestroy(hwnd);
    sendNcDestroy(hwnd);
    freeTree(hwnd);
    if (menu != nullptr && CurrentMenuBandHook() != nullptr) {
        CurrentMenuBandHook()->windowDestroyed(hwnd, menu);
    }
    return TRUE;
}

// ---- Menus -------------------------------------------------------------------------------------

BOOL SetMenu(HWND hwnd, HMENU menu) {
    if (!CheckUiThread("SetMenu")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || !IsTopLevel(*w)) {
        return FALSE;
    }
    // The previous menu is only replaced in the record, not destroyed.
    w->menu = menu;
    // Nothing moves; SWP_FRAMECHANGED makes the window calculate its client area again with or
    // without the menu band.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

HMENU GetMenu(HWND hwnd) {
    if (!CheckUiThread("GetMenu")) {
        return nullptr;
    }
    Window* w = FindWindowRecord(hwnd);
    return w == nullptr || !IsTopLevel(*w) ? nullptr : w->menu;
}

BOOL DrawMenuBar(HWND hwnd) {
    if (!CheckUiThread("DrawMenuBar")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || !HasMenuBand(*w)) {
        return FALSE;
    }
    // Only marks the frame as needing paint; nothing is drawn during this call.
    w->ncDirty = true;
    return TRUE;
}

namespace {

BOOL showWindow(HWND hwnd, int command) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    const bool wasVisible = (w->style & WS_VISIBLE) != 0;
    const bool top = IsTopLevel(*w);
    // Compares with the visibility at entry. WM_SHOWWINDOW goes out before the flag changes, so
    // its handler still sees the old state, and the window may be gone afterwards.
    auto reveal = [&](bool show) {
        if (show != wasVisible) {
            Deliver(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
            if (Window* again = FindWindowRecord(hwnd)) {
                SetVisibleFlag(*again, show);
            }
        }
    };
    bool activate = false;
    switch (command) {
        case SW_HIDE:
            reveal(false);
            return wasVisible ? TRUE : FALSE;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            if ((w->style & WS_MINIMIZE) == 0) {
                // Only a normal window's rectangle is saved. A window that is maximised and then
                // minimised keeps the normal rectangle from before, not the maximised one.
                if ((w->style & WS_MAXIMIZE) == 0) {
                    w->restoreRect = w->rect;
                }
                w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
                // A minimised window still has WS_VISIBLE, so minimising a hidden one shows it.
                reveal(true);
                if (FindWindowRecord(hwnd) != nullptr) {
                    const RECT c = FindWindowRecord(hwnd)->client;
                    Deliver(hwnd, WM_SIZE, SIZE_MINIMIZED,
                            MAKELPARAM(c.right - c.left, c.bottom - c.top));
                }
                ActivateAfterHiding(hwnd);
            } else {
                reveal(true);
            }
            return wasVisible ? TRUE : FALSE;
        case SW_MAXIMIZE: {
            reveal(true);
            if ((w = FindWindowRecord(hwnd)) == nullptr) {
                return FALSE;
            }
            if ((w->style & WS_MAXIMIZE) == 0) {
                if ((w->style & WS_MINIMIZE) == 0) {
                    w->restoreRect = w->rect;
                }
                // The state bits change before SetWindowPos, so handlers called from it already
                // see a maximised window.
                w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
                MINMAXINFO info{};
                FillMinMaxInfo(hwnd, &info);
                SetWindowPos(hwnd, nullptr, info.ptMaxPosition.x, info.ptMaxPosition.y,
                             info.ptMaxSize.x, info.ptMaxSize.y,
                             SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            }
            activate = true;
            break;
        }
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            if ((w->style & (WS_MINIMIZE | WS_MAXIMIZE)) != 0) {
                const bool wasMinimised = (w->style & WS_MINIMIZE) != 0;
                w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
                const RECT r = w->restoreRect;
                // Minimising leaves `rect` alone, so a window minimised from its normal state is
                // already in place and only needs WM_SIZE. One that was maximised first still has
                // the maximised rectangle and must be moved back.
                if (!wasMinimised || !EqualRect(&r, &w->rect)) {
                    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
                } else {
                    Deliver(hwnd, WM_SIZE, SIZE_RESTORED,
                            MAKELPARAM(w->client.right - w->client.left,
                                       w->client.bottom - w->client.top));
                }
            }
            reveal(true);
            activate = true;
            break;
        case SW_SHOW:
            reveal(true);
            activate = true;
            break;
        case SW_SHOWNA:
        case SW_SHOWNOACTIVATE:
            reveal(true);
            break;
        default:
            return wasVisible ? TRUE : FALSE;
    }
    // A window disabled under its dialog is shown with the dialog in front of it.
    if (activate && top && (IsWindowEnabled(hwnd) || ActivationTarget(hwnd) != hwnd)) {
        SetActiveWindow(hwnd);
    }
    return wasVisible ? TRUE : FALSE;
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int command) {
    if (!CheckUiThread("ShowWindow")) {
        return FALSE;
    }
    const Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    const DWORD states = WS_MINIMIZE | WS_MAXIMIZE;
    // Only the minimise and maximise bits are compared. Plain showing and hiding is reported to
    // the backend by showOnScreen instead.
    const DWORD before = w->style & states;
    const BOOL wasVisible = showWindow(hwnd, command);
    // A display learns of a minimise or restore here: neither need move the window.
    w = FindWindowRecord(hwnd);
    if (w != nullptr && (w->style & states) != before && IsTopLevel(*w) && IsBackendOpen()) {
        CurrentBackend().windowStateChanged(hwnd);
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
    if (!CheckUiThread("IsWindowVisible")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    return w != nullptr && IsShown(*w) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    if (!CheckUiThread("IsIconic")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    return w != nullptr && (w->style & WS_MINIMIZE) != 0 ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
    if (!CheckUiThread("IsZoomed")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    return w != nullptr && (w->style & WS_MAXIMIZE) != 0 ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    if (!CheckUiThread("EnableWindow")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    const bool wasDisabled = (w->style & WS_DISABLED) != 0;
    // True when nothing would change, for instance enabling an enabled window, where both sides
    // are false. No WM_ENABLE is sent then.
    if (wasDisabled == !enable) {
        return wasDisabled ? TRUE : FALSE;
    }
    if (enable) {
        w->style &= ~WS_DISABLED;
    } else {
        w->style |= WS_DISABLED;
        // Focus and capture are also taken from descendants, which a disabled ancestor cuts off
        // from input too.
        const HWND focus = GetFocus();
        if (focus == hwnd || IsChild(hwnd, focus)) {
            SetFocus(nullptr);
        }
        const HWND capture = GetCapture();
        if (capture == hwnd || IsChild(hwnd, capture)) {
            ReleaseCapture();
        }
    }
    Deliver(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    if (!CheckUiThread("IsWindowEnabled")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    return w != nullptr && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    if (!CheckUiThread("SetWindowPos")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    WINDOWPOS pos{hwnd, insertAfter, x, y, width, height, flags};
    // Values the flags exclude are filled with the current ones, so handlers see a complete
    // position and the comparisons below find no change.
    if ((flags & SWP_NOMOVE) != 0) {
        pos.x = w->rect.left;
        pos.y = w->rect.top;
    }
    if ((flags & SWP_NOSIZE) != 0) {
        pos.cx = w->rect.right - w->rect.left;
        pos.cy = w->rect.bottom - w->rect.top;
    }
    if ((flags & SWP_NOSENDCHANGING) == 0) {
        Deliver(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
        if ((w = FindWindowRecord(hwnd)) == nullptr) {
            return FALSE;
        }
    }
    // A WM_WINDOWPOSCHANGING handler may edit `pos`, so the flags, position and size are taken
    // from there from here on.
    flags = pos.flags;
    const RECT oldRect = w->rect;
    const RECT oldClient = w->client;
    const RECT newRect{pos.x, pos.y, pos.x + std::max(0, pos.cx), pos.y + std::max(0, pos.cy)};
    const bool moved = newRect.left != oldRect.left || newRect.top != oldRect.top;
    const bool sized = newRect.right - newRect.left != oldRect.right - oldRect.left ||
                       newRect.bottom - newRect.top != oldRect.bottom - oldRect.top;
    const bool frameChanged = (flags & SWP_FRAMECHANGED) != 0;

    RECT newClient = oldClient;
    if (sized || frameChanged) {
        // The three rectangles go in as new window, old window and old client area, all in the
        // parent's or screen coordinates. The old client area is stored relative to the window and
        // is therefore shifted first.
        NCCALCSIZE_PARAMS params{};
        params.rgrc[0] = newRect;
        params.rgrc[1] = oldRect;
        params.rgrc[2] = oldClient;
        OffsetRect(&params.rgrc[2], oldRect.left, oldRect.top);
        params.lppos = &pos;
        Deliver(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
        if ((w = FindWindowRecord(hwnd)) == nullptr) {
            return FALSE;
        }
        newClient = params.rgrc[0];
        // Made relative again: with the new window at (50, 60), an answer of (54, 90, 246, 156)
        // becomes (4, 30, 196, 96).
        OffsetRect(&newClient, -newRect.left, -newRect.top);
    }
    const bool visible = (w->style & WS_VISIBLE) != 0;
    const bool top = IsTopLevel(*w);
    // Must come before `rect` is overwritten, because the parent has to repaint the place the
    // child is leaving.
    if (!top && visible && (moved || sized) && (flags & SWP_NOREDRAW) == 0) {
        InvalidateParentArea(*w);
    }
    w->rect = newRect;
    w->client = newClient;
    if ((flags & SWP_NOZORDER) == 0) {
        placeInZOrder(*w, insertAfter);
    }
    if (top && sized) {
        ResizeSurface(*w);
    } else if (moved || sized) {
        RefreshWindowDcs(*TopLevelOf(w));
    }
    if (top && (moved || sized) && IsBackendOpen()) {
        CurrentBackend().windowMoved(hwnd, newRect);
    }
    // Visibility changes after the new rectangles are stored, so a window appears at its new
    // place. SWP_SHOWWINDOW wins when both flags are given, and neither sends WM_SHOWWINDOW from
    // here.
    if ((flags & SWP_SHOWWINDOW) != 0) {
        SetVisibleFlag(*w, true);
    } else if ((flags & SWP_HIDEWINDOW) != 0) {
        SetVisibleFlag(*w, false);
    }
    if ((w = FindWindowRecord(hwnd)) == nullptr) {
        return FALSE;
    }
    const bool clientSized = newClient.right - newClient.left != oldClient.right - oldClient.left ||
                             newClient.bottom - newClient.top != oldClient.bottom - oldClient.top;
    // The client rectangle is relative to the window, so a move of the window counts as a move of
    // the client area even when the stored numbers stay the same.
    const bool clientMoved =
        moved || newClient.left != oldClient.left || newClient.top != oldClient.top;
    if ((flags & SWP_NOREDRAW) == 0 && (w->style & WS_VISIBLE) != 0) {
        // A top-level window that only moved keeps its content, while a child is painted again at
        // its new place. A mere frame change repaints the frame, and the client area only if its
        // size changed.
        if (sized || (!top && moved)) {
            InvalidateWhole(*w, true, true, true);
        } else if (frameChanged) {
            w->ncDirty = true;
            if (clientSized) {
                InvalidateWhole(*w, false, true, true);
            }
        }
    }
    if (top && (flags & SWP_NOACTIVATE) == 0 && (w->style & WS_VISIBLE) != 0) {
        SetActiveWindow(hwnd);
        // Activation can destroy the window. The answer is TRUE here, unlike above, because the
        // new position had already been applied.
        if ((w = FindWindowRecord(hwnd)) == nullptr) {
            return TRUE;
        }
    }
    // Filled in again because handlers had access to `pos` during WM_NCCALCSIZE, and because
    // negative sizes were raised to 0.
    pos.x = newRect.left;
    pos.y = newRect.top;
    pos.cx = newRect.right - newRect.left;
    pos.cy = newRect.bottom - newRect.top;
    // The two added flags tell the receiver which of the client area's size and position stayed
    // the same.
    pos.flags = flags | (clientSized ? 0 : SWP_NOCLIENTSIZE) | (clientMoved ? 0 : SWP_NOCLIENTMOVE);
    Deliver(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    // The thread check and the test for a dead handle are left to SetWindowPos.
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND hwnd) {
    if (!CheckUiThread("BringWindowToTop")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    if (IsTopLevel(*w)) {
        SetActiveWindow(hwnd);
    }
    if ((w = FindWindowRecord(hwnd)) != nullptr) {
        // Raised here in any case, so the order does not depend on what the activation did. A
        // child is then repainted whole, as siblings may have covered it.
        placeInZOrder(*w, HWND_TOP);
        if (!IsTopLevel(*w)) {
            InvalidateWhole(*w, true, true, true);
        }
    }
    return TRUE;
}

void BroadcastSettingChange(unsigned flag, const char16_t* section) {
    if (!CheckUiThread("BroadcastSettingChange")) {
        return;
    }
    const std::vector<HWND> tops = TopLevels();
    for (HWND top : tops) {
        Deliver(top, WM_SETTINGCHANGE, flag, reinterpret_cast<LPARAM>(section));
    }
    // Only a change with flag 0 goes on to the frames; any other flag ends with the message.
    if (flag != 0) {
        return;
    }
    // Metrics changed: every frame is laid out and painted again.
    for (HWND hwnd : AllWindows()) {
        // Children are included, since their frames depend on the metrics too. The call keeps
        // place and size and only forces WM_NCCALCSIZE and a repaint of the frame.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
}

}  // namespace ui
