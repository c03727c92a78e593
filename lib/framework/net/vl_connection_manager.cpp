/*
 * Applies the connection settings, opens the listening socket and keeps the tables of live
 * connections up to date. Configure stores the listen address and startListening then opens the
 * acceptor on it, so configuring has to come first. For each accepted socket the acceptor makes a
 * VlConnection and notes the peer's address, and it pauses itself while the process lacks handles
 * or memory. A connection that ends is torn down by a task on the teardown group and leaves the
 * tables through removeConnection. The tables and settings share m_lock, which is released before
 * connections are closed.
 */
#include "framework/net/vl_connection_manager.h"

#include <ace/Reactor.h>
#include <sys/socket.h>

#include <cerrno>
#include <new>
#include <vector>

#include "framework/base/vl_exception_guard.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/metrics/vl_platform_monitor_agent.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_serving_side.h"
#include "framework/text/vl_text_encoding.h"

using vl_net_log::connectionManagerLog;

VlLogger* vl_net_log::connectionManagerLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"framework.connection.manager");
    return s_log;
}

namespace {

constexpr int32_t kHighestPort = 65535;

// An IPv6 host is not put in brackets, so in its text the last colon is the one before the port.
std::u16string addressText(const ACE_INET_Addr& address) {
    char host[INET6_ADDRSTRLEN + 1] = {};
    address.get_host_addr(host, sizeof host);
    VlLogMsg text;
    text << host << u':' << address.get_port_number();
    return text.str();
}

}  // namespace

// ---- acceptor and teardown task ----------------------------------------------------------------

int VlConnectionAcceptor::make_svc_handler(VlConnection*& handler) {
    // ACE may hand in a handler that exists already; it is then kept, and just its reactor is set
    // below.
    if (handler == nullptr) {
        // The nothrow form, as ACE's own factory uses: a failure is told by the result.
        handler = new (std::nothrow) VlConnection(VlConnection::Role::kServing);
        if (handler == nullptr) {
            errno = ENOMEM;
            return -1;
        }
    }
    handler->reactor(reactor());
    return 0;
}

int VlConnectionAcceptor::accept_svc_handler(VlConnection* handler) {
    ACE_INET_Addr remote;
    if (acceptor().accept(handler->peer(), &remote, /*timeout=*/nullptr, /*restart=*/true) == -1) {
        // errno is copied at once because the lock and the close below may change it; it is put
        // back before the return. The copy in m_acceptError is what handle_accept_error goes by
        // when ACE calls it next.
        const int error = errno;
        {
            VlMutexLock lock(m_pauseLock);
            m_acceptError = error;
        }
        // Never opened: its teardown (scheduled by close) releases it.
        handler->servingSide()->noteOutsideTables();
        handler->close(CLOSE_DURING_NEW_CONNECTION);
        errno = error;
        return -1;
    }
    // ACE opens the connection after this returns, so the peer's address is in place by the time
    // open runs.
    handler->servingSide()->noteAcceptedFrom(remote);
    return 0;
}

namespace {

// Accept errors that last while the process holds what it holds: no file may be opened, or no
// buffer had.
bool isOutOfHandles(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

// Decides by the error accept_svc_handler stored whether to pause. The result is 0 on every path,
// because -1 would make the reactor drop the acceptor for good. A pause takes the accept interest
// away and sets a one-shot timer, whose handle_timeout puts the interest back.
int VlConnectionAcceptor::handle_accept_error() {
    int error = 0;
    VlRefusalTally<int>::Told told;
    {
        VlMutexLock lock(m_pauseLock);
        error = m_acceptError;
        // ECONNABORTED, for example, is not in the list: the failed connection has left the
        // backlog, so the acceptor stays registered and takes the next one without a pause.
        if (!isOutOfHandles(error)) {
            return 0;  // a peer that went before its accept: nothing waits any more
        }
        // The tally's answer is copied out, so that the log lines below are written after
        // m_pauseLock is released.
        told = m_pauses.refuse(error);
    }
    if (told.first) {
        VL_LOG(connectionManagerLog(), kLogWarning,
               u"Accepting paused: " << systemErrorText(error) << u" (" << error
                                     << u"); trying again every "
                                     << vl_net::kAcceptPauseMilliseconds << u" ms");
    }
    if (told.counted > 0) {
        VL_LOG(connectionManagerLog(), kLogWarning,
               u"Paused accepting " << told.counted << u" more times: " << systemErrorText(error));
    }
    // The interest is dropped, not the handler suspended: a reactor that suspends a handler
    // while it dispatches it resumes it after the upcall.
    ACE_Reactor* owner = reactor();
    ACE_Time_Value pause;
    pause.set_msec(static_cast<ACE_UINT64>(vl_net::kAcceptPauseMilliseconds));
    // Not registered any more: closed meanwhile, nothing to pause.
    if (owner != nullptr && owner->cancel_wakeup(this, ACE_Event_Handler::ACCEPT_MASK) != -1 &&
        owner->schedule_timer(this, nullptr, pause) == -1) {
        // The timer is what would put the interest back; without one the socket would stay bound
        // and never accept again. The price is that the reactor may call again at once.
        owner->schedule_wakeup(this, ACE_Event_Handler::ACCEPT_MASK);  // no timer: no pause
    }
    return 0;
}

// The handle is checked because the acceptor may have been closed during the pause. If peers still
// wait in the backlog, the reactor calls the acceptor right after this, and a shortage that lasts
// leads to the next pause.
int VlConnectionAcceptor::handle_timeout(const ACE_Time_Value&, const void*) {
    if (ACE_Reactor* owner = reactor(); owner != nullptr && get_handle() != ACE_INVALID_HANDLE) {
        owner->schedule_wakeup(this, ACE_Event_Handler::ACCEPT_MASK);
    }
    return 0;
}

void VlConnectionTeardownTask::execute() {
    // Teardown gives up the connection's creation reference and may destroy it, so nothing after
    // this call may use the pointer.
    m_pConnection->teardown();
}

// ---- the manager -------------------------------------------------------------------------------

VlConnectionManager& VlConnectionManager::instance() {
    VlFunctionTracer tracer(connectionManagerLog(), "instance");
    // The language makes sure that one thread alone creates the instance when several call at
    // once. It is held by pointer and not deleted, so it is still there for code that runs while
    // the process's statics are destroyed.
    static VlConnectionManager* s_instance = new VlConnectionManager();
    return *s_instance;
}

VlConnectionManager::VlConnectionManager()
    : VlConfigListener(u"VlConnectionManager"),
      VlLifecycleListener(u"VlConnectionManager"),
      m_teardownGroup(/*deleteWhenDone=*/true, /*oneAtATime=*/false) {
    // Started here, so that scheduleTeardown can queue work as soon as the manager exists. The
    // group is not limited to one task at a time, so teardowns of different connections may
    // overlap and must not count on an order.
    m_teardownGroup.start();
}

void VlConnectionManager::Configure(const VlConfigElement& root) {
    // The limits are read and set before m_lock is taken, so the bounds lock is not nested in it
    // here. A bad limit throws before anything has changed; a bad value further down throws with
    // the settings before it already in force.
    setLimits(readConnectionLimits(root));
    VlMutexLock lock(m_lock);
    // The default is put back first, so that a document without the element does not keep the wait
    // of an earlier one.
    m_iDevicesFullWaitSeconds = vl_net::kDevicesFullWaitSeconds;
    if (const VlConfigElement* devices = root.getChild(u"too_many_devices", false)) {
        const int32_t seconds =
            devices->getIntAttribute(u"wait_seconds", false, vl_net::kDevicesFullWaitSeconds);
        if (seconds < 1) {
            VL_THROW(connectionManagerLog(),
                     VlConfigElementException(*devices, u"wait_seconds must be above 0"));
        }
        m_iDevicesFullWaitSeconds = seconds;
    }
    if (const VlConfigElement* proxy = root.getChild(u"proxy", false)) {
        const int32_t port = proxy->getIntAttribute(u"port", false, 0);
        if (port < 0 || port > kHighestPort) {
            VL_THROW(connectionManagerLog(),
                     VlConfigElementException(*proxy, u"proxy port out of range"));
        }
        const std::u16string host = proxy->getAttribute(u"host", false, u"");
        // Port 0 or an empty host leaves the proxy settings as they are; it does not switch off a
        // proxy set before.
        if (port != 0 && !host.empty()) {
            // An attribute left out arrives as an empty string, not as an absent optional, so it
            // overwrites the stored user name, password or domain with nothing. The locked form is
            // called because m_lock is held already.
            setProxyLocked(host, port, proxy->getAttribute(u"username", false, u""),
                           proxy->getAttribute(u"password", false, u""),
                           proxy->getAttribute(u"domain", false, u""));
        }
    }
    // The listen element comes last because its absence, or port 0, returns from the whole method.
    // Settings added later belong above this point.
    const VlConfigElement* listen = root.getChild(u"listen", false);
    if (listen == nullptr) {
        return;
    }
    const int32_t port = listen->getIntAttribute(u"port", false, 0);
    if (port < 0 || port > kHighestPort) {
        VL_THROW(connectionManagerLog(),
                 VlConfigElementException(*listen, u"listen port out of range"));
    }
    if (port == 0) {
        return;
    }
    const std::u16string address = listen->getAttribute(u"address", false, u"");
    if (address.empty()) {
        VL_LOG(connectionManagerLog(), kLogInfo,
               u"No address specified.  Listening on default address.");
        // With the port alone the address becomes the wildcard one, which takes connections on
        // every local interface. The cast loses nothing, since the range was checked above.
        m_listenAddress.set(static_cast<u_short>(port));
    } else if (m_listenAddress.set(static_cast<u_short>(port), wideToOsUtf8(address).c_str()) ==
               -1) {
        VL_THROW(connectionManagerLog(),
                 VlConfigElementException(*listen, u"listen address does not resolve"));
    }
    // Reached once the address has been accepted; without this flag startListening returns without
    // opening anything.
    m_bListenConfigured = true;
}

void VlConnectionManager::stop() {
    VL_LOG(connectionManagerLog(), kLogDebug2, u"Closing down.");
    // Closed after the lock is released, held: a close may have to wait for a dial under way,
    // which may report its setup here.
    std::vector<VlConnectionRef> closing;
    {
        VlMutexLock lock(m_lock);
        for (auto& [key, connection] : m_sharedConnections) {
            VL_LOG(connectionManagerLog(), kLogDebug2,
                   u"Removing connection to " << key << u" from table");
            // The reference is taken while the lock is held. A connection leaves the tables under
            // the same lock during its teardown, so one found here is still alive, and the
            // reference keeps it so until the loop at the end has closed it.
            closing.emplace_back(connection);
        }
        m_sharedConnections.clear();
        for (auto& [connection, key] : m_unsharedConnections) {
            if (connection == nullptr) {
                VL_LOG_AT(connectionManagerLog(), kLogError, u"Connection pointed to is NULL.");
                // A null entry has to be skipped, because the closing loop calls through every
                // reference it was given.
                continue;
            }
            VL_LOG(connectionManagerLog(), kLogDebug2,
                   u"Colsing unshared connection: " << static_cast<const void*>(connection));
            closing.emplace_back(connection);
        }
        m_unsharedConnections.clear();
    }
    for (VlConnectionRef& connection : closing) {
        connection->close(0);
    }
}

// ---- the proxy ---------------------------------------------------------------------------------

void VlConnectionManager::setProxy(const std::u16string& host, int32_t port,
                                   const std::optional<std::u16string>& username,
                                   const std::optional<std::u16string>& password,
                                   const std::optional<std::u16string>& domain) {
    VlMutexLock lock(m_lock);
    setProxyLocked(host, port, username, password, domain);
}

void VlConnectionManager::setProxyLocked(const std::u16string& host, int32_t port,
                                         const std::optional<std::u16string>& username,
                                         const std::optional<std::u16string>& password,
                                         const std::optional<std::u16string>& domain) {
    m_bProxyConfigured = true;
    m_proxyHost = host;
    m_iProxyPort = port;
    if (username) {
        m_proxyUsername = *username;
    }
    if (password) {
        m_proxyPassword = *password;
    }
    if (domain) {
        m_proxyDomain = *domain;
    }
    // The next first attempt goes through the proxy, even if a direct connection was the last to
    // work.
    m_bProxyInUse = true;
    // The user name and domain come from the members, so the line shows what is in force also when
    // the caller left them out.
    VL_LOG(connectionManagerLog(), kLogInfo,
           u"Configuring with proxy " << host << u':' << port << u", username '" << m_proxyUsername
                                      << u", domain '" << m_proxyDomain
                                      << u"' and password (not shown)");
}

bool VlConnectionManager::isProxyConfigured() const {
    VlMutexLock lock(m_lock);
    return m_bProxyConfigured;
}

void VlConnectionManager::setUseSSPI(bool useSSPI) {
    VlMutexLock lock(m_lock);
    m_bUseSSPI = useSSPI;
}

bool VlConnectionManager::getUseSSPI() const {
    VlMutexLock lock(m_lock);
    return m_bUseSSPI;
}

// ---- listening ---------------------------------------------------------------------------------

void VlConnectionManager::startListening() {
    VlMutexLock lock(m_lock);
    VL_LOG(connectionManagerLog(), kLogDebug2, u"Listening for incoming connections.");
    if (!m_bListenConfigured) {
        return;
    }
    try {
        listenLocked();
    } catch (const VlException&) {
        // The monitor is told while m_lock is still held. The bare throw passes the same exception
        // on with its own type.
        VlPlatformMonitorAgent::instance().notifyFatalEvent(u"network", u"listen failed");
        throw;
    }
}

ACE_INET_Addr VlConnectionManager::listenAddress() const {
    VlMutexLock lock(m_lock);
    return m_listenAddress;
}

// Unlike startListening, this does not ask whether listening was configured and does not report a
// failure to the monitor.
void VlConnectionManager::listen() {
    VlFunctionTracer tracer(connectionManagerLog(), "listen");
    VlMutexLock lock(m_lock);
    listenLocked();
}

void VlConnectionManager::listenLocked() {
    // A second call does nothing, so an address set while the acceptor is open has no effect until
    // the acceptor is closed and opened again.
    if (m_bListening) {
        return;
    }
    if (m_acceptor.open(m_listenAddress, ACE_Reactor::instance(), ACE_NONBLOCK,
                        /*use_select=*/1, /*reuse_addr=*/1) == -1) {
        // Copied before logging, which may change errno, so that the exception carries the error
        // of the open.
        const int error = errno;
        VL_LOG_AT(connectionManagerLog(), kLogError,
                  u"VlConnectionManager - could not open acceptor : " << systemErrorText(error));
        VL_THROW(connectionManagerLog(), VlSysException(error));
    }
    // The acceptor's backlog of 5 would make the kernel drop the connections of a burst of peers
    // (they retry after seconds); listening again only raises it.
    ::listen(m_acceptor.get_handle(), SOMAXCONN);
    // Set after the open succeeded: a failed attempt leaves it false, and a later call tries
    // again.
    m_bListening = true;
    ACE_INET_Addr bound;
    // The socket is asked, not m_listenAddress: for a requested port 0 the kernel picks a free
    // one, and just the socket knows which.
    m_acceptor.acceptor().get_local_addr(bound);
    VL_LOG(connectionManagerLog(), kLogInfo, u"Listening on  " << addressText(bound));
}

uint16_t VlConnectionManager::getListeningPort() const {
    VlMutexLock lock(m_lock);
    if (!m_bListening) {
        return 0;
    }
    ACE_INET_Addr bound;
    if (m_acceptor.acceptor().get_local_addr(bound) == -1) {
        return 0;
    }
    return bound.get_port_number();
}

bool VlConnectionManager::isAcceptor(const void* arg) const {
    return arg == static_cast<const void*>(&m_acceptor);
}

// ---- tables ------------------------------------------------------------------------------------

int VlConnectionManager::addNewConnection(VlConnection* connection) {
    // The peer text is read before m_lock is taken, which keeps the time under the lock short.
    const std::u16string key = connection->getPeerText();
    VlMutexLock lock(m_lock);
    // emplace does not replace an entry: if the key is taken, the connection registered first
    // stays and the newcomer gets -1.
    return m_sharedConnections.emplace(key, connection).second ? 0 : -1;
}

void VlConnectionManager::removeConnection(VlConnection* connection) {
    // Comes before the table lookups and their early returns, so the connection's places are given
    // back even when no table holds it any more, as after stop.
    releaseAdmission(connection);
    const std::u16string key = connection->getPeerText();
    VlMutexLock lock(m_lock);
    auto shared = m_sharedConnections.find(key);
    // The key alone is not enough: a connection that addNewConnection turned away has the same
    // peer text as the one in the table. Without comparing the pointers its teardown would remove
    // the other's entry.
    if (shared != m_sharedConnections.end() && shared->second == connection) {
        m_sharedConnections.erase(shared);
        VL_LOG(connectionManagerLog(), kLogDebug2,
               u"Removing connection to " << key << u" from table");
        return;
    }
    if (m_unsharedConnections.erase(connection) > 0) {
        VL_LOG(connectionManagerLog(), kLogDebug2,
               u"Removing unshared connection: " << static_cast<const void*>(connection));
        return;
    }
    VL_LOG_AT(connectionManagerLog(), kLogError,
              u"Could not find Connection " << key << u" in the Non-shared connection Map");
}

// The lock covers just the lookup and is released before the close, which may wait for a dial that
// reports back to the manager. The caller must keep the connection alive, because it is used after
// the lock is gone.
void VlConnectionManager::closeIfUnshared(VlConnection* connection) {
    {
        VlMutexLock lock(m_lock);
        if (m_unsharedConnections.count(connection) == 0) {
            return;
        }
    }
    if (!connection->isClosed()) {
        VL_LOG(connectionManagerLog(), kLogDebug2,
               u"Closing unshared connection without a channel: "
                   << static_cast<const void*>(connection));
        connection->close(0);
    }
}

void VlConnectionManager::scheduleTeardown(VlConnection* connection) {
    // The task is allocated here and deleted by the group once it has run, as the group was made
    // with deleteWhenDone.
    m_teardownGroup.addTask(new VlConnectionTeardownTask(connection));
}

void VlConnectionManager::setUpdateRequired() {
    m_bUpdateRequired = true;
}

bool VlConnectionManager::isUpdateRequired() const {
    return m_bUpdateRequired;
}

VlConnectionRef VlConnectionManager::findSharedConnection(const std::u16string& key) {
    VlMutexLock lock(m_lock);
    auto it = m_sharedConnections.find(key);
    // The result takes its reference before the lock is released; a bare pointer could be torn
    // down between the lookup and its use.
    return it == m_sharedConnections.end() ? VlConnectionRef() : VlConnectionRef(it->second);
}

size_t VlConnectionManager::connectionCount() const {
    VlMutexLock lock(m_lock);
    return m_sharedConnections.size() + m_unsharedConnections.size();
}

// ---- test hooks --------------------------------------------------------------------------------

void VlConnectionManager::setListenAddressForTesting(const ACE_INET_Addr& address) {
    VlMutexLock lock(m_lock);
    m_listenAddress = address;
    // Stands in for a `listen` element, so that startListening goes on to open the acceptor.
    m_bListenConfigured = true;
}

// Resets settings and the acceptor, but leaves the connections in both tables; stop is what closes
// those.
void VlConnectionManager::resetForTesting() {
    VlMutexLock lock(m_lock);
    if (m_bListening) {
        m_acceptor.close();
        // Cleared along with the close, or listenLocked would take the socket for open and return
        // without binding again.
        m_bListening = false;
    }
    m_bListenConfigured = false;
    m_bUpdateRequired = false;
    m_bProxyConfigured = false;
    m_bProxyInUse = false;
    m_proxyHost.clear();
    m_iProxyPort = 0;
    m_proxyUsername.clear();
    m_proxyPassword.clear();
    m_proxyDomain.clear();
    m_bUseSSPI = false;
    m_iDevicesFullWaitSeconds = vl_net::kDevicesFullWaitSeconds;
    m_dialsHeldOff.clear();
    m_listenAddress = ACE_INET_Addr();
    setLimits(VlConnectionLimits());
}
