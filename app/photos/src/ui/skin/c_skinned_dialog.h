// CSkinnedDialog: the base of every dialog of the interface, a CDialog wearing the skin
// (CSkinnedWindow): bitmap frame and caption, icon, title, painted close button, and a client
// area of the window less 2 pixels left, the caption height on top and 3 right and bottom.
// The background is white until SetBkColor (most dialogs choose RGB(234,239,242) after
// OnInitDialog). The close box ends the dialog with IDCANCEL, as WM_CLOSE does.
#pragma once

#include <string>

#include "platform/ui/dialog/c_dialog.h"
#include "ui/skin/c_skinned_window.h"

class CSkinnedDialog : public ui::CDialog, public CSkinnedWindow {
  public:
    explicit CSkinnedDialog(ui::UINT templateId = 0, ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // CDialog::OnInitDialog, then the skin attaches to the dialog's window.
    ui::BOOL OnInitDialog() override;
    // A screen point in the dialog's window coordinates.
    ui::CPoint ClientToFrame(ui::CPoint point) override;

    ui::HBRUSH OnCtlColor(ui::CDC* dc, ui::CWnd* control, ui::UINT type);
};
