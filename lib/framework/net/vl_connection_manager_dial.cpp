// VlConnectionManager: the connecting side (attaching channels to connections, dialling,
// retrying, reporting the way that worked) and the connectivity tests.
#include <ace/Reactor.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_connecting_side.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_message_channel.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_network_state.h"
#include "framework/proxy/vl_http_proxy_helper.h"
#include "framework/text/vl_text_encoding.h"

using vl_net_log::connectionManagerLog;

namespace {

std::u16string keyOf(const std::u16string& host, int32_t port) {
    VlLogMsg text;
    text << host << u':' << port;
    return text.str();
}

const void* id(const void* object) {
    return object;
}

}  // namespace

VlConnection* VlConnectionManager::makeConnection(const std::u16string& host, int32_t port) {
    // The nothrow form, as the connector's own factory uses: the service handler's allocation
    // functions are ACE's.
    auto* connection = new (std::nothrow) VlConnection(VlConnection::Role::kConnecting);
    if (connection == nullptr) {
        throw std::bad_alloc();
    }
    connection->reactor(ACE_Reactor::instance());
    connection->setPeer(host, port);
    // Before anyone else can see it, so that any close records the failed attempt.
    connection->connectingSide()->setSetupState(std::make_unique<VlConnectionSetupState>());
    return connection;
}

template <class Connector>
bool VlConnectionManager::openConnector(Connector& connector, ACE_Reactor*& openedWith) {
    ACE_Reactor* reactor = ACE_Reactor::instance();
    if (openedWith == reactor) {
        return true;
    }
    if (connector.open(reactor, ACE_NONBLOCK) == -1) {
        return false;
    }
    openedWith = reactor;
    return true;
}

VlConnectionRef VlConnectionManager::attachConnectionToChannel(const std::u16string& host,
                                                               int32_t port,
                                                               VlMessageChannel* channel,
                                                               bool shared, int32_t delaySeconds) {
    const std::u16string key = keyOf(host, port);
    VlConnectionRef connection;
    bool fresh = false;
    bool updateRequired = false;
    // The channel joins outside the manager lock (a connection's teardown holds its channel
    // lock while its channels ask the manager for another). A connection whose teardown came
    // first has left the table: the next round finds another or makes one.
    do {
        VlMutexLock lock(m_lock);
        fresh = true;
        if (shared) {
            auto found = m_sharedConnections.find(key);
            if (found != m_sharedConnections.end()) {
                connection = VlConnectionRef(found->second);
                fresh = false;
                VL_LOG(connectionManagerLog(), kLogDebug2,
                       u"Found existing shared connection: " << id(connection.get())
                                                             << u" with key " << key);
            } else {
                VlConnection* made = makeConnection(host, port);
                m_sharedConnections[key] = made;
                connection = VlConnectionRef(made);
                VL_LOG(connectionManagerLog(), kLogDebug2,
                       u"Adding shared connection: " << id(made) << u" with key " << key);
            }
        } else {
            VlConnection* made = makeConnection(host, port);
            m_unsharedConnections[made] = key;
            connection = VlConnectionRef(made);
            VL_LOG(connectionManagerLog(), kLogDebug2, u"Adding unshared connection: " << id(made));
        }
        updateRequired = m_bUpdateRequired;
        if (fresh) {
            delaySeconds = std::max(delaySeconds, heldOffSecondsLocked(key));
        }
        channel->setConnection(connection.get());
    } while (!connection->addChannel(channel));
    if (!fresh) {
        return connection;
    }
    if (updateRequired) {
        // It stays in the table: later requests for its key attach to it and do not dial either.
        VL_LOG(connectionManagerLog(), kLogDebug2,
               u"ignoring connect request due to previous incompatible version error");
    } else if (delaySeconds < 1) {
        initiateConnection(connection.get());
    } else {
        connection->connectingSide()->scheduleConnect(delaySeconds);
    }
    return connection;
}

void VlConnectionManager::initiateConnection(VlConnection* connection) {
    VlFunctionTracer tracer(connectionManagerLog(), "initiateConnection (zero arguments)");
    bool viaProxy = false;
    {
        VlMutexLock lock(m_lock);
        viaProxy = m_bProxyConfigured && m_bProxyInUse;
    }
    initiateConnection(connection, viaProxy);
}

void VlConnectionManager::initiateConnection(VlConnection* connection, bool viaProxy) {
    // Held throughout: a failed dial closes the connection, whose teardown may release the
    // creation reference before this returns.
    const VlConnectionRef held(connection);
    // Made to dial (makeConnection): it has its connecting side.
    VlConnectingSide& dialling = *connection->connectingSide();
    if (connection->isClosed()) {
        return;  // closed while it waited for its connect timer
    }
    VL_LOG(connectionManagerLog(), kLogDebug2,
           u"Initiating connection to " << connection->getPeerText());
    {
        VlMutexLock lock(m_lock);
        if (!openConnector(m_connector, m_connectorReactor)) {
            const int error = errno;
            VL_LOG_AT(connectionManagerLog(), kLogError,
                      u"initiateConnection - could not open connector: " << systemErrorText(error));
            // Closed, so that its channels learn it and back off rather than wait for ever.
            connection->close(0);
            VL_THROW(connectionManagerLog(), VlSysException(error));
        }
    }
    if (viaProxy) {
        std::u16string host;
        int32_t port = 0;
        VlHTTPProxyCredentials credentials;
        {
            VlMutexLock lock(m_lock);
            host = m_proxyHost;
            port = m_iProxyPort;
            credentials = {m_proxyUsername, m_proxyPassword, m_proxyDomain};
        }
        dialling.connectViaProxy(connection->getPeerHost(), connection->getPeerPort(),
                                 credentials.username, credentials.password, credentials.domain);
        dialling.setTransportPeer(host, port);
    }
    ACE_INET_Addr address;
    if (!dialling.getConnectAddress(connection->getPeerHost(), connection->getPeerPort(),
                                    address)) {
        VL_LOG_AT(connectionManagerLog(), kLogError,
                  u"initiateConnection - could not connect: "
                      << connection->getPeerText() << (viaProxy ? u" (through the proxy)" : u"")
                      << u" does not resolve");
        dialling.noteSetupFailure(u"the name does not resolve");
        connection->close(0);
        return;
    }
    dialling.startSetupTimeout();
    // Asynchronous through the reactor, without a time-out of its own (the set-up time-out
    // covers a peer that never answers); any local address, no address reuse.
    const int result = dialling.dial([this, connection, &address] {
        VlConnection* handler = connection;
        return m_connector.connect(handler, address, ACE_Synch_Options::asynch,
                                   ACE_sap_any_cast(const ACE_INET_Addr&), /*reuse_addr=*/0,
                                   O_RDWR);
    });
    if (result == -1 && errno != EWOULDBLOCK && errno != EINPROGRESS) {
        const int error = errno;
        VL_LOG_AT(connectionManagerLog(), kLogError,
                  u"initiateConnection - could not connect: " << systemErrorText(error));
        // The connector has closed it already (or it was closed before); this changes nothing.
        connection->close(0);
    }
}

void VlConnectionManager::setSetupListener(SetupListener listener) {
    VlMutexLock lock(m_setupListenerLock);
    m_setupListener = std::move(listener);
}

void VlConnectionManager::reportSetupOutcome(const std::u16string& host, int32_t port,
                                             const std::u16string& reason) {
    SetupListener listener;
    {
        VlMutexLock lock(m_setupListenerLock);
        listener = m_setupListener;
    }
    if (listener) {
        listener(host, port, reason);
    }
}

int VlConnectionManager::cancelConnect(VlConnection* connection) {
    // The connector finds the dial by the connection's socket.
    return m_connector.cancel(connection);
}

void VlConnectionManager::reportSuccessfulSetup(VlConnection* connection) {
    VL_LOG(connectionManagerLog(), kLogDebug2,
           u"Reporting successful connection: " << id(connection));
    VlConnectingSide* const dialled = connection->connectingSide();
    if (dialled == nullptr) {
        return;  // nothing recorded its set-up
    }
    VlMutexLock lock(m_lock);
    const std::unique_ptr<VlConnectionSetupState> state = dialled->takeSetupState();
    if (state == nullptr) {
        return;
    }
    if (state->viaProxy) {
        VL_LOG(connectionManagerLog(), kLogDebug2,
               u"Successfully established a connection via proxy");
        m_bProxyInUse = true;
    } else {
        VL_LOG(connectionManagerLog(), kLogDebug2, u"Successfully established a direct connection");
        m_bProxyInUse = false;
    }
}

int32_t VlConnectionManager::holdOffDials(const std::u16string& host, int32_t port) {
    VlMutexLock lock(m_lock);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_dialsHeldOff, [now](const auto& entry) { return entry.second <= now; });
    m_dialsHeldOff[keyOf(host, port)] = now + std::chrono::seconds(m_iDevicesFullWaitSeconds);
    return m_iDevicesFullWaitSeconds;
}

int32_t VlConnectionManager::heldOffSecondsLocked(const std::u16string& key) const {
    const auto found = m_dialsHeldOff.find(key);
    if (found == m_dialsHeldOff.end()) {
        return 0;
    }
    const auto left = found->second - std::chrono::steady_clock::now();
    // Rounded up: a dial never comes before the end of the wait.
    return left <= left.zero()
               ? 0
               : static_cast<int32_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

bool VlConnectionManager::isProxyInUse() const {
    VlMutexLock lock(m_lock);
    return m_bProxyInUse;
}

int VlConnectionManager::retryConnection(VlConnection* failed, const std::u16string& host,
                                         int32_t port, VlMessageChannel* channel, bool shared) {
    VL_LOG(connectionManagerLog(), kLogDebug2, u"Attempting to retry connection " << id(failed));
    VlConnectingSide* const dialled = failed->connectingSide();
    std::unique_ptr<VlConnectionSetupState> state =
        dialled != nullptr ? dialled->takeSetupState() : nullptr;
    if (state == nullptr) {
        VL_LOG(connectionManagerLog(), kLogDebug2, u"No setup state; won't retry connection");
        return 0;
    }
    bool proxyConfigured = false;
    {
        VlMutexLock lock(m_lock);
        proxyConfigured = m_bProxyConfigured;
    }
    if (state->directFailed && !proxyConfigured) {
        VL_LOG(connectionManagerLog(), kLogDebug2,
               u"Direct connection failed and no proxy config; won't retry");
        return 0;
    }
    if (state->directFailed && state->proxyFailed) {
        VL_LOG(connectionManagerLog(), kLogDebug2,
               u"Direct and proxy connections failed; won't retry");
        return 0;
    }
    const bool viaProxy = !state->proxyFailed;
    VL_LOG(connectionManagerLog(), kLogDebug2,
           u"Retrying with " << (viaProxy ? u"proxy" : u"direct connection"));
    const std::u16string key = keyOf(host, port);
    VlConnectionRef connection;
    {
        VlMutexLock lock(m_lock);
        VlConnection* made = makeConnection(host, port);
        connection = VlConnectionRef(made);
        if (shared) {
            // Replaces the failed connection's entry (its teardown then leaves this one alone).
            m_sharedConnections[key] = made;
            VL_LOG(connectionManagerLog(), kLogDebug2,
                   u"Adding shared retry connection: " << id(made) << u" with key " << key);
        } else {
            m_unsharedConnections[made] = key;
            VL_LOG(connectionManagerLog(), kLogDebug2,
                   u"Adding unshared retry connection: " << id(made));
        }
        // The same record: it keeps the flags and the last accepted challenge. The way is this
        // attempt's (dialling through the proxy marks it again), so that a direct retry that
        // succeeds makes the next first attempt go direct.
        state->viaProxy = false;
        made->connectingSide()->setSetupState(std::move(state));
        channel->setConnection(made);
    }
    // Outside the manager lock, as in attachConnectionToChannel. Closed already (the manager
    // stopped): no retry after all.
    if (!connection->addChannel(channel)) {
        return 0;
    }
    initiateConnection(connection.get(), viaProxy);
    return -1;
}

bool VlConnectionManager::isNetworkAvailable() {
    VlMutexLock lock(m_lock);
    return vl_net::anyNetworkInterfaceUp();
}

void VlConnectionManager::testConnection(const std::u16string& host, int32_t port,
                                         VlTestConnectionCallback* callback) {
    ACE_INET_Addr address;
    bool usable = port > 0 && port <= 65535 &&
                  address.set(static_cast<u_short>(port), wideToOsUtf8(host).c_str(),
                              /*encode=*/1, AF_INET) == 0;
    {
        VlMutexLock lock(m_lock);
        usable = usable && openConnector(m_testConnector, m_testConnectorReactor);
    }
    // The handler reports to the callback in every case: on open, or when it is closed (the
    // connector closes it when the dial fails at once), and deletes itself.
    auto* test = new (std::nothrow) VlTestConnection(callback);
    if (test == nullptr) {
        throw std::bad_alloc();
    }
    if (!usable) {
        VL_LOG(connectionManagerLog(), kLogInfo, u"Failed to establish test connection.");
        test->close(0);
        return;
    }
    VlTestConnection* handler = test;
    if (m_testConnector.connect(handler, address, ACE_Synch_Options::asynch) == -1 &&
        errno != EWOULDBLOCK && errno != EINPROGRESS) {
        VL_LOG(connectionManagerLog(), kLogInfo, u"Failed to establish test connection.");
    }
}
