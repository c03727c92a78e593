// VlUptimeMetricProvider: how long the process has been up, as the gauge "gauge:/uptime".
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "framework/metrics/vl_metric.h"
#include "framework/metrics/vl_metric_provider.h"

// Counts whole seconds from its construction on a monotonic clock, so a change of the system
// time never makes the uptime jump or turn negative. Thread-safe.
class VlUptimeMetricProvider final : public VlMetricProvider {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Takes the start time from `clock` (the steady clock unless a test gives its own) and
    // registers with VlMetricManager.
    explicit VlUptimeMetricProvider(Clock clock = &std::chrono::steady_clock::now);
    ~VlUptimeMetricProvider() override;

    // Sets the gauge to the seconds elapsed since construction, then returns the one-gauge list.
    std::vector<VlMetric*> getMetrics() override;

  private:
    Clock m_clock;
    std::chrono::steady_clock::time_point m_start;
    VlGaugeMetric m_uptime{u"gauge:/uptime"};
};
