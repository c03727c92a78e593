/*
 * Gives the delete confirmations one shared behaviour, with the derived classes supplying only a
 * template, a caption and a check box id. The check box state travels through m_check in both
 * directions: it is shown when the dialog opens and read back when it closes.
 */
#include "ui/dialogs/c_confirm_dialogs.h"

#include "platform/ui/dialog/data_exchange.h"
#include "ui/dialogs/dialog_support.h"

using namespace ui;

namespace {

constexpr UINT kDeletePhotosCaption = 152;
constexpr UINT kDeleteAlbumCaption = 160;
constexpr UINT kPleaseConfirmCaption = 156;
constexpr int kAlbumDontShow = 32966;
constexpr int kPhotoAlsoElsewhere = 32967;
constexpr int kPhotoDontShow = 32968;

}  // namespace

CConfirmDialog::CConfirmDialog(UINT templateId, UINT captionId, int checkId, CWnd* parent)
    : CSkinnedDialog(templateId, parent), m_captionId(captionId), m_checkId(checkId) {}

BOOL CConfirmDialog::OnInitDialog() {
    const BOOL result = CSkinnedDialog::OnInitDialog();
    dressDialog(*this, m_captionId);
    return result;
}

void CConfirmDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    // An id of 0, as the contact dialog passes, skips the exchange, and m_check keeps the opener's
    // value.
    if (m_checkId != 0) {
        DDX_Check(dx, m_checkId, m_check);
    }
}

void CConfirmDialog::OnCancel() {
    // The box is read before the base call, because that call ends the dialog. The result of
    // UpdateData is ignored so that No can't be blocked.
    UpdateData(TRUE);
    CSkinnedDialog::OnCancel();
}

CRemovePhotoDlg::CRemovePhotoDlg(CWnd* parent)
    : CConfirmDialog(32960, kDeletePhotosCaption, kPhotoDontShow, parent) {}

CRemovePhotoWCopiesDialog::CRemovePhotoWCopiesDialog(CWnd* parent)
    : CConfirmDialog(32963, kDeletePhotosCaption, kPhotoAlsoElsewhere, parent) {}

CRemoveAlbumDialog::CRemoveAlbumDialog(CWnd* parent)
    : CConfirmDialog(32961, kDeleteAlbumCaption, kAlbumDontShow, parent) {}

CRemoveGroupAlbumDialog::CRemoveGroupAlbumDialog(CWnd* parent)
    : CConfirmDialog(32962, kDeleteAlbumCaption, kAlbumDontShow, parent) {}

CRemoveAlbumWSubalbumsDialog::CRemoveAlbumWSubalbumsDialog(CWnd* parent)
    : CConfirmDialog(32964, kDeleteAlbumCaption, kAlbumDontShow, parent) {}

CRemoveContactDialog::CRemoveContactDialog(CWnd* parent)
    : CConfirmDialog(32971, kPleaseConfirmCaption, 0, parent) {}
