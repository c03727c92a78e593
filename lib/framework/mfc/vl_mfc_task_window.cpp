/*
 * Lets other threads wake the UI thread by posting a message to a hidden child window. init
 * creates and subclasses that window, then attaches this object to the task manager as its waker.
 * wake only posts; the tasks themselves run in slices on the UI thread. Destruction of the window
 * undoes the attachment through windowProc.
 */
#include "framework/mfc/vl_mfc_task_window.h"

#include "framework/task/vl_mfc_event_task_manager.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/registered.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"

namespace {
const ui::UINT s_wakeMessage =
    ui::RegisterWindowMessage(u"UWM_VL_TASK-{4F972823-0183-4944-BB9A-ED5626794E8C}");
}  // namespace

VlMFCTaskWindow& VlMFCTaskWindow::instance() {
    static VlMFCTaskWindow* s_instance = new VlMFCTaskWindow();
    return *s_instance;
}

ui::UINT VlMFCTaskWindow::wakeMessage() {
    return s_wakeMessage;
}

bool VlMFCTaskWindow::init(ui::HWND parent) {
    // Destroying the old window runs windowProc, which detaches the manager and clears m_hwnd
    // before the new window is made.
    if (ui::HWND old = m_hwnd.load(); old != nullptr && ui::IsWindow(old)) {
        ui::DestroyWindow(old);
    }
    const ui::HWND hwnd = ui::CreateWindowEx(0, u"STATIC", u"", ui::WS_CHILD, 0, 0, 0, 0, parent,
                                             nullptr, nullptr, nullptr);
    if (hwnd == nullptr) {
        return false;
    }
    // Subclassed to hear of its own end: the manager must not wake a window that is gone.
    m_previous = reinterpret_cast<ui::WNDPROC>(ui::SetWindowLongPtr(
        hwnd, ui::GWLP_WNDPROC, reinterpret_cast<ui::LONG_PTR>(&VlMFCTaskWindow::windowProc)));
    // Published before the manager's init, so that a wake arriving from then on finds a window to
    // post to.
    m_hwnd = hwnd;
    ui::SetModalIdleHook([] { return runTaskSlice() ? TRUE : FALSE; });
    VlMFCEventTaskManager::instance().init(this);
    return true;
}

bool VlMFCTaskWindow::runTaskSlice() {
    VlMFCEventTaskManager& tasks = VlMFCEventTaskManager::instance();
    return tasks.isOwnThread() && tasks.handleEvent() > 0;
}

void VlMFCTaskWindow::wake() {
    // Loaded once, so the null test and the post use the same handle even if the window is
    // destroyed in between.
    if (ui::HWND hwnd = m_hwnd.load()) {
        ui::PostMessage(hwnd, s_wakeMessage, 0, 0);
    }
}

ui::LRESULT VlMFCTaskWindow::windowProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam,
                                        ui::LPARAM lParam) {
    VlMFCTaskWindow& self = instance();
    const ui::WNDPROC previous = self.m_previous;
    // WM_NCDESTROY is the last message a window gets. The handle comparison keeps any window other
    // than the current one from detaching the manager. Detaching precedes clearing the handle, and
    // the message still goes on to the previous procedure for its own cleanup.
    if (message == ui::WM_NCDESTROY && self.m_hwnd.load() == hwnd) {
        VlMFCEventTaskManager::instance().detach(&self);
        self.m_hwnd = nullptr;
    }
    return ui::CallWindowProc(previous, hwnd, message, wParam, lParam);
}
