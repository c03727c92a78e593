// CCommonDialog: the base of dialogs that wrap one of the system's own dialogs (the folder
// browser), whose window the object may take over (SubclassWindow) while it runs. DoModal is
// the derived class's; OK and Cancel go on to the wrapped dialog's own procedure, which ends
// it. PreModal answers the owner such a dialog should get (the parent's top-level window, else
// the main window); PostModal undoes nothing here.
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
