/*
 * Recomputes the uptime gauge each time the metrics are listed, which the inherited visitMetrics
 * does on every walk, so no timer is needed.
 */
#include "framework/metrics/vl_uptime_metric_provider.h"

#include <utility>

VlUptimeMetricProvider::VlUptimeMetricProvider(Clock clock)
    : m_clock(std::move(clock)), m_start(m_clock()) {
    registerProvider();
}

VlUptimeMetricProvider::~VlUptimeMetricProvider() {
    unregisterProvider();
}

std::vector<VlMetric*> VlUptimeMetricProvider::getMetrics() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(m_clock() - m_start).count();
    m_uptime.setValue(static_cast<uint64_t>(elapsed < 0 ? 0 : elapsed));
    return {&m_uptime};
}
