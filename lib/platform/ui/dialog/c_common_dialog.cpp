/*
 * Lets a dialog class stand in front of a ready-made dialog, passing OK and Cancel on to its
 * default handling and choosing the owner window before it opens.
 */
#include "platform/ui/dialog/c_common_dialog.h"

#include "platform/ui/core/window.h"
#include "platform/ui/mfc/afx_globals.h"

namespace ui {

CCommonDialog::CCommonDialog(CWnd* parent) : CDialog(0, parent) {}

const CRuntimeClass* CCommonDialog::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CCommonDialog>("CCommonDialog", CDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CCommonDialog::GetRuntimeClass() const {
    return GetThisClass();
}

// The wrapped dialog ends itself: its own procedure hears the command.
void CCommonDialog::OnOK() {
    // When UpdateData refuses the input, the command is not passed on and the dialog stays open.
    if (UpdateData(TRUE)) {
        Default();
    }
}

void CCommonDialog::OnCancel() {
    Default();
}

HWND CCommonDialog::PreModal() {
    HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    if (owner == nullptr) {
        // The second test keeps the dialog from owning itself.
        if (CWnd* main = AfxGetMainWnd(); main != nullptr && main != this) {
            owner = main->m_hWnd;
        }
    }
    // Owners are top-level windows, so a child is replaced by its root.
    return owner != nullptr ? GetAncestor(owner, GA_ROOT) : nullptr;
}

void CCommonDialog::PostModal() {}

}  // namespace ui
