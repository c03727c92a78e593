/*
 * Runs dialogs made from templates, modal or modeless, with a CWnd object behind the window. Both
 * ways hook the object to the window being created, so WM_INITDIALOG reaches its message map
 * before the creating call returns. A modal run then stays in RunDialogLoop until EndDialog, keeps
 * the answer in m_nModalResult and destroys the window itself. Data passes between controls and
 * members through UpdateData, which OnInitDialog calls to fill the controls and OnOK to read them
 * back. The item and dialog manager methods hand m_hWnd to the matching window function, so they
 * need a live window.
 */
#include "platform/ui/dialog/c_dialog.h"

#include "platform/ui/base/messages.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/dialog_internal.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/res/resource_module.h"

namespace ui {

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDTemplate(templateId), m_nIDHelp(templateId), m_pParentWnd(parent) {}

const CRuntimeClass* CDialog::GetThisClass() {
    // Built on the first call and shared afterwards, so the pointer is the same for all objects
    // and can stand for the class.
    static const CRuntimeClass c = DynamicClass<CDialog>("CDialog", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CDialog::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CDialog::GetThisMessageMap() {
    // Messages without an entry here fall to the CWnd map named first. OnOK and OnCancel are
    // virtual, so these entries reach a derived class's override.
    static const MessageMap map{CWnd::GetThisMessageMap(),
                                {
                                    ui::OnMessage(WM_INITDIALOG, &CDialog::HandleInitDialog),
                                    ui::OnCommand(IDOK, &CDialog::OnOK),
                                    ui::OnCommand(IDCANCEL, &CDialog::OnCancel),
                                }};
    return &map;
}

const MessageMap* CDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Creation ----------------------------------------------------------------------------------

const res::DialogTemplate* CDialog::findTemplate(UINT id) const {
    // A template given to InitModalIndirect wins over the id, for Create as well as for DoModal,
    // and stays in force until InitModalIndirect is called again.
    if (m_lpDialogTemplate != nullptr) {
        return m_lpDialogTemplate;
    }
    return FindDialogTemplate(AfxGetResourceHandle(), id);
}

HWND CDialog::ownerWindow(CWnd* parent) const {
    if (parent != nullptr) {
        return parent->m_hWnd;
    }
    // The test against this keeps a dialog that is itself the main window from becoming its own
    // owner.
    if (CWnd* main = AfxGetMainWnd(); main != nullptr && main != this) {
        return main->m_hWnd;
    }
    return nullptr;
}

BOOL CDialog::InitModalIndirect(const res::DialogTemplate* dialog, CWnd* parent) {
    // Just the pointer is kept, so the template must stay alive until the dialog has been created
    // from it.
    m_lpDialogTemplate = dialog;
    if (parent != nullptr) {
        m_pParentWnd = parent;
    }
    return dialog != nullptr ? TRUE : FALSE;
}

INT_PTR CDialog::DoModal() {
    const res::DialogTemplate* dialog = findTemplate(m_nIDTemplate);
    // Reset before the early returns, so a failed run doesn't answer with the result of an earlier
    // one. The value -1 also means "nothing stored yet" to the check after the loop.
    m_nModalResult = -1;
    if (dialog == nullptr || m_hWnd != nullptr) {
        return -1;
    }
    AfxHookWindowCreate(this);
    const HWND hwnd = CreateDialogIndirectParam(AfxGetResourceHandle(), dialog,
                                                ownerWindow(m_pParentWnd), nullptr, 0);
    AfxUnhookWindowCreate();
    if (hwnd == nullptr) {
        return -1;
    }
    // The loop's messages pass the windows' filters as in the application's loop, which ends
    // in this dialog's PreTranslateMessage.
    const INT_PTR result = RunDialogLoop(hwnd, [](MSG* msg) {
        return AfxGetApp() != nullptr ? CallPreTranslateHook(msg) : CWnd::WalkPreTranslateTree(msg);
    });
    // CDialog::EndDialog has already stored its result, for example IDOK from OnOK. The loop's own
    // value counts when the dialog was ended by another route.
    if (m_nModalResult == -1) {
        m_nModalResult = result;
    }
    DestroyWindow();
    return m_nModalResult;
}

// Returns as soon as the window exists. No loop runs here, so the caller's message loop has to
// serve the dialog.
BOOL CDialog::createModeless(const res::DialogTemplate* dialog, CWnd* parent) {
    if (dialog == nullptr || m_hWnd != nullptr) {
        return FALSE;
    }
    if (parent != nullptr) {
        m_pParentWnd = parent;
    }
    AfxHookWindowCreate(this);
    const HWND hwnd = CreateDialogIndirectParam(AfxGetResourceHandle(), dialog,
                                                ownerWindow(m_pParentWnd), nullptr, 0);
    AfxUnhookWindowCreate();
    return hwnd != nullptr ? TRUE : FALSE;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    // A help id set earlier is kept; a default-constructed dialog, where it is still 0, takes the
    // template's id.
    if (m_nIDHelp == 0) {
        m_nIDHelp = templateId;
    }
    return createModeless(findTemplate(templateId), parent);
}

BOOL CDialog::CreateIndirect(const res::DialogTemplate* dialog, CWnd* parent) {
    return createModeless(dialog, parent);
}

void CDialog::EndDialog(int result) {
    // Stored before the loop is told to stop, so DoModal finds it when the loop returns.
    m_nModalResult = result;
    ui::EndDialog(m_hWnd, result);
}

// ---- Overridables ------------------------------------------------------------------------------

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
    // Measured before OnInitDialog, so that a move or resize made there shows up when the two
    // rectangles are compared.
    RECT before{};
    ui::GetWindowRect(m_hWnd, &before);
    const bool shown = ui::IsWindowVisible(m_hWnd) != FALSE;
    const LRESULT result = OnInitDialog();
    // A pop-up dialog that its initialisation left where its template put it (the owner's
    // top-left for our templates) is centred on its owner, as the framework's dialogs are; one
    // that placed or sized itself stays as it is.
    RECT after{};
    ui::GetWindowRect(m_hWnd, &after);
    const auto style = static_cast<DWORD>(ui::GetWindowLongPtr(m_hWnd, GWL_STYLE));
    if ((style & WS_CHILD) == 0 && !shown && EqualRect(&before, &after)) {
        const POINT at =
            dialog::CentredPosition(ui::GetWindow(m_hWnd, GW_OWNER),
                                    SIZE{after.right - after.left, after.bottom - after.top});
        // SWP_NOSIZE makes the two zero sizes meaningless; the position alone changes.
        ui::SetWindowPos(m_hWnd, nullptr, at.x, at.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return result;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    // The exchange object carries the direction. A field that fails throws out of DoDataExchange,
    // so the fields after it are not exchanged, while members set before it keep their new values.
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const DataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

// ---- Routing -----------------------------------------------------------------------------------

BOOL CDialog::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) {
    if (CWnd::OnCmdMsg(id, code, extra, handlerInfo)) {
        return TRUE;
    }
    // Asked when neither the dialog nor CWnd took the command; without an application object it
    // counts as not handled.
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(id, code, extra, handlerInfo);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (CWnd::PreTranslateMessage(msg)) {
        return TRUE;
    }
    if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST || (GetStyle() & WS_CHILD) != 0) {
        return FALSE;  // a child dialog's keys belong to the dialog around it
    }
    return ui::IsDialogMessage(m_hWnd, msg);
}

// ---- The dialog manager ------------------------------------------------------------------------

BOOL CDialog::IsDialogMessage(MSG* msg) {
    return ui::IsDialogMessage(m_hWnd, msg);
}

void CDialog::NextDlgCtrl() const {
    // With a low word of 0 in lParam, wParam is a direction: 0 moves to the next control, 1 to the
    // previous one.
    SendMessage(WM_NEXTDLGCTL, 0, 0);
}

void CDialog::PrevDlgCtrl() const {
    SendMessage(WM_NEXTDLGCTL, 1, 0);
}

void CDialog::GotoDlgCtrl(CWnd* control) {
    if (control != nullptr) {
        // TRUE in lParam makes wParam a window handle instead of a direction.
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), TRUE);
    }
}

void CDialog::SetDefID(UINT id) {
    SendMessage(DM_SETDEFID, id);
}

DWORD CDialog::GetDefID() const {
    return static_cast<DWORD>(SendMessage(DM_GETDEFID));
}

void CDialog::MapDialogRect(LPRECT rect) const {
    ui::MapDialogRect(m_hWnd, rect);
}

// ---- Items -------------------------------------------------------------------------------------

void CDialog::SetDlgItemText(int id, LPCWSTR text) {
    ui::SetDlgItemText(m_hWnd, id, text);
}

std::u16string CDialog::GetDlgItemText(int id) const {
    return DlgItemText(m_hWnd, id);
}

void CDialog::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
    ui::SetDlgItemInt(m_hWnd, id, value, isSigned);
}

UINT CDialog::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
    return ui::GetDlgItemInt(m_hWnd, id, translated, isSigned);
}

void CDialog::CheckDlgButton(int id, UINT check) {
    ui::CheckDlgButton(m_hWnd, id, check);
}

UINT CDialog::IsDlgButtonChecked(int id) const {
    return ui::IsDlgButtonChecked(m_hWnd, id);
}

void CDialog::CheckRadioButton(int first, int last, int check) {
    ui::CheckRadioButton(m_hWnd, first, last, check);
}

// Both ends are included and the lowest checked id wins: with 100 to 102 and 101 checked the
// answer is 101. An indeterminate button doesn't count, and first greater than last gives 0.
int CDialog::GetCheckedRadioButton(int first, int last) const {
    for (int id = first; id <= last; ++id) {
        if (ui::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED) {
            return id;
        }
    }
    return 0;
}

LRESULT CDialog::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const {
    return ui::SendDlgItemMessage(m_hWnd, id, message, wParam, lParam);
}

}  // namespace ui
