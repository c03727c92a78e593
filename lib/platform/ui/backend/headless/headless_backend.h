// The headless backend: a virtual screen of 1280 × 800 with a work area of (0, 0)-(1280, 760)
// unless set otherwise, on which nothing is shown and no input arrives by itself. Windows keep
// their pixels in their surfaces; screen_image.h composes them. The layer's own move/size loop
// runs (no window manager). Used on the UI thread.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/core/backend.h"

namespace ui {

class HeadlessBackend final : public Backend {
  public:
    HeadlessBackend();

    SIZE screenSize() override { return m_screen; }
    RECT workArea() override { return m_workArea; }
    void setScreenSize(SIZE size) { m_screen = size; }
    void setWorkArea(const RECT& area) { m_workArea = area; }

    void setCursor(HCURSOR cursor) override { m_cursor = cursor; }
    // The cursor shown (null while ShowCursor keeps it hidden).
    HCURSOR cursor() const { return m_cursor; }
    void beep(UINT type) override { m_beeps.push_back(type); }
    // The types of the MessageBeep calls, in order.
    const std::vector<UINT>& beeps() const { return m_beeps; }
    void grabInput(HWND holder, bool grab) override { m_grab = grab ? holder : nullptr; }
    // The window holding the display's input for a menu, or null.
    HWND grab() const { return m_grab; }

    // The fake notification-area host: running from the start; its icons have no place on
    // the screen. Starting it again announces it (TaskbarCreated); stopping it forgets its
    // icons.
    bool trayAvailable() override { return m_trayHost; }
    bool trayDock(HWND icon) override;
    void trayUndock(HWND icon) override;
    void setTrayHost(bool running);
    // The docked icon windows, in docking order.
    const std::vector<HWND>& trayIcons() const { return m_trayIcons; }

    // What the layer sent to the screen: the window and its dirty rectangle, the latest last
    // (at most the last 256 kept).
    struct Presented {
        HWND window;
        RECT dirty;
    };
    void present(HWND window, const SurfaceView&, const RECT& dirty) override;
    const std::vector<Presented>& presents() const { return m_presents; }
    void clearPresents() { m_presents.clear(); }

    // With a handler (the test driver) a wait calls it instead of sleeping; it may queue
    // input, run a script or end the loop. Without one the wait polls the descriptor.
    void setIdleHandler(std::function<void()> handler) { m_idle = std::move(handler); }
    void wait(int wakeFd, int timeoutMs) override;

  private:
    SIZE m_screen;
    RECT m_workArea;
    HCURSOR m_cursor = nullptr;
    std::vector<UINT> m_beeps;
    HWND m_grab = nullptr;
    std::function<void()> m_idle;
    bool m_trayHost = true;
    std::vector<HWND> m_trayIcons;
    std::vector<Presented> m_presents;
};

}  // namespace ui
