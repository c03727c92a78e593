/*
 * Loads and saves one share-list element: after the base object's fields come the sharer and the
 * recipient, first by numeric id and then by email, in the same order both ways.
 */
#include "datastore/collection/vl_share_list_elem.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlShareListElem, VlDatastoreObject);

VlShareListElem::VlShareListElem() = default;

VlShareListElem::~VlShareListElem() = default;

void VlShareListElem::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchange("sharer_id", m_iSharerId, ex);
    X::exchange("recip_id", m_iRecipId, ex);
    X::exchangeString("sharer_email", m_strSharerEmail, ex);
    X::exchangeString("recip_email", m_strRecipEmail, ex);
}
