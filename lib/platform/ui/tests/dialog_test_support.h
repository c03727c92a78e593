// Stand-ins for the controls other components build (edits, progress bars, trackbars) and a
// control that wants every key, for the dialog tests. Register them after the desktop exists
// (each test's layer forgets them).
#pragma once

#include <vector>

#include "platform/ui/mfc/mfc.h"

namespace dialog_test {

// What the stand-ins heard.
struct Heard {
    std::vector<ui::HWND> selectedAll;  // edits that got EM_SETSEL(0, -1)
    std::vector<ui::UINT> keys;         // WM_KEYDOWN of the key-hungry control
    std::vector<ui::HWND> editReturns;  // edits that got Enter
    ui::LPARAM trackbarPosition = 0;
};

inline Heard& heard() {
    static Heard s_heard;
    return s_heard;
}

// An edit that keeps its text and answers as an edit does to the dialog manager.
inline ui::LRESULT editProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == ui::WM_GETDLGCODE) {
        return ui::DLGC_HASSETSEL | ui::DLGC_WANTCHARS | ui::DLGC_WANTARROWS;
    }
    if (message == ui::EM_SETSEL && wParam == 0 && lParam == -1) {
        heard().selectedAll.push_back(hwnd);
    }
    if (message == ui::WM_KEYDOWN && wParam == ui::VK_RETURN) {
        heard().editReturns.push_back(hwnd);
    }
    return ui::DefWindowProc(hwnd, message, wParam, lParam);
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
    registerClass(u"Edit", editProc);
    registerClass(u"msctls_progress32", ui::DefWindowProc);
    registerClass(u"msctls_trackbar32", trackbarProc);
    registerClass(u"Keys", keysProc);
}

}  // namespace dialog_test
