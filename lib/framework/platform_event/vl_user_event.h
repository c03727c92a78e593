// Events about something a user did or that happened on a user's behalf: login, network
// traffic, file transfers and volume operations.
#pragma once

#include <chrono>

#include <cstdint>
#include <string>

#include "framework/auth/vl_auth_token.h"
#include "framework/platform_event/vl_platform_event.h"

// Carries a copy of the acting identity and the time the event was made (seconds since
// 1970-01-01 UTC). Record fields after the name: the token as the sub-record "authToken", then
// "timestamp" (uint).
class VlUserEvent : public VlPlatformEvent {
  public:
    VlUserEvent();
    VlUserEvent(std::u16string name, const VlAuthToken& token);

    void exchange(VlRecordExchange& ex) override;

    const VlAuthToken& getAuthToken() const { return m_authToken; }
    uint32_t getTimestamp() const { return m_timestamp; }

  private:
    VlAuthToken m_authToken;
    uint32_t m_timestamp;
};

// "login": the result of a login attempt; "username" (string), "authResult" (uint).
class VlLoginEvent : public VlUserEvent {
  public:
    VlLoginEvent();
    VlLoginEvent(const VlAuthToken& token, std::u16string username, uint32_t authResult);

    void exchange(VlRecordExchange& ex) override;

    const std::u16string& getUsername() const { return m_username; }
    uint32_t getAuthResult() const { return m_authResult; }

  private:
    std::u16string m_username;
    uint32_t m_authResult = 0;
};

// "network": bytes sent or received; "bytes" (uint), "incoming" (bool). When the bytes began to
// move (the connection's write or wait for them, or the wait for the rest of a message) is kept
// beside them for the speed figures; it is not a field of the record.
class VlNetworkEvent : public VlUserEvent {
  public:
    VlNetworkEvent();
    VlNetworkEvent(const VlAuthToken& token, uint32_t bytes, bool incoming,
                   std::chrono::steady_clock::time_point started = {});

    void exchange(VlRecordExchange& ex) override;

    uint32_t getBytes() const { return m_bytes; }
    bool isIncoming() const { return m_incoming; }
    // The time the bytes began to move; the epoch when not known.
    std::chrono::steady_clock::time_point getStarted() const { return m_started; }

  private:
    uint32_t m_bytes = 0;
    bool m_incoming = false;
    std::chrono::steady_clock::time_point m_started{};
};

// A file transfer changed state; named by its creator; "transferState" (uint).
class VlFileEvent : public VlUserEvent {
  public:
    VlFileEvent();
    VlFileEvent(std::u16string name, const VlAuthToken& token, uint16_t transferState);

    void exchange(VlRecordExchange& ex) override;

    uint16_t getTransferState() const { return m_transferState; }

  private:
    uint16_t m_transferState = 0;
};

// A volume operation finished; named by its creator; "volumeId", "volumeOp" and
// "milliseconds" (uint).
class VlVolumeEvent : public VlUserEvent {
  public:
    VlVolumeEvent();
    VlVolumeEvent(std::u16string name, const VlAuthToken& token, uint32_t volumeId,
                  uint16_t volumeOp, uint64_t milliseconds);

    void exchange(VlRecordExchange& ex) override;

    uint32_t getVolumeId() const { return m_volumeId; }
    uint16_t getVolumeOp() const { return m_volumeOp; }
    uint64_t getMilliseconds() const { return m_milliseconds; }

  private:
    uint32_t m_volumeId = 0;
    uint16_t m_volumeOp = 0;
    uint64_t m_milliseconds = 0;
};
