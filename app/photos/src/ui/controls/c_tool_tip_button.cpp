/*
 * Gives a button a tooltip window, created by whichever comes first: setting a text or
 * pre-translating a message. The button's own window must exist by then.
 */
#include "ui/controls/c_tool_tip_button.h"

using namespace ui;

namespace {
constexpr UINT_PTR kToolId = 1;
}

void CToolTipButton::ensureTooltip() {
    if (m_tooltip.m_hWnd == nullptr) {
        m_tooltip.Create(this, 0);
        m_tooltip.Activate(TRUE);
    }
}

void CToolTipButton::SetTooltipText(LPCWSTR text) {
    if (text == nullptr) {
        return;
    }
    ensureTooltip();
    if (m_tooltip.GetToolCount() == 0) {
        CRect client;
        GetClientRect(&client);
        m_tooltip.AddTool(this, text, &client, kToolId);
    }
    // The tool is found by window and id, so both must match the AddTool call.
    m_tooltip.UpdateTipText(text, this, kToolId);
    m_tooltip.Activate(TRUE);
}

BOOL CToolTipButton::PreTranslateMessage(MSG* msg) {
    ensureTooltip();
    m_tooltip.RelayEvent(msg);
    return CButton::PreTranslateMessage(msg);
}
