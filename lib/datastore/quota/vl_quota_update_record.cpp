/*
 * Registers the quota change record as a stored object and moves its four own fields, after those
 * of the base class, between members and record.
 */
#include "datastore/quota/vl_quota_update_record.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlQuotaUpdateRecord, VlDatastoreObject);

void VlQuotaUpdateRecord::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    VlRecordExchangeT::exchange("processed", m_bProcessed, ex);
    VlRecordExchangeT::exchange("rtype", m_iResourceType, ex);
    VlRecordExchangeT::exchange("val_prev", m_iPrevious, ex);
    VlRecordExchangeT::exchange("val_new", m_iNew, ex);
}
