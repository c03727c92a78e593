// What the desktop shell's services need of the windows component: the drop target a window
// registered (file drops from other programs reach the innermost registered window under the
// point) and the announcement that a notification-area host appeared. The shell component
// (COleDropTarget, Shell_NotifyIconW) sits on top; backends (the test driver's drops, XDND on
// X11, the tray hosts) call the core:: steps. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"

namespace ui {

inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;

// The receiver of drops over one window. Points are in that window's client coordinates; key
// states are MK_* flags.
class DropTargetHandler {
  public:
    virtual ~DropTargetHandler() = default;
    virtual DWORD dragEnter(HWND hwnd, const std::vector<std::u16string>& files, DWORD keys,
                            POINT client) = 0;
    virtual DWORD dragOver(HWND hwnd, DWORD keys, POINT client) = 0;
    virtual void dragLeave(HWND hwnd) = 0;
    virtual BOOL drop(HWND hwnd, const std::vector<std::u16string>& files, DWORD effect,
                      POINT client) = 0;
};

// Registers `handler` (not owned) for drops over `hwnd`; false for a dead window or one
// that has a handler already. The display learns that the window's top-level window takes
// drops.
bool RegisterWindowDropTarget(HWND hwnd, DropTargetHandler* handler);
void RevokeWindowDropTarget(HWND hwnd);
DropTargetHandler* WindowDropTarget(HWND hwnd);

namespace core {

// A drag of `files` from another program is at `screen` with key state `keys`: the window
// that takes it (the innermost window under the point with a handler, else its nearest
// ancestor with one) gets dragEnter when it changed (the previous one dragLeave) and then
// dragOver. Answers its effect; DROPEFFECT_NONE where no window takes drops.
DWORD DragAt(const std::vector<std::u16string>& files, POINT screen, DWORD keys);
// The drag left the layer's windows or was cancelled.
void DragLeft();
// The drag ended at `screen`: the target gets drop when its last answer was an effect, else
// dragLeave. Answers the effect of a drop the target accepted, DROPEFFECT_NONE otherwise.
DWORD DropAt(const std::vector<std::u16string>& files, POINT screen, DWORD keys);
void ResetDrops();

// A notification-area host appeared: every top-level window gets the registered message
// "TaskbarCreated" posted, so owners add their icons again.
void AnnounceTrayHost();

}  // namespace core
}  // namespace ui
