/*
 * Tracks which window a drag from another program is over and turns the reported positions into
 * enter, over, leave and drop calls on the handlers kept in window records. DragAt moves the
 * shared DragState from one target to the next, DropAt and DragLeft end the drag. The handler is
 * looked up through the window each time instead of being stored here, so a target revoked during
 * a drag is noticed at the next step.
 */
#include "platform/ui/core/shell_hooks.h"

#include "platform/ui/base/registered.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"

namespace ui {
namespace {

// The drag from another program being over the layer's windows.
struct DragState {
    HWND target = nullptr;
    DWORD effect = DROPEFFECT_NONE;  // the target's last answer
};

DragState& drag() {
    static DragState s;
    return s;
}

// The window under the point that takes drops, else its nearest ancestor that does.
HWND dropWindowAt(POINT screen) {
    for (HWND hwnd = WindowFromPoint(screen); hwnd != nullptr; hwnd = GetParent(hwnd)) {
        core::Window* w = core::FindWindowRecord(hwnd);
        if (w == nullptr) {
            break;
        }
        if (w->dropTarget != nullptr) {
            return hwnd;
        }
        if (core::IsTopLevel(*w)) {
            break;  // an owner is no ancestor
        }
    }
    return nullptr;
}

POINT clientPoint(HWND hwnd, POINT screen) {
    ScreenToClient(hwnd, &screen);
    return screen;
}

void leaveTarget() {
    DragState& s = drag();
    // The state is emptied before dragLeave runs, so a handler that comes back into this code
    // finds no target and cannot be left twice.
    const HWND left = s.target;
    s.target = nullptr;
    s.effect = DROPEFFECT_NONE;
    if (DropTargetHandler* handler = WindowDropTarget(left)) {
        handler->dragLeave(left);
    }
}

}  // namespace

bool RegisterWindowDropTarget(HWND hwnd, DropTargetHandler* handler) {
    if (!core::CheckUiThread("RegisterWindowDropTarget")) {
        return false;
    }
    core::Window* w = core::FindWindowRecord(hwnd);
    if (w == nullptr || handler == nullptr || w->dropTarget != nullptr) {
        return false;
    }
    w->dropTarget = handler;
    if (IsBackendOpen()) {
        if (core::Window* top = core::TopLevelOf(w)) {
            CurrentBackend().dropTargetRegistered(top->hwnd);
        }
    }
    return true;
}

void RevokeWindowDropTarget(HWND hwnd) {
    if (!core::CheckUiThread("RevokeWindowDropTarget")) {
        return;
    }
    // The drag is forgotten without a dragLeave: the handler being revoked gets no further call
    // for it.
    if (drag().target == hwnd) {
        drag() = DragState{};
    }
    if (core::Window* w = core::FindWindowRecord(hwnd)) {
        w->dropTarget = nullptr;
    }
}

DropTargetHandler* WindowDropTarget(HWND hwnd) {
    core::Window* w = core::FindWindowRecord(hwnd);
    return w == nullptr ? nullptr : w->dropTarget;
}

namespace core {

DWORD DragAt(const std::vector<std::u16string>& files, POINT screen, DWORD keys) {
    if (!CheckUiThread("DragAt")) {
        return DROPEFFECT_NONE;
    }
    DragState& s = drag();
    const HWND target = dropWindowAt(screen);
    if (target != s.target) {
        // Going from window A to window B calls A's dragLeave, then B's dragEnter and dragOver,
        // all within this one call.
        leaveTarget();
        if (target == nullptr) {
            return DROPEFFECT_NONE;
        }
        s.target = target;
        s.effect =
            WindowDropTarget(target)->dragEnter(target, files, keys, clientPoint(target, screen));
    }
    // Looked up again because dragEnter may have revoked the handler or destroyed the window.
    if (DropTargetHandler* handler = WindowDropTarget(s.target)) {
        s.effect = handler->dragOver(s.target, keys, clientPoint(s.target, screen));
    } else {
        s = DragState{};  // the target went away meanwhile
    }
    return s.effect;
}

void DragLeft() {
    if (CheckUiThread("DragLeft")) {
        leaveTarget();
    }
}

DWORD DropAt(const std::vector<std::u16string>& files, POINT screen, DWORD keys) {
    if (!CheckUiThread("DropAt")) {
        return DROPEFFECT_NONE;
    }
    // A drop can land on a window the drag was not yet reported over. DragAt then runs first, so
    // the effect tested below is this window's answer; over an unchanged target the last answer
    // stands.
    if (dropWindowAt(screen) != drag().target) {
        DragAt(files, screen, keys);
    }
    DragState& s = drag();
    const HWND target = s.target;
    DropTargetHandler* handler = WindowDropTarget(target);
    if (handler == nullptr || s.effect == DROPEFFECT_NONE) {
        leaveTarget();
        return DROPEFFECT_NONE;
    }
    // Both the effect and the target are copied out because `s` refers to the shared state, which
    // is emptied before the handler runs and may start something new.
    const DWORD effect = s.effect;
    s = DragState{};
    return handler->drop(target, files, effect, clientPoint(target, screen)) ? effect
                                                                             : DROPEFFECT_NONE;
}

// Drops the state without telling the target, unlike DragLeft.
void ResetDrops() {
    drag() = DragState{};
}

void AnnounceTrayHost() {
    static const UINT taskbarCreated = RegisterWindowMessage(u"TaskbarCreated");
    const std::vector<HWND> tops = TopLevels();
    for (HWND top : tops) {
        PostMessage(top, taskbarCreated, 0, 0);
    }
}

}  // namespace core
}  // namespace ui
