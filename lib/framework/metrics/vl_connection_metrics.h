// VlConnectionMetrics: the connection counters a connection manager reports.
#pragma once

#include <vector>

#include "framework/metrics/vl_metric.h"
#include "framework/metrics/vl_metric_provider.h"

// Lists "/connection/opened", "/connection/closed" (counters) and "gauge:/connection/open"
// (gauge), in this order. Nothing changes them: they are reported as 0. Registers with
// VlMetricManager for its lifetime.
class VlConnectionMetrics final : public VlMetricProvider {
  public:
    VlConnectionMetrics();
    ~VlConnectionMetrics() override;

    std::vector<VlMetric*> getMetrics() override;

  private:
    VlCounterMetric m_opened{u"/connection/opened"};
    VlCounterMetric m_closed{u"/connection/closed"};
    VlGaugeMetric m_open{u"gauge:/connection/open"};
};
