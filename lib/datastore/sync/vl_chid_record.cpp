/*
 * Registers the record type, marks each new record as local only and adds one field to the base
 * class's exchange.
 */
#include "datastore/sync/vl_chid_record.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlChidRecord, VlDatastoreObject);

VlChidRecord::VlChidRecord() {
    setFlags(kLocalOnlyFlags);
}

void VlChidRecord::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    VlRecordExchangeT::exchange("chid_rec", m_iChidRec, ex);
}
