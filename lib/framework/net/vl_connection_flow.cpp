#include "framework/net/vl_connection_flow.h"

#include <algorithm>
#include <utility>

#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/net/vl_flow_lists.h"
#include "framework/net/vl_serving_side.h"
#include "framework/net/vl_user_ledger.h"

namespace {

// Adds `sign` (1 or -1) places of `kind` to `counts`.
void count(VlFlowCounts& counts, VlFlowTicket::Kind kind, int64_t bytes, int64_t sign) {
    switch (kind) {
        case VlFlowTicket::Kind::kRequest:
            counts.requests.fetch_add(sign);
            counts.requestBytes.fetch_add(sign * bytes);
            break;
        case VlFlowTicket::Kind::kPush:
            counts.pushes.fetch_add(sign);
            break;
        case VlFlowTicket::Kind::kProducer:
            counts.producing.fetch_add(sign);
            break;
    }
}

// Whether `count` is at `bound` (reading stops), or at most half of it (reading goes on).
bool atBound(const std::atomic<int64_t>& count, uint64_t bound) {
    return count.load() >= static_cast<int64_t>(bound);
}
bool eased(const std::atomic<int64_t>& count, uint64_t bound) {
    return count.load() <= static_cast<int64_t>(bound / 2);
}
// Whether `bytes` more fit `count` under `bound`: also when nothing is counted.
bool fits(const std::atomic<int64_t>& count, int64_t bytes, uint64_t bound) {
    const int64_t now = count.load();
    return now <= 0 || now + bytes <= static_cast<int64_t>(bound);
}

}  // namespace

VlConnectionFlow::VlConnectionFlow(VlConnection& owner, const VlConnectionLimits& limits)
    : m_limits(limits), m_owner(&owner) {}

VlUserLedger* VlConnectionFlow::bindUser(std::shared_ptr<VlUserLedger> user) {
    VlMutexLock lock(m_lock);
    VlUserLedger* before = m_user.load();
    if (before == user.get()) {
        return nullptr;
    }
    // What waits for the connection now counts for its new user.
    const int64_t waiting = m_counts.output.load();
    if (before != nullptr) {
        before->counts.output.fetch_sub(waiting);
    }
    if (user) {
        user->counts.output.fetch_add(waiting);
    }
    m_user.store(user.get(), std::memory_order_release);
    // Kept: tickets and lock-free readers may still count on the earlier one. Once each: a
    // peer signing in again and again as the same users adds nothing.
    if (std::find(m_users.begin(), m_users.end(), user) == m_users.end()) {
        m_users.push_back(std::move(user));
    }
    return before;
}

void VlConnectionFlow::easedBy(VlUserLedger& user) {
    if (user.hasWaiters()) {
        user.wakeWaiters();
    }
    if (user.hasPaused()) {
        user.reviewPaused();
    }
}

VlFlowTicket VlConnectionFlow::take(VlFlowTicket::Kind kind, int64_t bytes) {
    VlUserLedger* owner = user();
    count(m_counts, kind, bytes, 1);
    if (owner != nullptr) {
        count(owner->counts, kind, bytes, 1);
    }
    return VlFlowTicket(shared_from_this(), owner, kind, bytes);
}

void VlConnectionFlow::give(VlUserLedger* owner, VlFlowTicket::Kind kind, int64_t bytes) {
    count(m_counts, kind, bytes, -1);
    if (owner != nullptr) {
        count(owner->counts, kind, bytes, -1);
    }
    switch (kind) {
        case VlFlowTicket::Kind::kRequest:
            if (readPaused.load()) {
                reviewReading();
            }
            if (owner != nullptr && owner->hasPaused() && owner->inputEased(m_limits)) {
                owner->reviewPaused();
            }
            break;
        case VlFlowTicket::Kind::kProducer:
            // The user's line first: its pumps are queued in the order they began to wait.
            if (owner != nullptr && owner->hasWaiters()) {
                owner->wakeWaiters();
            }
            if (m_hasWaiters.load()) {
                wakeWaiters();
            }
            break;
        case VlFlowTicket::Kind::kPush:
            break;
    }
}

VlFlowTicket VlConnectionFlow::takeRequest(uint64_t bytes) {
    return take(VlFlowTicket::Kind::kRequest, static_cast<int64_t>(bytes));
}

VlFlowTicket VlConnectionFlow::tryTakePush() {
    VlUserLedger* owner = user();
    if (m_counts.pushes.load() >= m_limits.pushesPerConnection ||
        (owner != nullptr && owner->counts.pushes.load() >= m_limits.pushesPerUser)) {
        return {};
    }
    return take(VlFlowTicket::Kind::kPush, 0);
}

bool VlConnectionFlow::outputBelowMarks() const {
    const VlUserLedger* owner = user();
    return m_counts.output.load() < static_cast<int64_t>(m_limits.outputBytes / 8) &&
           (owner == nullptr ||
            owner->counts.output.load() < static_cast<int64_t>(m_limits.userOutputBytes / 2));
}

bool VlConnectionFlow::hasRoom() const {
    const VlUserLedger* owner = user();
    return outputBelowMarks() && m_counts.producing.load() < kProducers &&
           (owner == nullptr || owner->counts.producing.load() < kProducers);
}

VlFlowTicket VlConnectionFlow::tryProduce(const std::shared_ptr<VlFlowWaiter>& waiter) {
    if (hasRoom()) {
        return take(VlFlowTicket::Kind::kProducer, 0);
    }
    waiter->arm();
    addWaiter(waiter);
    if (VlUserLedger* owner = user()) {
        owner->addWaiter(waiter);
    }
    // Room that came back while the waiter was being filed would wake nobody.
    if (hasRoom() && waiter->disarm()) {
        return take(VlFlowTicket::Kind::kProducer, 0);
    }
    return {};
}

void VlConnectionFlow::awaitRoom(const std::shared_ptr<VlFlowWaiter>& waiter) {
    waiter->arm();
    // In the user's line, where those already waiting come first (a producer's release wakes
    // it first), and in the connection's: a producer's place counted for the user the
    // connection had before it signed in again still wakes it.
    if (VlUserLedger* owner = user()) {
        owner->addWaiter(waiter);
    }
    addWaiter(waiter);
}

bool VlConnectionFlow::pendingFitsOwn() const {
    const int64_t pending = pendingRequest.load();
    return pending == 0 || fits(m_counts.requestBytes, pending, m_limits.requestBytesPerConnection);
}

bool VlConnectionFlow::pendingFitsUser() const {
    const int64_t pending = pendingRequest.load();
    const VlUserLedger* owner = user();
    return pending == 0 || owner == nullptr ||
           fits(owner->counts.requestBytes, pending, m_limits.requestBytesPerUser);
}

bool VlConnectionFlow::inputAtBound() const {
    if (atBound(m_counts.requests, static_cast<uint64_t>(m_limits.requestsPerConnection)) ||
        atBound(m_counts.requestBytes, m_limits.requestBytesPerConnection) ||
        atBound(m_counts.output, m_limits.outputBytes) || !pendingFitsOwn()) {
        return true;
    }
    const VlUserLedger* owner = user();
    // Held, not only at the bound, while others of hers wait for her counts to ease. Never
    // held once they eased: inputEased must then hold too, or reading would pause and resume
    // at once, again and again.
    return owner != nullptr &&
           (atBound(owner->counts.requests, static_cast<uint64_t>(m_limits.requestsPerUser)) ||
            atBound(owner->counts.requestBytes, m_limits.requestBytesPerUser) ||
            atBound(owner->counts.output, m_limits.userOutputBytes) || !pendingFitsUser() ||
            (owner->hasPaused() && !owner->inputEased(m_limits)));
}

bool VlConnectionFlow::ownInputEased() const {
    return eased(m_counts.requests, static_cast<uint64_t>(m_limits.requestsPerConnection)) &&
           eased(m_counts.requestBytes, m_limits.requestBytesPerConnection) &&
           eased(m_counts.output, m_limits.outputBytes) && pendingFitsOwn();
}

bool VlConnectionFlow::inputEased() const {
    if (!ownInputEased()) {
        return false;
    }
    const VlUserLedger* owner = user();
    return owner == nullptr || (owner->inputEased(m_limits) && pendingFitsUser());
}

void VlConnectionFlow::outputMoved(int64_t delta) {
    m_counts.output.fetch_add(delta);
    if (VlUserLedger* owner = user()) {
        owner->counts.output.fetch_add(delta);
    }
}

void VlConnectionFlow::afterDrain() {
    VlUserLedger* owner = user();
    // While a reply is being made its producer's place wakes the waiters when given back: a
    // wake for the output alone would only have them find no place, once per reply sent.
    if (m_hasWaiters.load() &&
        m_counts.output.load() < static_cast<int64_t>(m_limits.outputBytes / 8) &&
        m_counts.producing.load() < kProducers) {
        wakeWaiters();
    }
    if (owner != nullptr && owner->hasWaiters() &&
        owner->counts.output.load() < static_cast<int64_t>(m_limits.userOutputBytes / 2) &&
        owner->counts.producing.load() < kProducers) {
        owner->wakeWaiters();
    }
    if (readPaused.load()) {
        reviewReading();
    }
    // Only once every count of the user eased: while another holds her connections, asking
    // them would find them held again, once per write.
    if (owner != nullptr && owner->hasPaused() && owner->inputEased(m_limits)) {
        owner->reviewPaused();
    }
}

void VlConnectionFlow::addWaiter(const std::weak_ptr<VlFlowWaiter>& waiter) {
    VlMutexLock lock(m_lock);
    vl_flow::remember(m_waiters, m_hasWaiters, waiter);
}

void VlConnectionFlow::wakeWaiters() {
    std::vector<std::weak_ptr<VlFlowWaiter>> taken;
    {
        VlMutexLock lock(m_lock);
        taken = vl_flow::takeAll(m_waiters, m_hasWaiters);
    }
    vl_flow::visit(taken, [](VlFlowWaiter& waiter) { waiter.wake(); });
}

void VlConnectionFlow::forgetOwner() {
    VlMutexLock lock(m_lock);
    m_owner = nullptr;
}

void VlConnectionFlow::reviewReading() {
    // Held by a reference of its own, not under the lock: the connection may ask its reactor
    // to deliver what it held back, which may block until a reactor thread takes it, and a
    // reactor thread may need this lock meanwhile (a producer filing its waiter).
    VlConnectionRef owner;
    {
        VlMutexLock lock(m_lock);
        // Its teardown forgets it before its last reference may go; one being destroyed is
        // not taken (the reference stays empty).
        owner = VlConnectionRef(m_owner);
    }
    if (owner) {
        // Made by its connection's serving side.
        owner->servingSide()->reviewReading();
    }
}
