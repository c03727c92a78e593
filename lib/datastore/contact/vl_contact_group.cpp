/*
 * Ties a shareable collection to one vector of contact references and looks up the fixed
 * sharing-state groups through the DsId manager. The vector is obtained at construction, but its
 * members are announced only once a result set is bound.
 */
#include "datastore/contact/vl_contact_group.h"

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "framework/object/vl_object_manager.h"

VL_REGISTER_OBJECT(VlContactGroup, VlCollectionObject);

VlContactGroup::VlContactGroup() : m_contacts(&getRefVector(kContacts)) {}

VlContactGroup::~VlContactGroup() = default;

void VlContactGroup::exchange(VlRecordExchange& ex) {
    VlCollectionObject::exchange(ex);
}

void VlContactGroup::bindResultSet(VlResultSet** resultSetHandle) {
    // Must precede the open, which announces the current members to the listeners of this result
    // set.
    setResultSetHandle(resultSetHandle);
    m_contacts->open();
}

VlPath VlContactGroup::acceptedSharesDsId(int32_t bucket) {
    return VlDsIdManager::instance().getAcceptedSharesDsId(bucket);
}

VlPath VlContactGroup::pendingSharesDsId(int32_t bucket) {
    return VlDsIdManager::instance().getPendingSharesDsId(bucket);
}

VlPath VlContactGroup::blockedSharesDsId(int32_t bucket) {
    return VlDsIdManager::instance().getBlockedSharesDsId(bucket);
}
