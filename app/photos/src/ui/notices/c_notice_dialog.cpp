/*
 * Runs the modal account notices on top of one shared base. Each notice hands the base its
 * template and title ids; the base loads the title string when the dialog opens. A button or link
 * press comes in through the class's message map, whose handler queues a browser task if a page is
 * wanted and then ends the dialog. The page is opened later by that task, so no handler waits for
 * the browser or learns whether it opened.
 */
#include "ui/notices/c_notice_dialog.h"

#include "platform/res_lookup.h"
#include "ui/controls/hyperlink.h"
#include "ui/notices/c_launch_account_link_task.h"

using namespace ui;

namespace {

constexpr COLORREF kNoticeBackground = RGB(234, 239, 242);
// These are string ids, apart from the template ids in the header: title 162 goes with template
// 828, 831 with 829 and 832 with 830.
constexpr UINT kAccountFullTitle = 162;
constexpr UINT kAccountUpgradedTitle = 831;
constexpr UINT kAccountDowngradedTitle = 832;

}  // namespace

CNoticeDialog::CNoticeDialog(UINT templateId, UINT titleId, CWnd* parent)
    : CSkinnedDialog(templateId, parent), m_titleId(titleId) {}

const CRuntimeClass* CNoticeDialog::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CNoticeDialog", CSkinnedDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CNoticeDialog::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CNoticeDialog::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    SetBkColor(kNoticeBackground);
    m_title = loadResWString(m_titleId);
    return TRUE;
}

// The parent stands in for the notice because the handlers close the notice right after queueing,
// when its own handle is no longer of use. Null when the notice has no parent.
HWND CNoticeDialog::LinkOwner() const {
    return m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
}

// ---- CAccountFullDlg ----

CAccountFullDlg::CAccountFullDlg(CWnd* parent) : CNoticeDialog(IDD, kAccountFullTitle, parent) {}

const CRuntimeClass* CAccountFullDlg::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CAccountFullDlg", CNoticeDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CAccountFullDlg::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CAccountFullDlg::GetThisMessageMap() {
    // The base's map comes first so that commands not listed here are still looked up there.
    static const MessageMap map{CNoticeDialog::GetThisMessageMap(),
                                {ui::OnCommand(kUpgradeNow, &CAccountFullDlg::OnUpgradeNow),
                                 ui::OnCommand(kContinue, &CAccountFullDlg::OnContinue)}};
    return &map;
}

const MessageMap* CAccountFullDlg::GetMessageMap() const {
    return GetThisMessageMap();
}

void CAccountFullDlg::OnUpgradeNow() {
    // The result of queueing is not known here: without a store mirror no task is made, and the
    // dialog still ends with IDOK.
    CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kPlan, LinkOwner());
    CDialog::OnOK();
}

void CAccountFullDlg::OnContinue() {
    // Ends with IDCANCEL, which lets the caller tell this choice from the upgrade.
    CDialog::OnCancel();
}

// ---- CAccountUpgradedDlg ----

CAccountUpgradedDlg::CAccountUpgradedDlg(CWnd* parent)
    : CNoticeDialog(IDD, kAccountUpgradedTitle, parent) {}

const CRuntimeClass* CAccountUpgradedDlg::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CAccountUpgradedDlg", CNoticeDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CAccountUpgradedDlg::GetRuntimeClass() const {
    return GetThisClass();
}

// ---- CAccountDowngradedDlg ----

CAccountDowngradedDlg::CAccountDowngradedDlg(CWnd* parent)
    : CNoticeDialog(IDD, kAccountDowngradedTitle, parent) {}

const CRuntimeClass* CAccountDowngradedDlg::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CAccountDowngradedDlg", CNoticeDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CAccountDowngradedDlg::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CAccountDowngradedDlg::GetThisMessageMap() {
    static const MessageMap map{CNoticeDialog::GetThisMessageMap(),
                                {ui::OnCommand(kMyAccount, &CAccountDowngradedDlg::OnMyAccount)}};
    return &map;
}

const MessageMap* CAccountDowngradedDlg::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CAccountDowngradedDlg::OnInitDialog() {
    CNoticeDialog::OnInitDialog();
    // Needs the control's window, so it must follow the base's initialisation.
    ConvertDlgItemToHyperlink(m_hWnd, kMyAccount);
    return TRUE;
}

void CAccountDowngradedDlg::OnMyAccount() {
    CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kMyAccount, LinkOwner());
    CDialog::OnOK();
}
