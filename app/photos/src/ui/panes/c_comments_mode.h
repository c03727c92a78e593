// CCommentsMode: mode 2 of the right-hand window, which shows the comments pane. When the pane
// cannot be made the mode stays and shows no view. UI thread only.
#pragma once

#include "ui/content/c_right_wnd.h"

class CCommentsView;

class CCommentsMode : public CRightWndMode {
  public:
    static constexpr int kNumber = 2;

    explicit CCommentsMode(CRightWnd* owner) : CRightWndMode(owner, kNumber) {}

    bool Create(ui::CWnd* parent) override;
    void Activate() override;
    bool IsShowing(int subView) override;
    void ShowSubView(int subView) override;
    void OnSelectionChanged(int flag) override;
    void SizeViews(int cx, int cy) override;

    CCommentsView* GetCommentsView() const { return m_pCommentsView; }

  protected:
    // The pane the mode shows, not yet created; a test may put a spy in its place.
    virtual CCommentsView* MakeCommentsView();

  private:
    CCommentsView* m_pCommentsView = nullptr;
};
