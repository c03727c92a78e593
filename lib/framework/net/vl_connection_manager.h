// VlConnectionManager: the process-wide owner of connections: the tables of shared and unshared
// connections, the connector that dials and the acceptor of the listening socket, the
// connectivity test, and the group on which connections tear down.
#pragma once

#include <ace/Acceptor.h>
#include <ace/Connector.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "framework/base/vl_mutex.h"
#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/metrics/vl_connection_metrics.h"
#include "framework/metrics/vl_metric_aggregator.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_limits.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_refusal_tally.h"
#include "framework/net/vl_sign_in_place.h"
#include "framework/net/vl_test_connection.h"
#include "framework/net/vl_user_ledger.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"

// The listening socket's acceptor: makes a VlConnection for each accepted socket, on the event
// loop's reactor, and hands it itself as the argument of open. A failed accept always closes the
// connection made for it, so none is lost when the acceptor closes meanwhile.
//
// When the process may open no more files (or the system none, or memory is short), the socket
// waiting to be accepted stays in the backlog and would wake the reactor again at once: the
// acceptor then stops accepting for vl_net::kAcceptPauseMilliseconds and tries again (the peers
// wait in the backlog meanwhile). The first pause of a period is told ("Accepting paused: ..."),
// those that follow are counted and told in one line a period.
class VlConnectionAcceptor final : public ACE_Acceptor<VlConnection, ACE_SOCK_Acceptor> {
  public:
    // The pause's end: accepting goes on (reactor thread).
    int handle_timeout(const ACE_Time_Value& now, const void* arg) override;

  protected:
    // An accepted connection: its serving side, on the acceptor's reactor.
    int make_svc_handler(VlConnection*& handler) override;
    int accept_svc_handler(VlConnection* handler) override;
    int handle_accept_error() override;

  private:
    VlMutex m_pauseLock;
    int m_acceptError VL_GUARDED_BY(m_pauseLock) = 0;  // of the last accept that failed
    VlRefusalTally<int> m_pauses VL_GUARDED_BY(m_pauseLock);
};

class VlConfigElement;
class VlMessageChannel;

// The limits of `root`'s optional <connection_limits> element (the defaults when absent).
// Throws VlConfigElementException for a limit below 1.
VlConnectionLimits readConnectionLimits(const VlConfigElement& root);

// Runs a connection's teardown on a worker thread.
class VlConnectionTeardownTask : public VlTask {
  public:
    explicit VlConnectionTeardownTask(VlConnection* connection) : m_pConnection(connection) {}
    void execute() override;

  private:
    VlConnection* m_pConnection;  // alive until its teardown released the creation reference
};

// A singleton created on first use and never destroyed; the configuration listener and the
// lifecycle listener "VlConnectionManager". The connections in its tables are not owned: each
// lives by its reference count and leaves the tables in its teardown.
//
// Configuration (optional; the shipped document has none):
//   <listen port="P" address="A"/>   listen on port P (0: do not listen) of address A (every
//                                    local address when absent)
//   <connection_limits .../>         what one peer may make the accepting side hold (see
//                                    VlConnectionLimits); defaults when absent
//   <too_many_devices wait_seconds="S"/>
//                                    after a service said its user is signed in on too many
//                                    devices, dial it again only S seconds later (default
//                                    vl_net::kDevicesFullWaitSeconds); see holdOffDials
//   <proxy host="H" port="P" username="U" password="W" domain="D"/>
//                                    dial through the HTTP proxy at H:P (port 0 or no host: no
//                                    proxy from the configuration), authenticating as U with W
//                                    (Basic or NTLM; D only for NTLM); see setProxy
//
// The connecting side dials directly or through the HTTP proxy: the first attempt goes the way
// that last worked (through the proxy once one is set, until a direct connection succeeds), and a
// failed first attempt is retried once the other way; without a proxy a failed attempt is not
// retried here and the channel's own back-off takes over. An attempt through the proxy that the
// proxy closed while an authenticated CONNECT was outstanding is retried through the proxy. After
// a peer's version was found incompatible nothing is dialled for the rest of the process.
//
// Thread-safe: the manager lock guards the tables, the settings, the connectors and the
// acceptor. It is never held while dialling, nor while a channel joins a connection or a connect
// timer is armed; of a connection only the locks of its peer and set-up state are taken under it
// (a connection it makes, or one whose setup it finishes), and of a channel its connection lock
// (attaching it). Log lines go to "framework.connection.manager".
class VlConnectionManager : public VlConfigListener, public VlLifecycleListener {
  public:
    static VlConnectionManager& instance();

    // Reads `listen`, `proxy` and `connection_limits`; throws VlConfigElementException for a
    // port outside 0..65535, a listen address that does not resolve or a limit below 1.
    void Configure(const VlConfigElement& root) override VL_EXCLUDES(m_lock, m_boundsLock);

    void initialize() override {}
    void start() override {}
    // The configured listening address (its port 0 when the configuration asks for none).
    ACE_INET_Addr listenAddress() const VL_EXCLUDES(m_lock);
    // Closes every connection of both tables and empties them ("Closing down.").
    void stop() override VL_EXCLUDES(m_lock);
    void cleanup() override {}

    // --- the connecting side
    // Finds (shared: one connection per "<host>:<port>") or makes (unshared: always a new one)
    // the connection for `channel` and attaches the channel to it (setConnection, addChannel).
    // A new connection gets a fresh set-up state and is dialled at once (`delaySeconds` below
    // 1) or when its connect timer expires; after an incompatible version it is not dialled
    // ("ignoring connect request due to previous incompatible version error") and stays in the
    // table, so later requests for its key attach to it without dialling either. Returns the
    // connection, held. Throws VlSysException when the connector cannot be opened (the new
    // connection is closed first). Any thread but a reactor thread that holds a connection's
    // channel lock.
    VlConnectionRef attachConnectionToChannel(const std::u16string& host, int32_t port,
                                              VlMessageChannel* channel, bool shared,
                                              int32_t delaySeconds) VL_EXCLUDES(m_lock);
    // The channel of an unshared connection closed: that connection closes too (it was made for
    // that channel alone). A shared or accepted connection is left as it is. Any thread, under
    // no lock of the connection.
    void closeIfUnshared(VlConnection* connection) VL_EXCLUDES(m_lock);
    // A channel lost `failed`, which it had dialled. -1: a retry connection (the other way than
    // the failed attempt) was made, the channel attached to it and dialled; 0: no retry (the
    // setup had succeeded, or the attempt failed directly without a proxy to try, or both ways
    // failed), the channel reconnects with its own back-off or closes.
    int retryConnection(VlConnection* failed, const std::u16string& host, int32_t port,
                        VlMessageChannel* channel, bool shared) VL_EXCLUDES(m_lock);
    // Dials `connection` the way that last worked (the connect timer calls this).
    void initiateConnection(VlConnection* connection) VL_EXCLUDES(m_lock);
    // Dials `connection` asynchronously on the event loop's reactor, through the proxy when
    // `viaProxy`; arms its set-up time-out. The connector later opens the connection or closes
    // it. A connect that fails at once, or a host that does not resolve, closes the connection.
    // Throws VlSysException when the connector cannot be opened (after closing the connection).
    void initiateConnection(VlConnection* connection, bool viaProxy) VL_EXCLUDES(m_lock);
    // An outgoing connection is open (direct) or its tunnel is (proxy): its set-up state goes,
    // and the way it took becomes the way of the next first attempt.
    void reportSuccessfulSetup(VlConnection* connection) VL_EXCLUDES(m_lock);
    // Who is told how attempts to reach a peer end: with the reason ("Connection refused", "no
    // answer within 60 seconds", ...) when one failed before its hello was answered, or when a
    // connection whose hello was answered went quiet and was given up; with an empty reason
    // when a hello was answered. Called on the thread that learnt it, under no
    // lock of the manager or the connection; the listener must not block. Any thread sets it.
    using SetupListener =
        std::function<void(const std::u16string& host, int32_t port, const std::u16string& reason)>;
    void setSetupListener(SetupListener listener) VL_EXCLUDES(m_setupListenerLock);
    void reportSetupOutcome(const std::u16string& host, int32_t port, const std::u16string& reason)
        VL_EXCLUDES(m_setupListenerLock);
    // Called by a connection that closes while it is being dialled: 0 when the pending dial was
    // cancelled, -1 when none was pending (the connector is done with it or finishing).
    int cancelConnect(VlConnection* connection);
    // Whether new first attempts go through the proxy.
    bool isProxyInUse() const VL_EXCLUDES(m_lock);
    // The service at host:port said this user is signed in on too many devices: connections
    // made for it from now (a channel's reconnection, a restarted sync) are dialled only once
    // the configured wait has passed, so that the device waits for a free place instead of
    // taking another device's. Answers the wait in seconds. Any thread.
    int32_t holdOffDials(const std::u16string& host, int32_t port) VL_EXCLUDES(m_lock);

    // --- the HTTP proxy
    // Dial through the proxy at host:port from now on ("Configuring with proxy <host>:<port>,
    // username '<user>, domain '<domain>' and password (not shown)"; the password is never
    // logged). An absent user name, password or domain keeps the one set before. Marks the
    // proxy configured and in use. The application calls it from its settings and the proxy
    // detection (VlWinHttp); Configure from the `proxy` element.
    void setProxy(const std::u16string& host, int32_t port,
                  const std::optional<std::u16string>& username,
                  const std::optional<std::u16string>& password,
                  const std::optional<std::u16string>& domain) VL_EXCLUDES(m_lock);
    bool isProxyConfigured() const VL_EXCLUDES(m_lock);
    // Whether new NTLM handlers answer with the logged-on user's credentials (the security
    // package) rather than the configured ones. The NTLM handler sets it when the proxy refused
    // the configured credentials, and clears it when the package failed too.
    void setUseSSPI(bool useSSPI) VL_EXCLUDES(m_lock);
    bool getUseSSPI() const VL_EXCLUDES(m_lock);

    // True when some interface other than loopback is up and running.
    bool isNetworkAvailable() VL_EXCLUDES(m_lock);
    // Dials host:port (IPv4) to learn whether it accepts connections and returns at once;
    // `callback` (not owned; it must outlive the test) learns the answer exactly once: true
    // when the connection opened (it is closed at once), false when it failed ("Failed to
    // establish test connection." when the dial failed at once).
    void testConnection(const std::u16string& host, int32_t port,
                        VlTestConnectionCallback* callback) VL_EXCLUDES(m_lock);

    // --- the serving side
    // "Listening for incoming connections."; listens when `listen` was configured. A failure is
    // reported to the platform monitor agent as the fatal event "network" ("listen failed") and
    // thrown on (VlSysException).
    void startListening() VL_EXCLUDES(m_lock);
    // Opens the acceptor on the listen address with the event loop's reactor (which must be
    // open). Throws VlSysException when the address cannot be bound.
    void listen() VL_EXCLUDES(m_lock);
    // The port the acceptor is bound to (0 when not listening).
    uint16_t getListeningPort() const VL_EXCLUDES(m_lock);
    // Whether `arg` (the argument of VlConnection::open) is this manager's acceptor.
    bool isAcceptor(const void* arg) const;

    // An accepted connection registers under its peer text; -1 when that key is taken.
    int addNewConnection(VlConnection* connection) VL_EXCLUDES(m_lock);
    // The connection's teardown leaves the tables here, and what it counted against the limits
    // goes; an absent connection is logged.
    void removeConnection(VlConnection* connection) VL_EXCLUDES(m_lock, m_boundsLock);
    // Queues a VlConnectionTeardownTask for `connection` on the teardown group.
    void scheduleTeardown(VlConnection* connection);

    // --- the accepting side's bounds (vl_connection_manager_bounds.cpp)
    // The limits in force (a copy); accepted connections take them when they open.
    VlConnectionLimits limits() const VL_EXCLUDES(m_boundsLock);
    void setLimits(const VlConnectionLimits& limits) VL_EXCLUDES(m_boundsLock);
    // An accepted connection of `host` asks to be served before its peer signed in. It gets a
    // place: when its address (an IPv6 address counts by its /64 network) holds as many
    // connections not signed in as the limits allow, the oldest of them gives way to it; when
    // every address together does, the oldest of the address that holds the most gives way, so
    // that a person's sign-in always gets its turn while those who fill the places only shorten
    // each other's. The connection that gives way is no longer counted and comes back in
    // `givesWay` (held), for the caller to tell and close out of every lock. False only when no
    // place can be made (the connection is then closed at once). The first giving way (or
    // refusal) of an address in a period is logged, the others are counted in one line a period.
    // On admission `*faultsCounted` (when given) tells whether the address's faults are being
    // counted now (see tellPeerFault).
    bool admitAccepted(VlConnection* connection, const std::u16string& host,
                       VlConnectionRef& givesWay, bool* faultsCounted = nullptr)
        VL_EXCLUDES(m_boundsLock);
    // The peer of an admitted connection signed in as `userId`: from now on it counts for the
    // user (an anonymous peer, -1, for the anonymous peers of its address), not for its
    // address (kTaken). When they hold as many signed-in connections as the limits allow, an
    // idle one gives way (in `givesWay`, as above; of the idle ones, the one quiet longest): a
    // device that vanished never keeps its owner out. A connection is idle once nothing of it
    // is in flight and its peer sent nothing for vl_net::kIdleHolderSeconds
    // (VlServingSide::isIdleFor); one at work never gives way. With none idle the sign-in waits
    // (kAwaited: the connection's signInPlaceTurn is called, out of every lock, when one may
    // have become idle, and asks again here), at most as long again since it first asked; then
    // it is refused (kRefused), the first refusal of the holder in a period logged and the
    // others counted. kGone when the connection is no longer counted (it gave way or is being
    // torn down meanwhile).
    //
    // `lane` names the device that signs in (its secret's lane in VlDeviceSecrets; empty when
    // unknown): a device whose connection gave way is kept out for vl_net::kKeptOutSeconds,
    // during which its sign-ins past the bound make none give way and are refused at once
    // (each refusal keeping it out as long again), so that one user's devices settle; and a
    // connection of the same device never gives way to its own. A connection signed in already
    // as the same user is taken again, and learns its device's lane when it brings one.
    VlSignInPlace admitSignedIn(VlConnection* connection, int32_t userId,
                                const std::u16string& lane, VlConnectionRef& givesWay)
        VL_EXCLUDES(m_boundsLock);
    // What `connection` counted goes (its teardown, through removeConnection).
    void releaseAdmission(VlConnection* connection) VL_EXCLUDES(m_boundsLock);
    // An accepted connection of `host` is ended for what its peer sent or did (bad input, a
    // hang-up in the middle of a write): true when that is to be told in full, as for the first
    // such connection of the address (an IPv6 address: of its /64 network) in a period; the
    // others are counted and told in one line a period.
    bool tellPeerFault(const std::u16string& host) VL_EXCLUDES(m_boundsLock);
    // An accepted connection of `host` (empty: unknown) failed before it opened: its peer
    // connected and reset at once. The first such connection of the address (an IPv6 address:
    // of its /64 network) in a period is told, the others counted and told in one line a period.
    void tellGoneBeforeOpen(const std::u16string& host) VL_EXCLUDES(m_boundsLock);
    // Connections counted now: those not signed in of `host` (empty: of every address; an IPv6
    // address counts by its /64 network), and the signed-in ones of `userId` (a user: anonymous
    // peers count by their addresses).
    int32_t notSignedInCount(const std::u16string& host) const VL_EXCLUDES(m_boundsLock);
    int32_t signedInCount(int32_t userId) const VL_EXCLUDES(m_boundsLock);

    // A peer's protocol version is incompatible or its hello demanded an update: later connect
    // requests are ignored. Any thread, under any lock.
    void setUpdateRequired();
    bool isUpdateRequired() const;

    // The shared connection of `key` ("<host>:<port>"), held by the result; empty when none.
    VlConnectionRef findSharedConnection(const std::u16string& key) VL_EXCLUDES(m_lock);
    // Connections in both tables.
    size_t connectionCount() const VL_EXCLUDES(m_lock);

    // Test hook: listen on `address` (port 0: a free one) at the next startListening.
    void setListenAddressForTesting(const ACE_INET_Addr& address) VL_EXCLUDES(m_lock);
    // Test hook: closes the acceptor and forgets the listen settings, the update flag, the proxy
    // settings, the way that last worked, the use-SSPI setting and the limits (back to their
    // defaults).
    void resetForTesting() VL_EXCLUDES(m_lock, m_boundsLock);

    VlConnectionManager(const VlConnectionManager&) = delete;
    VlConnectionManager& operator=(const VlConnectionManager&) = delete;

  private:
    VlConnectionManager();

    // A new connection to host:port with its peer set, on the event loop's reactor, holding its
    // creation reference (which its place in a table stands for).
    static VlConnection* makeConnection(const std::u16string& host, int32_t port);
    // Opens a connector with the event loop's reactor (again when that reactor was replaced);
    // false (errno set) when it cannot be opened.
    template <class Connector>
    bool openConnector(Connector& connector, ACE_Reactor*& openedWith) VL_REQUIRES(m_lock);
    void setProxyLocked(const std::u16string& host, int32_t port,
                        const std::optional<std::u16string>& username,
                        const std::optional<std::u16string>& password,
                        const std::optional<std::u16string>& domain) VL_REQUIRES(m_lock);
    void listenLocked() VL_REQUIRES(m_lock);
    // Seconds left of the wait holdOffDials set for `key` (0: none).
    int32_t heldOffSecondsLocked(const std::u16string& key) const VL_REQUIRES(m_lock);

    // Reported metrics (both register with the metric manager while they exist).
    VlConnectionMetrics m_connectionMetrics;
    VlNetworkMetricAggregator m_networkMetrics;
    VlTaskGroup m_teardownGroup;

    // Locks, in the order they nest: a connection's channel lock (its teardown tells its
    // channels, which ask for another connection here) before the manager lock, which is taken
    // before the locks of a connection it makes or finishes setting up (peer, set-up state) and
    // of a channel it attaches (its connection lock); the bounds lock before a ledger's lock;
    // the set-up listener's lock last, with nothing called under it but the copy.
    mutable VlMutex m_lock;
    VlMutex m_setupListenerLock VL_ACQUIRED_AFTER(m_lock);
    SetupListener m_setupListener VL_GUARDED_BY(m_setupListenerLock);
    std::unordered_map<std::u16string, VlConnection*> m_sharedConnections VL_GUARDED_BY(m_lock);
    std::map<VlConnection*, std::u16string> m_unsharedConnections VL_GUARDED_BY(m_lock);
    bool m_bListenConfigured VL_GUARDED_BY(m_lock) = false;
    bool m_bListening VL_GUARDED_BY(m_lock) = false;
    // Read and set without the lock: the hello reply sets it while its connection's channel
    // lock is held, and attach takes that lock under the manager lock.
    std::atomic<bool> m_bUpdateRequired{false};
    // The proxy: configured by setProxy; in use after setProxy and after a connection through
    // it succeeded, not after a direct one succeeded.
    bool m_bProxyConfigured VL_GUARDED_BY(m_lock) = false;
    bool m_bProxyInUse VL_GUARDED_BY(m_lock) = false;
    std::u16string m_proxyHost VL_GUARDED_BY(m_lock);
    int32_t m_iProxyPort VL_GUARDED_BY(m_lock) = 0;
    std::u16string m_proxyUsername VL_GUARDED_BY(m_lock);
    std::u16string m_proxyPassword VL_GUARDED_BY(m_lock);
    std::u16string m_proxyDomain VL_GUARDED_BY(m_lock);
    bool m_bUseSSPI VL_GUARDED_BY(m_lock) = false;
    // Dials held off after "too many devices" (holdOffDials): until when, by "<host>:<port>".
    int32_t m_iDevicesFullWaitSeconds VL_GUARDED_BY(m_lock) = vl_net::kDevicesFullWaitSeconds;
    std::unordered_map<std::u16string, std::chrono::steady_clock::time_point> m_dialsHeldOff
        VL_GUARDED_BY(m_lock);
    ACE_INET_Addr m_listenAddress VL_GUARDED_BY(m_lock);
    // Opened and closed under the lock; isAcceptor only compares its address.
    VlConnectionAcceptor m_acceptor;
    // Dials and cancels from any thread (the connector has its own lock); opened under m_lock.
    ACE_Connector<VlConnection, ACE_SOCK_Connector> m_connector;
    ACE_Reactor* m_connectorReactor VL_GUARDED_BY(m_lock) = nullptr;
    ACE_Connector<VlTestConnection, ACE_SOCK_Connector> m_testConnector;
    ACE_Reactor* m_testConnectorReactor VL_GUARDED_BY(m_lock) = nullptr;

    // The accepting side's bounds, under their own lock (taken under no other of the manager's;
    // under it only a ledger's lock and counters of connections are taken): what each admitted
    // connection counts for, and the counts.
    using SignInDeadlines =
        std::multimap<std::chrono::steady_clock::time_point, std::pair<VlConnection*, int32_t>>;
    using PlaceChecks = std::multimap<std::chrono::steady_clock::time_point, VlConnection*>;
    struct Admission {
        std::u16string host;  // its address's key
        // Once signed in: the ledger of whose places it counts for (null before).
        std::shared_ptr<VlUserLedger> holder;
        uint64_t order = 0;  // when it was admitted: older first
        // Until it signs in: its entry among the sign-in deadlines.
        std::optional<SignInDeadlines::iterator> deadline;
        // While its sign-in waits for a place among its holder's: until when it may wait, and
        // its entry among the place checks.
        std::optional<std::chrono::steady_clock::time_point> placeAwaitedUntil;
        std::optional<PlaceChecks::iterator> placeCheck;
        // The device it signed in as (a secret's lane; empty when unknown).
        std::u16string lane;
    };
    // The bound on connections not signed in of every address: the configured one, at most half
    // the handles the process may open.
    int32_t notSignedInTotalBound() const VL_REQUIRES(m_boundsLock);
    // The oldest connection not signed in of the address that holds the most.
    VlConnection* oldestOfBusiestAddress() const VL_REQUIRES(m_boundsLock);
    // The connection no longer counts anywhere.
    void dropAdmission(VlConnection* connection) VL_REQUIRES(m_boundsLock);
    // The watch of the sign-in deadlines (one thread for every connection, started with the
    // first admission, rather than a reactor timer each: a flood of connections that never
    // sign in costs no timer of the reactor): ends each connection whose peer did not sign in
    // within its sign-in time, and gives each sign-in that waits for a place its turn to ask
    // again (out of the lock).
    void watchSignInDeadlines() VL_EXCLUDES(m_boundsLock);
    // Starts the watch (once), or wakes it when `earliest` is now the first thing it waits for.
    void watchFrom(bool earliest) VL_REQUIRES(m_boundsLock);
    // Whether `connection`, which waits for a place, gets one now: an idle connection of the
    // holder gives way, or the wait is filed or over.
    VlSignInPlace placeOrWait(VlConnection* connection, Admission& admission, VlUserLedger& held,
                              VlConnectionRef& givesWay) VL_REQUIRES(m_boundsLock);
    // The connection's wait for a place ends.
    void endPlaceWait(Admission& admission) VL_REQUIRES(m_boundsLock);
    // The device lane an admitted connection signed in as (empty: none known).
    std::u16string laneOf(VlConnection* connection) const VL_REQUIRES(m_boundsLock);
    mutable VlMutex m_boundsLock;
    VlConnectionLimits m_limits VL_GUARDED_BY(m_boundsLock);
    std::unordered_map<VlConnection*, Admission> m_admissions VL_GUARDED_BY(m_boundsLock);
    uint64_t m_admitted VL_GUARDED_BY(m_boundsLock) = 0;
    // Connections not signed in, by address, oldest first; and of every address.
    std::unordered_map<std::u16string, std::map<uint64_t, VlConnection*>> m_notSignedInByHost
        VL_GUARDED_BY(m_boundsLock);
    int32_t m_notSignedIn VL_GUARDED_BY(m_boundsLock) = 0;
    SignInDeadlines m_signInDeadlines VL_GUARDED_BY(m_boundsLock);
    PlaceChecks m_placeChecks VL_GUARDED_BY(m_boundsLock);
    VlCondition m_signInDeadlineChanged;
    bool m_bWatchingSignIns VL_GUARDED_BY(m_boundsLock) = false;
    // Connections that gave way, refusals, and connections ended for their peers' faults are
    // told once per address (holder, or all) and period, then counted.
    // m_totalBound's keys: kTotalGaveWay and kTotalRefused.
    VlRefusalTally<std::u16string> m_hostsGivingWay VL_GUARDED_BY(m_boundsLock);
    VlRefusalTally<std::u16string> m_holdersGivingWay VL_GUARDED_BY(m_boundsLock);
    VlRefusalTally<std::u16string> m_holdersRefused VL_GUARDED_BY(m_boundsLock);
    VlRefusalTally<int> m_totalBound VL_GUARDED_BY(m_boundsLock);
    VlRefusalTally<std::u16string> m_peerFaults VL_GUARDED_BY(m_boundsLock);
    VlRefusalTally<std::u16string> m_goneBeforeOpen VL_GUARDED_BY(m_boundsLock);
    static constexpr int kTotalGaveWay = 0;
    static constexpr int kTotalRefused = 1;
    // "<verb> <count> more <what>" when count is above 0.
    static void tellCounted(int64_t count, const char16_t* verb, const std::u16string& what);
    // What gave way, was refused or was ended, in those words.
    static const char16_t kTotalRefusals[];
    static const char16_t kTotalGivingWay[];
    static const char16_t kOtherAddresses[];
    static std::u16string hostGivingWay(const std::u16string& host);
    static std::u16string holderGivingWay(const std::u16string& holder);
    static std::u16string holderRefused(const std::u16string& holder);
    static std::u16string peerFaults(const std::u16string& host);
    static std::u16string goneBeforeOpen(const std::u16string& host);
    // Tells the counts of the periods that ended (VlRefusalTally::sweep), at most once a second.
    void sweepRefusals() VL_REQUIRES(m_boundsLock);
};
