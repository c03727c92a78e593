/*
 * Registers the address record as an object type and passes its four fields through the record
 * exchange, after the base fields, for loading and saving.
 */
#include "datastore/user/vl_email_addr_record.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlEmailAddrRecord, VlObject);

void VlEmailAddrRecord::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchangeString("addr", m_strAddr, ex);
    X::exchangeBool("verified", m_bVerified, ex);
    X::exchangeBool("primary", m_bPrimary, ex);
    X::exchangeBool("resolved", m_bResolved, ex);
}
