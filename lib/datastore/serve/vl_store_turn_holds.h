// VlStoreTurnHolds: a request that kept the store busy for long keeps its user's turn as long
// again once it is answered, so that one user's large rewrites and reads leave the store to
// everyone else at least half of the time.
#pragma once

#include <chrono>
#include <map>

#include "framework/base/vl_mutex.h"
#include "framework/net/vl_peer_flow.h"

// The turn is the producer's place a request's work holds (VlConnection::tryProduce): one at a
// time for each user, so that while it is held none of her other store work starts. A request
// whose store work took less than kFree gives it back at once (a program's saves never wait);
// a longer one holds it for as long as the work took, at most kMaxHold. Process-wide; its
// thread is made on first use and lives until exit.
class VlStoreTurnHolds {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kFree = std::chrono::milliseconds(50);
    static constexpr Clock::duration kMaxHold = std::chrono::seconds(10);

    static VlStoreTurnHolds& instance();

    // Gives `turn` back once the store work that took `cost` was paid for. Any thread; never
    // blocks.
    void giveBackAfter(VlFlowTicket turn, Clock::duration cost) VL_EXCLUDES(m_lock);
    // Turns held now (tests).
    size_t heldCount() VL_EXCLUDES(m_lock);

  private:
    VlStoreTurnHolds();
    void run() VL_EXCLUDES(m_lock);

    VlMutex m_lock;
    VlCondition m_changed;
    std::multimap<Clock::time_point, VlFlowTicket> m_held VL_GUARDED_BY(m_lock);
};
