// Catching what reaches a task or thread boundary, so that nothing escapes a thread.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "framework/base/vl_exception.h"
#include "framework/log/vl_log_msg.h"

class VlLogger;

// Logs "Unhandled Exception: " and the text form at `level` (when the logger's level allows).
void logUnhandledException(VlLogger* logger, int level, const VlException& e) noexcept;
// The same for a standard exception: its text form is its what() text.
void logUnhandledException(VlLogger* logger, int level, const std::exception& e) noexcept;
// The same for an exception of no known type ("unknown exception").
void logUnhandledUnknownException(VlLogger* logger, int level) noexcept;

// Runs `body`; any exception it lets out is logged as above and swallowed. Returns whether the
// body ran to its end.
template <class Body>
bool runGuarded(VlLogger* logger, int level, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const VlException& e) {
        logUnhandledException(logger, level, e);
    } catch (const std::exception& e) {
        logUnhandledException(logger, level, e);
    } catch (...) {
        logUnhandledUnknownException(logger, level);
    }
    return false;
}

// The exit code of a process ended by exitFatally.
inline constexpr int kFatalExitCode = 70;

// Ends the process at once after an error nothing can recover from (a store that must not be
// used): writes "<file>:<line> <message>" at level 5 on `logger` whatever its level (the user
// must learn why the program ended), calls VlLogManager::shutdown (which logs "LOGGING ENDS" and
// flushes), then _exit(kFatalExitCode): no destructor, static clean-up or other thread's work
// runs afterwards. Use through VL_EXIT_FATALLY so that the location is the caller's.
[[noreturn]] void exitFatally(VlLogger* logger, const char* sourcePath, int line,
                              std::u16string_view message) noexcept;

// VL_EXIT_FATALLY(s_log, u"schema " << n << u" not compatible"): the message is a VlLogMsg
// stream expression.
#define VL_EXIT_FATALLY(logger, ...)                                     \
    do {                                                                 \
        VlLogMsg vlFatalMsg_;                                            \
        vlFatalMsg_ << __VA_ARGS__;                                      \
        ::exitFatally((logger), __FILE__, __LINE__, vlFatalMsg_.view()); \
    } while (0)
