// The dialog manager's keyboard: tab order, groups, Enter and Escape (dialog.h).
#include <vector>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/dialog_internal.h"

namespace ui {
namespace {

DWORD styleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

// A control parent takes no focus through Tab; its children are listed and tested in its place.
bool isControlParent(HWND hwnd) {
    return (GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) != 0;
}

// Visible and enabled, judged up to the container (the container itself may still be hidden
// while it is being made).
bool usable(HWND container, HWND control) {
    // Climbing the parents rejects a control whose own style is fine but which sits inside a
    // hidden or disabled page.
    for (HWND w = control; w != nullptr && w != container; w = GetParent(w)) {
        const DWORD style = styleOf(w);
        if ((style & WS_VISIBLE) == 0 || (style & WS_DISABLED) != 0) {
            return false;
        }
    }
    return true;
}

// The container's descendants in tab order: children in z-order, the children of control
// parents in their place.
void tabOrder(HWND parent, std::vector<HWND>& out) {
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        // A control parent is listed ahead of its children even though isTabStop turns it down, so
        // a search that starts from it still has a position to start at.
        out.push_back(child);
        if (isControlParent(child)) {
            tabOrder(child, out);
        }
    }
}

bool isTabStop(HWND container, HWND control) {
    return (styleOf(control) & WS_TABSTOP) != 0 && !isControlParent(control) &&
           usable(container, control);
}

// The first sibling of `control`'s group (the nearest one at or before it with WS_GROUP).
HWND groupStart(HWND control) {
    HWND first = control;
    // Without any WS_GROUP at or before the control, the walk ends at the first sibling, which
    // then opens the group.
    while ((styleOf(first) & WS_GROUP) == 0) {
        const HWND previous = GetWindow(first, GW_HWNDPREV);
        if (previous == nullptr) {
            break;
        }
        first = previous;
    }
    return first;
}

std::vector<HWND> groupOf(HWND control) {
    std::vector<HWND> group;
    const HWND first = groupStart(control);
    for (HWND sibling = first; sibling != nullptr; sibling = GetWindow(sibling, GW_HWNDNEXT)) {
        // The first member normally carries WS_GROUP itself, so the test skips it; otherwise the
        // group would end before it began.
        if (sibling != first && (styleOf(sibling) & WS_GROUP) != 0) {
            break;
        }
        group.push_back(sibling);
    }
    return group;
}

// Tabbing into a group of radio buttons lands on its checked button.
HWND checkedRadioOf(HWND container, HWND control) {
    if ((dialog::DialogCode(control) & DLGC_RADIOBUTTON) == 0) {
        return control;
    }
    for (HWND member : groupOf(control)) {
        if ((dialog::DialogCode(member) & DLGC_RADIOBUTTON) != 0 && usable(container, member) &&
            SendMessage(member, BM_GETCHECK, 0, 0) == BST_CHECKED) {
            return member;
        }
    }
    // With no usable checked button in the group, focus stays with the tab stop that was found.
    return control;
}

bool tab(HWND container, HWND from, bool previous) {
    HWND next = GetNextDlgTabItem(container, from, previous ? TRUE : FALSE);
    if (next == nullptr) {
        return false;
    }
    next = checkedRadioOf(container, next);
    dialog::FocusControl(container, next);
    return true;
}

void arrow(HWND container, HWND from, bool previous) {
    const HWND next = GetNextDlgGroupItem(container, from, previous ? TRUE : FALSE);
    // GetNextDlgGroupItem hands back the starting control when no other member is usable, so
    // equality means there is nowhere to go.
    if (next == nullptr || next == from) {
        return;
    }
    dialog::FocusControl(container, next);
    // Selection follows focus for automatic radio buttons; other controls gain focus without being
    // clicked.
    if ((dialog::DialogCode(next) & DLGC_RADIOBUTTON) != 0 &&
        (styleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
        SendMessage(next, BM_CLICK, 0, 0);
    }
}

void enter(HWND container, HWND focus, UINT code) {
    UINT id = 0;
    HWND button = nullptr;
    // A focused push button is pressed itself, ahead of the container's default button.
    if (focus != container && (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0) {
        button = focus;
        id = static_cast<UINT>(GetDlgCtrlID(focus));
    } else {
        const LRESULT answer = SendMessage(container, DM_GETDEFID, 0, 0);
        // The answer holds the default button's id in its low word and DC_HASDEFID in its high
        // word; without that mark the command falls back to IDOK.
        id = HIWORD(answer) == DC_HASDEFID ? LOWORD(answer) : static_cast<UINT>(IDOK);
        button = GetDlgItem(container, static_cast<int>(id));
    }
    // A disabled button swallows Enter with a beep. A missing one does not stop the command, which
    // then goes out with a null handle.
    if (button != nullptr && !IsWindowEnabled(button)) {
        MessageBeep(0);
        return;
    }
    SendMessage(container, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                reinterpret_cast<LPARAM>(button));
}

// TRUE when the key was the dialog manager's.
bool navigationKey(HWND container, MSG* msg) {
    // The message goes along with the query, so the control can answer for this particular key.
    // DLGC_WANTALLKEYS outranks the cases below, Escape included.
    const UINT code = dialog::DialogCode(msg->hwnd, msg);
    if ((code & DLGC_WANTALLKEYS) != 0) {
        return false;
    }
    switch (msg->wParam) {
        case VK_TAB:
            if ((code & DLGC_WANTTAB) != 0) {
                return false;
            }
            tab(container, msg->hwnd, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
            return true;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
            // Arrows need a focused control with siblings, so they are left alone when the
            // container itself has the focus.
            if ((code & DLGC_WANTARROWS) != 0 || msg->hwnd == container) {
                return false;
            }
            arrow(container, msg->hwnd, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
            return true;
        case VK_ESCAPE:
            // The cancel command is sent even when the container has no IDCANCEL button; lParam is
            // then null.
            SendMessage(container, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                        reinterpret_cast<LPARAM>(GetDlgItem(container, IDCANCEL)));
            return true;
        case VK_RETURN:
            if (dialog::WantsReturn(msg->hwnd)) {
                return false;
            }
            enter(container, msg->hwnd, code);
            return true;
        default:
            return false;
    }
}

}  // namespace

// TRUE means the message has been fully dealt with, either as navigation or by dispatching it
// here, so the caller must not dispatch it again. FALSE leaves a message that does not belong to
// the container to the caller.
BOOL IsDialogMessage(HWND container, MSG* msg) {
    if (!core::CheckUiThread("IsDialogMessage") || msg == nullptr || !IsWindow(container) ||
        (msg->hwnd != container && !IsChild(container, msg->hwnd))) {
        return FALSE;
    }
    const bool key = msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST;
    if (key && msg->hwnd == container && IsDialogWindow(container) &&
        dialog::RestoreFocus(container)) {
        msg->hwnd = GetFocus();  // the dialog's activation skipped restoring its focus
    }
    // A navigation key returns before TranslateMessage, so no character message follows from it.
    if (msg->message == WM_KEYDOWN && navigationKey(container, msg)) {
        return TRUE;
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

HWND GetNextDlgTabItem(HWND container, HWND control, BOOL previous) {
    if (!core::CheckUiThread("GetNextDlgTabItem")) {
        return nullptr;
    }
    std::vector<HWND> order;
    tabOrder(container, order);
    const int count = static_cast<int>(order.size());
    // These starts serve a control that is not in the list: forward, -1 + 1 gives the first entry;
    // backward, 0 - 1 wraps round to the last.
    int at = previous ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        if (order[static_cast<std::size_t>(i)] == control) {
            at = i;
        }
    }
    const int step = previous ? -1 : 1;
    // Counting up to and including `count` brings the search back to the starting control, which
    // is returned if it is the sole tab stop.
    for (int n = 1; n <= count; ++n) {
        // Adding `count` before the second remainder keeps the index from going negative: with 5
        // entries, at 0 and going back, -1 % 5 is -1, and (-1 + 5) % 5 is 4.
        const HWND candidate =
            order[static_cast<std::size_t>(((at + step * n) % count + count) % count)];
        if (isTabStop(container, candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

HWND GetNextDlgGroupItem(HWND container, HWND control, BOOL previous) {
    if (!core::CheckUiThread("GetNextDlgGroupItem") || control == nullptr) {
        return nullptr;
    }
    const std::vector<HWND> group = groupOf(control);
    const int count = static_cast<int>(group.size());
    int at = 0;
    for (int i = 0; i < count; ++i) {
        if (group[static_cast<std::size_t>(i)] == control) {
            at = i;
        }
    }
    const int step = previous ? -1 : 1;
    // Stopping short of `count` leaves the starting control out of the search; it is the fallback
    // below. Unlike the tab search this ignores WS_TABSTOP, and it wraps: in a group of 3, going
    // forward from index 2 gives 3 % 3 = 0.
    for (int n = 1; n < count; ++n) {
        const HWND candidate =
            group[static_cast<std::size_t>(((at + step * n) % count + count) % count)];
        if (usable(container, candidate)) {
            return candidate;
        }
    }
    return control;
}

}  // namespace ui
