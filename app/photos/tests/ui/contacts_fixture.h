// The address book's fixture: the headless desktop over the store mirror with the user's three
// share groups, contacts and contact lists added as the mirror would load them, and the
// contact set reset around every test.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/result_set/vl_result_set.h"
#include "model/c_contact_set.h"
#include "photos_ui_fixture.h"
#include "ui/contacts/c_contact_list_box.h"

namespace photos_ui_test {

// The screen point at the middle of the box's row.
inline ui::POINT rowCentre(CContactListBox& box, int index) {
    ui::RECT rect{};
    box.GetItemRect(index, &rect);
    ui::POINT pt{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    box.ClientToScreen(&pt);
    return pt;
}

// The texts of the box's rows, in order.
inline std::vector<std::u16string> rowTexts(const CContactListBox& box) {
    std::vector<std::u16string> out;
    for (int i = 0; i < box.GetCount(); ++i)
        out.push_back(box.GetText(i));
    return out;
}

class ContactsUiFixture : public UiFixture {
  protected:
    ContactsUiFixture() { CContactSet::resetForTests(); }
    ~ContactsUiFixture() override { CContactSet::resetForTests(); }

    static VlPath accepted() { return VlContactGroup::acceptedSharesDsId(3); }
    static VlPath blocked() { return VlContactGroup::blockedSharesDsId(3); }

    // The accepted, pending and blocked groups of the mirror's user.
    void addShareGroups() {
        for (const VlPath& path : {accepted(), VlContactGroup::pendingSharesDsId(3), blocked()})
            addGroup(path, u"");
    }
    VlContactGroup* addGroup(const VlPath& path, const std::u16string& name) {
        auto group = std::make_unique<VlContactGroup>();
        group->setPath(path);
        group->setDisplayName(name);
        auto* live = dynamic_cast<VlContactGroup*>(add(std::move(group)));
        mirror().cache->handleAdd(live, false);
        return live;
    }
    // A contact in the accepted group (or `group`), and in each of `lists`.
    VlContact* addContact(const std::u16string& leaf, const std::u16string& address,
                          const std::u16string& first = u"", const std::u16string& last = u"",
                          std::vector<VlContactGroup*> lists = {}) {
        auto contact = std::make_unique<VlContact>();
        contact->setPath(VlPath(u"/vl/3/" + leaf));
        contact->setEmailAddr(address);
        contact->setFirstName(first);
        contact->setLastName(last);
        contact->addMembership(accepted(), VlContactGroup::kContacts, ++m_rank);
        for (VlContactGroup* list : lists)
            contact->addMembership(list->getPath(), VlContactGroup::kContacts, ++m_rank);
        return dynamic_cast<VlContact*>(add(std::move(contact)));
    }

  private:
    VlDatastoreObject* add(std::unique_ptr<VlDatastoreObject> object) {
        VlResultSet** handle = &mirror().resultSet;
        EXPECT_EQ(VlResultSet::saveObject(handle, *object), 0);
        return VlResultSet::addObject(handle, std::move(object));
    }
    uint32_t m_rank = 0;
};

}  // namespace photos_ui_test
