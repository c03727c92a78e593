// CDialog: the object of a dialog made from a template (dialog.h).
//
// DoModal makes the dialog from template m_nIDTemplate of the resource module (or the template
// given to InitModalIndirect), owned by the parent window's top-level window (the main window
// when there is none), runs its modal loop until EndDialog and destroys it, answering the
// result (-1 when it could not be made). Create makes it modeless; it stays until DestroyWindow.
// WM_INITDIALOG calls OnInitDialog, which exchanges the data into the controls; Enter, the OK
// button and IDOK commands call OnOK, which takes the data back (UpdateData) and ends with
// IDOK, keeping the dialog open when the data fails; Escape, the Cancel button, the close box
// (WM_CLOSE) and IDCANCEL commands call OnCancel, which ends with IDCANCEL.
//
// Commands go to the dialog's map, then to the application. PreTranslateMessage gives key
// messages to the dialog manager (IsDialogMessage) after the window's own filters.
#pragma once

#include "platform/ui/mfc/c_wnd.h"
#include "platform/ui/res/resource_types.h"

namespace ui {

class CDataExchange;

class CDialog : public CWnd {
  public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;
    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override;

    // ---- Modal and modeless ----
    virtual INT_PTR DoModal();
    // DoModal uses `dialog` instead of a template of the resource module.
    BOOL InitModalIndirect(const res::DialogTemplate* dialog, CWnd* parent = nullptr);
    // A modeless dialog of template `templateId` (the resource module's).
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL CreateIndirect(const res::DialogTemplate* dialog, CWnd* parent = nullptr);
    void EndDialog(int result);

    // ---- Overridables ----
    // UpdateData(FALSE); TRUE gives the focus to the first tab stop.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* dx);
    // Exchanges data into the controls (FALSE) or back, validating (TRUE); FALSE when the data
    // failed (the user has been told and the control has the focus).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // ---- The dialog manager ----
    BOOL IsDialogMessage(MSG* msg);
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* control);
    void SetDefID(UINT id);
    DWORD GetDefID() const;
    void MapDialogRect(LPRECT rect) const;

    // ---- Items ----
    void SetDlgItemText(int id, LPCWSTR text);
    void SetDlgItemText(int id, const std::u16string& text) { SetDlgItemText(id, text.c_str()); }
    std::u16string GetDlgItemText(int id) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int first, int last, int check);
    // The id of the checked button among first..last, 0 when none is.
    int GetCheckedRadioButton(int first, int last) const;
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    UINT m_nIDTemplate = 0;
    UINT m_nIDHelp = 0;
    CWnd* m_pParentWnd = nullptr;
    INT_PTR m_nModalResult = -1;

  protected:
    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

  private:
    // The template DoModal and Create use; null when the module has none.
    const res::DialogTemplate* findTemplate(UINT id) const;
    HWND ownerWindow(CWnd* parent) const;
    BOOL createModeless(const res::DialogTemplate* dialog, CWnd* parent);

    const res::DialogTemplate* m_lpDialogTemplate = nullptr;
};

}  // namespace ui
