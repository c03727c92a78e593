// VlConnectionFlow: what one signed-in peer has in flight and waiting on the accepting side
// (requests read and not yet answered, pushes under way, replies being made, output queued),
// counted for its connection and moved along in its user's ledger, and the marks at which its
// connection stops reading and its producers wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/base/vl_mutex.h"
#include "framework/net/vl_connection_limits.h"
#include "framework/net/vl_flow_counts.h"
#include "framework/net/vl_flow_ticket.h"
#include "framework/net/vl_flow_waiter.h"

class VlConnection;
class VlUserLedger;

// The counts of one signed-in connection on the accepting side and the marks its connection
// and producers go by; its user's counts are in her ledger (VlUserLedger). Made by the
// connection's serving side when its peer signs in; tickets keep it after the connection went
// (nothing is then asked of the connection).
//
// Marks: reading pauses once the connection's or its user's requests, request bytes or output
// reach their bound, or a request whose header was read does not fit (pendingRequest), and
// goes on once all are at half of it or less and the request fits. While connections paused by
// the user's counts wait, her others are held as well until those counts eased: they drain to
// half together, else the ones still reading would keep the counts between half and the bound
// and those paused would never read again. A producer has room while
// the output waiting for the connection is below an eighth of its bound, the user's below half
// of hers, and no other reply is being made for the user (or, for an anonymous peer, the
// connection): a reply of a record is made whole before it is queued, and a request may read or
// write megabytes, so that one user's requests are carried out one after the other and never
// take the threads and the store from the others.
class VlConnectionFlow : public std::enable_shared_from_this<VlConnectionFlow> {
  public:
    static constexpr int64_t kProducers = 1;

    VlConnectionFlow(VlConnection& owner, const VlConnectionLimits& limits);

    const VlConnectionLimits& limits() const { return m_limits; }
    VlFlowCounts& counts() { return m_counts; }
    const VlFlowCounts& counts() const { return m_counts; }
    // The user's ledger (null until bound, or for an anonymous peer). The pointer stays valid
    // as long as this flow.
    VlUserLedger* user() const { return m_user.load(std::memory_order_acquire); }
    // The connection now counts for `user` (null: for nobody); its output moves along. Returns
    // the user it counted for before when that changed (null otherwise; valid as long as this
    // flow): her counts eased, which the caller tells her with easedBy once it holds no lock.
    VlUserLedger* bindUser(std::shared_ptr<VlUserLedger> user) VL_EXCLUDES(m_lock);
    // Wakes `user`'s producers and paused connections after what she had waiting left (any
    // thread; no lock held).
    static void easedBy(VlUserLedger& user);

    // --- tickets
    VlFlowTicket takeRequest(uint64_t bytes);
    VlFlowTicket tryTakePush();
    // A producer's place when there is room; otherwise `waiter` is armed and told once there
    // may be room again, and the ticket is empty.
    VlFlowTicket tryProduce(const std::shared_ptr<VlFlowWaiter>& waiter);
    // `waiter` is told the next time a producer's place is given back or output leaves: a
    // producer that holds a place and has more to do queues behind those already waiting.
    void awaitRoom(const std::shared_ptr<VlFlowWaiter>& waiter);
    bool hasRoom() const;
    // The output marks alone (what is told to the peer unasked goes only below them).
    bool outputBelowMarks() const;

    // --- reading
    bool inputAtBound() const;
    bool inputEased() const;
    // The connection's own counts alone at half their bounds or less: what holds its reading
    // now, if anything, is its user's.
    bool ownInputEased() const;
    // Set by the connection while it does not read (under its hold lock).
    std::atomic<bool> readPaused{false};
    // The size of the request whose header was read and that waits for its place (0: none);
    // set by the connection (input lock held). Reading is held while it does not fit: the
    // connection's and its user's request bytes with it would pass their bounds, and some are
    // in flight (a request larger than a bound goes once nothing else is).
    std::atomic<int64_t> pendingRequest{0};

    // --- output (the connection's write lock held): what waits for the peer moved by `delta`.
    void outputMoved(int64_t delta);
    // After output left (no lock held): wakes producers and paused readers for whom room is
    // back.
    void afterDrain();

    // The connection went: nothing reaches it from now on.
    void forgetOwner() VL_EXCLUDES(m_lock);
    // Asks the connection to read again when its counts eased (any thread; it holds the
    // connection by a reference of its own meanwhile, not under the lock).
    void reviewReading() VL_EXCLUDES(m_lock);

  private:
    friend class VlFlowTicket;

    void give(VlUserLedger* owner, VlFlowTicket::Kind kind, int64_t bytes);
    // Whether the pending request fits the connection's counts, and its user's.
    bool pendingFitsOwn() const;
    bool pendingFitsUser() const;
    VlFlowTicket take(VlFlowTicket::Kind kind, int64_t bytes);
    void addWaiter(const std::weak_ptr<VlFlowWaiter>& waiter) VL_EXCLUDES(m_lock);
    void wakeWaiters() VL_EXCLUDES(m_lock);

    const VlConnectionLimits m_limits;
    VlFlowCounts m_counts;
    std::atomic<VlUserLedger*> m_user{nullptr};
    // Taken last (under a connection's write lock when its peer signs in again); nothing is
    // called under it.
    VlMutex m_lock;
    VlConnection* m_owner VL_GUARDED_BY(m_lock);
    // Each user the connection has had: tickets and lock-free readers may still count on one.
    std::vector<std::shared_ptr<VlUserLedger>> m_users VL_GUARDED_BY(m_lock);
    std::vector<std::weak_ptr<VlFlowWaiter>> m_waiters VL_GUARDED_BY(m_lock);
    std::atomic<bool> m_hasWaiters{false};
};
