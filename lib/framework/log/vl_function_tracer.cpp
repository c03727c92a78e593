/*
 * Writes the entry, timing and exit lines of a scope through the logger it is given. Both
 * constructors store the name in their own form and then share enter(), which decides whether a
 * timer exists. The destructor reads the level again, so the lines written at exit depend on the
 * level at that moment.
 */
#include "framework/log/vl_function_tracer.h"

#include <ace/Profile_Timer.h>

#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_msg.h"
#include "framework/log/vl_logger.h"
#include "framework/text/vl_text_encoding.h"

struct VlFunctionTracer::Timer {
    ACE_Profile_Timer profile;
};

namespace {
// The profile timer reports seconds, so 0.0025 is printed as 2.5ms.
constexpr double kMillisPerSecond = 1000.0;
}

VlFunctionTracer::VlFunctionTracer(VlLogger* logger, std::u16string_view functionName)
    : m_logger(logger), m_name(functionName) {
    enter();
}

VlFunctionTracer::VlFunctionTracer(VlLogger* logger, const char* functionName)
    : m_logger(logger), m_narrowName(functionName) {
    enter();
}

// A null m_narrowName means m_name is ready, so the conversion runs at most once.
const std::u16string& VlFunctionTracer::name() {
    // Most tracers never log, so the narrow name is converted only when a line needs it.
    if (m_narrowName != nullptr) {
        m_name = osUtf8ToWide(m_narrowName);
        m_narrowName = nullptr;
    }
    return m_name;
}

void VlFunctionTracer::enter() {
    const int level = m_logger->getLevel();
    // The timer starts before the entry line is written, so the measured time includes writing
    // that line.
    if (level >= kLogTraceTiming) {
        m_timer = std::make_unique<Timer>();
        m_timer->profile.start();
    }
    if (level >= kLogTrace) {
        VlLogMsg msg;
        msg << u"Enter Function :: " << name();
        m_logger->log(kLogTrace, msg.view());
    }
}

VlFunctionTracer::~VlFunctionTracer() {
    // Without a timer from entry there is nothing to report, even if the level has since risen to
    // 11.
    if (m_timer && m_logger->getLevel() >= kLogTraceTiming) {
        m_timer->profile.stop();
        ACE_Profile_Timer::ACE_Elapsed_Time elapsed;
        m_timer->profile.elapsed_time(elapsed);
        if (m_logger->getLevel() >= kLogTraceTiming) {
            VlLogMsg msg;
            msg << u"Timing Function :: " << name() << u" [real: "
                << elapsed.real_time * kMillisPerSecond << u"ms" << u" user: "
                << elapsed.user_time * kMillisPerSecond << u"ms" << u" system: "
                << elapsed.system_time * kMillisPerSecond << u"ms" << u"]";
            m_logger->log(kLogTraceTiming, msg.view());
        }
    }
    if (m_logger->getLevel() >= kLogTrace) {
        VlLogMsg msg;
        msg << u"Exit Function :: " << name();
        m_logger->log(kLogTrace, msg.view());
    }
}
