/*
 * Moves the cart entry's status, paths and size between object and record after the parent's
 * fields; the key strings are the stored form, so a renamed key no longer finds saved values.
 */
#include "photo/comment/vl_ice_print_request.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlIcePrintRequest, VlDatastoreObject);

VlIcePrintRequest::VlIcePrintRequest() = default;

VlIcePrintRequest::~VlIcePrintRequest() = default;

void VlIcePrintRequest::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchange("status", m_iStatus, ex);
    X::exchange("photo_path", m_photoPath, ex);
    X::exchange("dst_path", m_dstPath, ex);
    X::exchange("width", m_iWidth, ex);
    X::exchange("height", m_iHeight, ex);
}
