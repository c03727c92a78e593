/*
 * Lets the user pick blocked contacts to release, but holds the changes back until OK. Opening
 * fills the list from the blocked group, with each row carrying its contact's pointer as item
 * data. Unblocking moves that pointer from the row into m_toUnblock, and applying hands the
 * collected contacts to the store mirror. Leaving the page without applying therefore changes
 * nothing in the store.
 */
#include "ui/options/c_options_contacts_page.h"

#include <string>
#include <vector>

#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "mirror/ds_cache.h"
#include "model/c_contact.h"
#include "model/c_contact_set.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/dialog/data_exchange.h"

using namespace ui;

namespace {

constexpr UINT kNameColumn = 3040;

// The contacts of the blocked group; none while the group has not come or is not bound yet.
std::vector<VlContact*> blockedContacts() {
    std::vector<VlContact*> contacts;
    VlRefVector* members = CContactSet::instance().getBlockedMembers();
    if (members == nullptr) {
        return contacts;
    }
    try {
        for (auto it = members->begin(); it != members->end(); ++it) {
            // The cast gives null for a null member or one of another type, and such members are
            // skipped.
            if (auto* contact = dynamic_cast<VlContact*>(*it)) {
                contacts.push_back(contact);
            }
        }
    } catch (const VlRefVectorException&) {
        // Drops what was collected so far: a failed walk shows an empty list, not a partial one.
        return {};
    }
    return contacts;
}

}  // namespace

COptionsContactsPage::COptionsContactsPage() : CSkinnedPropertyPage(IDD) {}

const CRuntimeClass* COptionsContactsPage::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<COptionsContactsPage>(
        "COptionsContactsPage", CSkinnedPropertyPage::GetThisClass());
    return &c;
}

const CRuntimeClass* COptionsContactsPage::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* COptionsContactsPage::GetThisMessageMap() {
    static const MessageMap map{CSkinnedPropertyPage::GetThisMessageMap(),
                                {ui::OnCommand(kUnblock, &COptionsContactsPage::OnUnblock)}};
    return &map;
}

const MessageMap* COptionsContactsPage::GetMessageMap() const {
    return GetThisMessageMap();
}

void COptionsContactsPage::DoDataExchange(CDataExchange* dx) {
    CSkinnedPropertyPage::DoDataExchange(dx);
    // Attaches m_list to the control. OnInitDialog uses the list without an UpdateData of its own,
    // so it relies on the base's initialisation having run this exchange.
    DDX_Control(dx, kList, m_list);
}

BOOL COptionsContactsPage::OnInitDialog() {
    CSkinnedPropertyPage::OnInitDialog();
    SetBkColor(GetSysColor(COLOR_BTNFACE));
    m_toUnblock.clear();
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    const std::u16string name = loadResWString(kNameColumn);
    m_list.InsertColumn(0, name.c_str(), LVCFMT_LEFT, kNameColumnWidth);
    for (VlContact* contact : blockedContacts()) {
        CContact* node = CContact::fromObject(*contact);
        if (node == nullptr) {
            continue;
        }
        const std::u16string text = node->getDisplayName(true);
        // Uses the index InsertItem returns, because a sorting list may place the row elsewhere
        // than at the end; the pointer would otherwise land on another contact's row.
        const int item = m_list.InsertItem(m_list.GetItemCount(), text.c_str());
        m_list.SetItemData(item, reinterpret_cast<DWORD_PTR>(contact));
    }
    m_itemCount = m_list.GetItemCount();
    m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    return TRUE;
}

void COptionsContactsPage::OnUnblock() {
    const int item = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (item < 0) {
        return;
    }
    // The pointer must be read before the row is deleted, as the item data goes with it.
    m_toUnblock.push_back(reinterpret_cast<VlContact*>(m_list.GetItemData(item)));
    m_list.DeleteItem(item);
    m_itemCount = m_list.GetItemCount();
    if (m_itemCount > 0) {
        // Selects the row that moved up, or the new last one. With three rows, deleting row 1
        // leaves two and selects row 1; deleting row 2 also selects row 1. Repeated presses can so
        // work through the list.
        const int next = item < m_itemCount ? item : m_itemCount - 1;
        m_list.SetItemState(next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
}

BOOL COptionsContactsPage::OnApply() {
    if (DsCache* mirror = DsCache::instance()) {
        for (VlContact* contact : m_toUnblock) {
            mirror->setContactAccepted(*contact, true);
        }
    }
    // Emptied so that a second apply does not send the same contacts again. Without a mirror the
    // choices are dropped.
    m_toUnblock.clear();
    return CSkinnedPropertyPage::OnApply();
}
