/*
 * Supplies the task sources with two loggers, each looked up once on first use and kept in a
 * function-local static, and with readable class names for log messages.
 */
#include "framework/task/vl_task_log.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "framework/log/vl_log.h"
#include "framework/task/vl_task.h"

namespace vl_task_log {

VlLogger* log() {
    static VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.task_manager");
    return s_log;
}

VlLogger* perf() {
    static VlLogger* s_perf = VlLogManager::instance().getLogger(u"perf.framework.task_manager");
    return s_perf;
}

std::string className(const VlTask* task) {
    const char* mangled = typeid(*task).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free; if it fails, the mangled
    // name is returned.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace vl_task_log
