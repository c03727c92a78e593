// Catching what reaches a task or thread boundary, so that nothing escapes a thread.
#pragma once

#include <exception>
#include <utility>

#include "framework/base/vl_exception.h"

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
