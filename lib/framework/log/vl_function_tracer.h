// VlFunctionTracer: logs entry and exit of a scope and, at the timing level, its duration.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class VlLogger;

// At level 10 ("trace") or more logs "Enter Function :: <name>" at construction and
// "Exit Function :: <name>" at destruction; at level 11 ("trace_timing") also logs, before the
// exit line, "Timing Function :: <name> [real: Rms user: Ums system: Sms]" with the real, user
// and system time of the scope in milliseconds.
class VlFunctionTracer {
  public:
    VlFunctionTracer(VlLogger* logger, std::u16string_view functionName);
    // `functionName` is narrow (e.g. __func__) and must outlive the tracer.
    VlFunctionTracer(VlLogger* logger, const char* functionName);
    ~VlFunctionTracer();
    VlFunctionTracer(const VlFunctionTracer&) = delete;
    VlFunctionTracer& operator=(const VlFunctionTracer&) = delete;

  private:
    struct Timer;

    void enter();
    const std::u16string& name();

    VlLogger* m_logger;
    const char* m_narrowName = nullptr;  // converted into m_name when first logged
    std::u16string m_name;
    std::unique_ptr<Timer> m_timer;  // only while timing
};
