/*
 * Logs exceptions that reached a thread boundary and ends the process when it cannot go on. The
 * three logging entry points differ only in the text they hand to one template, which checks the
 * level and swallows its own failures. The fatal path checks no level and must log its message
 * before it shuts logging down.
 */
#include "framework/base/vl_exception_guard.h"

#include <unistd.h>

#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/log/vl_log_msg.h"
#include "framework/log/vl_logger.h"

namespace {

template <class Text>
void logUnhandled(VlLogger* logger, int level, const Text& text) noexcept {
    try {
        // Tested before the message is built, so a suppressed line costs no formatting.
        if (logger == nullptr || logger->getLevel() < level) {
            return;
        }
        VlLogMsg msg;
        msg << "Unhandled Exception: " << text;
        logger->log(level, msg.view());
    } catch (...) {
        // Nothing may leave a thread boundary, not even a failure to log.
    }
}

}  // namespace

void logUnhandledException(VlLogger* logger, int level, const VlException& e) noexcept {
    logUnhandled(logger, level, e);
}

void logUnhandledException(VlLogger* logger, int level, const std::exception& e) noexcept {
    logUnhandled(logger, level, e.what());
}

void logUnhandledUnknownException(VlLogger* logger, int level) noexcept {
    logUnhandled(logger, level, "unknown exception");
}

void exitFatally(VlLogger* logger, const char* sourcePath, int line,
                 std::u16string_view message) noexcept {
    try {
        if (logger != nullptr) {
            VlLogMsg msg;
            msg << stripSourcePath(sourcePath) << ':' << line << ' ' << message;
            logger->log(kLogError, msg.view());
        }
        // Runs for a null logger too; only the message is skipped then.
        VlLogManager::instance().shutdown();
    } catch (...) {
        // The process ends below whatever logging did.
    }
    ::_exit(kFatalExitCode);
}
