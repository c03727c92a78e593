// User 3's contact records as the tests put them in the store: the three share groups and
// contacts filed in one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"

namespace photos_ui_test {

// User 3's accepted, pending and blocked contact groups, empty.
inline std::vector<std::unique_ptr<VlContactGroup>> shareGroupsOfUser3() {
    std::vector<std::unique_ptr<VlContactGroup>> groups;
    for (const VlPath& path :
         {VlContactGroup::acceptedSharesDsId(3), VlContactGroup::pendingSharesDsId(3),
          VlContactGroup::blockedSharesDsId(3)}) {
        groups.push_back(std::make_unique<VlContactGroup>());
        groups.back()->setPath(path);
    }
    return groups;
}

// A contact of user 3 (user `userId`) in `group` at `rank`.
inline std::unique_ptr<VlContact> contactInGroup(const char16_t* path, const char16_t* email,
                                                 uint32_t userId, const char16_t* first,
                                                 const char16_t* last, const VlPath& group,
                                                 uint32_t rank) {
    auto contact = std::make_unique<VlContact>();
    contact->setPath(VlPath(path));
    contact->setEmailAddr(email);
    contact->setUserId(userId);
    contact->setFirstName(first);
    contact->setLastName(last);
    contact->addMembership(group, VlContactGroup::kContacts, rank);
    return contact;
}

// A contact of user 3 in the accepted contacts' group at `rank`.
inline std::unique_ptr<VlContact> acceptedContact(const char16_t* path, const char16_t* email,
                                                  uint32_t userId, const char16_t* first,
                                                  const char16_t* last, uint32_t rank) {
    return contactInGroup(path, email, userId, first, last, VlContactGroup::acceptedSharesDsId(3),
                          rank);
}

}  // namespace photos_ui_test
