// CCommentsMode: mode 2 of the right-hand window, which shows the comments pane. When the pane
// cannot be made the mode stays and shows no view. UI thread only.
#pragma once

#include "ui/panes/c_single_pane_mode.h"

class CCommentsView;

class CCommentsMode : public CSinglePaneMode {
  public:
    static constexpr int kNumber = 2;

    explicit CCommentsMode(CRightWnd* owner);

    void Activate() override;
    bool IsShowing(int subView) override;
    void ShowSubView(int subView) override;
    void OnSelectionChanged(int flag) override;

    CCommentsView* GetCommentsView() const;

  protected:
    // The pane the mode shows, not yet created; a test may put a spy in its place.
    virtual CCommentsView* MakeCommentsView();

  private:
    CRightWndView* MakePane() override;
};
