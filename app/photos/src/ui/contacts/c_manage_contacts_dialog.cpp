/*
 * Runs the address book: one list box shows contacts and lists together, and each command is
 * applied to the DsCache mirror or its result set as soon as it is given. After a change the
 * handlers bring the rows up to date and select a fitting row. Selecting from code sends no
 * LBN_SELCHANGE, so those paths end in UpdateButtons. The rows borrow the contact and list
 * objects, so OnDelete copies the pointers and removes the rows before it touches the store.
 */
#include "ui/contacts/c_manage_contacts_dialog.h"

#include <algorithm>

#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/result_set/vl_result_set.h"
#include "mirror/ds_cache.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/message_map.h"
#include "ui/contacts/c_contact_edit_dlg.h"
#include "ui/contacts/c_edit_contact_group_dialog.h"
#include "ui/contacts/contact_texts.h"

using namespace ui;

namespace {

constexpr int kLabel = 1200;

}  // namespace

CManageContactsDialog::CManageContactsDialog(CWnd* parent) : CSkinnedDialog(IDD, parent) {}

const MessageMap* CManageContactsDialog::GetThisMessageMap() {
    // LBN_SELCANCEL is mapped as well as LBN_SELCHANGE, so the buttons also follow a selection the
    // user cancels.
    static const MessageMap map{
        CSkinnedDialog::GetThisMessageMap(),
        {ui::OnCommand(kNewContact, &CManageContactsDialog::OnNewContact),
         ui::OnCommand(kNewList, &CManageContactsDialog::OnNewList),
         ui::OnCommand(kEdit, &CManageContactsDialog::OnEdit),
         ui::OnCommand(kDelete, &CManageContactsDialog::OnDelete),
         ui::OnCommand(kBlock, &CManageContactsDialog::OnBlock),
         ui::OnControl(LBN_SELCHANGE, kList, &CManageContactsDialog::UpdateButtons),
         ui::OnControl(LBN_SELCANCEL, kList, &CManageContactsDialog::UpdateButtons)}};
    return &map;
}

const MessageMap* CManageContactsDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

void CManageContactsDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Control(dx, kList, m_list);
    DDX_Control(dx, kLabel, m_label);
    DDX_Control(dx, kNoContacts, m_emptyTexts[0]);
    DDX_Control(dx, kNoContactsHint, m_emptyTexts[1]);
    DDX_Control(dx, kNewList, m_newList);
    DDX_Control(dx, kBlock, m_block);
}

BOOL CManageContactsDialog::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    SetBkColor(contact_texts::kBackground);
    m_title = loadResWString(contact_texts::kAddressBook);
    SetWindowText(m_title.c_str());
    m_list.FillFromContactSet();
    if (m_list.GetCount() > 0) {
        m_list.SetSel(0, TRUE);
    }
    showEmptyTexts(m_list.GetCount() == 0);
    for (CXColorStatic& text : m_emptyTexts) {
        text.SetBackgroundColor(RGB(255, 255, 255));
        text.m_textColour = RGB(98, 98, 98);
        text.Invalidate();
    }
    m_label.SetBold();
    m_label.SetBackgroundColor(GetBkColor());
    m_newList.SetTooltipText(loadResWString(contact_texts::kNewListTip).c_str());
    m_block.SetTooltipText(loadResWString(contact_texts::kBlockTip).c_str());
    // The SetSel above raises no notification, so the buttons are set for the first row here.
    UpdateButtons();
    return TRUE;
}

void CManageContactsDialog::showEmptyTexts(bool show) {
    for (CXColorStatic& text : m_emptyTexts) {
        text.ShowWindow(show ? SW_SHOW : SW_HIDE);
    }
}

// Two selected contacts enable Delete and Block but not Edit; a contact and a list together enable
// Delete alone; one list enables Delete and Edit. New List depends on the row count and not on the
// selection, so every path that adds or removes rows has to come back here.
void CManageContactsDialog::UpdateButtons() {
    const std::vector<int> selected = m_list.GetSelectedRows();
    const bool anyList = std::any_of(selected.begin(), selected.end(), [this](int index) {
        return m_list.GetGroup(index) != nullptr;
    });
    GetDlgItem(kDelete)->EnableWindow(!selected.empty());
    GetDlgItem(kEdit)->EnableWindow(selected.size() == 1);
    GetDlgItem(kBlock)->EnableWindow(!selected.empty() && !anyList);
    GetDlgItem(kNewList)->EnableWindow(m_list.GetCount() > 0);
}

// Refilling drops the selection and may renumber the rows. Callers must look their row up again,
// by address or by list, and then call UpdateButtons.
void CManageContactsDialog::rebuild() {
    m_list.Clear();
    m_list.FillFromContactSet();
}

void CManageContactsDialog::OnNewContact() {
    CContactEditDlg editor(true, this);
    if (editor.DoModal() != IDOK) {
        return;
    }
    DsCache* cache = DsCache::instance();
    // Without a mirror, or when addContact gives back no contact, the rows and the selection stay
    // as they are.
    if (VlContact* contact = cache != nullptr ? cache->addContact(editor.m_firstName,
                                                                  editor.m_lastName, editor.m_email)
                                              : nullptr) {
        rebuild();
        m_list.SetSel(m_list.FindContact(contact->getEmailAddr()), TRUE);
        UpdateButtons();
    }
    showEmptyTexts(false);
}

void CManageContactsDialog::OnNewList() {
    CEditContactGroupDialog editor(nullptr, this);
    const bool created = editor.DoModal() == IDOK;
    // The rebuild also runs after Cancel, because the editor's "New Contact" link may already have
    // stored a contact that this list does not show yet.
    rebuild();
    if (created && editor.list() != nullptr) {
        m_list.SetSel(m_list.FindGroup(*editor.list()), TRUE);
    }
    UpdateButtons();
}

void CManageContactsDialog::OnEdit() {
    const std::vector<int> selected = m_list.GetSelectedRows();
    if (selected.empty()) {
        return;
    }
    // UpdateButtons enables Edit for exactly one selected row, so the first index is the row to
    // edit.
    const int index = selected.front();
    if (VlContact* contact = m_list.GetContact(index)) {
        CContactEditDlg editor(false, this);
        editor.m_firstName = contact->getFirstName();
        editor.m_lastName = contact->getLastName();
        editor.m_email = contact->getEmailAddr();
        if (editor.DoModal() != IDOK) {
            return;
        }
        // The setters change the live contact that the row borrows; the same object is then handed
        // to saveObjectAsync to be stored.
        contact->setFirstName(editor.m_firstName);
        contact->setLastName(editor.m_lastName);
        contact->setEmailAddr(editor.m_email);
        if (DsCache* cache = DsCache::instance(); cache != nullptr && cache->resultSet()) {
            VlResultSet::saveObjectAsync(cache->resultSet()->getOwnerHandle(), *contact);
        }
        // The row still shows the old values, so it is removed and added anew. AddContact returns
        // the new index, which need not equal `index`.
        m_list.DeleteContactRow(index);
        // Index -1 with FALSE clears the selection of every row, so that just the re-added one
        // ends up selected.
        m_list.SetSel(-1, FALSE);
        m_list.SetSel(m_list.AddContact(*contact), TRUE);
    } else if (VlContactGroup* group = m_list.GetGroup(index)) {
        CEditContactGroupDialog editor(group, this);
        // The result is not needed: a cancelled editor may have stored a new contact too, so the
        // rows are rebuilt either way and the list is found again by its object.
        editor.DoModal();
        rebuild();
        m_list.SetSel(m_list.FindGroup(*group), TRUE);
    }
    UpdateButtons();
}

// Anything but Yes counts as a refusal, including the 0 that a message box returns when it cannot
// be shown.
bool CManageContactsDialog::confirm(UINT question) {
    return ui::MessageBox(m_hWnd, loadResWString(question).c_str(),
                          loadResWString(contact_texts::kPleaseConfirm).c_str(),
                          MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CManageContactsDialog::removeRows(const std::vector<int>& rows) {
    if (rows.empty()) {
        return;
    }
    // Going from the last index to the first keeps the remaining indexes valid, since deleting a
    // row shifts just the rows below it. Ascending order is therefore a precondition.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        m_list.DeleteRow(*it);
    }
    m_list.SetSel(-1, FALSE);
    if (m_list.GetCount() > 0) {
        // Removing rows 1 and 3 of five leaves three, and min(1, 2) selects row 1, which was row 2
        // before. Removing rows 3 and 4 gives min(3, 2), the new last row.
        m_list.SetSel(std::min(rows.front(), m_list.GetCount() - 1), TRUE);
    }
    UpdateButtons();
}

void CManageContactsDialog::OnDelete() {
    const std::vector<int> selected = m_list.GetSelectedRows();
    std::vector<VlContact*> contacts;
    std::vector<VlContactGroup*> groups;
    // The objects are collected now because the indexes mean nothing once removeRows has run.
    for (int index : selected) {
        if (VlContact* contact = m_list.GetContact(index)) {
            contacts.push_back(contact);
        } else if (VlContactGroup* group = m_list.GetGroup(index)) {
            groups.push_back(group);
        }
    }
    if (contacts.empty() && groups.empty()) {
        return;
    }
    // Two contacts and one list ask kDeleteBoth; a selection of one kind asks the question for
    // that kind.
    const UINT question = contacts.empty() ? contact_texts::kDeleteLists
                          : groups.empty() ? contact_texts::kDeleteContacts
                                           : contact_texts::kDeleteBoth;
    if (!confirm(question)) {
        return;
    }
    // The rows go first: they borrow the objects the store is about to drop.
    removeRows(selected);
    DsCache* cache = DsCache::instance();
    if (cache == nullptr) {
        return;
    }
    for (VlContact* contact : contacts) {
        // Acceptance is withdrawn while the contact still exists; the reference must not be used
        // after deleteContact.
        cache->setContactAccepted(*contact, false);
        cache->deleteContact(*contact);
    }
    if (VlResultSet* resultSet = cache->resultSet()) {
        // Lists are not accepted or refused as contacts are, so they are simply removed from the
        // result set by path.
        for (VlContactGroup* group : groups) {
            resultSet->removeObject(group->getPath());
        }
    }
}

void CManageContactsDialog::OnBlock() {
    std::vector<int> rows;
    std::vector<VlContact*> contacts;
    // Lists are skipped, so `rows` holds contact rows only and removeRows below cannot take a list
    // away. The ascending order of GetSelectedRows carries over to `rows`.
    for (int index : m_list.GetSelectedRows()) {
        if (VlContact* contact = m_list.GetContact(index)) {
            rows.push_back(index);
            contacts.push_back(contact);
        }
    }
    if (contacts.empty() || !confirm(contact_texts::kBlockContacts)) {
        return;
    }
    if (DsCache* cache = DsCache::instance()) {
        for (VlContact* contact : contacts) {
            // Blocking only withdraws acceptance; unlike OnDelete, it does not call deleteContact.
            cache->setContactAccepted(*contact, false);
        }
    }
    removeRows(rows);
}
