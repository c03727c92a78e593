/*
 * Supplies three notices built on CNoticeDialog, each passing it a template id and the same title
 * string. Their links are handed to CLaunchAccountLinkTask's queue with LinkOwner() as the owner.
 * The first notice also returns an answer: its data exchange carries the check box into
 * m_dontShowAgain, which the run function reads once DoModal has returned.
 */
#include "ui/notices/c_backup_notices.h"

#include "platform/ui/dialog/data_exchange.h"
#include "ui/controls/hyperlink.h"
#include "ui/notices/c_launch_account_link_task.h"

using namespace ui;

namespace {

constexpr UINT kBackupTitle = 299;

}  // namespace

// ---- CBackupOrigsNoQuotaDialog ----

CBackupOrigsNoQuotaDialog::CBackupOrigsNoQuotaDialog(bool showCheckBox, CWnd* parent)
    : CNoticeDialog(IDD, kBackupTitle, parent), m_showCheckBox(showCheckBox) {}

const CRuntimeClass* CBackupOrigsNoQuotaDialog::GetThisClass() {
    // Built on the first call and kept for the program's life, so the returned pointer stays valid
    // and the base's class record is obtained first.
    static const CRuntimeClass c =
        RuntimeClass("CBackupOrigsNoQuotaDialog", CNoticeDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CBackupOrigsNoQuotaDialog::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CBackupOrigsNoQuotaDialog::OnInitDialog() {
    CNoticeDialog::OnInitDialog();
    // Hidden rather than destroyed, because DoDataExchange names this control whatever
    // m_showCheckBox says.
    if (CWnd* box = GetDlgItem(kDontShowAgain)) {
        box->ShowWindow(m_showCheckBox ? SW_SHOW : SW_HIDE);
    }
    return TRUE;
}

void CBackupOrigsNoQuotaDialog::DoDataExchange(CDataExchange* dx) {
    CNoticeDialog::DoDataExchange(dx);
    DDX_Check(dx, kDontShowAgain, m_dontShowAgain);
}

void CBackupOrigsNoQuotaDialog::OnOK() {
    CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kLearnMore, LinkOwner());
    CNoticeDialog::OnOK();
}

void CBackupOrigsNoQuotaDialog::OnCancel() {
    // Copies the check box into m_dontShowAgain while the control still exists; a failed exchange
    // leaves the notice open.
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDCANCEL);
}

int RunBackupOrigsNoQuotaDialog(CWnd* parent, bool showCheckBox) {
    CBackupOrigsNoQuotaDialog dialog(showCheckBox, parent);
    dialog.DoModal();
    // DoModal's result is ignored, so the choice counts whichever button closed the notice. A
    // shown, checked box gives 1; with showCheckBox false the answer is 0 whatever the member
    // holds.
    return showCheckBox && dialog.m_dontShowAgain == BST_CHECKED ? 1 : 0;
}

// ---- CBackupOrigsFreeWithQuotaDialog ----

CBackupOrigsFreeWithQuotaDialog::CBackupOrigsFreeWithQuotaDialog(CWnd* parent)
    : CNoticeDialog(IDD, kBackupTitle, parent) {}

const CRuntimeClass* CBackupOrigsFreeWithQuotaDialog::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CBackupOrigsFreeWithQuotaDialog", CNoticeDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CBackupOrigsFreeWithQuotaDialog::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CBackupOrigsFreeWithQuotaDialog::GetThisMessageMap() {
    // Chained to the base's map, so commands not listed here still reach CNoticeDialog's handlers.
    static const MessageMap map{
        CNoticeDialog::GetThisMessageMap(),
        {ui::OnCommand(kLimitedTerm, &CBackupOrigsFreeWithQuotaDialog::OnLimitedTerm)}};
    return &map;
}

const MessageMap* CBackupOrigsFreeWithQuotaDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CBackupOrigsFreeWithQuotaDialog::OnInitDialog() {
    CNoticeDialog::OnInitDialog();
    ConvertDlgItemToHyperlink(m_hWnd, kLimitedTerm);
    return TRUE;
}

void CBackupOrigsFreeWithQuotaDialog::OnLimitedTerm() {
    CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kLimitedTime, LinkOwner());
}

// ---- CBackupOrigsUnlimitedQuotaDialog ----

CBackupOrigsUnlimitedQuotaDialog::CBackupOrigsUnlimitedQuotaDialog(CWnd* parent)
    : CNoticeDialog(IDD, kBackupTitle, parent) {}

// This notice adds no handlers or message map of its own; its behaviour is CNoticeDialog's.
const CRuntimeClass* CBackupOrigsUnlimitedQuotaDialog::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CBackupOrigsUnlimitedQuotaDialog", CNoticeDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CBackupOrigsUnlimitedQuotaDialog::GetRuntimeClass() const {
    return GetThisClass();
}
