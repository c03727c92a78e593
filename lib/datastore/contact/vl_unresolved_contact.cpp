/*
 * Carries an address awaiting resolution, and the path of the contact it belongs to, to and from a
 * record, after the base class's own fields.
 */
#include "datastore/contact/vl_unresolved_contact.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlUnresolvedContact, VlDatastoreObject);

VlUnresolvedContact::VlUnresolvedContact() = default;

VlUnresolvedContact::~VlUnresolvedContact() = default;

void VlUnresolvedContact::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchangeString("email", m_strEmail, ex);
    X::exchangePath("contact", m_contact, ex);
}
