#include "framework/task/vl_headless_task_loop.h"

#include <poll.h>

#include "framework/task/vl_mfc_event_task_manager.h"

VlHeadlessTaskLoop::VlHeadlessTaskLoop(VlMFCEventTaskManager& manager) : m_manager(manager) {}

void VlHeadlessTaskLoop::run() {
    m_manager.init(&m_waker);
    int left = 1;  // drain once more after init in case tasks arrived meanwhile
    while (!m_quit.load()) {
        // While tasks remain, only look for wake-ups (the place input would be handled)
        // between slices; otherwise sleep until one arrives.
        pollfd descriptor{m_waker.fd(), POLLIN, 0};
        if (poll(&descriptor, 1, left > 0 ? 0 : -1) > 0) {
            m_waker.consume();
        }
        if (m_quit.load()) {
            break;
        }
        left = m_manager.handleEvent();
    }
    m_manager.detach(&m_waker);
}

void VlHeadlessTaskLoop::quit() {
    m_quit.store(true);
    m_waker.wake();
}
