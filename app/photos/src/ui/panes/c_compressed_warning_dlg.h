// CCompressedWarningDlg: the confirmation before the original of a photo stops being backed up
// online (template 1236). Yes is IDOK, No IDCANCEL. Yes with "Don't show this again" ticked
// turns PREF_SHOW_COMPRESSED_WARNING off and saves the desktop preferences at once, so later
// releases ask nothing.
#pragma once

#include "ui/skin/c_skinned_dialog.h"

class CCompressedWarningDlg : public CSkinnedDialog {
  public:
    static constexpr ui::UINT IDD = 1236;
    static constexpr int kMessageId = 1234;
    static constexpr int kDontShowAgainId = 1235;

    explicit CCompressedWarningDlg(ui::CWnd* parent = nullptr);

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    void OnOK() override;

    int m_bDontShowAgain = 0;
};

// Whether originals may stop being backed up: asks with CCompressedWarningDlg while the
// preference wants the warning and the plan has quota for originals; accepted without asking
// otherwise.
bool ConfirmStopBackup(ui::CWnd* parent);
