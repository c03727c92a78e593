/*
 * Registers the fieldless message body and defines its constructor and destructor.
 */
#include "framework/message/vl_empty_message.h"

#include "framework/object/vl_object_manager.h"

VL_REGISTER_OBJECT(VlEmptyMessage, VlObject);

VlEmptyMessage::VlEmptyMessage() = default;
VlEmptyMessage::~VlEmptyMessage() = default;
