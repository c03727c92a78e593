// VlConnection: the core every connection has: its state, lifecycle, timers, references and
// channel table, and what it asks of its role's side (VlConnectingSide, VlServingSide). The byte
// transfer is in vl_connection_transfer.cpp.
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

#include "framework/base/vl_exception.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_connecting_side.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_connection_release.h"
#include "framework/net/vl_message_channel.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/net/vl_serving_side.h"
#include "framework/net/vl_user_ledger.h"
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
std::function<void(VlConnection&)> VlConnection::s_beforeNotify;
std::function<void(VlConnection&, const VlMessageHeader&)> VlConnection::s_beforeDelivery;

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

VlConnection::VlConnection(Role role)
    : m_serial(nextSerial()),
      m_connecting(role == Role::kConnecting ? std::make_unique<VlConnectingSide>(*this) : nullptr),
      m_serving(role == Role::kServing ? std::make_unique<VlServingSide>(*this) : nullptr),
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
    assert(m_connecting == nullptr || m_connecting->connectTimer() == -1);
    {
        VlMutexLock lock(m_writeLock);
        endFilePart();
    }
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

// ---- peer --------------------------------------------------------------------------------------

void VlConnection::setPeer(const std::u16string& host, int32_t port) {
    {
        VlMutexLock lock(m_peerLock);
        m_targetHost = host;
        m_iTargetPort = port;
        VlLogMsg text;
        text << host << u':' << port;
        m_peerText = text.str();
    }
    VL_LOG(connectionLog(), kLogDebug2, logPrefix() << u"Setting peer to " << getPeerText());
}

std::u16string VlConnection::getPeerText() const {
    VlMutexLock lock(m_peerLock);
    return m_peerText;
}

std::u16string VlConnection::getPeerHost() const {
    VlMutexLock lock(m_peerLock);
    return m_targetHost;
}

int32_t VlConnection::getPeerPort() const {
    VlMutexLock lock(m_peerLock);
    return m_iTargetPort;
}

// ---- open and close ----------------------------------------------------------------------------

int VlConnection::open(void* arg) {
    {
        VlMutexLock lock(m_openLock);
        m_bOpen = true;
    }
    const VlConnectionRef self(this);
    bool opened = false;
    runGuarded(connectionLog(), kLogError, [&] {
        const bool incoming = VlConnectionManager::instance().isAcceptor(arg);
        const int one = 1;
        if (peer().set_option(IPPROTO_TCP, TCP_NODELAY, const_cast<int*>(&one), sizeof one) == -1) {
            openFailed(incoming, u"could not set TCP_NODELAY socket option: ", errno);
            return;
        }
        ACE_INET_Addr remote;
        if (peer().get_remote_addr(remote) == -1) {
            openFailed(incoming, u"could not get remote address: ", errno);
            return;
        }
        if (!incoming) {
            m_bOutgoing = true;
            VL_LOG(connectionLog(), kLogInfo, logPrefix() << u"Opened connection");
            if (m_connecting != nullptr && m_connecting->hasTunnel()) {
                // The connecting side from here, so that a connection lost in its proxy step
                // reports why.
                m_protoChannel->setInitiator(true);
                VlMutexLock lock(m_inputLock);
                if (!m_connecting->sendConnect()) {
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
            VlMutexLock lock(m_writeLock);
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
        if (m_connecting == nullptr || !m_connecting->hasTunnel()) {
            startProtocol(incoming);
        }
        opened = true;
    });
    // The connector is done with the connection either way (the reference held above keeps it
    // alive until this returns).
    if (m_connecting != nullptr) {
        m_connecting->endDial();
    }
    return opened ? 0 : -1;
}

void VlConnection::openFailed(bool incoming, const char16_t* what, int error) {
    if (!incoming || m_serving == nullptr) {
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"open() - " << what << errorTail(error));
        return;
    }
    // A peer that connects and resets at once, in a loop, would have every connection write a
    // line: each is counted for its address and told once a period, at a debug level itself.
    // It entered no table, so its teardown has nothing there to remove.
    m_serving->noteOutsideTables();
    VL_LOG(connectionLog(), kLogDebug1, logPrefix() << u"open() - " << what << errorTail(error));
    VlConnectionManager::instance().tellGoneBeforeOpen(m_serving->acceptedFrom());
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
    if (m_serving == nullptr || !m_serving->admit(address)) {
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
        m_serving->noteOutsideTables();
        return false;
    }
    return true;
}

int VlConnection::peerFaultLevel(int level) const {
    // A connection this side opened: its peer is no stranger.
    return m_serving != nullptr ? m_serving->peerFaultLevel(level) : level;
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
    {
        // Under the write lock, so no sender asks for write events once the connection left the
        // reactor, and nothing more is written: what waited for the peer goes now.
        VlMutexLock lock(m_writeLock);
        m_bClosed = true;
        releaseQueuedOutput();
        noteWaiting();
    }
    // What it queued no longer counts for its user: her other connections may go on.
    if (m_serving != nullptr) {
        m_serving->afterDrain();
    }
    if (m_connecting != nullptr) {
        // A dial the connector failed later leaves its error on the socket, still open here.
        int socketError = 0;
        socklen_t errorSize = sizeof socketError;
        if (peer().get_handle() == ACE_INVALID_HANDLE ||
            ::getsockopt(peer().get_handle(), SOL_SOCKET, SO_ERROR, &socketError, &errorSize) !=
                0) {
            socketError = 0;
        }
        if (socketError == 0 && isDialError(closeErrno)) {
            socketError = closeErrno;
        }
        const std::u16string failure = m_connecting->failedAtClose(socketError);
        if (!failure.empty()) {
            VlConnectionManager::instance().reportSetupOutcome(getPeerHost(), getPeerPort(),
                                                               failure);
        }
        m_connecting->closeDial();
    }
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
    VlMutexLock lock(m_writeLock);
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
        VlMutexLock lock(m_teardownLock);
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
    if (m_serving == nullptr || !m_serving->isOutsideTables()) {
        VlConnectionManager::instance().removeConnection(this);
    }
    {
        VlReentrantMutexLock lock(m_channelLock);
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
        VlMutexLock lock(m_openLock);
        m_bOpen = false;
        m_bTornDown = true;
    }
    releaseInput();
    if (m_serving != nullptr) {
        // Tickets still out give their places back without reaching the connection.
        m_serving->forgetFlowOwner();
    }
    long writeTimer = -1;
    long idleTimer = -1;
    {
        VlMutexLock lock(m_writeLock);
        std::swap(writeTimer, m_writeTimerId);
    }
    {
        VlMutexLock lock(m_idleLock);
        std::swap(idleTimer, m_idleTimerId);
    }
    cancelTimer(writeTimer);
    cancelTimer(idleTimer);
    if (m_connecting != nullptr) {
        cancelTimer(m_connecting->takeConnectTimer());
        cancelTimer(m_connecting->takeSetupTimer());
    }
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
    VlMutexLock lock(m_openLock);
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
        const intptr_t generation = argument >> kTimerKindBits;
        switch (argument & ((1 << kTimerKindBits) - 1)) {
            case kTimerHeartbeat:
                handleHeartbeatTimer();
                break;
            case kTimerIdle:
                handleIdleTimer(generation);
                break;
            case kTimerConnect:
                if (m_connecting != nullptr) {
                    m_connecting->handleConnectTimer();
                }
                break;
            case kTimerSetup:
                if (m_connecting != nullptr) {
                    m_connecting->handleSetupTimer(generation);
                }
                break;
            case kTimerSignInWaits:
                if (m_connecting != nullptr) {
                    m_connecting->handleSignInWaitsTimer(generation);
                }
                break;
            case kTimerSent:
                handleSentTimer();
                break;
            case kTimerLiveness:
                if (m_connecting != nullptr) {
                    m_connecting->handleLivenessTimer();
                }
                break;
            default:
                if (m_serving != nullptr && m_serving->hasFlow()) {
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

ACE_Time_Value VlConnection::quietSeconds(int64_t seconds) {
    ACE_Time_Value delay;
    delay.set_msec(static_cast<ACE_UINT64>(seconds * s_quietSecondMicros.load() / 1000));
    return delay;
}

void VlConnection::setSecondForTesting(std::chrono::microseconds length) {
    s_secondMicros = length.count();
}

void VlConnection::setQuietSecondForTesting(std::chrono::microseconds length) {
    s_quietSecondMicros = length.count();
}

std::chrono::microseconds VlConnection::quietSecond() {
    return std::chrono::microseconds(s_quietSecondMicros.load());
}

std::chrono::microseconds VlConnection::second() {
    return std::chrono::microseconds(s_secondMicros.load());
}

void VlConnection::setBeforeNotifyForTesting(std::function<void(VlConnection&)> hook) {
    s_beforeNotify = std::move(hook);
}

void VlConnection::beforeNotify() {
    if (s_beforeNotify) {
        s_beforeNotify(*this);
    }
}

void VlConnection::setBeforeDeliveryForTesting(
    std::function<void(VlConnection&, const VlMessageHeader&)> hook) {
    s_beforeDelivery = std::move(hook);
}

void VlConnection::startHeartbeat(int32_t seconds) {
    if (seconds < 1) {
        // A timer of no length would send heartbeats as fast as the reactor turns.
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"no heartbeats at an interval of " << seconds);
        return;
    }
    {
        VlMutexLock lock(m_heartbeatLock);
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
        VlMutexLock lock(m_heartbeatLock);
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

// ---- idle supervision --------------------------------------------------------------------------

void VlConnection::setIdleTimeout(const ACE_Time_Value& timeout) {
    VlMutexLock lock(m_idleLock);
    m_idleTimeout = timeout;
    scheduleIdleTimerLocked();
}

void VlConnection::scheduleIdleTimer() {
    VlMutexLock lock(m_idleLock);
    scheduleIdleTimerLocked();
}

void VlConnection::scheduleIdleTimerLocked() {
    cancelTimer(std::exchange(m_idleTimerId, -1));
    noteInput();
    if (m_idleTimeout == ACE_Time_Value::zero) {
        return;
    }
    if (m_serving == nullptr || !m_serving->isAdmitted()) {
        armIdleTimer(m_idleTimeout);
    } else if (m_serving->isSignedIn()) {
        // The signed-in peer is watched (VlServingSide::watchQuiet).
        armIdleTimer(std::min(m_idleTimeout, quietSeconds(vl_net::kServedQuietProbeSeconds)));
    } else if (m_idleTimeout < ACE_Time_Value(m_serving->limits().signInSeconds)) {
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
    const bool watched = m_serving != nullptr && m_serving->isAdmitted() && m_serving->isSignedIn();
    const uint64_t taken = watched ? bytesTakenByPeer() : 0;
    bool probe = false;
    {
        VlMutexLock lock(m_idleLock);
        if (generation != m_idleGeneration || m_idleTimerId == -1) {
            return;  // cancelled or replaced while it fired
        }
        m_idleTimerId = -1;
        if (m_idleTimeout == ACE_Time_Value::zero) {
            return;
        }
        if (m_serving != nullptr && m_serving->isReadingPaused()) {
            // Not read from on purpose: what the peer sent meanwhile waits in the socket.
            noteInput();
        }
        const auto idle = std::chrono::steady_clock::now() - lastInput();
        std::chrono::microseconds rest =
            std::chrono::microseconds(m_idleTimeout.sec() * 1000000LL + m_idleTimeout.usec()) -
            std::chrono::duration_cast<std::chrono::microseconds>(idle);
        if (watched) {
            rest = m_serving->watchQuiet(idle, lastInput(), taken, probe);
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

uint64_t VlConnection::bytesTakenByPeer() {
    VlMutexLock lock(m_writeLock);
    return bytesTaken();
}

void VlConnection::scheduleWriteTimer() {
    long previous = -1;
    {
        VlMutexLock lock(m_writeLock);
        std::swap(previous, m_writeTimerId);
    }
    // A signed-in peer that takes nothing of what waits has stopped reading: its bound is
    // shorter than a link's own time-out.
    const bool stall = m_serving != nullptr && m_serving->hasFlow();
    const long fresh = scheduleTimer(ACE_Time_Value(stall ? m_serving->limits().outputStallSeconds
                                                          : vl_net::kWriteTimeoutSeconds),
                                     kTimerPlain);
    bool preempted = false;
    {
        VlMutexLock lock(m_writeLock);
        if (m_writeTimerId == -1) {
            m_writeTimerId = fresh;
            if (stall) {
                m_serving->noteStallArmed(bytesTaken());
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
        VlMutexLock lock(m_idleLock);
        std::swap(idle, m_idleTimerId);
    }
    {
        VlMutexLock lock(m_writeLock);
        std::swap(write, m_writeTimerId);
    }
    cancelTimer(idle);
    cancelTimer(write);
    close(0);
}

int VlConnection::unacknowledgedBytes() const {
    int queued = 0;
    if (peer().get_handle() == ACE_INVALID_HANDLE ||
        ::ioctl(peer().get_handle(), SIOCOUTQ, &queued) != 0) {
        return -1;
    }
    return queued;
}

// ---- channels ----------------------------------------------------------------------------------

bool VlConnection::addChannel(VlMessageChannel* channel) {
    VlReentrantMutexLock lock(m_channelLock);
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
    VlReentrantMutexLock lock(m_channelLock);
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
    VlReentrantMutexLock lock(m_channelLock);
    auto it = std::find(m_channels.begin(), m_channels.end(), channel);
    if (it != m_channels.end()) {
        m_channels.erase(it);
    }
}

VlMessageChannel* VlConnection::findChannel(int32_t id) {
    if (id == 0) {
        return m_protoChannel.get();
    }
    VlReentrantMutexLock lock(m_channelLock);
    for (VlMessageChannel* channel : m_channels) {
        if (channel->getChannelID() == id) {
            return channel;
        }
    }
    return nullptr;
}

void VlConnection::openChannel(int32_t id) {
    VlReentrantMutexLock lock(m_channelLock);
    if (VlMessageChannel* channel = findChannel(id)) {
        channel->opened(this);
        return;
    }
    VL_LOG_AT(connectionLog(), kLogError, logPrefix() << u"openChannel - channel not found");
}

void VlConnection::setChannelStatus() {
    VlReentrantMutexLock lock(m_channelLock);
    for (VlMessageChannel* channel : m_channels) {
        const int32_t state = channel->getState();
        // A closed channel stays closed.
        if (state != VlMessageChannel::kConnectionDown && state != VlMessageChannel::kClosed) {
            channel->setStatus(VlMessageChannel::kConnectionDown);
        }
    }
}
