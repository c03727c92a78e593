// CEditContactGroupDialog: creates or edits one contact list (template 474) by moving accepted
// contacts between the available list and the members list. Nothing is stored before OK but a
// contact made through the "New Contact" link, which is stored at once.
#pragma once

#include <string>
#include <vector>

#include "ui/contacts/c_contact_list_box.h"
#include "ui/controls/c_tool_tip_button.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/skin/c_skinned_dialog.h"

class VlContactGroup;

class CEditContactGroupDialog : public CSkinnedDialog {
  public:
    static constexpr ui::UINT IDD = 474;

    static constexpr int kName = 1182;
    static constexpr int kAvailable = 1183;
    static constexpr int kMembers = 1184;
    static constexpr int kAdd = 1185;
    static constexpr int kRemove = 1186;
    static constexpr int kNewContact = 1249;

    // `list`: the list to edit, or none for a new one.
    explicit CEditContactGroupDialog(VlContactGroup* list, ui::CWnd* parent = nullptr);

    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    void OnOK() override;

    // Checks the name and members, then stores the list and its membership changes; true when
    // the dialog may end.
    bool SaveContactList();

    // After IDOK the list created or edited.
    VlContactGroup* list() const { return m_list; }
    const std::vector<std::u16string>& addedAddresses() const { return m_added; }
    const std::vector<std::u16string>& removedAddresses() const { return m_removed; }
    CContactListBox& available() { return m_available; }
    CContactListBox& members() { return m_members; }
    CToolTipButton& addButton() { return m_add; }
    CToolTipButton& removeButton() { return m_remove; }

  private:
    void OnAdd();
    void OnRemove();
    void OnAvailableSelChange();
    void OnMembersSelChange();
    void OnNewContact();
    void warn(ui::UINT text);

    VlContactGroup* m_list;
    std::u16string m_name;
    CContactListBox m_available;
    CContactListBox m_members;
    std::vector<std::u16string> m_added;
    std::vector<std::u16string> m_removed;
    CToolTipButton m_add;
    CToolTipButton m_remove;
    CXColorStatic m_hint;
    CXColorStatic m_labels[3];
};
