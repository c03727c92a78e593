// VlMetric: one named 64-bit value an operator can read over the metrics port, and its two
// kinds, counters (only grow) and gauges (go up and down).
#pragma once

#include <cstdint>
#include <mutex>

#include "framework/object/vl_object.h"
#include "framework/path/vl_path.h"

// A metric is named by a path ("/network/files/sent", "gauge:/uptime") and holds an unsigned
// 64-bit value, 0 when created. Every operation is thread-safe: value and path change under the
// metric's own lock.
//
// Registered with the object manager as "VlMetric", "VlCounterMetric" and "VlGaugeMetric".
// Record form: the base fields, then "path" (path) and "value" (uint), both strict.
class VlMetric : public VlObject {
  public:
    VlMetric() = default;
    explicit VlMetric(VlPath path) : m_path(std::move(path)) {}
    VlMetric(const VlMetric&) = delete;
    VlMetric& operator=(const VlMetric&) = delete;

    void exchange(VlRecordExchange& ex) override;

    void setValue(uint64_t value);
    // Adds 1, wrapping at 2^64.
    void increment();

    uint64_t getValue() const;
    VlPath getPath() const;

  protected:
    mutable std::recursive_mutex m_lock;  // guards m_path and m_value
    VlPath m_path;
    uint64_t m_value = 0;
};

// The framework only ever raises a counter.
class VlCounterMetric : public VlMetric {
  public:
    using VlMetric::VlMetric;
};

class VlGaugeMetric : public VlMetric {
  public:
    using VlMetric::VlMetric;

    // Subtracts 1. At 0 the value stays 0 and the line "<file>:<line> VlGaugeMetric::decr -
    // underflow detected for metric path=<path> val=0" is logged at level 5 on
    // "framework.metric".
    void decr();
};
