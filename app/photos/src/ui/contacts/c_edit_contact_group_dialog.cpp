/*
 * Edits the members of one contact list by moving rows between a box of available contacts and a
 * box of members. The list itself is not touched while the user works: each move only updates
 * m_added and m_removed, which hold the net difference from the stored list and share no address.
 * OK checks the form, creates the list if there is none yet, and then applies that difference to
 * its contacts. A null m_list means a new list throughout, and it decides the caption, whether the
 * name can be typed and which checks run.
 */
#include "ui/contacts/c_edit_contact_group_dialog.h"

#include <algorithm>

#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "mirror/ds_cache.h"
#include "model/c_contact_set.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/message_map.h"
#include "ui/contacts/c_contact_edit_dlg.h"
#include "ui/contacts/contact_texts.h"
#include "ui/controls/hyperlink.h"

using namespace ui;

namespace {

constexpr int kHint = 1250;
constexpr int kGroupLabels[3] = {1194, 1191, 1190};

}  // namespace

CEditContactGroupDialog::CEditContactGroupDialog(VlContactGroup* list, CWnd* parent)
    : CSkinnedDialog(IDD, parent), m_list(list) {}

const MessageMap* CEditContactGroupDialog::GetThisMessageMap() {
    // A double click in a box does the same as the button that moves its rows, so both ways record
    // their changes alike.
    static const MessageMap map{
        CSkinnedDialog::GetThisMessageMap(),
        {ui::OnCommand(kAdd, &CEditContactGroupDialog::OnAdd),
         ui::OnCommand(kRemove, &CEditContactGroupDialog::OnRemove),
         ui::OnControl(LBN_DBLCLK, kAvailable, &CEditContactGroupDialog::OnAdd),
         ui::OnControl(LBN_DBLCLK, kMembers, &CEditContactGroupDialog::OnRemove),
         ui::OnControl(LBN_SELCHANGE, kAvailable, &CEditContactGroupDialog::OnAvailableSelChange),
         ui::OnControl(LBN_SELCHANGE, kMembers, &CEditContactGroupDialog::OnMembersSelChange),
         ui::OnControl(BN_CLICKED, kNewContact, &CEditContactGroupDialog::OnNewContact)}};
    return &map;
}

const MessageMap* CEditContactGroupDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

void CEditContactGroupDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Control(dx, kAvailable, m_available);
    DDX_Control(dx, kMembers, m_members);
    DDX_Control(dx, kAdd, m_add);
    DDX_Control(dx, kRemove, m_remove);
    DDX_Control(dx, kHint, m_hint);
    for (int i = 0; i < 3; ++i) {
        DDX_Control(dx, kGroupLabels[i], m_labels[i]);
    }
    DDX_Text(dx, kName, m_name);
}

BOOL CEditContactGroupDialog::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    SetBkColor(contact_texts::kBackground);
    if (VlRefVector* accepted = CContactSet::instance().getAcceptedMembers()) {
        for (auto it = accepted->begin(); !it.isEnd(); ++it) {
            auto* contact = dynamic_cast<VlContact*>(*it);
            if (contact == nullptr) {
                continue;
            }
            // Each accepted contact goes to one box only. Members of the list that are not
            // accepted appear in neither, and since saving applies only recorded moves, they stay
            // in the list.
            if (m_list != nullptr && m_list->getContacts().contains(contact)) {
                m_members.AddContact(*contact);
            } else {
                m_available.AddContact(*contact);
            }
        }
    }
    if (m_list != nullptr) {
        // The name of an existing list is shown but locked, which is why SaveContactList checks
        // the name only for a new one.
        m_name = m_list->getDisplayName();
        GetDlgItem(kName)->EnableWindow(FALSE);
    }
    m_title = loadResWString(m_list != nullptr ? contact_texts::kEditContactList
                                               : contact_texts::kNewContactList);
    SetWindowText(m_title.c_str());
    for (CXColorStatic& label : m_labels) {
        label.SetBold();
        label.SetBackgroundColor(GetBkColor());
    }
    m_hint.SetWindowText(loadResWString(contact_texts::kListNameHint));
    m_hint.SetBackgroundColor(GetBkColor());
    SetDlgItemText(kNewContact, loadResWString(contact_texts::kNewContact).c_str());
    ConvertDlgItemToHyperlink(m_hWnd, kNewContact);
    m_add.SetTooltipText(loadResWString(contact_texts::kAddTip).c_str());
    m_remove.SetTooltipText(loadResWString(contact_texts::kRemoveTip).c_str());
    // The base class's exchange ran before m_name was set, so a second one is needed to show the
    // name.
    UpdateData(FALSE);
    return TRUE;
}

void CEditContactGroupDialog::OnAdd() {
    // The argument order gives the direction: arrivals go to m_added unless they cancel an entry
    // in m_removed.
    m_available.MoveSelectedTo(m_members, m_added, m_removed);
}

void CEditContactGroupDialog::OnRemove() {
    // The two lists swap roles here. A contact added and then removed is found in m_added and
    // erased, so nothing is left to save for it.
    m_members.MoveSelectedTo(m_available, m_removed, m_added);
}

void CEditContactGroupDialog::OnAvailableSelChange() {
    // Only one box keeps a selection at a time. Windows sends no LBN_SELCHANGE for a selection
    // changed by code, so the two handlers do not trigger each other.
    m_members.SetSel(-1, FALSE);
}

void CEditContactGroupDialog::OnMembersSelChange() {
    m_available.SetSel(-1, FALSE);
}

void CEditContactGroupDialog::OnNewContact() {
    CContactEditDlg editor(true, this);
    if (editor.DoModal() != IDOK) {
        return;
    }
    // The contact is created as soon as the editor closes with OK, not when this dialog is saved.
    DsCache* cache = DsCache::instance();
    VlContact* contact =
        cache != nullptr ? cache->addContact(editor.m_firstName, editor.m_lastName, editor.m_email)
                         : nullptr;
    // A contact that could not be created, or is already a member, changes neither the boxes nor
    // the pending lists.
    if (contact == nullptr || m_members.FindContact(contact->getEmailAddr()) >= 0) {
        return;
    }
    m_members.AddContact(*contact);
    const std::u16string& address = contact->getEmailAddr();
    // This is the bookkeeping MoveSelectedTo does for moved rows. An address in m_removed is still
    // in the stored list, so dropping the entry is enough to keep it there.
    const auto wasRemoved = std::find(m_removed.begin(), m_removed.end(), address);
    if (wasRemoved != m_removed.end()) {
        m_removed.erase(wasRemoved);
    } else {
        m_added.push_back(address);
    }
    // If the address was also among the available contacts, its row must go, or it would stand in
    // both boxes. When it was not, the -1 deletes nothing.
    m_available.DeleteContactRow(m_available.FindContact(address));
}

void CEditContactGroupDialog::warn(UINT text) {
    ui::MessageBox(m_hWnd, loadResWString(text).c_str(),
                   loadResWString(res_id::kWarningCaption).c_str(), MB_OK);
}

void CEditContactGroupDialog::OnOK() {
    if (SaveContactList()) {
        CDialog::OnOK();
    }
}

bool CEditContactGroupDialog::SaveContactList() {
    // A false result from any step keeps the dialog open. The form is checked in full before
    // anything is created or changed, so a refused form leaves no half-made list behind.
    if (!UpdateData(TRUE)) {
        return false;
    }
    if (m_list == nullptr) {
        // Spaces are removed from a copy only to detect a blank name. "   " becomes empty and is
        // refused, while "My list" is stored with its space.
        std::u16string squeezed = m_name;
        std::erase(squeezed, u' ');
        if (squeezed.empty()) {
            warn(contact_texts::kListNameRequired);
            return false;
        }
        if (CContactSet::instance().findGroupByName(m_name) != nullptr) {
            warn(contact_texts::kListNameTaken);
            return false;
        }
    }
    // The count covers the rows shown, so a list cannot be saved after its last visible member was
    // moved out.
    if (m_members.GetCount() == 0) {
        warn(contact_texts::kListMembersRequired);
        return false;
    }
    DsCache* cache = DsCache::instance();
    if (cache == nullptr) {
        return false;
    }
    if (m_list != nullptr) {
        if (m_list->getDisplayName() != m_name) {
            m_list->setDisplayName(m_name);
            VlResultSet::saveObjectAsync(cache->resultSet()->getOwnerHandle(), *m_list);
        }
    } else {
        // A new list must exist before members can be put into it. With m_list set, both cases
        // continue alike below.
        m_list = cache->createContactGroup(m_name);
        if (m_list == nullptr) {
            return false;
        }
    }
    CContactSet& contacts = CContactSet::instance();
    VlRefVector& vector = m_list->getContacts();
    // Addresses are turned back into contacts only now, and one that no longer resolves is
    // skipped. The contains test keeps a contact from entering the list twice.
    for (const std::u16string& address : m_added) {
        VlContact* contact = contacts.findContactByEmail(address);
        if (contact != nullptr && !vector.contains(contact)) {
            vector.insert(contact, vector.end(), false);
        }
    }
    for (const std::u16string& address : m_removed) {
        VlContact* contact = contacts.findContactByEmail(address);
        // Testing first means find has a contact to return, so erase gets a valid position.
        if (contact != nullptr && vector.contains(contact)) {
            vector.erase(vector.find(contact), false);
        }
    }
    return true;
}
