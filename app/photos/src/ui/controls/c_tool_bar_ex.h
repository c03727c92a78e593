// CToolBarEx: a control bar of fixed height that always spans its parent's width, paints a
// stretched background bitmap and carries ordinary child controls (the navigation frame's
// bottom bar).
//
// The owner loads m_bkBitmap (or leaves it empty for the class's white background) and keeps
// the bar for the life of its window. UI thread only.
#pragma once

#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/mfc/c_control_bar.h"

class CToolBarEx : public ui::CControlBar {
  public:
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // A bar `height` pixels high under `parent` with `id`; `style` holds window and CBRS_ bits
    // (the latter kept as the bar style). False when the window could not be made.
    virtual bool Create(ui::DWORD style, int height, ui::CWnd* parent, ui::UINT id);
    // Makes `control` a child of the bar at (x, y), keeping its size and z-order.
    void AddControl(ui::CWnd* control, int x, int y);

    // (the parent's client width, the bar's height), whatever is asked.
    ui::CSize CalcFixedLayout(ui::BOOL stretch, ui::BOOL horizontal) override;
    ui::BOOL PreCreateWindow(ui::CREATESTRUCT& cs) override;

    ui::BOOL OnEraseBkgnd(ui::CDC* dc);

    ui::CBitmap m_bkBitmap;

  private:
    int m_height = 0;
};
