// VlConnectingSide: the dial, the proxy tunnel, the set-up's record and timers, the watch on a
// quiet peer and the meter of a connection this side dials.
#include "framework/net/vl_connecting_side.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "framework/log/vl_log.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/text/vl_text_encoding.h"

using vl_net_log::connectionLog;
using vl_net_log::errorTail;

// What the connections to one peer ("host:port") learnt of it, as steady clock ticks (0: never):
// when a byte last came on any watched connection (a link that passes a byte now and then leaves
// a connection whose peer had nothing to send it with nothing at all, while another connection to
// the same peer still hears bytes); when a connection to it was last given up as answering too
// slowly, until one is found silent or a hello is answered promptly (a new connection on a link
// known to be that slow has not even got its hello across when its set-up runs out of time);
// and when a connection whose hello was answered was last given up as silent (a link that drops
// out again and again).
struct VlPeerRecord {
    std::atomic<int64_t> heard{0};
    std::atomic<int64_t> slowAt{0};
    std::atomic<int64_t> droppedAt{0};
};

namespace {

VlMutex s_peersLock;
std::map<std::u16string, std::shared_ptr<VlPeerRecord>> s_peers VL_GUARDED_BY(s_peersLock);

std::shared_ptr<VlPeerRecord> peerRecord(const VlConnection& connection) VL_EXCLUDES(s_peersLock) {
    VlLogMsg peer;
    peer << connection.getPeerHost() << u":" << connection.getPeerPort();
    VlMutexLock lock(s_peersLock);
    std::shared_ptr<VlPeerRecord>& record = s_peers[peer.str()];
    if (!record) {
        record = std::make_shared<VlPeerRecord>();
    }
    return record;
}

int64_t ticksOf(std::chrono::steady_clock::time_point when) {
    return when.time_since_epoch().count();
}

std::chrono::steady_clock::time_point timeOf(int64_t ticks) {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

}  // namespace

VlConnectingSide::VlConnectingSide(VlConnection& connection) : m_connection(connection) {}

VlConnectingSide::~VlConnectingSide() = default;

// ---- where the socket leads --------------------------------------------------------------------

void VlConnectingSide::setTransportPeer(const std::u16string& host, int32_t port) {
    {
        VlMutexLock lock(m_setupLock);
        m_bViaProxy = true;
        m_proxyHost = host;
        m_iProxyPort = port;
    }
    VL_LOG(connectionLog(), kLogDebug2,
           m_connection.logPrefix() << u"Setting transport peer to " << host << u':' << port);
}

bool VlConnectingSide::isViaProxy() const {
    VlMutexLock lock(m_setupLock);
    return m_bViaProxy;
}

bool VlConnectingSide::getConnectAddress(const std::u16string& targetHost, int32_t targetPort,
                                         ACE_INET_Addr& address) const {
    std::u16string host = targetHost;
    int32_t port = targetPort;
    {
        VlMutexLock lock(m_setupLock);
        if (m_bViaProxy) {
            host = m_proxyHost;
            port = m_iProxyPort;
        }
    }
    if (port <= 0 || port > 65535) {
        return false;
    }
    return address.set(static_cast<u_short>(port), wideToOsUtf8(host).c_str(), /*encode=*/1,
                       AF_INET) == 0;
}

// ---- the proxy tunnel --------------------------------------------------------------------------

void VlConnectingSide::connectViaProxy(const std::u16string& host, int32_t port,
                                       const std::u16string& username,
                                       const std::u16string& password,
                                       const std::u16string& domain) {
    VlHTTPProxyTransport& transport = *this;
    m_proxyTunnel = std::make_unique<VlHTTPProxyHelper>(
        host, port, VlHTTPProxyCredentials{username, password, domain}, transport);
    VlMutexLock lock(m_setupLock);
    if (m_setupState != nullptr) {
        m_setupState->viaProxy = true;
    }
}

bool VlConnectingSide::sendConnect() {
    VL_LOG(connectionLog(), kLogDebug2,
           m_connection.logPrefix() << u"Issuing CONNECT command to proxy");
    return m_proxyTunnel->sendConnect();
}

int32_t VlConnectingSide::takeProxyInput(const std::string& bytes, std::string& rest) {
    const int32_t result = m_proxyTunnel->handleInput(bytes);
    m_iProxyResult = result;
    if (result == vl_proxy::kResultOpen) {
        rest = m_proxyTunnel->takeRemainder();
    }
    return result;
}

bool VlConnectingSide::sendToProxy(std::string_view bytes) {
    return m_connection.sendUnqueued(bytes);
}

std::string VlConnectingSide::getLastAcceptedChallenge() {
    VlMutexLock lock(m_setupLock);
    return m_setupState != nullptr ? m_setupState->lastAcceptedChallenge : std::string();
}

void VlConnectingSide::setLastAcceptedChallenge(const std::string& challenge) {
    VlMutexLock lock(m_setupLock);
    if (m_setupState != nullptr) {
        m_setupState->lastAcceptedChallenge = challenge;
    }
}

// ---- the set-up's record -----------------------------------------------------------------------

std::unique_ptr<VlConnectionSetupState> VlConnectingSide::takeSetupState() {
    VlMutexLock lock(m_setupLock);
    return std::move(m_setupState);
}

void VlConnectingSide::setSetupState(std::unique_ptr<VlConnectionSetupState> state) {
    VlMutexLock lock(m_setupLock);
    m_setupState = std::move(state);
}

void VlConnectingSide::noteSetupFailure(std::u16string reason) {
    VlMutexLock lock(m_setupLock);
    m_setupFailure = std::move(reason);
}

std::u16string VlConnectingSide::failedAtClose(int socketError) {
    std::u16string failure;
    {
        // Closed before its setup was reported: the attempt failed. A proxy that closes while an
        // authenticated CONNECT is outstanding has not failed it: it may close after each 407,
        // and the retry through it answers the stored challenge at once.
        VlMutexLock lock(m_setupLock);
        if (m_setupState == nullptr) {
            return failure;
        }
        const bool outstanding =
            m_proxyTunnel != nullptr && m_proxyTunnel->isAuthenticatedConnectOutstanding();
        if (m_proxyTunnel == nullptr) {
            m_setupState->directFailed = true;
        } else if (!outstanding) {
            m_setupState->proxyFailed = true;
        } else {
            VL_LOG(connectionLog(), kLogDebug2,
                   m_connection.logPrefix()
                       << u"closed while an authenticated CONNECT was outstanding");
        }
        if (!outstanding) {
            failure = !m_setupFailure.empty() ? m_setupFailure
                      : socketError != 0      ? systemErrorText(socketError)
                                              : u"the connection closed while it was set up";
        }
    }
    if (failure.empty() || m_setupOutcomeTold.exchange(true)) {
        return {};
    }
    return failure;
}

// ---- the set-up timers -------------------------------------------------------------------------

void VlConnectingSide::scheduleConnect(int32_t seconds) {
    VL_LOG(connectionLog(), kLogDebug2,
           m_connection.logPrefix()
               << u"scheduling delayed connection in " << seconds << u" seconds");
    VlMutexLock lock(m_connectTimerLock);
    m_connection.cancelTimer(std::exchange(m_connectTimerId, -1));
    m_connectTimerId = m_connection.scheduleTimer(VlConnection::scaledSeconds(seconds),
                                                  VlConnection::kTimerConnect);
}

void VlConnectingSide::handleConnectTimer() {
    {
        VlMutexLock lock(m_connectTimerLock);
        if (m_connectTimerId == -1) {
            return;  // cancelled while it fired
        }
        m_connectTimerId = -1;
    }
    // Out of the lock: a teardown that comes meanwhile closed the connection first, and the
    // dial of a closed connection is cancelled.
    VL_LOG(connectionLog(), kLogDebug2,
           m_connection.logPrefix() << u"Re-initiating connection from timeout.");
    VlConnectionManager::instance().initiateConnection(&m_connection);
}

long VlConnectingSide::connectTimer() const {
    VlMutexLock lock(m_connectTimerLock);
    return m_connectTimerId;
}

long VlConnectingSide::takeConnectTimer() {
    VlMutexLock lock(m_connectTimerLock);
    return std::exchange(m_connectTimerId, -1);
}

void VlConnectingSide::startSetupTimeout() {
    int64_t unset = 0;
    m_setupSinceTicks.compare_exchange_strong(
        unset, std::chrono::steady_clock::now().time_since_epoch().count());
    long previous = -1;
    {
        VlMutexLock lock(m_setupTimerLock);
        previous = std::exchange(m_setupTimerId, -1);
        ++m_setupGeneration;
        m_setupTimerId = m_connection.scheduleTimer(
            VlConnection::scaledSeconds(vl_net::kSetupTimeoutSeconds),
            VlConnection::kTimerSetup | (m_setupGeneration << VlConnection::kTimerKindBits));
    }
    m_connection.cancelTimer(previous);
}

void VlConnectingSide::stopSetupTimeout() {
    m_connection.cancelTimer(takeSetupTimer());
}

long VlConnectingSide::takeSetupTimer() {
    VlMutexLock lock(m_setupTimerLock);
    return std::exchange(m_setupTimerId, -1);
}

void VlConnectingSide::watchSignInAnswer() {
    intptr_t generation = 0;
    {
        VlMutexLock lock(m_setupTimerLock);
        generation = m_setupGeneration;
    }
    // Its ID is not kept: it only looks whether the set-up time-out it was armed with still
    // runs, and the teardown cancels it with every other timer.
    m_connection.scheduleTimer(
        VlConnection::scaledSeconds(vl_net::kSignInWaitsSeconds),
        VlConnection::kTimerSignInWaits | (generation << VlConnection::kTimerKindBits));
}

void VlConnectingSide::handleSignInWaitsTimer(intptr_t generation) {
    {
        VlMutexLock lock(m_setupTimerLock);
        if (generation != m_setupGeneration || m_setupTimerId == -1) {
            return;  // answered, or asked again meanwhile
        }
    }
    m_connection.getProtoChannel().reportSignInWaits();
    // Told again every second while it waits, so that the person sees for how long.
    m_connection.scheduleTimer(
        VlConnection::scaledSeconds(1),
        VlConnection::kTimerSignInWaits | (generation << VlConnection::kTimerKindBits));
}

void VlConnectingSide::handleSetupTimer(intptr_t generation) {
    {
        VlMutexLock lock(m_setupTimerLock);
        if (generation != m_setupGeneration || m_setupTimerId == -1) {
            return;  // stopped or replaced while it fired
        }
        m_setupTimerId = -1;
    }
    // A link that still moves bytes (one every 200 ms) is slow, not silent: the person is told
    // which, as the remedy differs.
    const int64_t progress = m_lastProgressTicks.load();
    const auto sinceProgress =
        std::chrono::steady_clock::now() -
        std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(progress));
    bool slow =
        progress != 0 && sinceProgress < vl_net::kSlowProgressSeconds * VlConnection::second();
    // Nothing moved here for a while, but the last connection to this peer was given up as
    // answering too slowly and none has been found otherwise since: on such a link a new
    // connection's first bytes wait in the link's buffers (already taken from our socket) for
    // longer than the set-up's time, and nothing can come back before they arrived.
    const std::shared_ptr<VlPeerRecord> peer = peerRecord(m_connection);
    slow = slow || peer->slowAt.load() != 0;
    peer->slowAt.store(slow ? std::chrono::steady_clock::now().time_since_epoch().count() : 0);
    std::u16string seconds;
    for (const char digit : std::to_string(vl_net::kSetupTimeoutSeconds)) {
        seconds += static_cast<char16_t>(digit);
    }
    VL_LOG_AT(connectionLog(), kLogError,
              m_connection.logPrefix() << (slow ? u"The peer's answer was still on its way after "
                                                : u"No answer from the peer within ")
                                       << seconds << u" seconds while setting up; closing");
    // The socket was connected: only the silence, or the pace, tells why this attempt failed.
    if (!m_setupOutcomeTold.exchange(true)) {
        VlConnectionManager::instance().reportSetupOutcome(
            m_connection.getPeerHost(), m_connection.getPeerPort(),
            slow ? std::u16string(vl_net::kTextAnswersTooSlowly)
                 : u"no answer within " + seconds + u" seconds");
    }
    m_connection.close(0);
}

// ---- the dial ----------------------------------------------------------------------------------

int VlConnectingSide::dial(const std::function<int()>& connect) {
    VlMutexLock lock(m_dialLock);
    if (m_connection.isClosed()) {
        errno = ECANCELED;
        return -1;
    }
    m_connection.addReference();
    m_bDialling = true;
    m_dialler = std::this_thread::get_id();
    const int result = connect();
    const int error = errno;
    m_dialler = std::thread::id();
    if (result == -1 && error != EWOULDBLOCK && error != EINPROGRESS) {
        // Failed at once: the connector closed the connection and is done with it.
        endDial();
    }
    errno = error;
    return result;
}

void VlConnectingSide::endDial() {
    if (m_bDialling.exchange(false)) {
        m_connection.removeReference();
    }
}

void VlConnectingSide::closeDial() {
    if (m_dialler.load() == std::this_thread::get_id()) {
        // The connector closes the connection inside the dial (it failed at once, or opened it
        // and the open failed): the dial, on this thread, ends itself.
        return;
    }
    VlMutexLock lock(m_dialLock);
    if (!m_bDialling.load()) {
        return;
    }
    if (VlConnectionManager::instance().cancelConnect(&m_connection) == 0) {
        endDial();  // the pending dial is gone; nothing will open the connection
        return;
    }
    // Not pending any more: the connector either failed the dial (and this close is its) or
    // opens the connection now. Only a connected socket is opened.
    ACE_INET_Addr remote;
    if (m_connection.peer().get_remote_addr(remote) == -1) {
        endDial();
    }
}

// ---- the connecting side's watch on a quiet peer -----------------------------------------------
// A link can lose its route without a reset (a change of network, a suspend, a router that
// forgot the connection) and a service can hang while its machine still accepts bytes for it:
// the socket then stays open and nothing ever fails. The watch asks the peer (a heartbeat,
// which every peer answers) once it has been quiet for a while, and gives the connection up
// once nothing has come back for vl_net::kNoAnswerSeconds while nothing of ours moved either,
// or only a trickle too thin to make a message (a link far too slow), so that the channels
// connect again on a new connection; the person is told which of the two it was.

void VlConnectingSide::startLivenessWatch() {
    // The peer's record is looked up before the liveness lock: the table's lock nests under
    // none of the connection's.
    std::shared_ptr<VlPeerRecord> peer = peerRecord(m_connection);
    const auto now = std::chrono::steady_clock::now();
    const int64_t setupSince = m_setupSinceTicks.load();
    if (setupSince != 0 &&
        now - timeOf(setupSince) < vl_net::kSlowProgressSeconds * VlConnection::second()) {
        // A hello answered promptly: the link is not the slow one it was.
        peer->slowAt.store(0);
    }
    {
        VlMutexLock lock(m_livenessLock);
        if (m_bWatching) {
            return;
        }
        if (!m_peer) {
            m_peer = std::move(peer);
        }
        m_watchedSince = now;
        // The hello reply was just heard.
        m_lastHeard = m_lastMoved = now;
        m_bProbed = false;
        m_iUnacknowledged = -1;
        m_livenessSamples.clear();
        m_bWatching = true;
    }
    // Its ID is not kept: the teardown cancels it with every other timer.
    m_connection.scheduleTimer(VlConnection::quietSeconds(vl_net::kLivenessTickSeconds),
                               VlConnection::kTimerLiveness);
}

void VlConnectingSide::noteHeard(uint64_t bytes) {
    if (!m_bWatching.load(std::memory_order_relaxed)) {
        return;
    }
    VlMutexLock lock(m_livenessLock);
    m_lastHeard = std::chrono::steady_clock::now();
    m_iHeardBytes += bytes;
    m_bProbed = false;
    if (m_peer) {
        m_peer->heard.store(ticksOf(m_lastHeard), std::memory_order_relaxed);
    }
}

void VlConnectingSide::noteMoved() {
    if (!m_bWatching.load(std::memory_order_relaxed)) {
        return;
    }
    VlMutexLock lock(m_livenessLock);
    m_lastMoved = std::chrono::steady_clock::now();
}

VlConnectingSide::LivenessVerdict VlConnectingSide::judgeLiveness(
    std::chrono::steady_clock::time_point now) {
    // Bytes the peer's side acknowledged since the last check moved, as bytes handed to the
    // socket do: on a slow link the socket may hold a large part of a file for a long time.
    const int unacknowledged = m_connection.unacknowledgedBytes();
    if (unacknowledged >= 0 && m_iUnacknowledged >= 0 && unacknowledged < m_iUnacknowledged) {
        m_lastMoved = now;
    }
    m_iUnacknowledged = unacknowledged;
    const std::chrono::microseconds second = VlConnection::quietSecond();
    const auto quiet = now - m_lastHeard;
    const bool stalled = now - m_lastMoved >= vl_net::kStalledSeconds * second;
    // Given up only once its question has gone unanswered for long enough too: an idle
    // connection hears nothing between its questions, so a link that was silent only since the
    // last one went out (a drop-out shorter than that) is waited out.
    if (quiet >= vl_net::kNoAnswerSeconds * second && stalled && m_bProbed &&
        now - m_probedAt >= (vl_net::kNoAnswerSeconds - vl_net::kQuietProbeSeconds) * second) {
        return LivenessVerdict::kSilent;
    }
    // What came in over the last kNoAnswerSeconds: the oldest check kept is the last one at
    // least that old.
    const uint64_t messages = m_messagesHeard.load(std::memory_order_relaxed);
    m_livenessSamples.push_back({now, m_iHeardBytes, messages});
    while (m_livenessSamples.size() > 1 &&
           now - m_livenessSamples[1].at >= vl_net::kNoAnswerSeconds * second) {
        m_livenessSamples.pop_front();
    }
    const LivenessSample& since = m_livenessSamples.front();
    if (stalled && now - since.at >= vl_net::kNoAnswerSeconds * second &&
        messages == since.messages && m_iHeardBytes - since.bytes < vl_net::kSlowLinkBytes &&
        quiet < vl_net::kSlowProgressSeconds * second) {
        return LivenessVerdict::kSlow;
    }
    if (quiet >= vl_net::kQuietProbeSeconds * second && !m_bProbed) {
        m_bProbed = true;
        m_probedAt = now;
        return LivenessVerdict::kProbe;
    }
    return LivenessVerdict::kQuiet;
}

void VlConnectingSide::handleLivenessTimer() {
    if (m_connection.isClosed()) {
        return;
    }
    LivenessVerdict verdict = LivenessVerdict::kQuiet;
    std::shared_ptr<VlPeerRecord> peer;
    std::chrono::steady_clock::time_point watchedSince;
    {
        VlMutexLock lock(m_livenessLock);
        verdict = judgeLiveness(std::chrono::steady_clock::now());
        peer = m_peer;
        watchedSince = m_watchedSince;
    }
    if (verdict == LivenessVerdict::kSilent || verdict == LivenessVerdict::kSlow) {
        // Told as a peer that does not answer its hello is, or whose answer is still on its
        // way: the person learns why the service is out of reach, and which (the remedy
        // differs), until a connection's hello is answered again.
        // A silent connection whose peer was heard on another connection within
        // kSlowProgressSeconds is on a link that still moves bytes: slow, not silent.
        const auto now = std::chrono::steady_clock::now();
        bool slow = verdict == LivenessVerdict::kSlow;
        if (!slow && peer) {
            slow = now - timeOf(peer->heard.load()) <
                   vl_net::kSlowProgressSeconds * VlConnection::quietSecond();
        }
        // A silent connection that was set up after another to the same peer went silent a
        // short while ago is on a link that drops out again and again, not to a service that
        // stopped answering: it answered this connection's hello meanwhile.
        bool dropping = false;
        if (!slow && peer) {
            const int64_t dropped = peer->droppedAt.exchange(ticksOf(now));
            dropping =
                dropped != 0 && timeOf(dropped) < watchedSince &&
                now - timeOf(dropped) < vl_net::kDropsWithinSeconds * VlConnection::quietSecond();
        }
        if (peer) {
            peer->slowAt.store(slow ? ticksOf(now) : 0);
        }
        VlLogMsg reason;
        if (slow) {
            reason << vl_net::kTextAnswersTooSlowly;
        } else if (dropping) {
            reason << vl_net::kTextKeepsDropping;
        } else {
            reason << u"no answer within " << vl_net::kNoAnswerSeconds << u" seconds";
        }
        if (verdict == LivenessVerdict::kSlow) {
            VL_LOG(connectionLog(), kLogWarning,
                   m_connection.logPrefix() << u"Fewer than " << vl_net::kSlowLinkBytes
                                            << u" bytes and no whole message from the peer within "
                                            << vl_net::kNoAnswerSeconds << u" seconds; closing");
        } else {
            VL_LOG(connectionLog(), kLogWarning,
                   m_connection.logPrefix() << u"No answer from the peer within "
                                            << vl_net::kNoAnswerSeconds << u" seconds; closing");
        }
        VlConnectionManager::instance().reportSetupOutcome(
            m_connection.getPeerHost(), m_connection.getPeerPort(), reason.str());
        m_connection.close(0);
        return;
    }
    if (verdict == LivenessVerdict::kProbe) {
        VL_LOG(connectionLog(), kLogDebug1,
               m_connection.logPrefix() << u"Peer quiet; asking with a heartbeat");
        m_connection.getProtoChannel().sendHeartbeat(&m_connection);
    }
    m_connection.scheduleTimer(VlConnection::quietSeconds(vl_net::kLivenessTickSeconds),
                               VlConnection::kTimerLiveness);
}

// ---- progress and the meter --------------------------------------------------------------------

void VlConnectingSide::noteProgress() {
    m_lastProgressTicks = std::chrono::steady_clock::now().time_since_epoch().count();
}

uint64_t VlConnectingSide::countSent(uint64_t handedOut, bool wrote,
                                     std::chrono::steady_clock::time_point began,
                                     std::chrono::steady_clock::time_point now,
                                     std::chrono::steady_clock::time_point& started,
                                     bool& armTimer) {
    // What the socket still holds: not yet sent, or sent and not yet acknowledged. A socket
    // that cannot tell holds nothing (everything written counts as sent).
    int held = 0;
    if (::ioctl(m_connection.peer().get_handle(), SIOCOUTQ, &held) != 0 || held < 0) {
        held = 0;
    }
    const uint64_t inSocket = std::min<uint64_t>(static_cast<uint64_t>(held), handedOut);
    const uint64_t left = handedOut - inSocket;
    uint64_t fresh = 0;
    {
        VlMutexLock lock(m_meterLock);
        // Bytes written while the socket held none began to move then.
        if (wrote && m_outMovingSince == std::chrono::steady_clock::time_point{}) {
            m_outMovingSince = began;
        }
        fresh = left > m_countedOut ? left - m_countedOut : 0;
        m_countedOut += fresh;
        started =
            m_outMovingSince == std::chrono::steady_clock::time_point{} ? now : m_outMovingSince;
        const bool queued = inSocket > 0;
        if (!queued) {
            m_outMovingSince = std::chrono::steady_clock::time_point{};
        } else if (fresh > 0) {
            // What stays began to move no earlier than this count. A check that found nothing
            // acknowledged moves nothing: the bytes held have been moving since they were last
            // counted, and the next count is timed from then (a link that acknowledges in
            // bursts).
            m_outMovingSince = now;
        }
        armTimer = queued && !m_bSentTimerArmed;
        m_bSentTimerArmed = m_bSentTimerArmed || armTimer;
    }
    if (fresh > 0) {
        noteProgress();
    }
    return fresh;
}

void VlConnectingSide::sentTimerDone() {
    VlMutexLock lock(m_meterLock);
    m_bSentTimerArmed = false;
}
