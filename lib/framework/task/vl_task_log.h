// Loggers and helpers shared by the task sources.
#pragma once

#include <string>

class VlLogger;
class VlTask;

namespace vl_task_log {
// "framework.task_manager"
VlLogger* log();
// "perf.framework.task_manager"
VlLogger* perf();
// The demangled class name of a task's dynamic type.
std::string className(const VlTask* task);
}  // namespace vl_task_log
