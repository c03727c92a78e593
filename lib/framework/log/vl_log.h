// What a translation unit needs to log: loggers, levels, messages, tracers and the macros.
//
//   static VlLogger* s_log = VlLogManager::instance().getLogger(u"framework.app");
//   VL_LOG(s_log, kLogInfo, u"opened " << path << u" in " << ms << u" ms");
//   VL_LOG_AT(s_log, kLogError, u"cannot read " << path);  // "<file>:<line> cannot read ..."
#pragma once

#include "framework/base/vl_exception.h"
#include "framework/log/vl_function_tracer.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/log/vl_log_msg.h"
#include "framework/log/vl_logger.h"

// Builds the message (a VlLogMsg stream expression) and logs it only when the logger's level
// is `level` or more; below that the arguments are not evaluated.
#define VL_LOG(logger, level, ...)                            \
    do {                                                      \
        VlLogger* vlLogTarget_ = (logger);                    \
        const int vlLogLevel_ = (level);                      \
        if (vlLogTarget_->getLevel() >= vlLogLevel_) {        \
            VlLogMsg vlLogMsg_;                               \
            vlLogMsg_ << __VA_ARGS__;                         \
            vlLogTarget_->log(vlLogLevel_, vlLogMsg_.view()); \
        }                                                     \
    } while (0)

// As VL_LOG, the message prefixed by the source file name, ":", the line and a blank (the
// form of error lines that are not throws).
#define VL_LOG_AT(logger, level, ...) \
    VL_LOG(logger, level, ::stripSourcePath(__FILE__) << ':' << __LINE__ << ' ' << __VA_ARGS__)

// Traces the enclosing function on `logger` (see VlFunctionTracer).
#define VL_TRACE_FUNCTION(logger) VlFunctionTracer vlFunctionTracer_((logger), __func__)
