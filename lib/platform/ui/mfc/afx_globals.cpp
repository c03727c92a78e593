/*
 * Gives the program module, the current resource module and the main window as free functions that
 * forward to the resource layer and the application object. AfxRegisterWndClass derives a class
 * name from the properties asked for and registers the class when that name is not known yet. The
 * theme flags are a plain stored value.
 */
#include "platform/ui/mfc/afx_globals.h"

#include <cstdio>
#include <set>
#include <string>

#include "platform/ui/core/window.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/res/resource_module.h"

namespace ui {
namespace {
DWORD s_themeFlags = STAP_ALLOW_NONCLIENT | STAP_ALLOW_CONTROLS | STAP_ALLOW_WEBCONTENT;
}  // namespace

HINSTANCE AfxGetInstanceHandle() {
    return res::ProgramModule();
}

HINSTANCE AfxGetResourceHandle() {
    return res::CurrentResourceHandle();
}

void AfxSetResourceHandle(HINSTANCE module) {
    res::SetCurrentResourceHandle(module);
}

CWnd* AfxGetMainWnd() {
    CWinApp* app = AfxGetApp();
    return app == nullptr ? nullptr : app->m_pMainWnd;
}

LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
    // Set nodes do not move on later inserts and the set is never deleted, so a returned c_str()
    // stays valid.
    static auto* s_names = new std::set<std::u16string>();
    char text[96];
    std::snprintf(text, sizeof text, "Afx:%x:%p:%p:%p", classStyle, static_cast<void*>(cursor),
                  static_cast<void*>(background), static_cast<void*>(icon));
    // The formatted text is plain ASCII, so widening it char by char is enough; style 0xb gives a
    // name starting "Afx:b:".
    const std::u16string name(text, text + std::char_traits<char>::length(text));
    const std::u16string& kept = *s_names->insert(name).first;
    WNDCLASSEXW wc{};
    if (!GetClassInfoEx(nullptr, kept.c_str(), &wc)) {
        wc.cbSize = sizeof wc;
        wc.style = classStyle;
        wc.lpfnWndProc = ui::DefWindowProc;
        wc.hInstance = AfxGetInstanceHandle();
        wc.hIcon = icon;
        wc.hCursor = cursor;
        wc.hbrBackground = background;
        wc.lpszClassName = kept.c_str();
        RegisterClassEx(&wc);
    }
    return kept.c_str();
}

void SetThemeAppProperties(DWORD flags) {
    s_themeFlags = flags;
}

DWORD GetThemeAppProperties() {
    return s_themeFlags;
}

}  // namespace ui
