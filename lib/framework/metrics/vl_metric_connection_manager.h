// VlMetricConnectionManager: serves every metric as text to each client of the metrics port.
#pragma once

#include <cstdint>
#include <mutex>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/metrics/vl_metric_connection_handler.h"
#include "framework/metrics/vl_uptime_metric_provider.h"

// One process-wide instance, created on first use and never destroyed; a configuration listener
// and a lifecycle listener, both named "VlMetricConnectionManager". Its uptime provider counts
// from its creation.
//
// Configured by the optional element <metrics port="P"/> (port 0 or no element: no listener).
// When started with a port, it listens on every local address of that port with the event
// loop's reactor (ACE_Reactor::instance(), so the event loop must be open), and each client
// that connects gets the dump of VlMetricConnectionHandler. Log lines go to
// "framework.metric.manager".
//
// The lifecycle operations are thread-safe; stop may be called from any thread but a reactor
// thread.
class VlMetricConnectionManager final : public VlLifecycleListener, public VlConfigListener {
  public:
    static VlMetricConnectionManager& instance();

    // Reads the port of the metrics element (0 when absent). Takes effect at the next start.
    void Configure(const VlConfigElement& root) override;

    // Logs "initialize()" (level 6).
    void initialize() override;
    // Without a port above 0, logs "start(): no listening port configured" (level 6) and opens
    // nothing. Otherwise logs "start(): listening on port <P>" (level 6) and opens the
    // listening socket (address reuse on). When that fails it logs "<file>:<line>
    // VlMetricConnectionManager - could not open acceptor : <error text> - exiting" (level 5)
    // and returns normally: the process runs on without the metrics listener. Does nothing
    // more while already listening.
    void start() override;
    // Logs "stop()" (level 6) and closes the listening socket when open. Connected clients
    // finish their dumps.
    void stop() override;
    // Logs "cleanup()" (level 6).
    void cleanup() override;

    bool isListening() const;

  private:
    VlMetricConnectionManager();

    mutable std::mutex m_lock;  // guards the three members below
    int32_t m_iPort = 0;
    VlMetricAcceptor m_acceptor;
    bool m_bListening = false;
    VlUptimeMetricProvider m_uptime;
};
