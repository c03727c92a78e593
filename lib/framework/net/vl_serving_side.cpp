// VlServingSide: an accepted connection's bounds. What one peer can make the service hold (a
// place among the connections, time before sign-in, input, queued output) is bounded from its
// first byte, and a peer past a bound is refused, paused or ended, never the service. Once its
// peer signed in, what it has in flight and waiting is counted for the connection and its user;
// the connection reads only while those are below their bounds, so that a peer that sends faster
// than it is served is held back by TCP instead of buffered, and it ends a peer only once that
// peer took almost nothing of what waits for it for the stall time.
#include "framework/net/vl_serving_side.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <netinet/in.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message_exception.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/net/vl_user_ledger.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Inside a connection's reactor callback (VlServingSide::NotifyLater): the connections whose
// reading resumed meanwhile on this thread, notified when it ends.
thread_local bool t_notifyLater = false;
thread_local std::vector<VlConnectionRef> t_resumedLater;

}  // namespace

using vl_net_log::connectionLog;

VlServingSide::VlServingSide(VlConnection& connection) : m_connection(connection) {}

VlServingSide::~VlServingSide() = default;

// ---- admission and the sign-in deadline --------------------------------------------------------

void VlServingSide::noteAcceptedFrom(const ACE_INET_Addr& remote) {
    char address[INET6_ADDRSTRLEN + 1] = {};
    if (remote.get_host_addr(address, sizeof address) != nullptr) {
        VlMutexLock lock(m_lock);
        m_acceptedFrom = osUtf8ToWide(address);
    }
}

std::u16string VlServingSide::acceptedFrom() const {
    VlMutexLock lock(m_lock);
    return m_acceptedFrom;
}

bool VlServingSide::admit(const std::u16string& address) {
    VlConnectionManager& manager = VlConnectionManager::instance();
    VlConnectionRef givesWay;
    // The manager watches the sign-in deadline, counted from here and never restarted: a peer
    // that trickles bytes still has to sign in within this time.
    if (!manager.admitAccepted(&m_connection, address, givesWay, &m_bFaultsCountedAtAccept)) {
        m_bOutsideTables = true;
        VL_LOG(connectionLog(), kLogDebug1,
               m_connection.logPrefix() << u"refused: too many connections are not signed in");
        return false;
    }
    m_limits = manager.limits();
    m_bAdmitted = true;
    if (givesWay) {
        givesWay->servingSide()->giveWay(vl_net::kInputGaveWay, vl_net::kTextGaveWayNotSignedIn);
    }
    return true;
}

VlSignInPlace VlServingSide::noteSignedIn(int32_t userId, const std::u16string& lane) {
    if (!m_bAdmitted.load()) {
        return VlSignInPlace::kTaken;
    }
    VlConnectionRef givesWay;
    const VlSignInPlace place =
        VlConnectionManager::instance().admitSignedIn(&m_connection, userId, lane, givesWay);
    if (place != VlSignInPlace::kTaken) {
        return place;
    }
    m_connection.bindFlow(userId);
    m_bSignedIn = true;
    m_connection.scheduleIdleTimer();
    if (givesWay) {
        givesWay->servingSide()->giveWay(vl_net::kInputGaveWay, vl_net::kTextGaveWaySignedIn);
    }
    return VlSignInPlace::kTaken;
}

void VlServingSide::giveWay(int32_t status, const std::u16string& text) {
    // At debug level, as a connection's other comings and goings: the manager tells the first of
    // an address in a period and counts the others.
    VL_LOG(connectionLog(), kLogDebug1,
           u"Ending connection of " << peerIdentity() << u": another took its place");
    m_connection.handleInputError(status, text, /*sendError=*/true);
}

void VlServingSide::signInPlaceTurn() {
    if (!m_connection.isClosed()) {
        m_connection.getProtoChannel().retryAwaitedSignIn();
    }
}

void VlServingSide::endForNoSignIn(int32_t seconds) {
    if (m_bSignedIn.load()) {
        return;
    }
    VL_LOG(connectionLog(), kLogInfo,
           m_connection.logPrefix()
               << u"No sign-in within " << seconds << u" seconds of the accept; closing");
    m_connection.close(0);
}

int VlServingSide::peerFaultLevel(int level) const {
    if (!m_bAdmitted.load()) {
        return level;
    }
    int told = m_peerFaultTold.load();
    if (told < 0) {
        const int decided =
            VlConnectionManager::instance().tellPeerFault(m_connection.getPeerHost()) ? 1 : 0;
        told = m_peerFaultTold.compare_exchange_strong(told, decided) ? decided : told;
    }
    return told == 1 ? level : kLogDebug1;
}

std::u16string VlServingSide::peerIdentity() const {
    VlLogMsg text;
    if (m_bSignedIn.load()) {
        text << u"UserId:" << m_connection.getProtoChannel().getToken().getUserId() << u" at ";
    }
    text << m_connection.getPeerText();
    return text.str();
}

// ---- input -------------------------------------------------------------------------------------

void VlServingSide::admitInput(const VlMessageHeader& header) const {
    if (!m_bAdmitted.load() || m_bSignedIn.load()) {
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
           m_connection.logPrefix()
               << u"refusing a message before sign-in: " << size << u" bytes of header and record, "
               << header.m_cbFile << u" of file part"
               << (otherChannel ? u", on another channel than 0" : u""));
    VL_THROW(connectionLog(),
             VlMessageException(vl_net::kInputNotSignedIn, vl_net::kTextNotSignedIn));
}

bool VlServingSide::readingHeld() const {
    const VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow != nullptr && (flow->readPaused.load() || flow->inputAtBound());
}

bool VlServingSide::inputHeld(const VlMessageReader& reader) {
    if (!reader.isMidMessage()) {
        return readingHeld();
    }
    const VlMessage& current = reader.current();
    VlMutexLock lock(m_ticketLock);
    if (m_inputTicket || !current.header().areSizesRead() || current.isComplete()) {
        return false;
    }
    // Only the header is read: the record is not awaited while it does not fit the bounds.
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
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

bool VlServingSide::pauseReading() {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    VlMutexLock hold(m_holdLock);
    if (flow == nullptr || m_bReadingPaused) {
        return true;
    }
    if (!flow->inputAtBound()) {
        return false;
    }
    // Marked and filed first, then checked again: whatever eases the bound from here on sees
    // the mark, and what eased it before is seen here. Filed with the user only when the user's
    // counts are what hold it: while its own hold it, its own easing (a request answered,
    // output gone) reviews it, and the user's other connections need not.
    m_bReadingPaused = true;
    flow->readPaused.store(true);
    VlUserLedger* user = flow->user();
    if (user != nullptr && flow->ownInputEased()) {
        user->notePaused(flow->weak_from_this());
    }
    if (flow->inputEased()) {
        m_bReadingPaused = false;
        flow->readPaused.store(false);
        return false;
    }
    // The interest alone (the reactor's own lock, no wait for a reactor thread).
    ACE_Reactor* owner = m_connection.reactor();
    if (owner == nullptr ||
        owner->cancel_wakeup(&m_connection, ACE_Event_Handler::READ_MASK) == -1) {
        // Not registered any more: the connection is closing and reads nothing either way.
        return true;
    }
    VL_LOG(connectionLog(), kLogDebug1,
           m_connection.logPrefix()
               << u"reading paused: " << flow->counts().requests.load() << u" requests in flight, "
               << flow->counts().output.load() << u" bytes waiting for the peer");
    return true;
}

void VlServingSide::reviewReading() {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    ACE_Reactor* owner = nullptr;
    {
        VlMutexLock hold(m_holdLock);
        if (flow == nullptr || !m_bReadingPaused) {
            return;
        }
        if (!flow->inputEased()) {
            // Still held. By its own counts: their easing reviews it again. By its user's,
            // those of the user's other connections: their easing asks again (filed first,
            // then checked again, as when reading paused).
            VlUserLedger* user = flow->user();
            if (user == nullptr || !flow->ownInputEased()) {
                return;
            }
            user->notePaused(flow->weak_from_this());
            if (!flow->inputEased()) {
                return;
            }
        }
        m_bReadingPaused = false;
        flow->readPaused.store(false);
        owner = m_connection.reactor();
        // The interest under the hold lock, so that a pause that follows cancels it after this
        // (the reactor's own lock, no wait for a reactor thread).
        if (owner == nullptr ||
            owner->schedule_wakeup(&m_connection, ACE_Event_Handler::READ_MASK) == -1) {
            return;  // closed meanwhile
        }
    }
    // What the pause left in the input buffer is delivered first, even when the socket holds
    // nothing more. Out of every lock: the reactor's notification may wait until a reactor
    // thread takes it, and those threads may need the hold lock or the flow's meanwhile, or the
    // locks of a connection whose callback runs on this thread. A pause that came in between
    // makes the delivery a no-op (handle_input reads nothing while paused).
    if (t_notifyLater) {
        if (VlConnectionRef held = VlConnectionRef(&m_connection)) {
            t_resumedLater.push_back(std::move(held));
        }
        return;
    }
    notifyReading(owner);
}

void VlServingSide::notifyReading(ACE_Reactor* owner) {
    m_connection.beforeNotify();
    if (owner->notify(&m_connection, ACE_Event_Handler::READ_MASK) == -1) {
        VL_LOG_AT(connectionLog(), kLogError,
                  m_connection.logPrefix()
                      << u"could not ask the reactor to deliver the input held back");
    }
    VL_LOG(connectionLog(), kLogDebug1, m_connection.logPrefix() << u"reading resumed");
}

VlServingSide::NotifyLater::NotifyLater() : m_bOutermost(!t_notifyLater) {
    t_notifyLater = true;
}

VlServingSide::NotifyLater::~NotifyLater() {
    if (!m_bOutermost) {
        return;
    }
    t_notifyLater = false;
    std::vector<VlConnectionRef> resumed;
    resumed.swap(t_resumedLater);
    for (const VlConnectionRef& connection : resumed) {
        // Gone meanwhile: it left its reactor and reads nothing either way.
        if (ACE_Reactor* owner = connection->reactor()) {
            runGuarded(connectionLog(), kLogError,
                       [&] { connection->servingSide()->notifyReading(owner); });
        }
    }
}

bool VlServingSide::isReadingPaused() const {
    const VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow != nullptr && flow->readPaused.load();
}

VlFlowTicket VlServingSide::takeDelivered() {
    VlMutexLock lock(m_ticketLock);
    return std::move(m_inputTicket);
}

void VlServingSide::releaseDelivered() {
    VlFlowTicket delivered;
    {
        VlMutexLock lock(m_ticketLock);
        delivered = std::move(m_inputTicket);
    }
    // Given back out of the lock: its flow may review this connection's reading.
}

void VlServingSide::releaseInput() {
    releaseDelivered();
    // A message that never completed waits for no place any more.
    if (VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire)) {
        flow->pendingRequest.store(0);
    }
}

// ---- the flow ----------------------------------------------------------------------------------

VlFlowTicket VlServingSide::takeRequest(uint64_t bytes) {
    // The message being delivered on this thread (whole: a message still arriving keeps its
    // place).
    if (m_connection.isDeliveringHere()) {
        if (VlFlowTicket delivered = takeDelivered()) {
            return delivered;
        }
    }
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow != nullptr ? flow->takeRequest(bytes) : VlFlowTicket::granted();
}

VlFlowTicket VlServingSide::tryTakePush() {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow != nullptr ? flow->tryTakePush() : VlFlowTicket::granted();
}

VlFlowTicket VlServingSide::tryProduce(const std::shared_ptr<VlFlowWaiter>& waiter) {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow != nullptr ? flow->tryProduce(waiter) : VlFlowTicket::granted();
}

void VlServingSide::awaitRoom(const std::shared_ptr<VlFlowWaiter>& waiter) {
    if (VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire)) {
        flow->awaitRoom(waiter);
        return;
    }
    waiter->arm();
    waiter->wake();
}

bool VlServingSide::hasOutputRoom() const {
    const VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    return flow == nullptr || flow->outputBelowMarks();
}

VlUserLedger* VlServingSide::bindFlow(int32_t userId, uint64_t waiting) {
    VlUserLedger* before = nullptr;
    {
        VlMutexLock lock(m_lock);
        if (!m_flow) {
            m_flow = std::make_shared<VlConnectionFlow>(m_connection, m_limits);
            m_flowRaw.store(m_flow.get(), std::memory_order_release);
        }
        // Anonymous peers are nobody in particular: each is bounded by its connection alone.
        before = m_flow->bindUser(
            userId >= 0 ? VlUserLedger::of(VlUserLedger::holderOf(userId, u"")) : nullptr);
    }
    noteWaiting(waiting);
    return before;
}

void VlServingSide::forgetFlowOwner() {
    if (VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire)) {
        flow->forgetOwner();
    }
}

bool VlServingSide::isIdleFor(std::chrono::steady_clock::duration quiet,
                              std::chrono::steady_clock::time_point now) const {
    return now - m_connection.lastInput() >= quiet && nothingInFlight();
}

bool VlServingSide::nothingInFlight() const {
    // A connection paused at its bounds is at work, whatever its peer sent last (what it sent
    // meanwhile waits in the socket).
    const VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    if (flow == nullptr) {
        return true;
    }
    const VlFlowCounts& counts = flow->counts();
    return !flow->readPaused.load() && counts.requests.load() <= 0 && counts.pushes.load() <= 0 &&
           counts.producing.load() <= 0 && counts.output.load() <= 0;
}

// ---- output ------------------------------------------------------------------------------------

bool VlServingSide::outputFits(uint64_t waiting, uint64_t cost) const {
    // A signed-in peer's output is bounded by its flow: reading from it pauses, producers wait.
    if (!m_bAdmitted.load() || m_bSignedIn.load()) {
        return true;
    }
    return waiting == 0 || waiting + cost <= vl_net::kNotSignedInOutputBytes;
}

void VlServingSide::noteWaiting(uint64_t waiting) {
    VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire);
    if (flow == nullptr) {
        return;
    }
    const auto now = static_cast<int64_t>(waiting);
    const int64_t before = m_reportedWaiting.exchange(now);
    if (now != before) {
        flow->outputMoved(now - before);
    }
}

void VlServingSide::afterDrain() {
    if (VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_acquire)) {
        flow->afterDrain();
    }
}

bool VlServingSide::tookSomeSince(uint64_t taken) const {
    // A peer that reads more slowly than the socket's buffer signals room took some: it is
    // slow, not stopped. What a peer that reads nothing still takes is its kernel filling its
    // receive buffer, a window at a time for a while after the socket first blocked (tens of
    // kilobytes): that is not reading.
    return taken >= m_stallTaken.load() + vl_net::kStallProgressBytes;
}

// ---- the accepting side's watch on a signed-in peer -------------------------------------------
// A program's computer can leave its network without a reset (a laptop closed, a change of
// network): its connection would keep its place for the whole idle time-out, and the user's
// place among her connections with it. A live peer answers a heartbeat at once; one that is busy
// taking a long answer of ours is taking bytes. Watched at the idle timer only: nothing is noted
// per read or write.

std::chrono::microseconds VlServingSide::watchQuiet(std::chrono::steady_clock::duration quiet,
                                                    std::chrono::steady_clock::time_point lastInput,
                                                    uint64_t taken, bool& probe) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::microseconds second = VlConnection::quietSecond();
    const auto probeAfter = vl_net::kServedQuietProbeSeconds * second;
    const auto answerWithin = vl_net::kServedAnswerSeconds * second;
    VlMutexLock lock(m_watchLock);
    bool asked = m_probedAt != std::chrono::steady_clock::time_point{};
    if (asked && lastInput >= m_probedAt) {
        m_probedAt = {};  // it answered: watched afresh
        asked = false;
    }
    if (quiet < probeAfter) {
        return std::chrono::duration_cast<std::chrono::microseconds>(probeAfter - quiet);
    }
    if (!asked || taken != m_takenAtProbe) {
        // Asked now, or asked again after it took some of our bytes meanwhile (a long answer
        // on a slow link moves while the peer has nothing to say).
        probe = !asked;
        m_probedAt = now;
        m_takenAtProbe = taken;
        return answerWithin;
    }
    const auto waited = now - m_probedAt;
    if (waited < answerWithin) {
        return std::chrono::duration_cast<std::chrono::microseconds>(answerWithin - waited);
    }
    return std::chrono::microseconds::zero();
}
