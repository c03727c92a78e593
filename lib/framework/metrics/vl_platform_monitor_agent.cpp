/*
 * Records the state of dependencies and fatal events as metrics that are created the first time
 * they are reported. Each report takes m_lock, writes a log line and updates the metric that
 * findOrCreate returns for its path. Walks take the same lock, so they see the list between
 * reports, not in the middle of one.
 */
#include "framework/metrics/vl_platform_monitor_agent.h"

#include <string>

#include "framework/log/vl_log.h"

namespace {
VlLogger* s_monitorLog = VlLogManager::instance().getLogger(u"datastore.platform_monitor");

std::u16string numberText(int32_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}
}  // namespace

VlPlatformMonitorAgent& VlPlatformMonitorAgent::instance() {
    static VlPlatformMonitorAgent* s_instance = new VlPlatformMonitorAgent();
    return *s_instance;
}

VlPlatformMonitorAgent::VlPlatformMonitorAgent()
    : VlConfigListener(u"VlPlatformMonitorAgent"), VlLifecycleListener(u"VlPlatformMonitorAgent") {
    registerProvider();
}

// Call with m_lock held, as it may append to m_metrics. A match needs both the path and the kind,
// so a metric of another kind under the same path is passed over and a second one is created. The
// returned reference survives later growth of the vector, which moves only the owning pointers.
template <class Metric>
Metric& VlPlatformMonitorAgent::findOrCreate(const std::u16string& path) {
    // The agent keeps a handful of metrics; a linear search is enough.
    const VlPath key(path);
    for (const auto& metric : m_metrics) {
        if (metric->getPath() == key) {
            if (auto* found = dynamic_cast<Metric*>(metric.get())) {
                return *found;
            }
        }
    }
    auto created = std::make_unique<Metric>(key);
    Metric& result = *created;
    m_metrics.push_back(std::move(created));
    return result;
}

void VlPlatformMonitorAgent::reportRemoteVolumeStatus(const std::u16string& name, int32_t number,
                                                      bool connected) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    VL_LOG(s_monitorLog, kLogInfo,
           u"remote vol status: " << name << u":" << number << u" - connected=" << connected);
    // Sets the value outright, so repeating the same status changes nothing, unlike the counting
    // in notifyDependency.
    findOrCreate<VlGaugeMetric>(u"/dependency/remote_volume/" + name + u":" + numberText(number))
        .setValue(connected ? 0 : 1);
}

void VlPlatformMonitorAgent::notifyDependency(bool satisfied) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Counts outstanding reports: two pending and one satisfied take the gauge 0, 1, 2, 1. Each
    // pending report therefore needs its own satisfied report before the gauge is back at 0.
    VlGaugeMetric& gauge = findOrCreate<VlGaugeMetric>(u"/dependency/database");
    if (satisfied) {
        VL_LOG(s_monitorLog, kLogInfo, u"notify dependency satisfied: " << u"database");
        gauge.decr();
    } else {
        VL_LOG(s_monitorLog, kLogInfo, u"notify dependency pending: " << u"database");
        gauge.increment();
    }
}

void VlPlatformMonitorAgent::notifyFatalEvent(const std::u16string& event,
                                              const std::u16string& text) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    VL_LOG_AT(s_monitorLog, kLogError, u"fatal platform event: " << event << u" - " << text);
    findOrCreate<VlCounterMetric>(u"/fatal/" + event).increment();
}

// The result is a snapshot: metrics created later are absent from it, but its pointers stay valid
// after the lock is released because the agent removes no metric.
std::vector<VlMetric*> VlPlatformMonitorAgent::getMetrics() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<VlMetric*> metrics;
    for (const auto& metric : m_metrics) {
        metrics.push_back(metric.get());
    }
    return metrics;
}

void VlPlatformMonitorAgent::visitMetrics(VlMetricVisitor& visitor) {
    // In a manager walk this lock is taken after the manager's, so code holding it must not call
    // into VlMetricManager, or two threads could deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& metric : m_metrics) {
        visitor.visit(*metric);
    }
}
