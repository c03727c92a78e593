// VlMFCTaskWindow: the window through which tasks scheduled on the UI-thread task manager wake
// the UI thread's message loop.
#pragma once

#include <atomic>

#include "framework/task/vl_task_waker.h"
#include "platform/ui/core/window_types.h"

// The manager's waker (VlMFCEventTaskManager::init): init creates a hidden child window of
// class "STATIC" under the main window and hands the manager this waker; wake posts the
// registered wake-up message to that child, whose arrival makes the loop run its idle
// processing, where VlMFCApp::OnIdle drains the queue. While a modal loop runs (a dialog, a
// message box, a tracked menu: the application's idle processing waits) the loop's modal idle
// hook, which init installs, drains it in the same slices, as a modal loop dispatches posted
// messages: an open dialog holds up no work other threads hand the UI thread. When the child is
// destroyed (with its parent) the manager is detached and tasks wait for the next init. Lives
// for the process.
class VlMFCTaskWindow : public VlTaskWaker {
  public:
    static VlMFCTaskWindow& instance();

    // On the UI thread, once the main window exists: creates the task window (empty text,
    // WS_CHILD only, empty rectangle, id 0) under `parent`, then initialises the manager, which
    // drains its queue once. A task window made earlier is destroyed first. False when the
    // window cannot be created (the manager is left as it was).
    bool init(ui::HWND parent);

    // Any thread, never blocking (called under the manager's lock): posts the wake-up message
    // to the task window, both parameters 0.
    void wake() override;

    // The task window, or null.
    ui::HWND hwnd() const { return m_hwnd.load(); }

    // The registered wake-up message.
    static ui::UINT wakeMessage();

  private:
    VlMFCTaskWindow() = default;
    // One slice of the manager's queue on this thread while it is attached here; true while
    // tasks remain.
    static bool runTaskSlice();
    static ui::LRESULT windowProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam,
                                  ui::LPARAM lParam);

    std::atomic<ui::HWND> m_hwnd{nullptr};
    ui::WNDPROC m_previous = nullptr;
};
