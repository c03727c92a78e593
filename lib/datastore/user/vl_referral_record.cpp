/*
 * Registers the referral record as an object type and passes partner, product and time through the
 * record exchange, after the base fields.
 */
#include "datastore/user/vl_referral_record.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlReferralRecord, VlObject);

void VlReferralRecord::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchangeString("partner", m_strPartner, ex);
    X::exchangeString("product", m_strProduct, ex);
    X::exchangeTime("timestamp", m_timestamp, ex);
}
