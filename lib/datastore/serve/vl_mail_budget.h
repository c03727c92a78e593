// VlMailBudget: how much mail one user's requests may put in the share service's outbox.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "framework/base/vl_mutex.h"

// Each user may have at most `messages` messages of `megabytes` (10^6 octets) in all written in
// any hour (a sliding window of kWindow): far more than a person sends (a notice of an album
// shared with a few dozen people is as many messages of a few kB), so that no one user's
// requests fill the disk the service and every other user write to. What a request writes is
// counted once it is in the outbox; a request that would pass the bound writes nothing.
//
// Thread-safe. Remembers one entry per request a user wrote mail for in the last hour.
class VlMailBudget {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kWindow = std::chrono::hours(1);
    static constexpr uint32_t kDefaultMessages = 1000;
    static constexpr uint32_t kDefaultMegabytes = 64;

    void setLimits(uint32_t messages, uint32_t megabytes);
    // Forgets what was sent (a start of the service, as after a restart of the process).
    void clear();

    // Whether `user` may write `messages` more messages of `bytes` in all at `now`.
    bool allows(int32_t user, uint64_t messages, uint64_t bytes, Clock::time_point now);
    // Counts what `user` wrote at `now`.
    void charge(int32_t user, uint64_t messages, uint64_t bytes, Clock::time_point now);
    // The refusal's text, naming the bound.
    std::u16string refusal() const;

  private:
    struct Sent {
        Clock::time_point at;
        uint64_t messages;
        uint64_t bytes;
    };
    struct Account {
        std::deque<Sent> sent;  // oldest first
        uint64_t messages = 0;
        uint64_t bytes = 0;
    };
    // Drops what was sent before the window that ends at `now` (lock held).
    static void forgetOld(Account& account, Clock::time_point now);

    mutable VlMutex m_lock;
    uint32_t m_iMessages VL_GUARDED_BY(m_lock) = kDefaultMessages;
    uint32_t m_iMegabytes VL_GUARDED_BY(m_lock) = kDefaultMegabytes;
    std::map<int32_t, Account> m_accounts VL_GUARDED_BY(m_lock);
};
