// Stand-ins for the controls other components build (trackbars) and a control that wants
// every key, for the dialog tests. Register them after the desktop exists
// (each test's layer forgets them).
#pragma once

#include <vector>

#include "platform/ui/mfc/mfc.h"

namespace dialog_test {

// What the stand-ins heard.
struct Heard {
    std::vector<ui::UINT> keys;  // WM_KEYDOWN of the key-hungry control
    ui::LPARAM trackbarPosition = 0;
};

inline Heard& heard() {
    static Heard s_heard;
    return s_heard;
}

inline ui::LRESULT trackbarProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam,
                                ui::LPARAM lParam) {
    if (message == ui::TBM_SETPOS) {
        heard().trackbarPosition = lParam;
        return 0;
    }
    if (message == ui::TBM_GETPOS) {
        return heard().trackbarPosition;
    }
    return ui::DefWindowProc(hwnd, message, wParam, lParam);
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
    registerClass(u"msctls_trackbar32", trackbarProc);
    registerClass(u"Keys", keysProc);
}

}  // namespace dialog_test
