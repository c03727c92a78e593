/*
 * Runs the listed components through two phases, initialising and then starting, and records how
 * far the process got. Both public calls go through runStep, which picks a text table, checks the
 * state, copies the listener list and calls each listener in turn until one throws. The state is
 * atomic and can be read from other threads, while the mutex covers only the list. The check and
 * the later state change are separate steps, so both phases belong on one thread.
 */
#include "framework/lifecycle/vl_lifecycle_manager.h"

#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.lifecycle");
VlLogger* s_perf = VlLogManager::instance().getLogger(u"perf.framework.lifecycle");

// The texts and levels that differ between the two steps.
struct StepTexts {
    const char16_t* perfBegin;
    int perfBeginLevel;
    const char16_t* begin;
    const char16_t* wrongState;
    const char16_t* perfListener;
    int perfListenerLevel;
    const char16_t* vlExceptionThrown;
    const char16_t* otherThrown;
    const char16_t* perfDone;
    int perfDoneLevel;
    const char16_t* done;
};

// Each perfListener text ends in a blank because the listener's name is appended to it.
const StepTexts kInitializeTexts = {
    u"initialize",
    kLogDebug3,
    u"initializing...",
    u"initialize() called when not in UNINITIALIZED state",
    u"initialize ",
    kLogDebug3,
    u"initialize(): VlException exception thrown: ",
    u"initialize(): non-VlException exception thrown",
    u"initialized",
    kLogDebug3,
    u"initializing... done.",
};

// Start is reported at lower levels than initialise: a perf logger at level 7 shows start's begin
// and end, 8 adds a line per listener, and initialise's perf lines need 9.
const StepTexts kStartTexts = {
    u"start",
    kLogDebug1,
    u"starting...",
    u"start() called when not in INITIALIZED or STOPPED state",
    u"start ",
    kLogDebug2,
    u"start(): VlException exception thrown: ",
    u"start(): non-VlException exception thrown",
    u"started",
    kLogDebug1,
    u"starting... done.",
};

}  // namespace

VlLifecycleManager& VlLifecycleManager::instance() {
    // Never destroyed: components stay entered until the process ends.
    static VlLifecycleManager* s_instance = new VlLifecycleManager();
    return *s_instance;
}

void VlLifecycleManager::add(VlLifecycleListener* listener) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_listeners.push_back(listener);
}

int VlLifecycleManager::initialize() {
    return runStep(Step::kInitialize);
}

int VlLifecycleManager::start() {
    return runStep(Step::kStart);
}

int VlLifecycleManager::runStep(Step step) {
    const bool starting = step == Step::kStart;
    const StepTexts& texts = starting ? kStartTexts : kInitializeTexts;
    VL_LOG(s_perf, texts.perfBeginLevel, texts.perfBegin);
    VL_LOG(s_log, kLogInfo, texts.begin);

    // A refused call leaves the state as it was, so a second initialize() returns 1 and a start()
    // can still follow.
    const bool stateOk =
        starting ? (m_state == INITIALIZED || m_state == STOPPED) : m_state == UNINITIALIZED;
    if (!stateOk) {
        VL_LOG_AT(s_log, kLogError, texts.wrongState);
        return kWrongState;
    }

    std::vector<VlLifecycleListener*> listeners;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Listeners run on a copy, without the lock, so one of them may call add() without
        // deadlocking; the component it adds is not visited in this pass.
        listeners = m_listeners;
    }
    for (VlLifecycleListener* listener : listeners) {
        VL_LOG(s_perf, texts.perfListenerLevel, texts.perfListener << listener->getLifecycleName());
        try {
            if (starting) {
                listener->start();
            } else {
                listener->initialize();
            }
        } catch (const VlException& e) {
            VL_LOG_AT(s_log, kLogError, texts.vlExceptionThrown << e);
            // Neither step accepts FAILED, so after a throw each further call returns 1.
            m_state = FAILED;
            return kListenerFailed;
        } catch (...) {
            VL_LOG_AT(s_log, kLogError, texts.otherThrown);
            m_state = FAILED;
            return kListenerFailed;
        }
    }

    // Set only after the last listener returns; an empty list gets here too and counts as success.
    m_state = starting ? STARTED : INITIALIZED;
    VL_LOG(s_perf, texts.perfDoneLevel, texts.perfDone);
    VL_LOG(s_log, kLogInfo, texts.done);
    return kOk;
}
