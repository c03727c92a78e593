// VlConnection: the accepting side's bounds. What one peer can make the service hold (a place
// among the connections, time before sign-in, input, queued output) is bounded from its first
// byte, and a peer past a bound is refused or ended, never the service.
#include <ace/Reactor.h>

#include <algorithm>

#include "framework/log/vl_log.h"
#include "framework/message/vl_message_exception.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_proto_channel.h"

using vl_net_log::connectionLog;

// ---- admission and the sign-in deadline --------------------------------------------------------

bool VlConnection::admitIncoming(const std::u16string& address) {
    VlConnectionManager& manager = VlConnectionManager::instance();
    VlConnectionRef givesWay;
    // The manager watches the sign-in deadline, counted from here and never restarted: a peer
    // that trickles bytes still has to sign in within this time.
    if (!manager.admitAccepted(this, address, givesWay, &m_bFaultsCountedAtAccept)) {
        m_bRefusedAtOpen = true;
        VL_LOG(connectionLog(), kLogDebug1,
               logPrefix() << u"refused: too many connections are not signed in");
        return false;
    }
    m_limits = manager.limits();
    m_bAccepted = true;
    if (givesWay) {
        givesWay->giveWay(vl_net::kInputGaveWay, vl_net::kTextGaveWayNotSignedIn);
    }
    return true;
}

VlSignInPlace VlConnection::noteSignedIn(int32_t userId) {
    if (!m_bAccepted.load()) {
        return VlSignInPlace::kTaken;
    }
    VlConnectionRef givesWay;
    const VlSignInPlace place =
        VlConnectionManager::instance().admitSignedIn(this, userId, givesWay);
    if (place != VlSignInPlace::kTaken) {
        return place;
    }
    bindFlow(userId);
    m_bSignedIn = true;
    scheduleIdleTimer();
    if (givesWay) {
        givesWay->giveWay(vl_net::kInputGaveWay, vl_net::kTextGaveWaySignedIn);
    }
    return VlSignInPlace::kTaken;
}

void VlConnection::signInPlaceTurn() {
    if (!isClosed()) {
        m_protoChannel->retryAwaitedSignIn();
    }
}

bool VlConnection::isIdleFor(std::chrono::steady_clock::duration quiet,
                             std::chrono::steady_clock::time_point now) const {
    if (now - lastInput() < quiet) {
        return false;
    }
    // The counts of what is in flight; a connection paused at its bounds is at work, whatever
    // its peer sent last (what it sent meanwhile waits in the socket).
    const VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    if (flow == nullptr) {
        return true;
    }
    const VlFlowCounts& counts = flow->counts();
    return !flow->readPaused.load() && counts.requests.load() <= 0 && counts.pushes.load() <= 0 &&
           counts.producing.load() <= 0 && counts.output.load() <= 0;
}

void VlConnection::giveWay(int32_t status, const std::u16string& text) {
    // At debug level, as a connection's other comings and goings: the manager tells the first of
    // an address in a period and counts the others.
    VL_LOG(connectionLog(), kLogDebug1,
           u"Ending connection of " << peerIdentity() << u": another took its place");
    handleInputError(status, text, /*sendError=*/true);
}

void VlConnection::endForNoSignIn(int32_t seconds) {
    if (m_bSignedIn.load()) {
        return;
    }
    VL_LOG(connectionLog(), kLogInfo,
           logPrefix() << u"No sign-in within " << seconds << u" seconds of the accept; closing");
    close(0);
}

// ---- input -------------------------------------------------------------------------------------

void VlConnection::admitInput(const VlMessageHeader& header) const {
    if (!m_bAccepted.load() || m_bSignedIn.load()) {
        return;
    }
    // Checked once the sizes are read, before the record is awaited: a record that claims
    // megabytes is refused at its first twelve bytes, not buffered.
    const uint64_t size = uint64_t{header.m_cbHeader} + header.m_cbRecord;
    const bool otherChannel =
        header.isComplete() && header.m_channelID != vl_msg::kProtocolChannelID;
    if (size <= vl_net::kNotSignedInMessageBytes && header.m_cbFile == 0 && !otherChannel) {
        return;
    }
    VL_LOG(connectionLog(), peerFaultLevel(kLogInfo),
           logPrefix() << u"refusing a message before sign-in: " << size
                       << u" bytes of header and record, " << header.m_cbFile << u" of file part"
                       << (otherChannel ? u", on another channel than 0" : u""));
    VL_THROW(connectionLog(),
             VlMessageException(vl_net::kInputNotSignedIn, vl_net::kTextNotSignedIn));
}

uint64_t VlConnection::inputBuffered() {
    std::lock_guard<std::recursive_mutex> lock(m_inputLock);
    return m_inReader.available();
}

void VlConnection::releaseInput() {
    std::lock_guard<std::recursive_mutex> lock(m_inputLock);
    // A message that never completed gives its place back, or waits for none any more.
    m_inputTicket.reset();
    if (VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_relaxed)) {
        flow->pendingRequest.store(0);
    }
    m_messageReader.reset();
    m_inBuf.clear();
    m_inAwaitedSince = {};
}

// ---- output ------------------------------------------------------------------------------------

uint64_t VlConnection::queuedCost(const VlMessage& message) {
    const VlMessageHeader& header = message.header();
    return uint64_t{header.m_cbHeader} + header.m_cbRecord + vl_net::kQueuedMessageOverhead;
}

bool VlConnection::outputFits(uint64_t cost) const {
    // A signed-in peer's output is bounded by its flow: reading from it pauses, producers wait.
    if (!m_bAccepted.load() || m_bSignedIn.load()) {
        return true;
    }
    const uint64_t waiting = m_queuedBytes + m_outReader.available();
    return waiting == 0 || waiting + cost <= vl_net::kNotSignedInOutputBytes;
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

std::u16string VlConnection::peerIdentity() const {
    VlLogMsg text;
    if (m_bSignedIn.load()) {
        text << u"UserId:" << m_protoChannel->getToken().getUserId() << u" at ";
    }
    text << getPeerText();
    return text.str();
}
