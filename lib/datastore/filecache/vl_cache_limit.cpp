/*
 * Gives one cache's byte limit a stored form; both constructors end in the same one, so the
 * local-only flags are set before exchange fills the fields.
 */
#include "datastore/filecache/vl_cache_limit.h"

#include "datastore/file/vl_file_info.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlCacheLimit, VlDatastoreObject);

VlCacheLimit::VlCacheLimit() : VlCacheLimit(VlFileInfo::kCacheNone, -1) {}

VlCacheLimit::VlCacheLimit(const std::u16string& name, int64_t limit)
    : m_strName(name), m_iLimit(limit) {
    setFlags(kLocalOnlyFlags);
}

void VlCacheLimit::exchange(VlRecordExchange& ex) {
    // The base class's fields come first in the record.
    VlDatastoreObject::exchange(ex);
    VlRecordExchangeT::exchangeString("name", m_strName, ex);
    VlRecordExchangeT::exchange("limit", m_iLimit, ex);
}
