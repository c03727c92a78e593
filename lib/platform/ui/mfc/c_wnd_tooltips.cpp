// CWnd's tooltips: EnableToolTips and the filter that turns the pointer messages a window
// sees into tools of the thread's shared tooltip control through OnToolHitTest.
#include <cstdlib>
#include <string>

#include "platform/ui/base/keys.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {
namespace {

// The tool the last filtered pointer message was over.
struct LastHit {
    HWND hwnd = nullptr;
    INT_PTR hit = -1;
    TTTOOLINFOW info{};
    std::u16string text;
};

LastHit& lastHit() {
    static auto* s_last = new LastHit();
    return *s_last;
}

CToolTipCtrl& sharedTip() {
    static auto* s_tip = new CToolTipCtrl();
    return *s_tip;
}

// The shared tooltip control, made (owned by `wnd`'s top-level window) when it has no window.
CToolTipCtrl* ensureSharedTip(const CWnd& wnd) {
    CToolTipCtrl& tip = sharedTip();
    if (tip.m_hWnd != nullptr && !IsWindow(tip.m_hWnd)) {
        tip.Detach();
    }
    if (tip.m_hWnd == nullptr) {
        lastHit() = LastHit{};
        if (!tip.Create(wnd.GetTopLevelParent())) {
            return nullptr;
        }
    }
    return &tip;
}

bool sameTool(const TTTOOLINFOW& a, const TTTOOLINFOW& b) {
    return a.hwnd == b.hwnd && a.uId == b.uId;
}

std::u16string takeText(TTTOOLINFOW& ti) {
    std::u16string text;
    if (ti.lpszText != nullptr && reinterpret_cast<INT_PTR>(ti.lpszText) != -1) {
        text = ti.lpszText;
        std::free(ti.lpszText);
    }
    ti.lpszText = nullptr;
    return text;
}

bool buttonsUp() {
    return GetKeyState(VK_LBUTTON) >= 0 && GetKeyState(VK_RBUTTON) >= 0 &&
           GetKeyState(VK_MBUTTON) >= 0;
}

// The window nearest to the message's target (itself or a parent, up to the top level) whose
// tooltips are on: that window alone handles the message's tooltips.
HWND tooltipWindowFor(HWND target) {
    for (HWND hwnd = target; hwnd != nullptr; hwnd = GetParent(hwnd)) {
        if (CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
            wnd != nullptr && (wnd->m_nFlags & WF_TOOLTIPS) != 0) {
            return hwnd;
        }
        if ((GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) == 0) {
            break;
        }
    }
    return nullptr;
}

bool isPress(UINT message) {
    return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
           message == WM_LBUTTONDBLCLK || message == WM_NCLBUTTONDOWN ||
           message == WM_NCRBUTTONDOWN || message == WM_NCMBUTTONDOWN ||
           message == WM_NCLBUTTONDBLCLK;
}

}  // namespace

BOOL CWnd::EnableToolTips(BOOL enable) {
    const BOOL was = (m_nFlags & WF_TOOLTIPS) != 0 ? TRUE : FALSE;
    if (enable) {
        m_nFlags |= WF_TOOLTIPS;
        return was;
    }
    m_nFlags &= ~WF_TOOLTIPS;
    LastHit& last = lastHit();
    if (last.hwnd == m_hWnd) {
        CToolTipCtrl& tip = sharedTip();
        if (tip.m_hWnd != nullptr && IsWindow(tip.m_hWnd) && last.hit != -1) {
            tip.SendMessage(TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&last.info));
        }
        last = LastHit{};
    }
    return was;
}

INT_PTR CWnd::OnToolHitTest(CPoint, TOOLINFO*) const {
    return -1;
}

void CWnd::CancelToolTips(BOOL) {
    CToolTipCtrl& tip = sharedTip();
    if (tip.m_hWnd != nullptr && IsWindow(tip.m_hWnd)) {
        tip.Pop();
    }
}

void CWnd::FilterToolTipMessage(MSG* msg) {
    if (tooltipWindowFor(msg->hwnd) != m_hWnd) {
        return;  // a window nearer to the target shows its own tooltips
    }
    const UINT message = msg->message;
    const bool move = message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE;
    const bool release =
        message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
    if ((move || release) && buttonsUp()) {
        CToolTipCtrl* tip = ensureSharedTip(*this);
        if (tip == nullptr) {
            return;
        }
        CPoint point = msg->pt;
        ScreenToClient(&point);
        TTTOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        const INT_PTR hit = OnToolHitTest(point, &ti);
        std::u16string text = takeText(ti);
        LastHit& last = lastHit();
        const bool wasTool = last.hit != -1 && IsWindow(last.hwnd);
        if (hit != -1 && wasTool && last.hwnd == m_hWnd && sameTool(ti, last.info)) {
            // The same tool: keep its tip, with what the window answers now.
            if (text != last.text) {
                ti.lpszText = text.data();
                tip->SendMessage(TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&ti));
            }
            if (!EqualRect(&ti.rect, &last.info.rect)) {
                tip->SendMessage(TTM_NEWTOOLRECT, 0, reinterpret_cast<LPARAM>(&ti));
            }
            tip->RelayEvent(msg);
        } else {
            if (hit != -1) {
                ti.lpszText = text.data();
                tip->SendMessage(TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti));
                if (IsTopParentActive()) {
                    tip->Activate(TRUE);
                }
            }
            tip->RelayEvent(msg);  // before the old tool goes, so the tip moves on to the new one
            if (last.hit != -1) {
                tip->SendMessage(TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&last.info));
            }
        }
        ti.lpszText = nullptr;
        last = LastHit{hit == -1 ? nullptr : m_hWnd, hit, ti, std::move(text)};
        return;
    }
    if (isPress(message) || message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
        CancelToolTips();
    }
}

}  // namespace ui
