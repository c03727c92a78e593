/*
 * Turns wake-ups into readability of a non-blocking eventfd, whose kernel counter adds them up
 * until consume reads it and so sets it back to zero.
 */
#include "framework/task/vl_task_waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "framework/log/vl_log.h"
#include "framework/task/vl_task_log.h"

VlEventFdWaker::VlEventFdWaker() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_fd < 0) {
        VL_THROW(vl_task_log::log(), VlSysException(lastSystemError()));
    }
}

VlEventFdWaker::~VlEventFdWaker() {
    close(m_fd);
}

void VlEventFdWaker::wake() {
    const uint64_t one = 1;
    // A full counter (EAGAIN) already means "wake up", so a failed write loses nothing.
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

unsigned long long VlEventFdWaker::consume() {
    uint64_t count = 0;
    while (read(m_fd, &count, sizeof count) < 0) {
        if (errno != EINTR) {
            // With nothing pending the non-blocking read fails with EAGAIN, so the loop gets 0
            // instead of stalling here.
            return 0;
        }
    }
    return count;
}
