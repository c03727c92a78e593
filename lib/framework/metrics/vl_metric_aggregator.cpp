#include "framework/metrics/vl_metric_aggregator.h"

#include "framework/log/vl_log.h"

namespace {
VlLogger* s_aggregatorLog = VlLogManager::instance().getLogger(u"metric.aggregator");
}  // namespace

VlMetricAggregator::VlMetricAggregator() {
    registerProvider();
}

VlMetricAggregator::~VlMetricAggregator() {
    unregisterProvider();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_counters.clear();
    m_gauges.clear();
    m_metrics.clear();
}

std::vector<VlMetric*> VlMetricAggregator::getMetrics() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<VlMetric*> metrics;
    metrics.reserve(m_metrics.size());
    for (const auto& metric : m_metrics) {
        metrics.push_back(metric.get());
    }
    return metrics;
}

void VlMetricAggregator::visitMetrics(VlMetricVisitor& visitor) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& metric : m_metrics) {
        visitor.visit(*metric);
    }
}

VlCounterMetric* VlMetricAggregator::addCounter(const VlPath& path) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto [it, inserted] = m_counters.try_emplace(path, nullptr);
    if (inserted) {
        auto counter = std::make_unique<VlCounterMetric>(path);
        it->second = counter.get();
        m_metrics.push_back(std::move(counter));
    }
    return it->second;
}

VlGaugeMetric* VlMetricAggregator::addGauge(const VlPath& path) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto [it, inserted] = m_gauges.try_emplace(path, nullptr);
    if (inserted) {
        auto gauge = std::make_unique<VlGaugeMetric>(VlPath(u"gauge:" + path.getText()));
        it->second = gauge.get();
        m_metrics.push_back(std::move(gauge));
    }
    return it->second;
}

template <class Step>
void VlMetricAggregator::walk(const VlPath& path, const VlPath& prefix, Step step) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The walk ends at the prefix. A path outside it would climb forever (the root is its own
    // parent, and a relative path gains a ".." at each step), and agent names from peers may
    // hold "..": the root and the empty path end the walk too, uncounted, as does a parent
    // that is no shorter.
    VlPath level = path;
    while (level != prefix && level.getComponentCount() > 0) {
        step(level);
        VlPath parent = level.getParent();
        if (parent.getComponentCount() >= level.getComponentCount()) {
            break;
        }
        level = std::move(parent);
    }
}

void VlMetricAggregator::incrementCounter(const VlPath& path, const VlPath& prefix) {
    walk(path, prefix, [this](const VlPath& level) {
        VL_LOG(s_aggregatorLog, kLogDebug2,
               u"Incrementing counter " << level.getText() << u" by " << 1);
        addCounter(level)->increment();
    });
}

void VlMetricAggregator::incrementGauge(const VlPath& path, const VlPath& prefix) {
    walk(path, prefix, [this](const VlPath& level) {
        VL_LOG(s_aggregatorLog, kLogDebug2,
               u"Incrementing gauge " << level.getText() << u" by " << 1);
        addGauge(level)->increment();
    });
}

void VlMetricAggregator::decrementGauge(const VlPath& path, const VlPath& prefix) {
    walk(path, prefix, [this](const VlPath& level) {
        VL_LOG(s_aggregatorLog, kLogDebug2,
               u"Decrementing gauge " << level.getText() << u" by " << 1);
        addGauge(level)->decr();
    });
}

std::u16string VlMetricAggregator::durationBucket(uint64_t milliseconds) {
    // The integer part of log10 is the number of decimal digits less one; counting digits
    // avoids the floating-point log, which is off by one just below some powers of ten.
    int digits = 1;
    for (uint64_t rest = milliseconds; rest >= 10; rest /= 10) {
        ++digits;
    }
    const std::string text = std::to_string(digits - 1);
    return std::u16string(text.begin(), text.end());
}
