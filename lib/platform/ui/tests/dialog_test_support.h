// A control that wants every key, for the dialog tests. Register it after the desktop exists
// (each test's layer forgets it).
#pragma once

#include <vector>

#include "platform/ui/mfc/mfc.h"

namespace dialog_test {

// What the key-hungry control heard.
struct Heard {
    std::vector<ui::UINT> keys;  // WM_KEYDOWN of the key-hungry control
};

inline Heard& heard() {
    static Heard s_heard;
    return s_heard;
}

inline ui::LRESULT keysProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == ui::WM_GETDLGCODE) {
        return ui::DLGC_WANTALLKEYS;
    }
    if (message == ui::WM_KEYDOWN) {
        heard().keys.push_back(static_cast<ui::UINT>(wParam));
        return 0;
    }
    return ui::DefWindowProc(hwnd, message, wParam, lParam);
}

inline void registerClass(const char16_t* name, ui::WNDPROC proc) {
    ui::WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    ui::RegisterClassEx(&wc);
}

inline void RegisterStandIns() {
    heard() = Heard{};
    registerClass(u"Keys", keysProc);
}

}  // namespace dialog_test
