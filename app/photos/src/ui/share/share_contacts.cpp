/*
 * Filters a store vector down to its contacts. contactsOfList asks hasContacts first and fetches
 * the vector only when that holds, then leaves the walk to contactsIn.
 */
#include "ui/share/share_contacts.h"

#include <exception>

#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/result_set/vl_ref_vector.h"

std::vector<VlContact*> contactsIn(VlRefVector* members) {
    std::vector<VlContact*> contacts;
    if (members == nullptr) {
        return contacts;
    }
    try {
        for (auto it = members->begin(); it != members->end(); ++it) {
            if (auto* contact = dynamic_cast<VlContact*>(*it)) {
                contacts.push_back(contact);
            }
        }
    } catch (const std::exception&) {
        // Drops the contacts gathered before the throw, so a caller gets the whole list or none of
        // it.
        contacts.clear();
    }
    return contacts;
}

std::vector<VlContact*> contactsOfList(VlContactGroup& list) {
    return list.hasContacts() ? contactsIn(&list.getContacts()) : std::vector<VlContact*>{};
}
