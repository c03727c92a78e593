/*
 * Keeps raw pointers to the registered providers and passes a visitor through them, with every
 * access to the list under one lock.
 */
#include "framework/metrics/vl_metric_manager.h"

#include <algorithm>

#include "framework/metrics/vl_metric_provider.h"

VlMetricManager& VlMetricManager::instance() {
    static VlMetricManager* s_instance = new VlMetricManager();
    return *s_instance;
}

void VlMetricManager::addProvider(VlMetricProvider* provider) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_providers.push_back(provider);
}

void VlMetricManager::removeProvider(VlMetricProvider* provider) {
    // Blocks while another thread walks the list, so the caller may destroy the provider once this
    // returns. An unknown provider is ignored.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = std::find(m_providers.begin(), m_providers.end(), provider);
    if (it != m_providers.end()) {
        m_providers.erase(it);
    }
}

void VlMetricManager::visitMetrics(VlMetricVisitor& visitor) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (VlMetricProvider* provider : m_providers) {
        provider->visitMetrics(visitor);
    }
}
