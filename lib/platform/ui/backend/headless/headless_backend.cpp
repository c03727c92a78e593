/*
 * Stands in for a display: it records what the layer presents, keeps a list of docked icons while
 * the pretend tray host runs, and lets an idle handler take the place of sleeping.
 */
#include "platform/ui/backend/headless/headless_backend.h"

#include <poll.h>

#include <algorithm>

#include "platform/ui/core/shell_hooks.h"

namespace ui {

HeadlessBackend::HeadlessBackend() : m_screen{1280, 800}, m_workArea{0, 0, 1280, 760} {}

void HeadlessBackend::present(HWND window, const SurfaceView&, const RECT& dirty) {
    constexpr std::size_t kKept = 256;
    if (m_presents.size() >= kKept) {
        // Dropping the older half at once keeps the shifting of entries rare: the 257th present
        // leaves 128 + 1 = 129 of them.
        m_presents.erase(m_presents.begin(), m_presents.begin() + kKept / 2);
    }
    m_presents.push_back(Presented{window, dirty});
}

bool HeadlessBackend::trayDock(HWND icon) {
    if (!m_trayHost) {
        return false;
    }
    if (std::find(m_trayIcons.begin(), m_trayIcons.end(), icon) == m_trayIcons.end()) {
        m_trayIcons.push_back(icon);
    }
    return true;
}

void HeadlessBackend::trayUndock(HWND icon) {
    m_trayIcons.erase(std::remove(m_trayIcons.begin(), m_trayIcons.end(), icon), m_trayIcons.end());
}

void HeadlessBackend::setTrayHost(bool running) {
    if (running == m_trayHost) {
        return;
    }
    // Set before the announcement, since trayDock refuses icons while this is false.
    m_trayHost = running;
    m_trayIcons.clear();
    if (running) {
        core::AnnounceTrayHost();
    }
}

void HeadlessBackend::wait(int wakeFd, int timeoutMs) {
    if (m_idle) {
        m_idle();
        return;
    }
    pollfd fd{wakeFd, POLLIN, 0};
    ::poll(&fd, 1, timeoutMs);
}

}  // namespace ui
