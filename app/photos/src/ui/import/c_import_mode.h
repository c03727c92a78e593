// CImportMode: mode 4 of the right-hand window, which shows the import pane. When the pane
// cannot be made the mode stays and shows no view. UI thread only.
#pragma once

#include "ui/content/c_right_wnd.h"

class CImportPropertiesView;

class CImportMode : public CRightWndMode {
  public:
    static constexpr int kNumber = 4;

    explicit CImportMode(CRightWnd* owner) : CRightWndMode(owner, kNumber) {}

    bool Create(ui::CWnd* parent) override;
    void Activate() override;
    bool IsShowing(int subView) override;
    void ShowSubView(int subView) override;
    void SizeViews(int cx, int cy) override;

    CImportPropertiesView* GetImportView() const { return m_pImportView; }

  private:
    CImportPropertiesView* m_pImportView = nullptr;
};
