// VlPlatformEvent: one message of the program's internal broadcast, and the events that are not
// about a user (sync status, channel errors, volume bootstrap).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/object/vl_object.h"

// Events are reference counted: the count starts at 0, the event manager holds one reference
// for the length of a dispatch and one per delivery task, and the release that brings the count
// to 0 deletes the event. Create events with new and hand them to VlPlatformEventManager::
// dispatch; never delete a dispatched event yourself.
//
// Record form: "name" (string), then each class's fields after its base's, all strict.
class VlPlatformEvent : public VlObject {
  public:
    // An empty name, for the object factory (a load fills it).
    VlPlatformEvent();
    explicit VlPlatformEvent(std::u16string name);
    VlPlatformEvent(const VlPlatformEvent&) = delete;
    VlPlatformEvent& operator=(const VlPlatformEvent&) = delete;
    ~VlPlatformEvent() override;

    void exchange(VlRecordExchange& ex) override;

    // Thread-safe. Each logs "increment refs to " / "decrement refs to ", the new count, ": "
    // and the event's dump at level 8 on "framework.event". release deletes the event when the
    // count reaches 0; the caller must not touch it afterwards.
    void addRef();
    void release();

    const std::u16string& getName() const { return m_name; }

  private:
    std::mutex m_refLock;  // guards m_cRefs
    int32_t m_cRefs = 0;
    std::u16string m_name;
};

// "sync": the sync manager's status at the moment it was raised, as the sub-record "status". The
// status class belongs to the volume layer, so it is held as an object made by the object
// manager from its type name "VlSyncStatus" (a plain VlObject until that class is registered);
// loading fills the object this event already holds.
class VlSyncEvent : public VlPlatformEvent {
  public:
    VlSyncEvent();
    explicit VlSyncEvent(std::unique_ptr<VlObject> status);

    void exchange(VlRecordExchange& ex) override;

    const VlObject& getStatus() const { return *m_status; }

  private:
    std::unique_ptr<VlObject> m_status;  // never null
};

// "channel": a message channel failed; "statusCode" (uint).
class VlMessageChannelErrorEvent : public VlPlatformEvent {
  public:
    VlMessageChannelErrorEvent();
    explicit VlMessageChannelErrorEvent(uint32_t statusCode);

    void exchange(VlRecordExchange& ex) override;

    uint32_t getStatusCode() const { return m_statusCode; }

  private:
    uint32_t m_statusCode = 0;
};

// "volumeBootstrap": a new volume id arrived; "volumeId" (uint).
class VlVolumeBootstrapEvent : public VlPlatformEvent {
  public:
    VlVolumeBootstrapEvent();
    explicit VlVolumeBootstrapEvent(uint32_t volumeId);

    void exchange(VlRecordExchange& ex) override;

    uint32_t getVolumeId() const { return m_volumeId; }

  private:
    uint32_t m_volumeId = 0;
};
