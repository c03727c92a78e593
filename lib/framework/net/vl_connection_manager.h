// VlConnectionManager: the process-wide owner of connections: the tables of shared and unshared
// connections, the acceptor of the listening socket, and the group on which connections tear
// down.
#pragma once

#include <ace/Acceptor.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/metrics/vl_connection_metrics.h"
#include "framework/metrics/vl_metric_aggregator.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"

// The listening socket's acceptor: makes a VlConnection for each accepted socket, on the event
// loop's reactor, and hands it itself as the argument of open. A failed accept always closes the
// connection made for it, so none is lost when the acceptor closes meanwhile.
class VlConnectionAcceptor final : public ACE_Acceptor<VlConnection, ACE_SOCK_Acceptor> {
  protected:
    int accept_svc_handler(VlConnection* handler) override;
};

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
//
// Thread-safe: the manager lock (recursive) guards the tables, the settings and the acceptor.
// Log lines go to "framework.connection.manager".
class VlConnectionManager : public VlConfigListener, public VlLifecycleListener {
  public:
    static VlConnectionManager& instance();

    // Reads `listen`; throws VlConfigElementException for a port outside 0..65535 or an address
    // that does not resolve.
    void Configure(const VlConfigElement& root) override;

    void initialize() override {}
    void start() override {}
    // Closes every connection of both tables and empties them ("Closing down.").
    void stop() override;
    void cleanup() override {}

    // --- the serving side
    // "Listening for incoming connections."; listens when `listen` was configured. A failure is
    // reported to the platform monitor agent as the fatal event "network" ("listen failed") and
    // thrown on (VlSysException).
    void startListening();
    // Opens the acceptor on the listen address with the event loop's reactor (which must be
    // open). Throws VlSysException when the address cannot be bound.
    void listen();
    // The port the acceptor is bound to (0 when not listening).
    uint16_t getListeningPort() const;
    // Whether `arg` (the argument of VlConnection::open) is this manager's acceptor.
    bool isAcceptor(const void* arg) const;

    // An accepted connection registers under its peer text; -1 when that key is taken.
    int addNewConnection(VlConnection* connection);
    // The connection's teardown leaves the tables here; an absent connection is logged.
    void removeConnection(VlConnection* connection);
    // Queues a VlConnectionTeardownTask for `connection` on the teardown group.
    void scheduleTeardown(VlConnection* connection);
    // A peer's protocol version is incompatible or its hello demanded an update: later connect
    // requests are ignored.
    void setUpdateRequired();
    bool isUpdateRequired() const;

    // The shared connection of `key` ("<host>:<port>"), held by the result; empty when none.
    VlConnectionRef findSharedConnection(const std::u16string& key);
    // Connections in both tables.
    size_t connectionCount() const;

    // Test hook: listen on `address` (port 0: a free one) at the next startListening.
    void setListenAddressForTesting(const ACE_INET_Addr& address);
    // Test hook: closes the acceptor and forgets the listen settings and the update flag.
    void resetForTesting();

    VlConnectionManager(const VlConnectionManager&) = delete;
    VlConnectionManager& operator=(const VlConnectionManager&) = delete;

  private:
    VlConnectionManager();

    // Reported metrics (both register with the metric manager while they exist).
    VlConnectionMetrics m_connectionMetrics;
    VlNetworkMetricAggregator m_networkMetrics;
    VlTaskGroup m_teardownGroup;

    mutable std::recursive_mutex m_lock;
    std::unordered_map<std::u16string, VlConnection*> m_sharedConnections;
    std::map<VlConnection*, std::u16string> m_unsharedConnections;
    bool m_bListenConfigured = false;
    bool m_bListening = false;
    bool m_bUpdateRequired = false;
    ACE_INET_Addr m_listenAddress;
    VlConnectionAcceptor m_acceptor;
};
