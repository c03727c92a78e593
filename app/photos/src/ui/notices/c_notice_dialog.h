// CNoticeDialog: the base of the account and backup notices: a skinned dialog on the notices'
// background colour whose skinned title is a string of its own.
#pragma once

#include "ui/skin/c_skinned_dialog.h"

class CNoticeDialog : public CSkinnedDialog {
  public:
    CNoticeDialog(ui::UINT templateId, ui::UINT titleId, ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    ui::BOOL OnInitDialog() override;

  protected:
    // The window the account link tasks the notice queues belong to: the notice's parent.
    ui::HWND LinkOwner() const;

  private:
    ui::UINT m_titleId;
};

// The account notices: the quota for originals is full (828), the plan became unlimited (829)
// or was downgraded (830).
class CAccountFullDlg : public CNoticeDialog {
  public:
    static constexpr ui::UINT IDD = 828;
    static constexpr int kUpgradeNow = 1279;
    static constexpr int kContinue = 1280;

    explicit CAccountFullDlg(ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Opens the plan page, then ends with IDOK.
    void OnUpgradeNow();
    void OnContinue();
};

class CAccountUpgradedDlg : public CNoticeDialog {
  public:
    static constexpr ui::UINT IDD = 829;

    explicit CAccountUpgradedDlg(ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
};

class CAccountDowngradedDlg : public CNoticeDialog {
  public:
    static constexpr ui::UINT IDD = 830;
    static constexpr int kMyAccount = 1277;

    explicit CAccountDowngradedDlg(ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    // Opens the account page, then ends with IDOK.
    void OnMyAccount();
};
