// CPropertiesMode: mode 1 of the right-hand window, which shows the properties pane. When the
// pane cannot be made the mode stays and shows no view. UI thread only.
#pragma once

#include "ui/panes/c_single_pane_mode.h"

class CPropertiesView;

class CPropertiesMode : public CSinglePaneMode {
  public:
    static constexpr int kNumber = 1;

    explicit CPropertiesMode(CRightWnd* owner);

    void Activate() override;
    // Sub-views are the pane's tabs: 0 "Album" (or "Contact"), 1 "Image".
    bool IsShowing(int subView) override;
    void ShowSubView(int subView) override;
    void OnSelectionChanged(int flag) override;

    CPropertiesView* GetPropertiesView() const;

  protected:
    // The pane the mode shows, not yet created; a test may put a spy in its place.
    virtual CPropertiesView* MakePropertiesView();

  private:
    CRightWndView* MakePane() override;
};
