#include "platform/ui/backend/headless/headless_backend.h"

#include <poll.h>

namespace ui {

HeadlessBackend::HeadlessBackend() : m_screen{1280, 800}, m_workArea{0, 0, 1280, 760} {}

void HeadlessBackend::wait(int wakeFd, int timeoutMs) {
    if (m_idle) {
        m_idle();
        return;
    }
    pollfd fd{wakeFd, POLLIN, 0};
    ::poll(&fd, 1, timeoutMs);
}

}  // namespace ui
