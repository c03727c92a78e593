// CShareRequestsDlg: the people who shared an album with the user and wait to be accepted, one
// row each; the user accepts, accepts all or blocks them. The decisions are kept until the
// window closes (WM_CLOSE, also posted once the last row is gone), which applies them; Cancel
// drops them.
//
// CShareDragDropDialog: the confirmation of an album dropped on a contact, with the choice to
// send the contact an e-mail; the opener sets and reads sendNotification. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/c_list_ctrl.h"
#include "ui/skin/c_skinned_dialog.h"

class VlContact;

class CShareRequestsDlg : public CSkinnedDialog {
  public:
    explicit CShareRequestsDlg(ui::CWnd* parent = nullptr);

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    void OnCancel() override;
    // Applies the decisions, then closes as Cancel does.
    virtual void OnClose();

    void FillList();
    void AddRequestRow(VlContact& contact);

    ui::CListCtrl& list() { return m_list; }
    const std::vector<VlContact*>& accepted() const { return m_accepted; }
    const std::vector<VlContact*>& blocked() const { return m_blocked; }

  protected:
    void DoDataExchange(ui::CDataExchange* dx) override;
    void OnAccept();
    void OnBlock();
    void OnAcceptAll();

  private:
    // Moves every selected row's contact to `decisions`.
    void decideSelected(std::vector<VlContact*>& decisions);

    ui::CListCtrl m_list;
    std::u16string m_text;
    int m_rowCount = 0;
    std::vector<VlContact*> m_accepted;
    std::vector<VlContact*> m_blocked;
};

class CShareDragDropDialog : public CSkinnedDialog {
  public:
    explicit CShareDragDropDialog(ui::CWnd* parent = nullptr);

    ui::BOOL OnInitDialog() override;

    int m_sendNotification = 0;

  protected:
    void DoDataExchange(ui::CDataExchange* dx) override;
};
