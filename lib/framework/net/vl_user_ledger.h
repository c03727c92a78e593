// VlUserLedger: what all the signed-in connections of one user hold on the accepting side, in one
// place: her connections, and her requests, request bytes, pushes, replies being made and
// output waiting, with the producers and paused connections waiting for those to ease.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/base/vl_mutex.h"
#include "framework/net/vl_connection_limits.h"
#include "framework/net/vl_flow_counts.h"
#include "framework/net/vl_flow_waiter.h"

class VlConnection;
class VlConnectionFlow;

// Made when the first connection of its holder signs in and gone with the last reference: the
// connection manager keeps one for each holder while it admits connections for it, and each
// connection's flow keeps the ones it counted for (VlConnectionFlow). A holder is a user
// ("UserId:<id>"), or the anonymous peers of one address: those count their connections here
// but each is bounded by its own connection's flow alone (nobody in particular).
//
// The counts are atomics, read and moved without the lock by the flows (VlConnectionFlow): a
// ticket moves its user's counts with its connection's. The lock guards the lists of who waits
// and the connections; it is taken after the connection manager's bounds lock and a
// connection's hold lock, and nothing is called under it.
class VlUserLedger {
  public:
    // The ledger of `holder`, shared by its connections now.
    static std::shared_ptr<VlUserLedger> of(const std::u16string& holder);
    // The holder whose places a connection signed in as `userId` counts for: the user's, or
    // for an anonymous peer (-1, whom no password names) those of its address (`addressKey`).
    static std::u16string holderOf(int32_t userId, const std::u16string& addressKey);

    explicit VlUserLedger(std::u16string holder) : m_holder(std::move(holder)) {}
    VlUserLedger(const VlUserLedger&) = delete;
    VlUserLedger& operator=(const VlUserLedger&) = delete;

    const std::u16string& holder() const { return m_holder; }

    // --- what the user's connections hold together
    VlFlowCounts counts;
    // Whether the user's requests, request bytes and output are all at half their bounds or
    // less: what her paused connections wait for.
    bool inputEased(const VlConnectionLimits& limits) const;

    // --- who waits for the counts to ease
    // Producers and paused readers of any of the user's connections, told when her counts
    // eased. Each list keeps weak references: what went is never told.
    void addWaiter(const std::weak_ptr<VlFlowWaiter>& waiter) VL_EXCLUDES(m_lock);
    void wakeWaiters() VL_EXCLUDES(m_lock);
    bool hasWaiters() const { return m_hasWaiters.load(); }
    void notePaused(const std::weak_ptr<VlConnectionFlow>& flow) VL_EXCLUDES(m_lock);
    void reviewPaused() VL_EXCLUDES(m_lock);
    // Whether connections paused by the user's counts are filed (set by notePaused, cleared
    // by reviewPaused).
    bool hasPaused() const { return m_hasPaused.load(); }

    // --- her signed-in connections (the connection manager admits and drops them under its
    // bounds lock; not owned)
    void addConnection(VlConnection* connection) VL_EXCLUDES(m_lock);
    void removeConnection(VlConnection* connection) VL_EXCLUDES(m_lock);
    size_t connectionCount() const VL_EXCLUDES(m_lock);
    std::vector<VlConnection*> connections() const VL_EXCLUDES(m_lock);

    // --- devices kept out: lanes (VlDeviceSecrets) whose connection gave way to a newer one,
    // or whose sign-in was refused past the bound, until when (see vl_net::kKeptOutSeconds).
    // At most kMaxKeptOut are kept, those kept out longest ago go first.
    static constexpr size_t kMaxKeptOut = 64;
    void keepOut(const std::u16string& lane, std::chrono::steady_clock::time_point until)
        VL_EXCLUDES(m_lock);
    bool isKeptOut(const std::u16string& lane, std::chrono::steady_clock::time_point now) const
        VL_EXCLUDES(m_lock);

  private:
    const std::u16string m_holder;
    mutable VlMutex m_lock;
    std::vector<std::weak_ptr<VlFlowWaiter>> m_waiters VL_GUARDED_BY(m_lock);
    std::vector<std::weak_ptr<VlConnectionFlow>> m_paused VL_GUARDED_BY(m_lock);
    std::set<VlConnection*> m_connections VL_GUARDED_BY(m_lock);
    std::map<std::u16string, std::chrono::steady_clock::time_point> m_keptOut VL_GUARDED_BY(m_lock);
    // Whether the lists hold anything: read without the lock on every drain.
    std::atomic<bool> m_hasWaiters{false};
    std::atomic<bool> m_hasPaused{false};
};
