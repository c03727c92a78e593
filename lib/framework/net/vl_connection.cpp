// VlConnection: state, lifecycle, timers (with the connecting side's watch on a quiet peer),
// references and the channel table. The byte transfer is in vl_connection_transfer.cpp.
#include "framework/net/vl_connection.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <map>
#include <mutex>

#include "framework/base/vl_exception.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_connection_release.h"
#include "framework/net/vl_message_channel.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/task/vl_task_manager.h"
#include "framework/text/vl_text_encoding.h"

using vl_net_log::connectionLog;
using vl_net_log::errorTail;

VlLogger* vl_net_log::connectionLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.connection");
    return s_log;
}

std::u16string vl_net_log::errorTail(int error) {
    VlLogMsg text;
    text << systemErrorText(error) << u" (" << error << u")";
    return text.str();
}

namespace {

long long milliseconds(const ACE_Time_Value& delay) {
    return static_cast<long long>(delay.get_msec());
}

}  // namespace

std::atomic<int64_t> VlConnection::s_live{0};
std::atomic<int64_t> VlConnection::s_secondMicros{1000000};
std::atomic<int64_t> VlConnection::s_quietSecondMicros{1000000};

// ---- VlConnectionRef ---------------------------------------------------------------------------

VlConnectionRef::VlConnectionRef(VlConnection* connection) : m_pConnection(connection) {
    if (m_pConnection != nullptr && !m_pConnection->tryAddReference()) {
        // Being destroyed: a reference taken now would bring the count from 0 back to 1, and
        // its release would destroy the connection a second time.
        m_pConnection = nullptr;
    }
}

VlConnectionRef::VlConnectionRef(const VlConnectionRef& other) : VlConnectionRef(other.get()) {}

VlConnectionRef::VlConnectionRef(VlConnectionRef&& other) noexcept
    : m_pConnection(other.m_pConnection) {
    other.m_pConnection = nullptr;
}

VlConnectionRef& VlConnectionRef::operator=(VlConnectionRef other) noexcept {
    std::swap(m_pConnection, other.m_pConnection);
    return *this;
}

VlConnectionRef::~VlConnectionRef() {
    reset();
}

void VlConnectionRef::reset() {
    if (m_pConnection != nullptr && VlTaskManager::currentTask() != nullptr) {
        releaseConnectionOnWorker(std::move(*this));
        return;
    }
    resetHere();
}

void VlConnectionRef::resetHere() {
    if (VlConnection* connection = std::exchange(m_pConnection, nullptr)) {
        connection->removeReference();
    }
}

bool VlConnectionRef::resetUnlessLast() {
    if (m_pConnection == nullptr) {
        return true;
    }
    if (!m_pConnection->tryRemoveReference()) {
        return false;
    }
    m_pConnection = nullptr;
    return true;
}

// ---- construction ------------------------------------------------------------------------------

namespace {

uint64_t nextSerial() {
    static std::atomic<uint64_t> s_serial{0};
    return ++s_serial;
}

}  // namespace

VlConnection::VlConnection()
    : m_serial(nextSerial()),
      m_inBuf(vl_net::kChunkSize),
      m_inWriter(m_inBuf),
      m_inReader(m_inBuf),
      m_outBuf(vl_net::kChunkSize),
      m_outWriter(m_outBuf),
      m_outReader(m_outBuf),
      m_protoChannel(std::make_unique<VlProtoChannel>(this)),
      m_peerText(u"(peer address unknown)") {
    reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
    ++s_live;
}

VlConnection::~VlConnection() {
    VL_LOG(connectionLog(), kLogDebug2, u"~VlConnection: " << static_cast<const void*>(this));
    // Only the last release destroys a connection, once.
    assert(m_references.load() == 0);
    // Invariant: the teardown cancelled the connect timer (each armed timer held a reference).
    assert(m_connectTimerId == -1);
    endFilePart();
    // Channels made for the peer die with the protocol channel; none may reach back here: each
    // forgets the connection first, so that closing it sends nothing and takes no reference.
    m_protoChannel->setConnection(nullptr);
    m_protoChannel->forgetConnection();
    m_protoChannel.reset();
    // Nothing is registered any more (each registration held a reference); the base's shutdown
    // must not touch a reactor that may be gone. It closes the socket.
    reactor(nullptr);
    --s_live;
}

int64_t VlConnection::liveCount() {
    return s_live.load();
}

std::u16string VlConnection::logPrefix() const {
    VlLogMsg text;
    text << getPeerText() << u" (" << static_cast<const void*>(this) << u") - ";
    return text.str();
}

// ---- peer --------------------------------------------------------------------------------------

void VlConnection::setPeer(const std::u16string& host, int32_t port) {
    {
        std::lock_guard<std::mutex> lock(m_peerLock);
        m_targetHost = host;
        m_iTargetPort = port;
        VlLogMsg text;
        text << host << u':' << port;
        m_peerText = text.str();
    }
    VL_LOG(connectionLog(), kLogDebug2, logPrefix() << u"Setting peer to " << getPeerText());
}

std::u16string VlConnection::getPeerText() const {
    std::lock_guard<std::mutex> lock(m_peerLock);
    return m_peerText;
}

std::u16string VlConnection::getPeerHost() const {
    std::lock_guard<std::mutex> lock(m_peerLock);
    return m_targetHost;
}

int32_t VlConnection::getPeerPort() const {
    std::lock_guard<std::mutex> lock(m_peerLock);
    return m_iTargetPort;
}

bool VlConnection::getConnectAddress(ACE_INET_Addr& address) const {
    std::u16string host;
    int32_t port = 0;
    {
        std::lock_guard<std::mutex> lock(m_peerLock);
        host = m_bViaProxy ? m_proxyHost : m_targetHost;
        port = m_bViaProxy ? m_iProxyPort : m_iTargetPort;
    }
    if (port <= 0 || port > 65535) {
        return false;
    }
    return address.set(static_cast<u_short>(port), wideToOsUtf8(host).c_str(), /*encode=*/1,
                       AF_INET) == 0;
}

void VlConnection::setTransportPeer(const std::u16string& host, int32_t port) {
    {
        std::lock_guard<std::mutex> lock(m_peerLock);
        m_bViaProxy = true;
        m_proxyHost = host;
        m_iProxyPort = port;
    }
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"Setting transport peer to " << host << u':' << port);
}

bool VlConnection::isViaProxy() const {
    std::lock_guard<std::mutex> lock(m_peerLock);
    return m_bViaProxy;
}

void VlConnection::connectViaProxy(const std::u16string& host, int32_t port,
                                   const std::u16string& username, const std::u16string& password,
                                   const std::u16string& domain) {
    VlHTTPProxyTransport& transport = *this;
    m_proxyTunnel = std::make_unique<VlHTTPProxyHelper>(
        host, port, VlHTTPProxyCredentials{username, password, domain}, transport);
    std::lock_guard<std::mutex> lock(m_setupStateLock);
    if (m_setupState != nullptr) {
        m_setupState->viaProxy = true;
    }
}

// ---- references --------------------------------------------------------------------------------

ACE_Event_Handler::Reference_Count VlConnection::add_reference() {
    const Reference_Count previous = m_references.fetch_add(1, std::memory_order_relaxed);
    // Only a holder adds a reference: a count at 0 means the connection is being destroyed.
    assert(previous > 0);
    return previous + 1;
}

ACE_Event_Handler::Reference_Count VlConnection::remove_reference() {
    const Reference_Count previous = m_references.fetch_sub(1, std::memory_order_acq_rel);
    assert(previous > 0);
    const Reference_Count count = previous - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

bool VlConnection::tryAddReference() {
    Reference_Count count = m_references.load(std::memory_order_relaxed);
    do {
        if (count <= 0) {
            VL_LOG(connectionLog(), kLogDebug2,
                   logPrefix() << u"addReference refused: the connection is being destroyed");
            return false;
        }
    } while (!m_references.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"addReference: new count = " << (count + 1));
    return true;
}

bool VlConnection::tryRemoveReference() {
    Reference_Count count = m_references.load(std::memory_order_relaxed);
    do {
        assert(count > 0);
        if (count <= 1) {
            return false;
        }
    } while (!m_references.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"removeReference: new count = " << (count - 1));
    return true;
}

void VlConnection::addReference() {
    const Reference_Count count = add_reference();
    VL_LOG(connectionLog(), kLogDebug2, logPrefix() << u"addReference: new count = " << count);
}

void VlConnection::removeReference() {
    // The log line comes first: the removal may destroy the connection.
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"removeReference: new count = " << (m_references.load() - 1));
    remove_reference();
}

// ---- open and close ----------------------------------------------------------------------------

int VlConnection::open(void* arg) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_openLock);
        m_bOpen = true;
    }
    const VlConnectionRef self(this);
    bool opened = false;
    runGuarded(connectionLog(), kLogError, [&] {
        const int one = 1;
        if (peer().set_option(IPPROTO_TCP, TCP_NODELAY, const_cast<int*>(&one), sizeof one) == -1) {
            VL_LOG_AT(connectionLog(), kLogError,
                      logPrefix() << u"open() - could not set TCP_NODELAY socket option: "
                                  << errorTail(errno));
            return;
        }
        ACE_INET_Addr remote;
        if (peer().get_remote_addr(remote) == -1) {
            VL_LOG_AT(
                connectionLog(), kLogError,
                logPrefix() << u"open() - could not get remote address: " << errorTail(errno));
            return;
        }
        const bool incoming = VlConnectionManager::instance().isAcceptor(arg);
        if (!incoming) {
            m_bOutgoing = true;
            VL_LOG(connectionLog(), kLogInfo, logPrefix() << u"Opened connection");
            if (m_proxyTunnel != nullptr) {
                // The connecting side from here, so that a connection lost in its proxy step
                // reports why.
                m_protoChannel->setInitiator(true);
                VL_LOG(connectionLog(), kLogDebug2,
                       logPrefix() << u"Issuing CONNECT command to proxy");
                std::lock_guard<std::recursive_mutex> lock(m_inputLock);
                if (!m_proxyTunnel->sendConnect()) {
                    return;
                }
            }
        } else {
            char address[INET6_ADDRSTRLEN + 1] = {};
            if (remote.get_host_addr(address, sizeof address) == nullptr) {
                VL_LOG_AT(connectionLog(), kLogError,
                          logPrefix() << u"open() - could not get remote ip address");
                return;
            }
            if (!openIncoming(osUtf8ToWide(address), remote.get_port_number())) {
                return;
            }
        }
        {
            // Under the write lock, which close takes to mark the connection closed: either
            // the registration comes first and close removes it, or the open fails here.
            std::lock_guard<std::recursive_mutex> lock(m_writeLock);
            if (m_bClosed) {
                VL_LOG(connectionLog(), kLogInfo, logPrefix() << u"open - closed while connecting");
                return;
            }
            if (reactor() == nullptr ||
                reactor()->register_handler(this, ACE_Event_Handler::READ_MASK) == -1) {
                VL_LOG_AT(connectionLog(), kLogError,
                          logPrefix()
                              << u"open - couldn't register for read events: " << errorTail(errno));
                return;
            }
        }
        scheduleIdleTimer();
        // Through a proxy the protocol waits until the tunnel is open (handle_input).
        if (m_proxyTunnel == nullptr) {
            startProtocol(incoming);
        }
        opened = true;
    });
    // The connector is done with the connection either way (the reference held above keeps it
    // alive until this returns).
    endDial();
    return opened ? 0 : -1;
}

void VlConnection::startProtocol(bool incoming) {
    m_protoChannel->open(this, /*isClient=*/!incoming);
    m_bOpened = true;
    if (!incoming) {
        VlConnectionManager::instance().reportSuccessfulSetup(this);
    }
}

bool VlConnection::openIncoming(const std::u16string& address, int32_t port) {
    setPeer(address, port);
    // A connection's own comings and goings are debug lines: at info a peer connecting in a loop
    // would write the service's disk full. Refusals are told by the manager, counted.
    VL_LOG(connectionLog(), kLogDebug1, logPrefix() << u"Received incoming connection");
    if (!admitIncoming(address)) {
        return false;
    }
    if (VlConnectionManager::instance().addNewConnection(this) == -1) {
        VL_LOG_AT(
            connectionLog(), kLogError,
            logPrefix() << u"Could not add incoming connection to Connection Manager.  Closing "
                           u"connection.");
        // Another connection from the same address and port is still being taken down: this
        // one entered no table, so its own teardown has nothing there to remove.
        VlConnectionManager::instance().releaseAdmission(this);
        m_bRefusedAtOpen = true;
        return false;
    }
    return true;
}

int VlConnection::peerFaultLevel(int level) const {
    if (!m_bAccepted.load()) {
        return level;  // a connection this side opened: its peer is no stranger
    }
    int told = m_peerFaultTold.load();
    if (told < 0) {
        const int decided = VlConnectionManager::instance().tellPeerFault(getPeerHost()) ? 1 : 0;
        told = m_peerFaultTold.compare_exchange_strong(told, decided) ? decided : told;
    }
    return told == 1 ? level : kLogDebug1;
}

namespace {

// Errors with which a dial fails; any other errno at a close is no word on the peer.
bool isDialError(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ECONNRESET:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ETIMEDOUT:
        case EADDRNOTAVAIL:
        case EACCES:
        case EPERM:
            return true;
        default:
            return false;
    }
}

}  // namespace

int VlConnection::close(u_long flags) {
    // A dial that failed at once is closed by the connector with its error still in errno.
    const int closeErrno = errno;
    VL_LOG(connectionLog(), kLogDebug1, logPrefix() << u"Closing connection with flags " << flags);
    // A dial the connector failed later leaves its error on the socket, still open here.
    int socketError = 0;
    socklen_t errorSize = sizeof socketError;
    if (peer().get_handle() == ACE_INVALID_HANDLE ||
        ::getsockopt(peer().get_handle(), SOL_SOCKET, SO_ERROR, &socketError, &errorSize) != 0) {
        socketError = 0;
    }
    if (socketError == 0 && isDialError(closeErrno)) {
        socketError = closeErrno;
    }
    std::u16string failure;
    {
        // Under the write lock, so no sender asks for write events once the connection left the
        // reactor, and nothing more is written: what waited for the peer goes now.
        std::lock_guard<std::recursive_mutex> lock(m_writeLock);
        m_bClosed = true;
        releaseQueuedOutput();
        noteWaiting();
    }
    // What it queued no longer counts for its user: her other connections may go on.
    if (VlConnectionFlow* flow = m_flowRaw.load(std::memory_order_relaxed)) {
        flow->afterDrain();
    }
    {
        // Closed before its setup was reported: the attempt failed. A proxy that closes while an
        // authenticated CONNECT is outstanding has not failed it: it may close after each 407,
        // and the retry through it answers the stored challenge at once.
        std::lock_guard<std::mutex> lock(m_setupStateLock);
        if (m_setupState != nullptr) {
            if (m_proxyTunnel == nullptr) {
                m_setupState->directFailed = true;
            } else if (!m_proxyTunnel->isAuthenticatedConnectOutstanding()) {
                m_setupState->proxyFailed = true;
            } else {
                VL_LOG(connectionLog(), kLogDebug2,
                       logPrefix() << u"closed while an authenticated CONNECT was outstanding");
            }
            if (m_proxyTunnel == nullptr || !m_proxyTunnel->isAuthenticatedConnectOutstanding()) {
                failure = !m_setupFailure.empty() ? m_setupFailure
                          : socketError != 0      ? systemErrorText(socketError)
                                                  : u"the connection closed while it was set up";
            }
        }
    }
    if (!failure.empty() && !m_setupOutcomeTold.exchange(true)) {
        VlConnectionManager::instance().reportSetupOutcome(getPeerHost(), getPeerPort(), failure);
    }
    closeDial();
    // The peer sees the end of the stream now, after what was already sent; the socket itself
    // stays open until the last reference goes, so its number is never reused under a reactor
    // thread that still reads it.
    peer().close_writer();
    if (ACE_Reactor* owner = reactor()) {
        // Under the reactor's token: a reactor thread that took an event of this handle looks
        // the connection up and takes its own reference while it holds the token, not the
        // registration's lock. Removed in that gap, the registration's reference could be the
        // last one (the teardown may release the creation reference at once) and the thread
        // would take its reference on a deleted connection.
        ACE_Guard<ACE_Lock> token(owner->lock());
        owner->remove_handler(this,
                              ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
    }
    // Registered or not, removed here or earlier: the teardown follows (once).
    scheduleTeardown();
    return -1;
}

bool VlConnection::isClosed() const {
    std::lock_guard<std::recursive_mutex> lock(m_writeLock);
    return m_bClosed;
}

int VlConnection::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) {
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"handle_close (" << static_cast<const void*>(this) << u") with mask "
                       << static_cast<unsigned long>(mask));
    if (mask == ACE_Event_Handler::ALL_EVENTS_MASK) {
        if (!isClosed()) {
            // The reactor itself removed a handle that reported an error or a hang-up without
            // input: the connection closes as after a failed read (which schedules the
            // teardown), so nothing more is queued for it.
            close(0);
            return -1;
        }
        scheduleTeardown();
    }
    return -1;
}

void VlConnection::scheduleTeardown() {
    {
        std::lock_guard<std::mutex> lock(m_teardownLock);
        if (m_bTeardownScheduled) {
            return;
        }
        m_bTeardownScheduled = true;
    }
    VL_LOG(connectionLog(), kLogDebug1, logPrefix() << u"scheduling teardown");
    VlConnectionManager::instance().scheduleTeardown(this);
}

void VlConnection::teardown() {
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"Teardown " << static_cast<const void*>(this));
    // A connection refused at its accept never entered the tables.
    if (!m_bRefusedAtOpen.load()) {
        VlConnectionManager::instance().removeConnection(this);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_channelLock);
        // From here a channel that joins would never learn that the connection went.
        m_bChannelsTold = true;
        setChannelStatus();
        // A copy: a channel may leave the table while it is told.
        const std::vector<VlMessageChannel*> channels = m_channels;
        for (VlMessageChannel* channel : channels) {
            runGuarded(connectionLog(), kLogError, [channel] { channel->notifyConnectionClose(); });
        }
        runGuarded(connectionLog(), kLogError, [this] { m_protoChannel->notifyConnectionClose(); });
    }
    {
        // From here no timer is armed, so those cancelled below are the last.
        std::lock_guard<std::recursive_mutex> lock(m_openLock);
        m_bOpen = false;
        m_bTornDown = true;
    }
    releaseInput();
    if (m_flow) {
        // Tickets still out give their places back without reaching the connection.
        m_flow->forgetOwner();
    }
    long writeTimer = -1;
    long idleTimer = -1;
    long connectTimer = -1;
    long setupTimer = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(m_writeLock);
        std::swap(writeTimer, m_writeTimerId);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_idleLock);
        std::swap(idleTimer, m_idleTimerId);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectTimerLock);
        std::swap(connectTimer, m_connectTimerId);
    }
    {
        std::lock_guard<std::mutex> lock(m_setupTimerLock);
        std::swap(setupTimer, m_setupTimerId);
    }
    cancelTimer(writeTimer);
    cancelTimer(idleTimer);
    cancelTimer(connectTimer);
    cancelTimer(setupTimer);
    if (ACE_Reactor* owner = reactor()) {
        // The reactor releases the reference each cancelled timer held.
        const int cancelled = owner->cancel_timer(this, /*dont_call_handle_close=*/1);
        VL_LOG(connectionLog(), kLogDebug2,
               logPrefix() << u"tearDown: " << static_cast<const void*>(this) << u" cancelled "
                           << cancelled << u" timers");
    }
    // The creation reference: this may destroy the connection.
    removeReference();
}

// ---- timers ------------------------------------------------------------------------------------

long VlConnection::scheduleTimer(const ACE_Time_Value& delay, intptr_t kind) {
    std::lock_guard<std::recursive_mutex> lock(m_openLock);
    if (m_bTornDown || reactor() == nullptr) {
        // Torn down: a timer armed now would keep the connection alive until it fired.
        return -1;
    }
    // The reactor holds a reference for the armed timer and releases it when the timer fired or
    // was cancelled.
    const long id = reactor()->schedule_timer(this, reinterpret_cast<const void*>(kind), delay);
    if (id == -1) {
        const int error = errno;
        VL_LOG_AT(connectionLog(), kLogError, logPrefix() << u"Error: schedule_timer: " << error);
        VL_THROW(connectionLog(), VlSysException(error));
    }
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"Scheduled timer with id " << id << u" and tvDelay "
                       << milliseconds(delay));
    return id;
}

void VlConnection::cancelTimer(long id) {
    if (id == -1) {
        return;
    }
    VL_LOG(connectionLog(), kLogDebug2, logPrefix() << u"cancel timer with tid " << id);
    ACE_Reactor* owner = reactor();
    if (owner == nullptr || owner->cancel_timer(id, nullptr, /*dont_call_handle_close=*/1) == 0) {
        // The timer already fired (the reactor released its reference then).
        VL_LOG_AT(connectionLog(), kLogError, logPrefix() << u" - cancel_timer - timer not found");
    }
}

int VlConnection::handle_timeout(const ACE_Time_Value&, const void* kind) {
    runGuarded(connectionLog(), kLogError, [&] {
        const intptr_t argument = reinterpret_cast<intptr_t>(kind);
        switch (argument & ((1 << kTimerKindBits) - 1)) {
            case kTimerHeartbeat:
                handleHeartbeatTimer();
                break;
            case kTimerIdle:
                handleIdleTimer(argument >> kTimerKindBits);
                break;
            case kTimerConnect:
                handleConnectTimer();
                break;
            case kTimerSetup:
                handleSetupTimer(argument >> kTimerKindBits);
                break;
            case kTimerSignInWaits:
                handleSignInWaitsTimer(argument >> kTimerKindBits);
                break;
            case kTimerSent:
                handleSentTimer();
                break;
            case kTimerLiveness:
                handleLivenessTimer();
                break;
            default:
                if (m_flowRaw.load() != nullptr) {
                    handleWriteStall();
                } else {
                    handleTimeout();
                }
                break;
        }
    });
    // Never -1: the reactor would cancel every timer of the connection behind our back.
    return 0;
}

ACE_Time_Value VlConnection::scaledSeconds(int64_t seconds) {
    ACE_Time_Value delay;
    delay.set_msec(static_cast<ACE_UINT64>(seconds * s_secondMicros.load() / 1000));
    return delay;
}

void VlConnection::setSecondForTesting(std::chrono::microseconds length) {
    s_secondMicros = length.count();
}

void VlConnection::setQuietSecondForTesting(std::chrono::microseconds length) {
    s_quietSecondMicros = length.count();
}

void VlConnection::startHeartbeat(int32_t seconds) {
    if (seconds < 1) {
        // A timer of no length would send heartbeats as fast as the reactor turns.
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"no heartbeats at an interval of " << seconds);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_heartbeatLock);
        m_iHeartbeatSeconds = seconds;
    }
    // Its ID is not kept: the teardown cancels it with every other timer.
    scheduleTimer(scaledSeconds(seconds), kTimerHeartbeat);
    VL_LOG(connectionLog(), kLogDebug2, logPrefix() << u"Set heartbeat interval to " << seconds);
}

void VlConnection::handleHeartbeatTimer() {
    VL_LOG(connectionLog(), kLogDebug2, logPrefix() << u"received heartbeat timer event");
    int32_t interval = 0;
    {
        std::lock_guard<std::mutex> lock(m_heartbeatLock);
        interval = m_iHeartbeatSeconds;
        const auto now = std::chrono::steady_clock::now();
        if (m_lastHeartbeat.has_value()) {
            // In whole seconds, truncated.
            const std::chrono::microseconds second(s_secondMicros.load());
            const auto remaining = (*m_lastHeartbeat + interval * second - now) / second;
            if (remaining > 1 && remaining > interval / 2) {
                // A second chain (a second startHeartbeat) dies out here.
                VL_LOG(connectionLog(), kLogError,
                       logPrefix() << u"Heartbeat timer fired less than half way to expiration - "
                                      u"ignoring.");
                return;
            }
            if (remaining > 1) {
                VL_LOG(connectionLog(), kLogError,
                       logPrefix() << u"Heartbeat timer fired " << remaining << u" seconds early");
            }
        }
        m_lastHeartbeat = now;
    }
    m_protoChannel->sendHeartbeat(this);
    scheduleTimer(scaledSeconds(interval), kTimerHeartbeat);
}

// ---- setting up --------------------------------------------------------------------------------

void VlConnection::scheduleConnect(int32_t seconds) {
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"scheduling delayed connection in " << seconds << u" seconds");
    std::lock_guard<std::recursive_mutex> lock(m_connectTimerLock);
    cancelTimer(std::exchange(m_connectTimerId, -1));
    m_connectTimerId = scheduleTimer(scaledSeconds(seconds), kTimerConnect);
}

void VlConnection::handleConnectTimer() {
    std::lock_guard<std::recursive_mutex> lock(m_connectTimerLock);
    if (m_connectTimerId == -1) {
        return;  // cancelled while it fired
    }
    m_connectTimerId = -1;
    VL_LOG(connectionLog(), kLogDebug2, logPrefix() << u"Re-initiating connection from timeout.");
    VlConnectionManager::instance().initiateConnection(this);
}

std::string VlConnection::getLastAcceptedChallenge() {
    std::lock_guard<std::mutex> lock(m_setupStateLock);
    return m_setupState != nullptr ? m_setupState->lastAcceptedChallenge : std::string();
}

void VlConnection::setLastAcceptedChallenge(const std::string& challenge) {
    std::lock_guard<std::mutex> lock(m_setupStateLock);
    if (m_setupState != nullptr) {
        m_setupState->lastAcceptedChallenge = challenge;
    }
}

std::unique_ptr<VlConnectionSetupState> VlConnection::takeSetupState() {
    std::lock_guard<std::mutex> lock(m_setupStateLock);
    return std::move(m_setupState);
}

void VlConnection::setSetupState(std::unique_ptr<VlConnectionSetupState> state) {
    std::lock_guard<std::mutex> lock(m_setupStateLock);
    m_setupState = std::move(state);
}

int VlConnection::dial(const std::function<int()>& connect) {
    std::lock_guard<std::recursive_mutex> lock(m_dialLock);
    if (isClosed()) {
        errno = ECANCELED;
        return -1;
    }
    addReference();
    m_bDialling = true;
    const int result = connect();
    const int error = errno;
    if (result == -1 && error != EWOULDBLOCK && error != EINPROGRESS) {
        // Failed at once: the connector closed the connection and is done with it.
        endDial();
    }
    errno = error;
    return result;
}

void VlConnection::endDial() {
    if (m_bDialling.exchange(false)) {
        removeReference();
    }
}

void VlConnection::closeDial() {
    std::lock_guard<std::recursive_mutex> lock(m_dialLock);
    if (!m_bDialling.load()) {
        return;
    }
    if (VlConnectionManager::instance().cancelConnect(this) == 0) {
        endDial();  // the pending dial is gone; nothing will open the connection
        return;
    }
    // Not pending any more: the connector either failed the dial (and this close is its) or
    // opens the connection now. Only a connected socket is opened.
    ACE_INET_Addr remote;
    if (peer().get_remote_addr(remote) == -1) {
        endDial();
    }
}

void VlConnection::startSetupTimeout() {
    long previous = -1;
    {
        std::lock_guard<std::mutex> lock(m_setupTimerLock);
        previous = std::exchange(m_setupTimerId, -1);
        ++m_setupGeneration;
        m_setupTimerId = scheduleTimer(scaledSeconds(vl_net::kSetupTimeoutSeconds),
                                       kTimerSetup | (m_setupGeneration << kTimerKindBits));
    }
    cancelTimer(previous);
}

void VlConnection::noteSetupFailure(std::u16string reason) {
    std::lock_guard<std::mutex> lock(m_setupStateLock);
    m_setupFailure = std::move(reason);
}

void VlConnection::stopSetupTimeout() {
    long armed = -1;
    {
        std::lock_guard<std::mutex> lock(m_setupTimerLock);
        armed = std::exchange(m_setupTimerId, -1);
    }
    cancelTimer(armed);
}

void VlConnection::watchSignInAnswer() {
    intptr_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_setupTimerLock);
        generation = m_setupGeneration;
    }
    // Its ID is not kept: it only looks whether the set-up time-out it was armed with still
    // runs, and the teardown cancels it with every other timer.
    scheduleTimer(scaledSeconds(vl_net::kSignInWaitsSeconds),
                  kTimerSignInWaits | (generation << kTimerKindBits));
}

void VlConnection::handleSignInWaitsTimer(intptr_t generation) {
    {
        std::lock_guard<std::mutex> lock(m_setupTimerLock);
        if (generation != m_setupGeneration || m_setupTimerId == -1) {
            return;  // answered, or asked again meanwhile
        }
    }
    m_protoChannel->reportSignInWaits();
}

void VlConnection::handleSetupTimer(intptr_t generation) {
    {
        std::lock_guard<std::mutex> lock(m_setupTimerLock);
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
    const bool slow =
        progress != 0 && sinceProgress < std::chrono::microseconds(vl_net::kSlowProgressSeconds *
                                                                   s_secondMicros.load());
    std::u16string seconds;
    for (const char digit : std::to_string(vl_net::kSetupTimeoutSeconds)) {
        seconds += static_cast<char16_t>(digit);
    }
    VL_LOG_AT(connectionLog(), kLogError,
              logPrefix() << (slow ? u"The peer's answer was still on its way after "
                                   : u"No answer from the peer within ")
                          << seconds << u" seconds while setting up; closing");
    // The socket was connected: only the silence, or the pace, tells why this attempt failed.
    if (!m_setupOutcomeTold.exchange(true)) {
        VlConnectionManager::instance().reportSetupOutcome(
            getPeerHost(), getPeerPort(),
            slow ? std::u16string(vl_net::kTextAnswersTooSlowly)
                 : u"no answer within " + seconds + u" seconds");
    }
    close(0);
}

void VlConnection::setIdleTimeout(const ACE_Time_Value& timeout) {
    std::lock_guard<std::recursive_mutex> lock(m_idleLock);
    m_idleTimeout = timeout;
    scheduleIdleTimer();
}

void VlConnection::scheduleIdleTimer() {
    std::lock_guard<std::recursive_mutex> lock(m_idleLock);
    cancelTimer(std::exchange(m_idleTimerId, -1));
    noteInput();
    if (m_idleTimeout == ACE_Time_Value::zero) {
        return;
    }
    if (!m_bAccepted.load()) {
        armIdleTimer(m_idleTimeout);
    } else if (m_bSignedIn.load()) {
        // The signed-in peer is watched (watchServedPeer).
        armIdleTimer(std::min(m_idleTimeout, quietSeconds(vl_net::kServedQuietProbeSeconds)));
    } else if (m_idleTimeout < ACE_Time_Value(m_limits.signInSeconds)) {
        // Otherwise the sign-in deadline ends a quiet peer first, and the many connections that
        // never sign in cost no timer of their own.
        armIdleTimer(m_idleTimeout);
    }
}

void VlConnection::armIdleTimer(const ACE_Time_Value& delay) {
    ++m_idleGeneration;
    m_idleTimerId = scheduleTimer(delay, kTimerIdle | (m_idleGeneration << kTimerKindBits));
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"Scheduled idle timer with ID " << m_idleTimerId);
}

void VlConnection::noteInput() {
    m_lastInputTicks.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                           std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point VlConnection::lastInput() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_lastInputTicks.load(std::memory_order_relaxed)));
}

void VlConnection::handleIdleTimer(intptr_t generation) {
    // Read before the idle lock: the write lock is never taken under it.
    const bool watched = m_bAccepted.load() && m_bSignedIn.load();
    const uint64_t taken = watched ? bytesTakenByPeer() : 0;
    bool probe = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_idleLock);
        if (generation != m_idleGeneration || m_idleTimerId == -1) {
            return;  // cancelled or replaced while it fired
        }
        m_idleTimerId = -1;
        if (m_idleTimeout == ACE_Time_Value::zero) {
            return;
        }
        if (const VlConnectionFlow* flow = m_flowRaw.load(); flow && flow->readPaused.load()) {
            // Not read from on purpose: what the peer sent meanwhile waits in the socket.
            noteInput();
        }
        const auto idle = std::chrono::steady_clock::now() - lastInput();
        std::chrono::microseconds rest =
            std::chrono::microseconds(m_idleTimeout.sec() * 1000000LL + m_idleTimeout.usec()) -
            std::chrono::duration_cast<std::chrono::microseconds>(idle);
        if (watched) {
            rest = watchServedPeer(idle, taken, probe);
        }
        if (rest > std::chrono::microseconds::zero()) {
            ACE_Time_Value delay;
            delay.set_msec(static_cast<ACE_UINT64>(
                std::chrono::ceil<std::chrono::milliseconds>(rest).count()));
            armIdleTimer(delay);
            if (!probe) {
                return;
            }
        }
    }
    if (probe) {
        VL_LOG(connectionLog(), kLogDebug1, logPrefix() << u"Peer quiet; asking with a heartbeat");
        m_protoChannel->sendHeartbeat(this);
        return;
    }
    if (watched) {
        VL_LOG(connectionLog(), kLogInfo,
               logPrefix() << u"No answer from " << peerIdentity() << u" within "
                           << vl_net::kServedQuietProbeSeconds + vl_net::kServedAnswerSeconds
                           << u" seconds; closing");
    }
    handleTimeout();
}

// ---- the accepting side's watch on a signed-in peer -------------------------------------------
// A program's computer can leave its network without a reset (a laptop closed, a change of
// network): its connection would keep its place for the whole idle time-out, and the user's
// place among her connections with it. A live peer answers a heartbeat at once; one that is busy
// taking a long answer of ours is taking bytes. Watched at the idle timer only: nothing is noted
// per read or write.

std::chrono::microseconds VlConnection::watchServedPeer(std::chrono::steady_clock::duration quiet,
                                                        uint64_t taken, bool& probe) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::microseconds second(s_quietSecondMicros.load());
    const auto probeAfter = vl_net::kServedQuietProbeSeconds * second;
    const auto answerWithin = vl_net::kServedAnswerSeconds * second;
    bool asked = m_probedAt != std::chrono::steady_clock::time_point{};
    if (asked && lastInput() >= m_probedAt) {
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

uint64_t VlConnection::bytesTakenByPeer() {
    std::lock_guard<std::recursive_mutex> lock(m_writeLock);
    return bytesTaken();
}

void VlConnection::scheduleWriteTimer() {
    long previous = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(m_writeLock);
        std::swap(previous, m_writeTimerId);
    }
    // A signed-in peer that takes nothing of what waits has stopped reading: its bound is
    // shorter than a link's own time-out.
    const long fresh =
        scheduleTimer(ACE_Time_Value(m_flowRaw.load() != nullptr ? m_limits.outputStallSeconds
                                                                 : vl_net::kWriteTimeoutSeconds),
                      kTimerPlain);
    bool preempted = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_writeLock);
        if (m_writeTimerId == -1) {
            m_writeTimerId = fresh;
            if (m_flowRaw.load() != nullptr) {
                m_stallTaken = bytesTaken();
            }
            VL_LOG(connectionLog(), kLogDebug2,
                   logPrefix() << u"Scheduled write timer with ID " << fresh);
        } else {
            VL_LOG(connectionLog(), kLogDebug2,
                   logPrefix() << u" - scheduleWriteTimer - new timer preempted");
            preempted = true;
        }
    }
    if (preempted) {
        cancelTimer(fresh);
    }
    if (previous != -1) {
        VL_LOG(connectionLog(), kLogDebug2,
               logPrefix() << u"canceling previous write timer with ID " << previous);
        cancelTimer(previous);
    }
}

void VlConnection::handleTimeout() {
    VL_LOG(connectionLog(), kLogInfo, logPrefix() << u"Timeout");
    long idle = -1;
    long write = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(m_idleLock);
        std::swap(idle, m_idleTimerId);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_writeLock);
        std::swap(write, m_writeTimerId);
    }
    cancelTimer(idle);
    cancelTimer(write);
    close(0);
}

// ---- the connecting side's watch on a quiet peer ----------------------------------------------
// A link can lose its route without a reset (a change of network, a suspend, a router that
// forgot the connection) and a service can hang while its machine still accepts bytes for it:
// the socket then stays open and nothing ever fails. The watch asks the peer (a heartbeat,
// which every peer answers) once it has been quiet for a while, and gives the connection up
// once nothing has come back for vl_net::kNoAnswerSeconds while nothing of ours moved either,
// or only a trickle too thin to make a message (a link far too slow), so that the channels
// connect again on a new connection; the person is told which of the two it was.

namespace {

// When a byte last came from each peer ("host:port") on any watched connection, as steady clock
// ticks. A link that passes a byte now and then leaves a connection whose peer had nothing to
// send it with nothing at all, while another connection to the same peer still hears bytes.
std::mutex s_peersHeardLock;
std::map<std::u16string, std::shared_ptr<std::atomic<int64_t>>> s_peersHeard;

std::shared_ptr<std::atomic<int64_t>> peerHeardCell(const std::u16string& peer) {
    std::lock_guard<std::mutex> lock(s_peersHeardLock);
    std::shared_ptr<std::atomic<int64_t>>& cell = s_peersHeard[peer];
    if (!cell) {
        cell = std::make_shared<std::atomic<int64_t>>(0);
    }
    return cell;
}

}  // namespace

void VlConnection::startLivenessWatch() {
    {
        std::lock_guard<std::mutex> lock(m_livenessLock);
        if (m_bWatching) {
            return;
        }
        if (!m_peerHeard) {
            VlLogMsg peer;
            peer << getPeerHost() << u":" << getPeerPort();
            m_peerHeard = peerHeardCell(peer.str());
        }
        // The hello reply was just heard.
        m_lastHeard = m_lastMoved = std::chrono::steady_clock::now();
        m_bProbed = false;
        m_iUnacknowledged = -1;
        m_livenessSamples.clear();
        m_bWatching = true;
    }
    // Its ID is not kept: the teardown cancels it with every other timer.
    scheduleTimer(quietSeconds(vl_net::kLivenessTickSeconds), kTimerLiveness);
}

void VlConnection::noteHeardForLiveness(uint64_t bytes) {
    if (!m_bWatching.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_livenessLock);
    m_lastHeard = std::chrono::steady_clock::now();
    m_iHeardBytes += bytes;
    m_bProbed = false;
    if (m_peerHeard) {
        m_peerHeard->store(m_lastHeard.time_since_epoch().count(), std::memory_order_relaxed);
    }
}

void VlConnection::noteMovedForLiveness() {
    if (!m_bWatching.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_livenessLock);
    m_lastMoved = std::chrono::steady_clock::now();
}

void VlConnection::noteProgress() {
    // Only a set-up reads it, and the accepting side times none: the service pays no clock read
    // per read for it.
    if (m_bAccepted.load(std::memory_order_relaxed)) {
        return;
    }
    m_lastProgressTicks = std::chrono::steady_clock::now().time_since_epoch().count();
}

int VlConnection::unacknowledgedBytes() const {
    int queued = 0;
    if (peer().get_handle() == ACE_INVALID_HANDLE ||
        ::ioctl(peer().get_handle(), SIOCOUTQ, &queued) != 0) {
        return -1;
    }
    return queued;
}

VlConnection::LivenessVerdict VlConnection::judgeLiveness(
    std::chrono::steady_clock::time_point now) {
    // Bytes the peer's side acknowledged since the last check moved, as bytes handed to the
    // socket do: on a slow link the socket may hold a large part of a file for a long time.
    const int unacknowledged = unacknowledgedBytes();
    if (unacknowledged >= 0 && m_iUnacknowledged >= 0 && unacknowledged < m_iUnacknowledged) {
        m_lastMoved = now;
    }
    m_iUnacknowledged = unacknowledged;
    const std::chrono::microseconds second(s_quietSecondMicros.load());
    const auto quiet = now - m_lastHeard;
    const bool stalled = now - m_lastMoved >= vl_net::kStalledSeconds * second;
    if (quiet >= vl_net::kNoAnswerSeconds * second && stalled) {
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
        return LivenessVerdict::kProbe;
    }
    return LivenessVerdict::kQuiet;
}

void VlConnection::handleLivenessTimer() {
    if (isClosed()) {
        return;
    }
    LivenessVerdict verdict = LivenessVerdict::kQuiet;
    {
        std::lock_guard<std::mutex> lock(m_livenessLock);
        verdict = judgeLiveness(std::chrono::steady_clock::now());
    }
    if (verdict == LivenessVerdict::kSilent || verdict == LivenessVerdict::kSlow) {
        // Told as a peer that does not answer its hello is, or whose answer is still on its
        // way: the person learns why the service is out of reach, and which (the remedy
        // differs), until a connection's hello is answered again.
        // A silent connection whose peer was heard on another connection within
        // kSlowProgressSeconds is on a link that still moves bytes: slow, not silent.
        bool slow = verdict == LivenessVerdict::kSlow;
        if (!slow && m_peerHeard) {
            const auto heard = std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(m_peerHeard->load()));
            slow = std::chrono::steady_clock::now() - heard <
                   vl_net::kSlowProgressSeconds *
                       std::chrono::microseconds(s_quietSecondMicros.load());
        }
        VlLogMsg reason;
        if (slow) {
            reason << vl_net::kTextAnswersTooSlowly;
        } else {
            reason << u"no answer within " << vl_net::kNoAnswerSeconds << u" seconds";
        }
        if (verdict == LivenessVerdict::kSlow) {
            VL_LOG(connectionLog(), kLogWarning,
                   logPrefix() << u"Fewer than " << vl_net::kSlowLinkBytes
                               << u" bytes and no whole message from the peer within "
                               << vl_net::kNoAnswerSeconds << u" seconds; closing");
        } else {
            VL_LOG(connectionLog(), kLogWarning,
                   logPrefix() << u"No answer from the peer within " << vl_net::kNoAnswerSeconds
                               << u" seconds; closing");
        }
        VlConnectionManager::instance().reportSetupOutcome(getPeerHost(), getPeerPort(),
                                                           reason.str());
        close(0);
        return;
    }
    if (verdict == LivenessVerdict::kProbe) {
        VL_LOG(connectionLog(), kLogDebug1, logPrefix() << u"Peer quiet; asking with a heartbeat");
        m_protoChannel->sendHeartbeat(this);
    }
    scheduleTimer(quietSeconds(vl_net::kLivenessTickSeconds), kTimerLiveness);
}

ACE_Time_Value VlConnection::quietSeconds(int64_t seconds) {
    ACE_Time_Value delay;
    delay.set_msec(static_cast<ACE_UINT64>(seconds * s_quietSecondMicros.load() / 1000));
    return delay;
}

// ---- channels ----------------------------------------------------------------------------------

bool VlConnection::addChannel(VlMessageChannel* channel) {
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    if (m_bChannelsTold) {
        VL_LOG(connectionLog(), kLogDebug2, logPrefix() << u"addChannel - connection gone");
        return false;
    }
    if (std::find(m_channels.begin(), m_channels.end(), channel) != m_channels.end()) {
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"addChannel - channel " << channel->getChannelID()
                              << u" already in list");
        return true;
    }
    m_channels.push_back(channel);
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"Adding channel of type " << channel->getObjectType().getText() << u" ("
                       << static_cast<const void*>(channel) << u")");
    return true;
}

void VlConnection::removeChannel(VlMessageChannel* channel) {
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    auto it = std::find(m_channels.begin(), m_channels.end(), channel);
    if (it == m_channels.end()) {
        VL_LOG_AT(connectionLog(), kLogError, logPrefix() << u"removeChannel - channel not found");
        return;
    }
    m_channels.erase(it);
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"removed channel " << static_cast<const void*>(channel) << u" ID "
                       << channel->getChannelID());
}

void VlConnection::removeChannelIfPresent(VlMessageChannel* channel) {
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    auto it = std::find(m_channels.begin(), m_channels.end(), channel);
    if (it != m_channels.end()) {
        m_channels.erase(it);
    }
}

VlMessageChannel* VlConnection::findChannel(int32_t id) {
    if (id == 0) {
        return m_protoChannel.get();
    }
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    for (VlMessageChannel* channel : m_channels) {
        if (channel->getChannelID() == id) {
            return channel;
        }
    }
    return nullptr;
}

void VlConnection::openChannel(int32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    if (VlMessageChannel* channel = findChannel(id)) {
        channel->opened(this);
        return;
    }
    VL_LOG_AT(connectionLog(), kLogError, logPrefix() << u"openChannel - channel not found");
}

void VlConnection::setChannelStatus() {
    std::lock_guard<std::recursive_mutex> lock(m_channelLock);
    for (VlMessageChannel* channel : m_channels) {
        const int32_t state = channel->getState();
        // A closed channel stays closed.
        if (state != VlMessageChannel::kConnectionDown && state != VlMessageChannel::kClosed) {
            channel->setStatus(VlMessageChannel::kConnectionDown);
        }
    }
}
