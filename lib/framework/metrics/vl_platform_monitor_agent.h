// VlPlatformMonitorAgent: gauges of unmet dependencies and counters of fatal platform events,
// kept for whoever reports them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/metrics/vl_metric.h"
#include "framework/metrics/vl_metric_provider.h"

// One process-wide instance, created on first use and never destroyed. It is a configuration
// listener "VlPlatformMonitorAgent" that reads nothing, a lifecycle listener whose operations do
// nothing, and a metric provider whose metrics are plain gauges and counters named by their
// bare path (no "gauge:" prefix), listed in creation order.
//
// Any thread may call it (reactor threads, volume operations); the operations serialise on the
// agent's lock. Log lines go to "datastore.platform_monitor".
class VlPlatformMonitorAgent final : public VlConfigListener,
                                     public VlLifecycleListener,
                                     public VlMetricProvider {
  public:
    static VlPlatformMonitorAgent& instance();

    // Logs "remote vol status: <name>:<number> - connected=<0|1>" at level 6 and sets the gauge
    // "/dependency/remote_volume/<name>:<number>" to 0 when connected, else 1. The volume relay
    // client reports its server's host and port as its channel opens or loses its connection.
    void reportRemoteVolumeStatus(const std::u16string& name, int32_t number, bool connected);
    // The local database as a dependency, gauge "/dependency/database": pending (false) logs
    // "notify dependency pending: database" and raises it; satisfied (true) logs "notify
    // dependency satisfied: database" and lowers it (an underflow is logged and leaves 0).
    // Both lines at level 6.
    void notifyDependency(bool satisfied);
    // Logs "<file>:<line> fatal platform event: <event> - <text>" at level 5 and raises the
    // counter "/fatal/<event>". The connection manager reports ("network", "listen failed")
    // when its listening socket cannot be opened.
    void notifyFatalEvent(const std::u16string& event, const std::u16string& text);

    std::vector<VlMetric*> getMetrics() override;
    void visitMetrics(VlMetricVisitor& visitor) override;

    void Configure(const VlConfigElement&) override {}
    void initialize() override {}
    void start() override {}
    void stop() override {}
    void cleanup() override {}

  private:
    VlPlatformMonitorAgent();

    // The metric of `path` of kind Metric, created and appended when none has that path.
    template <class Metric>
    Metric& findOrCreate(const std::u16string& path);

    std::recursive_mutex m_lock;  // guards m_metrics
    std::vector<std::unique_ptr<VlMetric>> m_metrics;
};
