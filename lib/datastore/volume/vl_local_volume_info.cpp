/*
 * Maps the volume's own record to and from its stored fields. The base class exchanges its fields
 * first; "vid" is then handled apart from the strict fields so that a bad value does not fail the
 * load.
 */
#include "datastore/volume/vl_local_volume_info.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlLocalVolumeInfo, VlDatastoreObject);

VlLocalVolumeInfo::VlLocalVolumeInfo() {
    setFlags(kLocalOnlyFlags);
}

VlLocalVolumeInfo::~VlLocalVolumeInfo() = default;

void VlLocalVolumeInfo::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    if (ex.isLoading()) {
        X::read(*ex.record, "vid", m_iVid);  // 0 when absent or mistyped
    } else {
        ex.record->getOrCreateField("vid").setUInt64(m_iVid);
    }
    X::exchange("chid_saved", m_iChidSaved, ex);
    X::exchange("schema", m_iSchema, ex);
}
