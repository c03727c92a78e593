// CPropertiesMode: mode 1 of the right-hand window, which shows the properties pane. When the
// pane cannot be made the mode stays and shows no view. UI thread only.
#pragma once

#include "ui/content/c_right_wnd.h"

class CPropertiesView;

class CPropertiesMode : public CRightWndMode {
  public:
    static constexpr int kNumber = 1;

    explicit CPropertiesMode(CRightWnd* owner) : CRightWndMode(owner, kNumber) {}

    bool Create(ui::CWnd* parent) override;
    void Activate() override;
    // Sub-views are the pane's tabs: 0 "Album" (or "Contact"), 1 "Image".
    bool IsShowing(int subView) override;
    void ShowSubView(int subView) override;
    void OnSelectionChanged(int flag) override;
    void SizeViews(int cx, int cy) override;

    CPropertiesView* GetPropertiesView() const { return m_pPropertiesView; }

  protected:
    // The pane the mode shows, not yet created; a test may put a spy in its place.
    virtual CPropertiesView* MakePropertiesView();

  private:
    bool IsViewShown() const;
    // Shows the pane (its tab as it was).
    void ShowView();

    CPropertiesView* m_pPropertiesView = nullptr;
};
