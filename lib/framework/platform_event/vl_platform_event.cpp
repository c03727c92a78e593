/*
 * Implements the platform events: their fixed names, the fields they exchange with a record, and
 * the count that ends their life. The registrations let VlObjectManager create an event from its
 * type name. Each exchange runs its parent's first, then adds its own field.
 */
#include "framework/platform_event/vl_platform_event.h"

#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

// The type name is the class's spelling. After a rename, a record with the old chain becomes an
// object of its nearest registered ancestor.
VL_REGISTER_OBJECT(VlPlatformEvent, VlObject);
VL_REGISTER_OBJECT(VlSyncEvent, VlPlatformEvent);
VL_REGISTER_OBJECT(VlMessageChannelErrorEvent, VlPlatformEvent);
VL_REGISTER_OBJECT(VlVolumeBootstrapEvent, VlPlatformEvent);

namespace {
VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.event");
}  // namespace

VlPlatformEvent::VlPlatformEvent() = default;

VlPlatformEvent::VlPlatformEvent(std::u16string name) : m_name(std::move(name)) {}

VlPlatformEvent::~VlPlatformEvent() = default;

void VlPlatformEvent::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    VlRecordExchangeT::exchangeString("name", m_name, ex);
}

void VlPlatformEvent::addRef() {
    std::lock_guard<std::mutex> guard(m_refLock);
    ++m_cRefs;
    VL_LOG(s_log, kLogTrace, u"increment refs to " << m_cRefs << u": " << this);
}

void VlPlatformEvent::release() {
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(m_refLock);
        --m_cRefs;
        VL_LOG(s_log, kLogTrace, u"decrement refs to " << m_cRefs << u": " << this);
        // Decided under the same lock as the decrement, so when two threads drop the last two
        // references only one sees zero.
        last = m_cRefs == 0;
    }
    // Deleted after leaving the lock: the lock is a member.
    if (last) {
        // A counted event must therefore come from new, and a caller must not touch it after
        // giving up its reference.
        delete this;
    }
}

VlSyncEvent::VlSyncEvent()
    : VlPlatformEvent(u"sync"),
      m_status(VlObjectManager::instance().createObject(u"VlSyncStatus")) {}

VlSyncEvent::VlSyncEvent(std::unique_ptr<VlObject> status)
    : VlPlatformEvent(u"sync"), m_status(std::move(status)) {
    // exchange dereferences m_status without a test, so a null argument is replaced by a newly
    // created status.
    if (!m_status) {
        m_status = VlObjectManager::instance().createObject(u"VlSyncStatus");
    }
}

void VlSyncEvent::exchange(VlRecordExchange& ex) {
    VlPlatformEvent::exchange(ex);
    VlRecordExchangeT::exchange("status", *m_status, ex);
}

// Both constructors set the same event name, which is what VlFileEventAppender compares with its
// set, not the type name.
VlMessageChannelErrorEvent::VlMessageChannelErrorEvent() : VlPlatformEvent(u"channel") {}

VlMessageChannelErrorEvent::VlMessageChannelErrorEvent(uint32_t statusCode)
    : VlPlatformEvent(u"channel"), m_statusCode(statusCode) {}

void VlMessageChannelErrorEvent::exchange(VlRecordExchange& ex) {
    VlPlatformEvent::exchange(ex);
    VlRecordExchangeT::exchange("statusCode", m_statusCode, ex);
}

VlVolumeBootstrapEvent::VlVolumeBootstrapEvent() : VlPlatformEvent(u"volumeBootstrap") {}

VlVolumeBootstrapEvent::VlVolumeBootstrapEvent(uint32_t volumeId)
    : VlPlatformEvent(u"volumeBootstrap"), m_volumeId(volumeId) {}

void VlVolumeBootstrapEvent::exchange(VlRecordExchange& ex) {
    VlPlatformEvent::exchange(ex);
    VlRecordExchangeT::exchange("volumeId", m_volumeId, ex);
}
