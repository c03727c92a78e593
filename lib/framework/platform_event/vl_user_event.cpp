#include "framework/platform_event/vl_user_event.h"

#include <ctime>

#include "framework/auth/vl_field_exchange.h"
#include "framework/object/vl_object_manager.h"

VL_REGISTER_OBJECT(VlUserEvent, VlPlatformEvent);
VL_REGISTER_OBJECT(VlLoginEvent, VlUserEvent);
VL_REGISTER_OBJECT(VlNetworkEvent, VlUserEvent);
VL_REGISTER_OBJECT(VlFileEvent, VlUserEvent);
VL_REGISTER_OBJECT(VlVolumeEvent, VlUserEvent);

namespace {
uint32_t nowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}
}  // namespace

VlUserEvent::VlUserEvent() : m_timestamp(nowSeconds()) {}

VlUserEvent::VlUserEvent(std::u16string name, const VlAuthToken& token)
    : VlPlatformEvent(std::move(name)), m_authToken(token), m_timestamp(nowSeconds()) {}

void VlUserEvent::exchange(VlRecordExchange& ex) {
    VlPlatformEvent::exchange(ex);
    // The token belongs in the sub-record "authToken"; records cannot hold sub-records yet, so
    // it is left out of the record form until they can.
    vl_exchange::exchangeUInt32("timestamp", m_timestamp, ex);
}

VlLoginEvent::VlLoginEvent() = default;

VlLoginEvent::VlLoginEvent(const VlAuthToken& token, std::u16string username, uint32_t authResult)
    : VlUserEvent(u"login", token), m_username(std::move(username)), m_authResult(authResult) {}

void VlLoginEvent::exchange(VlRecordExchange& ex) {
    VlUserEvent::exchange(ex);
    vl_exchange::exchangeString("username", m_username, ex);
    vl_exchange::exchangeUInt32("authResult", m_authResult, ex);
}

VlNetworkEvent::VlNetworkEvent() = default;

VlNetworkEvent::VlNetworkEvent(const VlAuthToken& token, uint32_t bytes, bool incoming)
    : VlUserEvent(u"network", token), m_bytes(bytes), m_incoming(incoming) {}

void VlNetworkEvent::exchange(VlRecordExchange& ex) {
    VlUserEvent::exchange(ex);
    vl_exchange::exchangeUInt32("bytes", m_bytes, ex);
    vl_exchange::exchangeBool("incoming", m_incoming, ex);
}

VlFileEvent::VlFileEvent() = default;

VlFileEvent::VlFileEvent(std::u16string name, const VlAuthToken& token, uint16_t transferState)
    : VlUserEvent(std::move(name), token), m_transferState(transferState) {}

void VlFileEvent::exchange(VlRecordExchange& ex) {
    VlUserEvent::exchange(ex);
    vl_exchange::exchangeUInt16("transferState", m_transferState, ex);
}

VlVolumeEvent::VlVolumeEvent() = default;

VlVolumeEvent::VlVolumeEvent(std::u16string name, const VlAuthToken& token, uint32_t volumeId,
                             uint16_t volumeOp, uint64_t milliseconds)
    : VlUserEvent(std::move(name), token),
      m_volumeId(volumeId),
      m_volumeOp(volumeOp),
      m_milliseconds(milliseconds) {}

void VlVolumeEvent::exchange(VlRecordExchange& ex) {
    VlUserEvent::exchange(ex);
    vl_exchange::exchangeUInt32("volumeId", m_volumeId, ex);
    vl_exchange::exchangeUInt16("volumeOp", m_volumeOp, ex);
    vl_exchange::exchangeUInt64("milliseconds", m_milliseconds, ex);
}
