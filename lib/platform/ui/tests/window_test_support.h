// Helpers for the windows component's tests: windows whose procedure is a lambda of the test,
// and message logs.
//
// The desktop resets the layer when it goes, after the test's locals are gone; handlers (which
// capture those locals) are not called meanwhile.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/layer.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"

namespace ui_test {

// Answers a message (a value) or lets the default procedure have it (nothing).
using Handler =
    std::function<std::optional<ui::LRESULT>(ui::HWND, ui::UINT, ui::WPARAM, ui::LPARAM)>;

inline std::map<ui::HWND, Handler>& handlers() {
    static std::map<ui::HWND, Handler> s_handlers;
    return s_handlers;
}

inline ui::LRESULT TestWindowProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam,
                                  ui::LPARAM lParam) {
    if (message == ui::WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const ui::CREATESTRUCTW*>(lParam);
        if (cs->lpCreateParams != nullptr) {
            handlers()[hwnd] = *static_cast<const Handler*>(cs->lpCreateParams);
        }
    }
    std::optional<ui::LRESULT> answer;
    auto it = handlers().find(hwnd);
    if (it != handlers().end() && it->second && !ui::IsLayerResetting()) {
        const Handler handler = it->second;  // the handler may destroy the window
        answer = handler(hwnd, message, wParam, lParam);
    }
    if (message == ui::WM_NCDESTROY) {
        handlers().erase(hwnd);
    }
    return answer ? *answer : ui::DefWindowProc(hwnd, message, wParam, lParam);
}

// Registers the class for this test (the layer forgets it at the end of each test).
inline void EnsureClass(const char16_t* name, ui::UINT classStyle = 0,
                        ui::HBRUSH background = nullptr) {
    ui::WNDCLASSEXW wc{};
    if (ui::GetClassInfoEx(nullptr, name, &wc)) {
        return;
    }
    wc.cbSize = sizeof wc;
    wc.style = classStyle;
    wc.lpfnWndProc = TestWindowProc;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    ui::RegisterClassEx(&wc);
}

struct WindowSpec {
    ui::DWORD style = ui::WS_POPUP | ui::WS_VISIBLE;
    ui::RECT rect{0, 0, 100, 100};
    ui::HWND parent = nullptr;
    Handler handler;
    ui::DWORD exStyle = 0;
    int id = 0;
    const char16_t* className = u"TestWindow";
    ui::UINT classStyle = 0;
    const char16_t* text = u"";
};

inline ui::HWND MakeWindow(const WindowSpec& ws) {
    EnsureClass(ws.className, ws.classStyle);
    const ui::RECT& r = ws.rect;
    ui::HMENU idOrMenu = reinterpret_cast<ui::HMENU>(static_cast<ui::UINT_PTR>(ws.id));
    return ui::CreateWindowEx(ws.exStyle, ws.className, ws.text, ws.style, r.left, r.top,
                              r.right - r.left, r.bottom - r.top, ws.parent, idOrMenu, nullptr,
                              const_cast<Handler*>(&ws.handler));
}

// A handler that logs the messages it sees into `log` (those of `only` when given).
inline Handler Logging(std::vector<ui::UINT>& log, std::vector<ui::UINT> only = {}) {
    return [&log, only](ui::HWND, ui::UINT message, ui::WPARAM,
                        ui::LPARAM) -> std::optional<ui::LRESULT> {
        if (only.empty() || std::find(only.begin(), only.end(), message) != only.end()) {
            log.push_back(message);
        }
        return std::nullopt;
    };
}

}  // namespace ui_test
