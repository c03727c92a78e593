/*
 * Keeps contact lists and contacts in one list box as two sorted runs, lists on top, and moves
 * rows between two such boxes. Nothing stores where the runs meet: groupRowCount works it out from
 * the rows, and both add methods insert within the bounds it gives. A row's kind is found by
 * casting the object it points to. MoveSelectedTo builds on the add, find and delete methods,
 * filling the destination before it empties this box, and notes the addresses that really arrived
 * in the caller's two pending lists.
 */
#include "ui/contacts/c_contact_list_box.h"

#include <algorithm>

#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "framework/text/vl_text_utils.h"
#include "model/c_contact.h"
#include "model/c_contact_set.h"

using namespace ui;

namespace {

// The name comes from the contact's CContact when there is one, else from the stored contact
// itself.
std::u16string rowText(VlContact& contact) {
    CContact* shown = CContact::fromObject(contact);
    return shown != nullptr ? shown->getDisplayName(true) : contact.getDisplayName();
}

std::unique_ptr<CListBoxEx::Row> makeRow(UINT icon, bool bold, VlDatastoreObject& object) {
    auto row = std::make_unique<CListBoxEx::Row>();
    row->icon = icon;
    row->selectedIcon = icon;
    row->bold = bold;
    // The row only borrows the object, which must therefore outlive it.
    row->object = &object;
    return row;
}

// Takes `address` out of `opposite` when there, else appends it to `towards`.
void recordMove(const std::u16string& address, std::vector<std::u16string>& towards,
                std::vector<std::u16string>& opposite) {
    // An address in `opposite` has a pending move the other way, so the two cancel and neither
    // list keeps it. Moving one address there and back leaves both lists as they were.
    const auto found = std::find(opposite.begin(), opposite.end(), address);
    if (found != opposite.end()) {
        opposite.erase(found);
    } else {
        towards.push_back(address);
    }
}

}  // namespace

void CContactListBox::FillFromContactSet() {
    CContactSet& set = CContactSet::instance();
    if (VlRefVector* accepted = set.getAcceptedMembers()) {
        for (auto it = accepted->begin(); !it.isEnd(); ++it) {
            if (auto* contact = dynamic_cast<VlContact*>(*it)) {
                AddContact(*contact);
            }
        }
    }
    // Lists may follow the contacts here, because AddGroup inserts each one above the first
    // contact row.
    for (int i = 0; i < set.getGroupCount(); ++i) {
        if (VlContactGroup* group = set.getGroup(i)) {
            AddGroup(*group);
        }
    }
}

int CContactListBox::groupRowCount() const {
    int count = 0;
    // Counting stops at the first row that is not a contact list, which is right only while all
    // lists stand above all contacts.
    while (GetGroup(count) != nullptr) {
        ++count;
    }
    return count;
}

int CContactListBox::insertSorted(int first, int last, const std::u16string& text,
                                  std::unique_ptr<Row> row) {
    // The row goes before the first one in [first, last) that is not smaller, or at `last` if
    // there is none. With two lists above "Ann" and "Cid", adding "Bob" searches rows 2 and 3,
    // stops at "Cid" and inserts at 3.
    int at = last;
    for (int i = first; i < last; ++i) {
        if (compareNoCase(GetText(i), text) >= 0) {
            at = i;
            break;
        }
    }
    return InsertRow(at, text, std::move(row));
}

int CContactListBox::AddContact(VlContact& contact) {
    if (FindContact(contact.getEmailAddr()) >= 0) {
        return -1;
    }
    return insertSorted(groupRowCount(), GetCount(), rowText(contact),
                        makeRow(kContactIcon, false, contact));
}

int CContactListBox::AddGroup(VlContactGroup& group) {
    return insertSorted(0, groupRowCount(), group.getDisplayName(),
                        makeRow(kGroupIcon, true, group));
}

void CContactListBox::AddGroupMembers(VlContactGroup& group, std::vector<std::u16string>& added) {
    VlRefVector* accepted = CContactSet::instance().getAcceptedMembers();
    VlRefVector& members = group.getContacts();
    for (auto it = members.begin(); !it.isEnd(); ++it) {
        auto* contact = dynamic_cast<VlContact*>(*it);
        // Members outside the accepted set are passed over, and with no accepted set at all none
        // is added.
        if (contact == nullptr || accepted == nullptr || !accepted->contains(contact)) {
            continue;
        }
        // A contact already in the box yields -1 and is left out of `added`, so the caller records
        // no move for it.
        if (AddContact(*contact) >= 0) {
            added.push_back(contact->getEmailAddr());
        }
    }
    if (std::find(m_expanded.begin(), m_expanded.end(), &group) == m_expanded.end()) {
        m_expanded.push_back(&group);
    }
}

void CContactListBox::MoveSelectedTo(CContactListBox& destination,
                                     std::vector<std::u16string>& towards,
                                     std::vector<std::u16string>& opposite) {
    const std::vector<int> selected = GetSelectedRows();
    if (selected.empty()) {
        return;
    }
    // Objects are collected before any row changes, because each deletion shifts the indices of
    // the rows below it.
    std::vector<VlContact*> contacts;
    std::vector<VlContactGroup*> groups;
    for (int index : selected) {
        if (VlContact* contact = GetContact(index)) {
            contacts.push_back(contact);
        } else if (VlContactGroup* group = GetGroup(index)) {
            groups.push_back(group);
        }
    }
    for (VlContact* contact : contacts) {
        if (destination.AddContact(*contact) >= 0) {
            recordMove(contact->getEmailAddr(), towards, opposite);
        }
    }
    for (VlContactGroup* group : groups) {
        std::vector<std::u16string> added;
        destination.AddGroupMembers(*group, added);
        for (const std::u16string& address : added) {
            recordMove(address, towards, opposite);
        }
    }

    // The rows leave this box even if the destination already held the address; in that case no
    // move was recorded.
    for (VlContact* contact : contacts) {
        DeleteContactRow(FindContact(contact->getEmailAddr()));
    }
    for (VlContactGroup* group : groups) {
        VlRefVector& members = group->getContacts();
        // Running from the bottom up keeps the indices still to be visited valid after a deletion.
        for (int i = GetCount() - 1; i >= 0; --i) {
            VlContact* contact = GetContact(i);
            if (contact != nullptr && members.contains(contact)) {
                DeleteContactRow(i);
            }
        }
        DeleteGroupRow(FindGroup(*group));
    }

    if (GetSelCount() == 0 && GetCount() > 0) {
        // The last selected index drops by the selected rows above it. With rows 1 and 3 of six
        // moved, 3 - 2 + 1 gives 2, where old row 4 now stands. If the bottom row was moved, the
        // clamp picks the new last row.
        const int next = selected.back() - static_cast<int>(selected.size()) + 1;
        SetSel(std::clamp(next, 0, GetCount() - 1), TRUE);
    }
    // Index -1 applies to every row of a multiple-selection list box, so this clears the whole
    // selection.
    destination.SetSel(-1, FALSE);
}

void CContactListBox::Clear() {
    ResetRows();
}

int CContactListBox::FindContact(const std::u16string& address) const {
    for (int i = 0; i < GetCount(); ++i) {
        VlContact* contact = GetContact(i);
        // Addresses are compared exactly, case included, unlike the sort order of the rows.
        if (contact != nullptr && contact->getEmailAddr() == address) {
            return i;
        }
    }
    return -1;
}

int CContactListBox::FindGroup(const VlContactGroup& group) const {
    for (int i = 0; i < GetCount(); ++i) {
        // Contact lists are matched by identity, not by name.
        if (GetGroup(i) == &group) {
            return i;
        }
    }
    return -1;
}

VlContact* CContactListBox::GetContact(int index) const {
    Row* row = GetRow(index);
    return row != nullptr ? dynamic_cast<VlContact*>(row->object) : nullptr;
}

VlContactGroup* CContactListBox::GetGroup(int index) const {
    Row* row = GetRow(index);
    return row != nullptr ? dynamic_cast<VlContactGroup*>(row->object) : nullptr;
}

bool CContactListBox::DeleteContactRow(int index) {
    // A -1 from FindContact also ends here, so callers may pass its result on unchecked.
    if (GetContact(index) == nullptr) {
        return false;
    }
    DeleteRow(index);
    return true;
}

bool CContactListBox::DeleteGroupRow(int index) {
    if (GetGroup(index) == nullptr) {
        return false;
    }
    DeleteRow(index);
    return true;
}
