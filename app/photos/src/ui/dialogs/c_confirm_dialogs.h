// The delete confirmations: six Yes/No dialogs on their own templates, Yes IDOK and No
// IDCANCEL, each binding at most one check box to `m_check` (0 or 1). The opener sets
// m_check, runs the dialog and reads it back; the "Don't show this again" members go through
// runUnlessDismissed with PREF_SHOW_REMOVE_PHOTO_DLG.
#pragma once

#include "ui/skin/c_skinned_dialog.h"

class CConfirmDialog : public CSkinnedDialog {
  public:
    // Template `templateId`, caption string `captionId`, check box `checkId` (0: none).
    CConfirmDialog(ui::UINT templateId, ui::UINT captionId, int checkId, ui::CWnd* parent);

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    // No also reads the check box: the copies dialog's opener keeps its state after either.
    void OnCancel() override;

    int m_check = 0;

  private:
    ui::UINT m_captionId;
    int m_checkId;
};

// Deleting photos none of which has copies elsewhere; "Don't show this again".
class CRemovePhotoDlg : public CConfirmDialog {
  public:
    explicit CRemovePhotoDlg(ui::CWnd* parent = nullptr);
};

// Deleting photos with copies in other albums; "Also remove from all other albums.".
class CRemovePhotoWCopiesDialog : public CConfirmDialog {
  public:
    explicit CRemovePhotoWCopiesDialog(ui::CWnd* parent = nullptr);
};

// Deleting an ordinary album without sub-albums; "Don't show this again".
class CRemoveAlbumDialog : public CConfirmDialog {
  public:
    explicit CRemoveAlbumDialog(ui::CWnd* parent = nullptr);
};

// Deleting a group album without sub-albums; "Don't show this again".
class CRemoveGroupAlbumDialog : public CConfirmDialog {
  public:
    explicit CRemoveGroupAlbumDialog(ui::CWnd* parent = nullptr);
};

// Deleting an album with its sub-albums; "Don't show this again".
class CRemoveAlbumWSubalbumsDialog : public CConfirmDialog {
  public:
    explicit CRemoveAlbumWSubalbumsDialog(ui::CWnd* parent = nullptr);
};

// Deleting a contact; no check box.
class CRemoveContactDialog : public CConfirmDialog {
  public:
    explicit CRemoveContactDialog(ui::CWnd* parent = nullptr);
};
