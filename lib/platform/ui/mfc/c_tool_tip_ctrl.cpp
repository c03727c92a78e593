/*
 * Turns calls on a tooltip wrapper into TTM_* messages to the control's window. Calls that name a
 * tool first go through toolInfo, whose hwnd and uId identify it, so a tool must be changed or
 * deleted with the same window and id it was added with. The wrapper keeps no tool list; that
 * state lives in the control, so Create has to succeed before messages can reach it.
 */
#include "platform/ui/mfc/c_tool_tip_ctrl.h"

#include "platform/ui/core/window.h"

namespace ui {

const CRuntimeClass* CToolTipCtrl::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CToolTipCtrl>("CToolTipCtrl", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CToolTipCtrl::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style) {
    RegisterToolTipClass();
    return CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, TOOLTIPS_CLASS, nullptr, WS_POPUP | style, 0,
                    0, 0, 0, parent == nullptr ? nullptr : parent->GetSafeHwnd(), nullptr);
}

TTTOOLINFOW CToolTipCtrl::toolInfo(CWnd* wnd, UINT_PTR toolId) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    const HWND hwnd = wnd == nullptr ? nullptr : wnd->GetSafeHwnd();
    // Window 0x20 inside parent 0x10 with id 0 gives hwnd 0x10 and uId 0x20; with id 7 it gives
    // hwnd 0x20 and uId 7.
    if (toolId == 0) {
        ti.hwnd = ui::GetParent(hwnd);
        ti.uFlags = TTF_IDISHWND;
        ti.uId = reinterpret_cast<UINT_PTR>(hwnd);
    } else {
        ti.hwnd = hwnd;
        ti.uId = toolId;
    }
    return ti;
}

void CToolTipCtrl::Activate(BOOL activate) {
    SendMessage(TTM_ACTIVATE, activate);
}

BOOL CToolTipCtrl::AddTool(CWnd* wnd, LPCWSTR text, LPCRECT rect, UINT_PTR toolId) {
    TTTOOLINFOW ti = toolInfo(wnd, toolId);
    // With id 0 and no rectangle the rect stays zeroed, since the whole window is the tool.
    if (rect != nullptr) {
        ti.rect = *rect;
    } else if (toolId != 0 && wnd != nullptr) {
        wnd->GetClientRect(&ti.rect);
    }
    ti.lpszText = const_cast<LPWSTR>(text);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)));
}

void CToolTipCtrl::DelTool(CWnd* wnd, UINT_PTR toolId) {
    TTTOOLINFOW ti = toolInfo(wnd, toolId);
    SendMessage(TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&ti));
}

int CToolTipCtrl::GetToolCount() const {
    return static_cast<int>(SendMessage(TTM_GETTOOLCOUNT));
}

void CToolTipCtrl::UpdateTipText(LPCWSTR text, CWnd* wnd, UINT_PTR toolId) {
    TTTOOLINFOW ti = toolInfo(wnd, toolId);
    ti.lpszText = const_cast<LPWSTR>(text);
    SendMessage(TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::SetToolRect(CWnd* wnd, UINT_PTR toolId, LPCRECT rect) {
    TTTOOLINFOW ti = toolInfo(wnd, toolId);
    // Unlike in AddTool, the rectangle is required here: null is not checked.
    ti.rect = *rect;
    SendMessage(TTM_NEWTOOLRECT, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::RelayEvent(MSG* msg) {
    SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
}

void CToolTipCtrl::SetDelayTime(UINT delay) {
    // One value sets the three delays in proportion: 500 ms gives a reshow delay of 100 ms and a
    // pop delay of 5000 ms.
    SendMessage(TTM_SETDELAYTIME, TTDT_AUTOMATIC, static_cast<LPARAM>(delay));
}

void CToolTipCtrl::SetDelayTime(DWORD which, int ms) {
    SendMessage(TTM_SETDELAYTIME, which, ms);
}

void CToolTipCtrl::Pop() {
    SendMessage(TTM_POP);
}

}  // namespace ui
