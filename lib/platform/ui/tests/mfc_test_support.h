// Helpers for the MFC-shaped layer's tests: the application object, plain windows with a
// message map, a blank pane view, and points in screen coordinates.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/mfc/mfc.h"

namespace mfc_test {

// An application object that installs the layer's hooks (pre-translation, idle).
class TestApp : public ui::CWinApp {
  public:
    TestApp() : ui::CWinApp(u"Test") {}
};

// A view that draws nothing: the panes of splitters and frames under test.
class PaneView : public ui::CView {
  public:
    static const ui::CRuntimeClass* GetThisClass() {
        static const ui::CRuntimeClass c =
            ui::DynamicClass<PaneView>("PaneView", ui::CView::GetThisClass());
        return &c;
    }
    const ui::CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
    void OnDraw(ui::CDC*) override {}
};

// `client` of `wnd` on the screen.
inline ui::POINT ScreenPoint(const ui::CWnd& wnd, ui::POINT client) {
    wnd.ClientToScreen(&client);
    return client;
}

// The window rectangle of `wnd` in its parent's client coordinates.
inline ui::CRect RectInParent(const ui::CWnd& wnd) {
    ui::CRect r;
    wnd.GetWindowRect(&r);
    if (ui::HWND parent = ui::GetParent(wnd.m_hWnd)) {
        ui::MapWindowPoints(nullptr, parent, reinterpret_cast<ui::POINT*>(&r), 2);
    }
    return r;
}

// Creates a top-level pop-up window for `wnd` (visible, at `rect`).
inline bool MakePopup(ui::CWnd& wnd, const ui::RECT& rect,
                      ui::DWORD style = ui::WS_POPUP | ui::WS_VISIBLE) {
    return wnd.CreateEx(0, nullptr, u"", style, rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top, nullptr, nullptr) != FALSE;
}

}  // namespace mfc_test
