// VlContactGroup: a named group of contacts, kept by reference in its "Contacts" vector.
#pragma once

#include <cstdint>
#include <string>

#include "datastore/collection/vl_collection_object.h"

class VlResultSet;

// A collection (it can be shared like an album) whose record holds exactly the collection's
// fields; its display name is the datastore object's "dn". Every user has three fixed groups that
// sort contacts by sharing state, at the DsIds the static getters answer.
class VlContactGroup : public VlCollectionObject {
  public:
    static constexpr const char16_t* kContacts = u"Contacts";

    VlContactGroup();
    ~VlContactGroup() override;

    void exchange(VlRecordExchange& ex) override;

    // Stores the result-set handle in the object and opens "Contacts" in it, which announces the
    // current members to the result set's listeners. The handle must hold a result set.
    void bindResultSet(VlResultSet** resultSetHandle);
    VlRefVector& getContacts() { return *m_contacts; }
    // Whether the members' vector is open (getContacts may be called).
    bool hasContacts() const { return m_contacts != nullptr; }

    // <working DsId of bucket>/0_accepted_share_cg, 0_pending_share_cg and 0_blocked_share_cg.
    static VlPath acceptedSharesDsId(int32_t bucket);
    static VlPath pendingSharesDsId(int32_t bucket);
    static VlPath blockedSharesDsId(int32_t bucket);

  private:
    VlRefVector* m_contacts = nullptr;
};
