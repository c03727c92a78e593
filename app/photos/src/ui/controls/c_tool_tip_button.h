// CToolTipButton: a push button with a tooltip of its own. The tooltip is made on first use;
// its one tool (id 1) covers the button's client rectangle as it was when the first text was
// set, and later texts only replace the text.
#pragma once

#include "platform/ui/controls/c_button.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"

class CToolTipButton : public ui::CButton {
  public:
    // A null text does nothing.
    void SetTooltipText(ui::LPCWSTR text);
    // Relays the message to the tooltip, then the button's own pre-translation.
    ui::BOOL PreTranslateMessage(ui::MSG* msg) override;

    ui::CToolTipCtrl& tooltip() { return m_tooltip; }

  private:
    void ensureTooltip();

    ui::CToolTipCtrl m_tooltip;
};
