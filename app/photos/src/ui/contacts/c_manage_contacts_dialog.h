// CManageContactsDialog: the address book (template 473). Lists the accepted contacts and the
// contact lists and offers New Contact, New List, Edit, Delete and Block; every action is
// stored at once, so OK and Escape only close it.
#pragma once

#include "ui/contacts/c_contact_list_box.h"
#include "ui/controls/c_tool_tip_button.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/skin/c_skinned_dialog.h"

class CManageContactsDialog : public CSkinnedDialog {
  public:
    static constexpr ui::UINT IDD = 473;

    static constexpr int kList = 1011;
    static constexpr int kNewContact = 1145;
    static constexpr int kNewList = 1147;
    static constexpr int kEdit = 1151;
    static constexpr int kDelete = 1155;
    static constexpr int kBlock = 1157;
    static constexpr int kNoContacts = 1291;
    static constexpr int kNoContactsHint = 1290;

    explicit CManageContactsDialog(ui::CWnd* parent = nullptr);

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;

    // Enables the buttons for the selection.
    void UpdateButtons();

    CContactListBox& list() { return m_list; }
    CToolTipButton& newListButton() { return m_newList; }
    CToolTipButton& blockButton() { return m_block; }

  private:
    void OnNewContact();
    void OnNewList();
    void OnEdit();
    void OnDelete();
    void OnBlock();
    void rebuild();
    void showEmptyTexts(bool show);
    // Removes the rows (ascending indexes) from the bottom up and selects the row that took
    // the first one's place, or the last row.
    void removeRows(const std::vector<int>& rows);
    bool confirm(ui::UINT question);

    CContactListBox m_list;
    CXColorStatic m_label;
    CXColorStatic m_emptyTexts[2];
    CToolTipButton m_newList;
    CToolTipButton m_block;
};
