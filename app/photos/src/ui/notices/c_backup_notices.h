// The notices about backing up originals online: without quota for originals (32941, with an
// optional "Don't show this again" box), with a limited free quota (32946) and with an
// unlimited plan (32952).
#pragma once

#include "ui/notices/c_notice_dialog.h"

class CBackupOrigsNoQuotaDialog : public CNoticeDialog {
  public:
    static constexpr ui::UINT IDD = 32941;
    static constexpr int kDontShowAgain = 1063;

    CBackupOrigsNoQuotaDialog(bool showCheckBox, ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    // "Learn More About Upgrading": opens the learn-more page, then closes.
    void OnOK() override;
    // "Continue Free Plan" closes through OK's data exchange too, so the box is read either way.
    void OnCancel() override;

    // 1 when "Don't show this again" was checked.
    int m_dontShowAgain = 0;

  private:
    bool m_showCheckBox;
};

// Runs the notice without quota modally, as the import's prompt does (with the check box) and the
// General page (without); 1 when "Don't show this again" was shown and checked, else 0.
int RunBackupOrigsNoQuotaDialog(ui::CWnd* parent, bool showCheckBox);

class CBackupOrigsFreeWithQuotaDialog : public CNoticeDialog {
  public:
    static constexpr ui::UINT IDD = 32946;
    static constexpr int kLimitedTerm = 1289;

    explicit CBackupOrigsFreeWithQuotaDialog(ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    // Opens the limited-time page; the notice stays open.
    void OnLimitedTerm();
};

class CBackupOrigsUnlimitedQuotaDialog : public CNoticeDialog {
  public:
    static constexpr ui::UINT IDD = 32952;

    explicit CBackupOrigsUnlimitedQuotaDialog(ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
};
