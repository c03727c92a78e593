/*
 * Holds the single installed backend and the factories that can open one, and builds the views of
 * top-level windows that a backend reads. Opening is lazy: CurrentBackend goes through
 * OpenBackend, which tries the factories only while nothing is installed and hands the result to
 * SetBackend. As SetBackend is where the current backend changes, it also switches the work-area
 * answer on or off.
 */
#include "platform/ui/core/backend.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/core_internal.h"

namespace ui {
namespace {

struct Backends {
    std::unique_ptr<Backend> current;
    std::vector<BackendFactory> factories;
};

Backends& backends() {
    // Allocated once and not deleted, so no static destructor closes the backend at program exit.
    static Backends* s_backends = new Backends();
    return *s_backends;
}

// SPI_GETWORKAREA answers the backend's work area while one is open, else the whole screen.
void installWorkAreaAnswer() {
    SetSystemParameterHandler(SPI_GETWORKAREA, [](UINT, void* data) -> BOOL {
        if (data == nullptr) {
            return FALSE;
        }
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        // Looked up at each query instead of being captured, so the answer follows a later change
        // of backend.
        if (backends().current) {
            area = backends().current->workArea();
        }
        *static_cast<RECT*>(data) = area;
        return TRUE;
    });
}

}  // namespace

void SetBackend(std::unique_ptr<Backend> backend) {
    backends().current = std::move(backend);
    if (backends().current) {
        installWorkAreaAnswer();
    } else {
        SetSystemParameterHandler(SPI_GETWORKAREA, nullptr);
    }
}

void RegisterBackendFactory(BackendFactory factory) {
    backends().factories.push_back(std::move(factory));
}

bool OpenBackend() {
    Backends& b = backends();
    if (!b.current) {
        // Tried in the order of registration; the first that answers a backend wins and the rest
        // are not called.
        for (const BackendFactory& factory : b.factories) {
            if (std::unique_ptr<Backend> opened = factory()) {
                SetBackend(std::move(opened));
                break;
            }
        }
    }
    return b.current != nullptr;
}

Backend& CurrentBackend() {
    if (!OpenBackend()) {
        std::fputs("cannot open display\n", stderr);
        // _exit runs no destructors or exit handlers and flushes no streams, so the message is
        // flushed by hand.
        std::fflush(stderr);
        ::_exit(1);
    }
    return *backends().current;
}

bool IsBackendOpen() {
    return backends().current != nullptr;
}

std::vector<ScreenWindow> ScreenWindows() {
    std::vector<ScreenWindow> shown;
    const std::vector<HWND>& tops = core::TopLevels();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        core::Window* w = core::FindWindowRecord(*it);
        if (w == nullptr || (w->style & WS_VISIBLE) == 0 || (w->style & WS_MINIMIZE) != 0) {
            continue;
        }
        ScreenWindow s;
        s.hwnd = *it;
        s.rect = w->rect;
        s.alpha = (w->exStyle & WS_EX_LAYERED) != 0 ? w->alpha : 255;
        // Points into the window record, as the surface view does, so the list must be used before
        // the window changes or is destroyed.
        s.region = w->region ? &*w->region : nullptr;
        s.surface = WindowSurface(*it);
        shown.push_back(s);
    }
    return shown;
}

SurfaceView WindowSurface(HWND top) {
    core::Window* w = core::FindWindowRecord(top);
    if (w == nullptr || !w->surface) {
        return {};
    }
    return SurfaceView{w->surface->pixels.data(), w->surface->width, w->surface->height,
                       w->surface->width * 4};
}

}  // namespace ui
