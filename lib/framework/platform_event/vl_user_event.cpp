/*
 * Makes the user events known to the object factory and defines how their fields move to and from
 * a record. Every exchange calls its base class first, so a volume event's record runs from the
 * name through token and timestamp to its own three fields. The same exchange serves saving and
 * loading, so field names and their order are part of the stored form.
 */
#include "framework/platform_event/vl_user_event.h"

#include <ctime>

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

// Each class is registered with its direct base, the one whose exchange it calls first.
VL_REGISTER_OBJECT(VlUserEvent, VlPlatformEvent);
VL_REGISTER_OBJECT(VlLoginEvent, VlUserEvent);
VL_REGISTER_OBJECT(VlNetworkEvent, VlUserEvent);
VL_REGISTER_OBJECT(VlFileEvent, VlUserEvent);
VL_REGISTER_OBJECT(VlVolumeEvent, VlUserEvent);

namespace {
uint32_t nowSeconds() {
    // Cut to 32 bits, which holds seconds up to 4294967295, in the year 2106.
    return static_cast<uint32_t>(std::time(nullptr));
}
}  // namespace

// The construction time is only a starting value for an event made by the factory; a load replaces
// it with the recorded one.
VlUserEvent::VlUserEvent() : m_timestamp(nowSeconds()) {}

VlUserEvent::VlUserEvent(std::u16string name, const VlAuthToken& token)
    : VlPlatformEvent(std::move(name)), m_authToken(token), m_timestamp(nowSeconds()) {}

void VlUserEvent::exchange(VlRecordExchange& ex) {
    VlPlatformEvent::exchange(ex);
    VlRecordExchangeT::exchange("authToken", m_authToken, ex);
    VlRecordExchangeT::exchange("timestamp", m_timestamp, ex);
}

// Leaves the name empty, not "login"; a load takes the name from the record.
VlLoginEvent::VlLoginEvent() = default;

VlLoginEvent::VlLoginEvent(const VlAuthToken& token, std::u16string username, uint32_t authResult)
    : VlUserEvent(u"login", token), m_username(std::move(username)), m_authResult(authResult) {}

void VlLoginEvent::exchange(VlRecordExchange& ex) {
    VlUserEvent::exchange(ex);
    VlRecordExchangeT::exchangeString("username", m_username, ex);
    VlRecordExchangeT::exchange("authResult", m_authResult, ex);
}

VlNetworkEvent::VlNetworkEvent() = default;

VlNetworkEvent::VlNetworkEvent(const VlAuthToken& token, uint32_t bytes, bool incoming,
                               std::chrono::steady_clock::time_point started)
    : VlUserEvent(u"network", token), m_bytes(bytes), m_incoming(incoming), m_started(started) {}

// m_started is left out, so a loaded event reports the epoch, meaning the start is not known.
void VlNetworkEvent::exchange(VlRecordExchange& ex) {
    VlUserEvent::exchange(ex);
    VlRecordExchangeT::exchange("bytes", m_bytes, ex);
    VlRecordExchangeT::exchangeBool("incoming", m_incoming, ex);
}

VlFileEvent::VlFileEvent() = default;

VlFileEvent::VlFileEvent(std::u16string name, const VlAuthToken& token, uint16_t transferState)
    : VlUserEvent(std::move(name), token), m_transferState(transferState) {}

void VlFileEvent::exchange(VlRecordExchange& ex) {
    VlUserEvent::exchange(ex);
    VlRecordExchangeT::exchange("transferState", m_transferState, ex);
}

VlVolumeEvent::VlVolumeEvent() = default;

// The caller chooses the name here, while login and network events fix theirs in the constructor.
VlVolumeEvent::VlVolumeEvent(std::u16string name, const VlAuthToken& token, uint32_t volumeId,
                             uint16_t volumeOp, uint64_t milliseconds)
    : VlUserEvent(std::move(name), token),
      m_volumeId(volumeId),
      m_volumeOp(volumeOp),
      m_milliseconds(milliseconds) {}

void VlVolumeEvent::exchange(VlRecordExchange& ex) {
    VlUserEvent::exchange(ex);
    VlRecordExchangeT::exchange("volumeId", m_volumeId, ex);
    VlRecordExchangeT::exchange("volumeOp", m_volumeOp, ex);
    VlRecordExchangeT::exchange("milliseconds", m_milliseconds, ex);
}
