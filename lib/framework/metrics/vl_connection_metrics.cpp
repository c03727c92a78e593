/*
 * Hands out pointers to metrics held as members, valid only while the provider lives.
 */
#include "framework/metrics/vl_connection_metrics.h"

VlConnectionMetrics::VlConnectionMetrics() {
    registerProvider();
}

VlConnectionMetrics::~VlConnectionMetrics() {
    unregisterProvider();
}

std::vector<VlMetric*> VlConnectionMetrics::getMetrics() {
    return {&m_opened, &m_closed, &m_open};
}
