// CContactListBox: a CListBoxEx of contacts and contact lists. Contact lists (bold, icon 473)
// come first, then contacts (icon 468), each part in alphabetical order without regard to
// case. Rows move between two boxes (the address book and the members of a contact list),
// recording the addresses moved as pending changes; two moves of one address in opposite
// directions cancel. UI thread only; the rows borrow the store mirror's objects.
#pragma once

#include <string>
#include <vector>

#include "ui/contacts/c_list_box_ex.h"

class VlContact;
class VlContactGroup;

class CContactListBox : public CListBoxEx {
  public:
    static constexpr ui::UINT kContactIcon = 468;
    static constexpr ui::UINT kGroupIcon = 473;

    // Every accepted contact, then every contact list of the user.
    void FillFromContactSet();
    // The new row's index; -1 when a row of the same address exists.
    int AddContact(VlContact& contact);
    int AddGroup(VlContactGroup& group);
    // Adds the list's accepted members not yet in the box and appends their addresses to
    // `added`; the list is remembered as expanded.
    void AddGroupMembers(VlContactGroup& group, std::vector<std::u16string>& added);
    // Moves the selected rows to `destination`: contacts as themselves, contact lists as their
    // accepted members (the list's row and its members' rows leave this box). Each address
    // that reaches the destination is taken out of `opposite` when there, else appended to
    // `towards`. Afterwards the row after the moved ones is selected here and nothing there.
    void MoveSelectedTo(CContactListBox& destination, std::vector<std::u16string>& towards,
                        std::vector<std::u16string>& opposite);
    void Clear();

    // -1 when none.
    int FindContact(const std::u16string& address) const;
    int FindGroup(const VlContactGroup& group) const;
    // None out of range or for a row of the other kind.
    VlContact* GetContact(int index) const;
    VlContactGroup* GetGroup(int index) const;
    // Only a row of that kind is deleted; true when it was.
    bool DeleteContactRow(int index);
    bool DeleteGroupRow(int index);

    const std::vector<VlContactGroup*>& expandedGroups() const { return m_expanded; }

  private:
    int groupRowCount() const;
    int insertSorted(int first, int last, const std::u16string& text, std::unique_ptr<Row> row);

    std::vector<VlContactGroup*> m_expanded;
};
