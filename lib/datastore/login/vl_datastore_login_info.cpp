/*
 * Registers the stored login's class, marks its objects local-only, and exchanges the login after
 * the base class's own fields.
 */
#include "datastore/login/vl_datastore_login_info.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlDatastoreLoginInfo, VlDatastoreObject);

VlDatastoreLoginInfo::VlDatastoreLoginInfo() {
    setFlags(kLocalOnlyFlags);
}

void VlDatastoreLoginInfo::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    VlRecordExchangeT::exchange("login", m_login, ex);
}
