/*
 * Gives the root object an exchange that moves nothing and only logs, and a type chain looked up
 * by the object's dynamic class.
 */
#include "framework/object/vl_object.h"

#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"

void VlObject::exchange(VlRecordExchange&) {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.record");
    VL_LOG(s_log, kLogDebug3, u"ex");
}

VlObjectType VlObject::getObjectType() const {
    return VlObjectManager::instance().getFactory(typeid(*this)).getType();
}
