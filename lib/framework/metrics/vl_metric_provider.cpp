/*
 * Enters a provider in the manager's list, withdraws it, and supplies the default walk over
 * getMetrics.
 */
#include "framework/metrics/vl_metric_provider.h"

#include "framework/metrics/vl_metric.h"
#include "framework/metrics/vl_metric_manager.h"

VlMetricProvider::~VlMetricProvider() {
    unregisterProvider();
}

void VlMetricProvider::visitMetrics(VlMetricVisitor& visitor) {
    for (VlMetric* metric : getMetrics()) {
        visitor.visit(*metric);
    }
}

void VlMetricProvider::registerProvider() {
    if (!m_bRegistered) {
        VlMetricManager::instance().addProvider(this);
        m_bRegistered = true;
    }
}

void VlMetricProvider::unregisterProvider() {
    // Makes the base destructor's call a no-op when the most-derived destructor has already
    // withdrawn the provider.
    if (m_bRegistered) {
        VlMetricManager::instance().removeProvider(this);
        m_bRegistered = false;
    }
}
