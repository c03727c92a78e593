/*
 * Asks the user to confirm that a photo's original stops being backed up, and remembers a wish not
 * to be asked again. ConfirmStopBackup decides from the quota kind and the stored preference
 * whether the dialog is needed; on Yes with the box ticked, the dialog turns off the preference
 * that the next ConfirmStopBackup reads.
 */
#include "ui/panes/c_compressed_warning_dlg.h"

#include "mirror/ds_cache.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/data_exchange.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/dialogs/dialog_support.h"

using namespace ui;

namespace {

constexpr UINT kPleaseConfirmCaption = 272;
constexpr UINT kMessageString = 2188;
constexpr UINT kDontShowString = 291;
constexpr int kNoOriginalsQuota = 2;

}  // namespace

CCompressedWarningDlg::CCompressedWarningDlg(CWnd* parent) : CSkinnedDialog(IDD, parent) {}

BOOL CCompressedWarningDlg::OnInitDialog() {
    const BOOL result = CSkinnedDialog::OnInitDialog();
    dressDialog(*this, kPleaseConfirmCaption);
    SetDlgItemText(kMessageId, loadResWString(kMessageString).c_str());
    SetDlgItemText(kDontShowAgainId, loadResWString(kDontShowString).c_str());
    return result;
}

void CCompressedWarningDlg::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Check(dx, kDontShowAgainId, m_bDontShowAgain);
}

void CCompressedWarningDlg::OnOK() {
    // UpdateData(TRUE) runs DoDataExchange, which carries the tick into m_bDontShowAgain; without
    // it the member would still hold its initial 0. When the exchange fails the dialog stays open.
    if (!UpdateData(TRUE)) {
        return;
    }
    if (m_bDontShowAgain != 0) {
        DsCache* mirror = DsCache::instance();
        VlPhotosDesktopPreferences* prefs =
            mirror != nullptr ? mirror->getDesktopPreferences() : nullptr;
        // A preference already off is not saved again; without a record the tick is dropped, yet
        // the answer still counts as Yes.
        if (prefs != nullptr && prefs->showCompressedWarning) {
            prefs->showCompressedWarning = false;
            savePreferencesNow(*mirror, *prefs);
        }
    }
    EndDialog(IDOK);
}

bool ConfirmStopBackup(CWnd* parent) {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || mirror->getOriginalsQuotaKind() == kNoOriginalsQuota) {
        return true;
    }
    VlPhotosDesktopPreferences* prefs = mirror->getDesktopPreferences();
    // Without a preferences record the warning is shown: a release without asking loses the
    // backed-up original for good.
    if (prefs != nullptr && !prefs->showCompressedWarning) {
        return true;
    }
    CCompressedWarningDlg dialog(parent);
    return dialog.DoModal() != IDCANCEL;
}
