// VlConnection: a signed-in peer's flow. What the peer has in flight (requests read and not yet
// answered, pushes, replies being made) and what waits for it is counted for the connection and
// its user; the connection reads only while those are below their bounds, so that a peer that
// sends faster than it is served is held back by TCP instead of buffered, and it ends a peer
// only once that peer took almost nothing of what waits for it for the stall time.
#include <ace/Reactor.h>

#include <algorithm>

#include "framework/log/vl_log.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"

using vl_net_log::connectionLog;

VlFlowTicket VlConnection::takeRequest(uint64_t bytes) {
    {
        // The message being delivered (whole: a message still arriving keeps its place).
        std::lock_guard<std::recursive_mutex> lock(m_inputLock);
        if (m_inputTicket && m_messageReader.current().isComplete()) {
            return std::move(m_inputTicket);
        }
    }
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow != nullptr ? flow->takeRequest(bytes) : VlFlowTicket::granted();
}

VlFlowTicket VlConnection::tryTakePush() {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow != nullptr ? flow->tryTakePush() : VlFlowTicket::granted();
}

VlFlowTicket VlConnection::tryProduce(const std::shared_ptr<VlFlowWaiter>& waiter) {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow != nullptr ? flow->tryProduce(waiter) : VlFlowTicket::granted();
}

void VlConnection::awaitRoom(const std::shared_ptr<VlFlowWaiter>& waiter) {
    if (VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire)) {
        flow->awaitRoom(waiter);
        return;
    }
    waiter->arm();
    waiter->wake();
}

bool VlConnection::hasOutputRoom() const {
    const VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow == nullptr || flow->outputBelowMarks();
}

void VlConnection::bindFlow(int32_t userId) {
    std::shared_ptr<VlConnectionFlow> flow;
    VlUserFlow* before = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_writeLock);
        if (!m_flow) {
            m_flow = std::make_shared<VlConnectionFlow>(*this, m_limits);
            m_flowRaw.store(m_flow.get(), std::memory_order_release);
        }
        flow = m_flow;
        // Anonymous peers are nobody in particular: each is bounded by its connection alone.
        before = m_flow->bindUser(userId >= 0 ? VlUserFlow::of(userId) : nullptr);
        noteWaiting();
    }
    // Signed in again as another: what waits for the peer no longer holds the user before,
    // whose producers and paused connections may go on now.
    if (before != nullptr) {
        VlConnectionFlow::easedBy(*before);
    }
}

void VlConnection::noteWaiting() {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_relaxed);
    if (flow == nullptr) {
        return;
    }
    const auto waiting = static_cast<int64_t>(m_queuedBytes + m_outReader.available());
    if (waiting != m_reportedWaiting) {
        flow->outputMoved(waiting - m_reportedWaiting);
        m_reportedWaiting = waiting;
    }
}

bool VlConnection::isReadingPaused() const {
    const VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_relaxed);
    return flow != nullptr && flow->readPaused.load();
}

bool VlConnection::readingHeld() const {
    const VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_relaxed);
    return flow != nullptr && (flow->readPaused.load() || flow->inputAtBound());
}

bool VlConnection::inputHeld() {
    if (!m_messageReader.isMidMessage()) {
        return readingHeld();
    }
    const VlMessage& current = m_messageReader.current();
    if (m_inputTicket || !current.header().areSizesRead() || current.isComplete()) {
        return false;
    }
    // Only the header is read: the record is not awaited while it does not fit the bounds.
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_relaxed);
    if (flow == nullptr) {
        m_inputTicket = VlFlowTicket::granted();
        return false;
    }
    const VlMessageHeader& header = current.header();
    const uint64_t bytes = uint64_t{header.m_cbHeader} + header.m_cbRecord;
    flow->pendingRequest.store(static_cast<int64_t>(bytes));
    if (readingHeld()) {
        return true;
    }
    m_inputTicket = flow->takeRequest(bytes);
    flow->pendingRequest.store(0);
    return false;
}

bool VlConnection::pauseReading() {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_holdLock);
    if (flow == nullptr || flow->readPaused.load()) {
        return true;
    }
    if (!flow->inputAtBound()) {
        return false;
    }
    // Marked and filed first, then checked again: whatever eases the bound from here on sees
    // the mark, and what eased it before is seen here. Filed with the user only when the user's
    // counts are what hold it: while its own hold it, its own easing (a request answered,
    // output gone) reviews it, and the user's other connections need not.
    flow->readPaused.store(true);
    VlUserFlow* user = flow->user();
    if (user != nullptr && flow->ownInputEased()) {
        user->notePaused(m_flow);
    }
    if (flow->inputEased()) {
        flow->readPaused.store(false);
        return false;
    }
    ACE_Reactor* owner = reactor();
    if (owner == nullptr || owner->cancel_wakeup(this, ACE_Event_Handler::READ_MASK) == -1) {
        // Not registered any more: the connection is closing and reads nothing either way.
        return true;
    }
    VL_LOG(connectionLog(), kLogDebug1,
           logPrefix() << u"reading paused: " << flow->counts().requests.load()
                       << u" requests in flight, " << flow->counts().output.load()
                       << u" bytes waiting for the peer");
    return true;
}

void VlConnection::reviewReading() {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_relaxed);
    ACE_Reactor* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_holdLock);
        if (flow == nullptr || !flow->readPaused.load()) {
            return;
        }
        if (!flow->inputEased()) {
            // Still held. By its own counts: their easing reviews it again. By its user's,
            // those of the user's other connections: their easing asks again (filed first,
            // then checked again, as when reading paused).
            VlUserFlow* user = flow->user();
            if (user == nullptr || !flow->ownInputEased()) {
                return;
            }
            user->notePaused(m_flow);
            if (!flow->inputEased()) {
                return;
            }
        }
        flow->readPaused.store(false);
        owner = reactor();
        // The interest under the hold lock, so that a pause that follows cancels it after this
        // (the reactor's own lock, no wait for a reactor thread).
        if (owner == nullptr || owner->schedule_wakeup(this, ACE_Event_Handler::READ_MASK) == -1) {
            return;  // closed meanwhile
        }
    }
    // What the pause left in the input buffer is delivered first, even when the socket holds
    // nothing more. Out of every lock: the reactor's notification may wait until a reactor
    // thread takes it, and those threads may need the hold lock or the flow's meanwhile. A
    // pause that came in between makes the delivery a no-op (handle_input reads nothing while
    // paused).
    if (s_beforeNotify) {
        s_beforeNotify(*this);
    }
    if (owner->notify(this, ACE_Event_Handler::READ_MASK) == -1) {
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"could not ask the reactor to deliver the input held back");
    }
    VL_LOG(connectionLog(), kLogDebug1, logPrefix() << u"reading resumed");
}

void VlConnection::setBeforeNotifyForTesting(std::function<void(VlConnection&)> hook) {
    s_beforeNotify = std::move(hook);
}

uint64_t VlConnection::bytesTaken() const {
    // What the socket still holds was handed out and is not yet acknowledged by the peer.
    const int held = std::max(unacknowledgedBytes(), 0);
    return m_handedOut - std::min<uint64_t>(static_cast<uint64_t>(held), m_handedOut);
}

void VlConnection::handleWriteStall() {
    uint64_t waiting = 0;
    bool tookSome = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_writeLock);
        m_writeTimerId = -1;
        waiting = m_queuedBytes + m_outReader.available();
        if (m_bClosed || waiting == 0) {
            return;  // nothing waits: the next write the socket blocks watches again
        }
        // A peer that reads more slowly than the socket's buffer signals room took some: it
        // is slow, not stopped. What a peer that reads nothing still takes is its kernel
        // filling its receive buffer, a window at a time for a while after the socket first
        // blocked (tens of kilobytes): that is not reading.
        const uint64_t taken = bytesTaken();
        tookSome = taken >= m_stallTaken + vl_net::kStallProgressBytes;
    }
    if (tookSome) {
        scheduleWriteTimer();
        return;
    }
    VL_LOG(connectionLog(), kLogWarning,
           u"Ending connection of " << peerIdentity() << u": " << waiting
                                    << u" bytes wait for a peer that took almost none of them for "
                                    << m_limits.outputStallSeconds << u" seconds");
    close(0);
}
