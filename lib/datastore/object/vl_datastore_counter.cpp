/*
 * Loads and saves a counter record by exchanging the inherited datastore fields first and then the
 * count, which is written even when it is zero.
 */
#include "datastore/object/vl_datastore_counter.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlDatastoreCounter, VlDatastoreObject);

void VlDatastoreCounter::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    if (ex.isLoading()) {
        VlRecordExchangeT::read(*ex.record, "val", m_iValue);  // 0 when absent or mistyped
    } else {
        ex.record->getOrCreateField("val").setUInt64(m_iValue);
    }
}
