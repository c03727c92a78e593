/*
 * Keeps one shared ledger per holder, found through a process-wide map of weak pointers, so a
 * ledger lives only as long as something outside the map refers to it. Flows that must wait file
 * themselves here, and are taken out and told in one round when the counts ease. The lists, the
 * connections and the kept-out lanes share one lock, while the counts are atomics read without it.
 */
#include "framework/net/vl_user_ledger.h"

#include <algorithm>
#include <map>

#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_flow.h"
#include "framework/net/vl_flow_lists.h"

namespace {

// Whether `count` is at most half of `bound` (what a paused connection waits for).
bool easedToHalf(const std::atomic<int64_t>& count, uint64_t bound) {
    // The division rounds down: a bound of 5 is eased at 2, and a bound of 1 only at 0.
    return count.load() <= static_cast<int64_t>(bound / 2);
}

}  // namespace

std::shared_ptr<VlUserLedger> VlUserLedger::of(const std::u16string& holder) {
    static VlMutex s_lock;
    static auto* const s_ledgers = new std::map<std::u16string, std::weak_ptr<VlUserLedger>>();
    VlMutexLock lock(s_lock);
    std::weak_ptr<VlUserLedger>& slot = (*s_ledgers)[holder];
    std::shared_ptr<VlUserLedger> ledger = slot.lock();
    if (!ledger) {
        // Holders whose connections all went leave their entries behind; a new one sweeps them.
        std::erase_if(*s_ledgers, [](const auto& entry) { return entry.second.expired(); });
        // The sweep erased this holder's own slot too, its pointer being empty or expired, so
        // `slot` now dangles and the store has to look the holder up again.
        ledger = std::make_shared<VlUserLedger>(holder);
        (*s_ledgers)[holder] = ledger;
    }
    return ledger;
}

std::u16string VlUserLedger::holderOf(int32_t userId, const std::u16string& addressKey) {
    // User 7 is "UserId:7" from whatever address she connects, while anonymous peers are told
    // apart by address alone.
    if (userId == -1) {
        return u"anonymous peers of " + addressKey;
    }
    VlLogMsg text;
    text << u"UserId:" << userId;
    return text.str();
}

bool VlUserLedger::inputEased(const VlConnectionLimits& limits) const {
    return easedToHalf(counts.requests, static_cast<uint64_t>(limits.requestsPerUser)) &&
           easedToHalf(counts.requestBytes, limits.requestBytesPerUser) &&
           easedToHalf(counts.output, limits.userOutputBytes);
}

void VlUserLedger::addWaiter(const std::weak_ptr<VlFlowWaiter>& waiter) {
    VlMutexLock lock(m_lock);
    vl_flow::remember(m_waiters, m_hasWaiters, waiter);
}

void VlUserLedger::wakeWaiters() {
    std::vector<std::weak_ptr<VlFlowWaiter>> taken;
    {
        // The list is emptied under the lock but visited after its release, so a waiter may call
        // addWaiter from its wake; what it files then waits for the next round.
        VlMutexLock lock(m_lock);
        taken = vl_flow::takeAll(m_waiters, m_hasWaiters);
    }
    vl_flow::visit(taken, [](VlFlowWaiter& waiter) { waiter.wake(); });
}

void VlUserLedger::notePaused(const std::weak_ptr<VlConnectionFlow>& flow) {
    VlMutexLock lock(m_lock);
    vl_flow::remember(m_paused, m_hasPaused, flow);
}

void VlUserLedger::reviewPaused() {
    std::vector<std::weak_ptr<VlConnectionFlow>> taken;
    {
        VlMutexLock lock(m_lock);
        taken = vl_flow::takeAll(m_paused, m_hasPaused);
    }
    vl_flow::visit(taken, [](VlConnectionFlow& flow) { flow.reviewReading(); });
}

void VlUserLedger::addConnection(VlConnection* connection) {
    VlMutexLock lock(m_lock);
    m_connections.insert(connection);
}

void VlUserLedger::removeConnection(VlConnection* connection) {
    VlMutexLock lock(m_lock);
    m_connections.erase(connection);
}

size_t VlUserLedger::connectionCount() const {
    VlMutexLock lock(m_lock);
    return m_connections.size();
}

std::vector<VlConnection*> VlUserLedger::connections() const {
    VlMutexLock lock(m_lock);
    // A snapshot of pointers the ledger does not own: a connection removed after the return is
    // still in it.
    return {m_connections.begin(), m_connections.end()};
}

void VlUserLedger::keepOut(const std::u16string& lane,
                           std::chrono::steady_clock::time_point until) {
    if (lane.empty()) {
        return;
    }
    VlMutexLock lock(m_lock);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_keptOut, [now](const auto& entry) { return entry.second <= now; });
    m_keptOut[lane] = until;
    // With 64 lanes still kept out, a new one makes 65, and the lane whose time ends soonest is
    // dropped, which can be the one just added.
    while (m_keptOut.size() > kMaxKeptOut) {
        m_keptOut.erase(
            std::min_element(m_keptOut.begin(), m_keptOut.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
}

bool VlUserLedger::isKeptOut(const std::u16string& lane,
                             std::chrono::steady_clock::time_point now) const {
    if (lane.empty()) {
        return false;
    }
    VlMutexLock lock(m_lock);
    const auto found = m_keptOut.find(lane);
    // The time is checked here because ended entries stay until the next keepOut; at exactly
    // `until` the lane is free, as in the sweep there.
    return found != m_keptOut.end() && found->second > now;
}
