// VlUnresolvedContact: an address of the address book that does not yet belong to a known user.
#pragma once

#include <string>

#include "datastore/object/vl_datastore_object.h"

// Record form after the datastore object's fields, both strict: "email" string (the address
// waiting to be resolved), "contact" path (the DsId of the VlContact it belongs to).
class VlUnresolvedContact : public VlDatastoreObject {
  public:
    VlUnresolvedContact();
    ~VlUnresolvedContact() override;

    void exchange(VlRecordExchange& ex) override;

    const std::u16string& getEmail() const { return m_strEmail; }
    void setEmail(const std::u16string& email) { m_strEmail = email; }
    const VlPath& getContact() const { return m_contact; }
    void setContact(const VlPath& contact) { m_contact = contact; }

  private:
    std::u16string m_strEmail;
    VlPath m_contact;
};
