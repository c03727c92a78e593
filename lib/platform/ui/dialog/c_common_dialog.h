// CCommonDialog: the base of dialogs that wrap one of the system's own dialogs (the folder
// browser). DoModal is the derived class's; PreModal answers the owner such a dialog should
// get (the parent's top-level window, else the main window) and PostModal undoes nothing here.
#pragma once

#include "platform/ui/dialog/c_dialog.h"

namespace ui {

class CCommonDialog : public CDialog {
  public:
    explicit CCommonDialog(CWnd* parent = nullptr);

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    void OnOK() override;
    void OnCancel() override;

  protected:
    HWND PreModal();
    void PostModal();
};

}  // namespace ui
