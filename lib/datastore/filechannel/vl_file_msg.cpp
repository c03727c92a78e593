#include "datastore/filechannel/vl_file_msg.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlFileMsg, VlObject);
VL_REGISTER_OBJECT(VlFileChanStatus, VlObject);

using X = VlRecordExchangeT;

// Both bodies are exchanged strictly: a peer's body that lacks a field fails the parse, and the
// message parser answers the request instead of acting on made-up values.
void VlFileMsg::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange("group_path", m_groupPath, ex);
    X::exchangeString("group_key", m_key, ex);
    X::exchange("offset", m_offset, ex);
    X::exchange("bytes_requested", m_bytes, ex);
}

std::u16string VlFileMsg::memberText() const {
    return m_groupPath.getText() + u":" + m_key;
}

void VlFileChanStatus::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchange("status", m_status, ex);
    X::exchangeString("descrip", m_descrip, ex);
}
