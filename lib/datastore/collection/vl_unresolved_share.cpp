/*
 * Carries an unresolved share to and from its record through one exchange routine: the base
 * class's fields go first, then five strict ones, so loading and saving share the same keys and
 * order.
 */
#include "datastore/collection/vl_unresolved_share.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlUnresolvedShare, VlDatastoreObject);

VlUnresolvedShare::VlUnresolvedShare() = default;

VlUnresolvedShare::~VlUnresolvedShare() = default;

void VlUnresolvedShare::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchangeString("recip", m_strRecip, ex);
    X::exchange("owner", m_iOwner, ex);
    X::exchange("sender", m_iSender, ex);
    X::exchangePath("col_path", m_colPath, ex);
    X::exchangeString("permset_key", m_strPermsetKey, ex);
}
