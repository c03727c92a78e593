/*
 * Reads, changes and exchanges a metric's path and value under its own lock, one call at a time,
 * so getValue followed by setValue can lose another thread's update where increment and decr
 * cannot.
 */
#include "framework/metrics/vl_metric.h"

#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlMetric, VlObject);
VL_REGISTER_OBJECT(VlCounterMetric, VlMetric);
VL_REGISTER_OBJECT(VlGaugeMetric, VlMetric);

namespace {
VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.metric");
}  // namespace

void VlMetric::exchange(VlRecordExchange& ex) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    VlObject::exchange(ex);
    VlRecordExchangeT::exchange("path", m_path, ex);
    VlRecordExchangeT::exchange("value", m_value, ex);
}

void VlMetric::setValue(uint64_t value) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_value = value;
}

void VlMetric::increment() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ++m_value;
}

uint64_t VlMetric::getValue() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_value;
}

VlPath VlMetric::getPath() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_path;
}

void VlGaugeMetric::decr() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The test and the subtraction share one lock: when two threads lower a gauge at 1, one brings
    // it to 0 and the other stops here instead of wrapping the unsigned value to 2^64-1.
    if (m_value == 0) {
        VL_LOG_AT(s_log, kLogError,
                  u"VlGaugeMetric::decr - underflow detected for metric path="
                      << m_path.getText() << u" val=" << m_value);
        return;
    }
    --m_value;
}
