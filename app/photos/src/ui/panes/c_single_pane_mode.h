// CSinglePaneMode: a mode of the right-hand window that shows one pane view, made when the mode
// is created. When the pane cannot be made the mode stays and shows no view. UI thread only.
#pragma once

#include "ui/content/c_right_wnd.h"

class CSinglePaneMode : public CRightWndMode {
  public:
    // Makes the pane (MakePane) as a hidden child of `parent` the size of its client area.
    bool Create(ui::CWnd* parent) override;
    // Sizes the pane, shown or not.
    void SizeViews(int cx, int cy) override;

  protected:
    CSinglePaneMode(CRightWnd* owner, int number, ui::UINT paneId)
        : CRightWndMode(owner, number), m_nPaneId(paneId) {}

    // The pane the mode shows, not yet created.
    virtual CRightWndView* MakePane() = 0;

    // Whether the pane exists and is the mode's current view.
    bool IsPaneShown() const;
    // Makes the pane the current view, tells it it shows and shows it.
    void ShowPane();

    CRightWndView* m_pPane = nullptr;

  private:
    ui::UINT m_nPaneId;
};
