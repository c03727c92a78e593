// VlConnection: what the core asks of an accepted connection's serving side (VlServingSide) on
// its input and output: what the peer may send before it signed in, what waits for the peer
// (counted by the side's flow once it signed in, bounded before), and the stall of a peer that
// stopped reading.
#include <algorithm>

#include "framework/log/vl_log.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/net/vl_serving_side.h"
#include "framework/net/vl_user_ledger.h"

using vl_net_log::connectionLog;

// ---- the serving side --------------------------------------------------------------------------

std::u16string VlConnection::peerIdentity() const {
    return m_serving != nullptr ? m_serving->peerIdentity() : getPeerText();
}

void VlConnection::bindFlow(int32_t userId) {
    VlUserLedger* before = nullptr;
    {
        VlMutexLock lock(m_writeLock);
        before = m_serving->bindFlow(userId, waitingLocked());
    }
    // Signed in again as another: what waits for the peer no longer holds the user before,
    // whose producers and paused connections may go on now.
    if (before != nullptr) {
        VlConnectionFlow::easedBy(*before);
    }
}

uint64_t VlConnection::waitingLocked() const {
    return m_queuedBytes + m_outReader.available();
}

void VlConnection::noteWaiting() {
    if (m_serving != nullptr) {
        m_serving->noteWaiting(waitingLocked());
    }
}

void VlConnection::noteOutputWaiting() {
    VlMutexLock lock(m_writeLock);
    noteWaiting();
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
        VlMutexLock lock(m_writeLock);
        m_writeTimerId = -1;
        waiting = waitingLocked();
        if (m_bClosed || waiting == 0) {
            return;  // nothing waits: the next write the socket blocks watches again
        }
        tookSome = m_serving->tookSomeSince(bytesTaken());
    }
    if (tookSome) {
        scheduleWriteTimer();
        return;
    }
    VL_LOG(connectionLog(), kLogWarning,
           u"Ending connection of " << peerIdentity() << u": " << waiting
                                    << u" bytes wait for a peer that took almost none of them for "
                                    << m_serving->limits().outputStallSeconds << u" seconds");
    close(0);
}

uint64_t VlConnection::queuedCost(const VlMessage& message) {
    const VlMessageHeader& header = message.header();
    return uint64_t{header.m_cbHeader} + header.m_cbRecord + vl_net::kQueuedMessageOverhead;
}

void VlConnection::endForUnreadOutput(uint64_t queued, uint64_t bound) {
    VL_LOG(connectionLog(), kLogWarning,
           u"Ending connection of " << peerIdentity() << u": " << queued
                                    << u" bytes wait for a peer that does not read them (at most "
                                    << bound << u")");
    close(0);
}

void VlConnection::releaseQueuedOutput() {
    for (auto& queue : m_queues) {
        queue.clear();
    }
    m_queuedBytes = 0;
    m_outBuf.clear();
    m_streamedRecord.reset();
    endFilePart();
}

void VlConnection::admitInput(const VlMessageHeader& header) const {
    if (m_serving != nullptr) {
        m_serving->admitInput(header);
    }
}

uint64_t VlConnection::inputBuffered() {
    VlMutexLock lock(m_inputLock);
    return m_inReader.available();
}

void VlConnection::releaseInput() {
    if (m_serving != nullptr) {
        // A message that never completed gives its place back, or waits for none any more.
        m_serving->releaseInput();
    }
    VlMutexLock lock(m_inputLock);
    m_messageReader.reset();
    m_inBuf.clear();
    m_inAwaitedSince = {};
}
