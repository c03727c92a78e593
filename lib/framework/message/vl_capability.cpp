/*
 * Carries a capability to and from its record with one routine for both directions, so the two
 * forms cannot drift apart, and registers the class under VlObject.
 */
#include "framework/message/vl_capability.h"

#include <utility>

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlCapability, VlObject);

VlCapability::VlCapability(std::u16string key, std::u16string name, const VlVersion& version,
                           uint8_t updateStatus)
    : m_key(std::move(key)),
      m_name(std::move(name)),
      m_version(version),
      m_updateStatus(updateStatus) {}

void VlCapability::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    // These literals are the field names in the record: a peer using another name fails the strict
    // load.
    VlRecordExchangeT::exchangeString("key", m_key, ex);
    VlRecordExchangeT::exchangeString("name", m_name, ex);
    VlRecordExchangeT::exchange("version", m_version, ex);
    VlRecordExchangeT::exchange("update_status", m_updateStatus, ex);
}
