// VlMetricAggregator: the provider that creates counters and gauges on first use and raises a
// path together with its ancestors.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/metrics/vl_metric.h"
#include "framework/metrics/vl_metric_provider.h"
#include "framework/path/vl_path.h"

// Counters are named by their path; gauges by "gauge:" and their path, and found by the bare
// path. Metrics are listed in creation order, owned by the aggregator and never removed.
//
// Thread-safe: the maps and the list change under the aggregator's recursive lock, which a walk
// of the metrics listener also holds; each value changes under its metric's lock. Log lines go
// to "metric.aggregator".
class VlMetricAggregator final : public VlMetricProvider {
  public:
    // Registers with VlMetricManager.
    VlMetricAggregator();
    // Unregisters, then deletes every metric.
    ~VlMetricAggregator() override;

    // A copy of the list, taken under the lock.
    std::vector<VlMetric*> getMetrics() override;
    // Walks the list under the lock.
    void visitMetrics(VlMetricVisitor& visitor) override;

    // Creates the counter of `path`, enters it in the counter map and appends it to the list;
    // the counter already made for `path` when there is one.
    VlCounterMetric* addCounter(const VlPath& path);
    // The same for the gauge named "gauge:" + `path`, entered in the gauge map under `path`.
    VlGaugeMetric* addGauge(const VlPath& path);

    // Raises the counter of `path` and of each ancestor of it down to `prefix`, which itself is
    // not raised: incrementCounter("/network/files/sent/A", "/network/files") raises
    // /network/files/sent/A and /network/files/sent. Missing counters are created. A path
    // that does not lie below `prefix` is raised up to the level below the root, and the root
    // is never raised. Logs "Incrementing counter <path> by 1" at level 8 per level.
    void incrementCounter(const VlPath& path, const VlPath& prefix);
    // The same walk over the gauges ("Incrementing gauge <path> by 1").
    void incrementGauge(const VlPath& path, const VlPath& prefix);
    // The same walk lowering each gauge with VlGaugeMetric::decr, which logs an underflow at 0
    // and leaves the gauge at 0 ("Decrementing gauge <path> by 1").
    void decrementGauge(const VlPath& path, const VlPath& prefix);

    // The decimal text of the integer part of log10(milliseconds): 5 gives "0", 50 "1", 999
    // "2", 1000 "3". Computed on the digits, so exact at powers of ten; 0 gives "0".
    static std::u16string durationBucket(uint64_t milliseconds);

  private:
    template <class Step>
    void walk(const VlPath& path, const VlPath& prefix, Step step);

    std::vector<std::unique_ptr<VlMetric>> m_metrics;  // creation order
    std::map<VlPath, VlCounterMetric*> m_counters;
    std::map<VlPath, VlGaugeMetric*> m_gauges;  // keyed by the bare path
    std::recursive_mutex m_lock;
};

// The connection manager's and the volumes' aggregators add nothing to the plain one.
using VlNetworkMetricAggregator = VlMetricAggregator;
using VlVolumeMetricAggregator = VlMetricAggregator;
