// VlHeadlessTaskLoop: a UI loop without windows that runs the UI-thread task manager.
#pragma once

#include <atomic>

#include "framework/task/vl_task_waker.h"

class VlMFCEventTaskManager;

// The loop of a program (or test) without a display: the thread that calls run becomes the UI
// thread; it sleeps until the manager wakes it, then drains the queue in slices until it is
// empty, and ends when quit is called.
class VlHeadlessTaskLoop {
  public:
    explicit VlHeadlessTaskLoop(VlMFCEventTaskManager& manager);
    VlHeadlessTaskLoop(const VlHeadlessTaskLoop&) = delete;
    VlHeadlessTaskLoop& operator=(const VlHeadlessTaskLoop&) = delete;

    // Initialises the manager on the calling thread and runs until quit.
    void run();
    // Ends run after the slice under way; callable from any thread (and from a task).
    void quit();

  private:
    VlMFCEventTaskManager& m_manager;
    VlEventFdWaker m_waker;
    std::atomic<bool> m_quit{false};
};
