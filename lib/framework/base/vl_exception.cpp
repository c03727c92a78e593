/*
 * Builds the exceptions' message texts and writes a log line when one is thrown. A system error
 * code becomes text in systemErrorText, which VlSysException sets as its message and the file
 * exceptions inherit. Both throw loggers compare the logger's level with a per-thread level, put
 * file name and line into a message, and let logThrowLine add the exception and send it.
 * VlThrowLogLevel changes that per-thread level for its own lifetime.
 */
#include "framework/base/vl_exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_msg.h"
#include "framework/log/vl_logger.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Answers a pointer into `path` itself, just past its last slash or backslash: "a/b\c.cpp" gives
// "c.cpp", and a path ending in a separator gives an empty string. `path` must not be null.
template <class Char>
const Char* stripPath(const Char* path) {
    const Char* name = path;
    for (const Char* p = path; *p != 0; ++p) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    return name;
}

// The level of the calling thread's throw lines (VlThrowLogLevel).
thread_local int t_throwLevel = kLogError;

void logThrowLine(VlLogger* logger, VlLogMsg& location, const VlException& e) noexcept {
    try {
        location << " THROW: " << e;
        logger->log(t_throwLevel, location.view());
    } catch (...) {
        // A throw must leave with its own exception, never one from logging it.
    }
}

}  // namespace

std::u16string VlException::text() const {
    std::u16string result = m_type;
    result += u": ";
    result += m_message;
    return result;
}

// Call it straight after the failed call, since later library calls may overwrite errno.
int lastSystemError() {
    return errno;
}

std::u16string systemErrorText(int code) {
    char buffer[256];
    // The GNU strerror_r may return its own static text instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    if (text == nullptr || *text == 0) {
        std::snprintf(buffer, sizeof buffer, "Unknown error %d", code);
        text = buffer;
    }
    return osUtf8ToWide(text);
}

VlSysException::VlSysException(int code) : VlSysException(u"VlFileException", code) {}

VlSysException::VlSysException(std::u16string type, int code)
    : VlException(std::move(type)), m_code(code) {
    setMessage(systemErrorText(code));
}

VlFileException::VlFileException() : VlFileException(lastSystemError()) {}

VlFileException::VlFileException(int code) : VlSysException(u"VlFileException", code) {}

VlFileOpenException::VlFileOpenException(std::u16string path)
    : VlFileOpenException(std::move(path), lastSystemError()) {}

// The base has already set the system's text, so the path follows it, as in "No such file or
// directory: /a/b". The parameter is moved from by then, hence m_path.
VlFileOpenException::VlFileOpenException(std::u16string path, int code)
    : VlFileException(u"VlFileOpenException", code), m_path(std::move(path)) {
    appendMessage(u": ");
    appendMessage(m_path);
}

VlIoException::VlIoException(std::u16string message) : VlException(u"VlIoException") {
    setMessage(std::move(message));
}

const char16_t* stripSourcePath(const char16_t* path) {
    return stripPath(path);
}
const char* stripSourcePath(const char* path) {
    return stripPath(path);
}

// Scopes nest when destroyed in reverse order, on the thread that made them: each restores the
// level it found.
VlThrowLogLevel::VlThrowLogLevel(int level) : m_previous(t_throwLevel) {
    t_throwLevel = level;
}

VlThrowLogLevel::~VlThrowLogLevel() {
    t_throwLevel = m_previous;
}

void logThrow(VlLogger* logger, const char16_t* fileName, int line, const VlException& e) noexcept {
    // A larger level is more verbose: a logger set below the thread's throw level gets no line,
    // and no message is built.
    if (logger == nullptr || logger->getLevel() < t_throwLevel) {
        return;
    }
    VlLogMsg msg;
    msg << fileName << u':' << line;
    logThrowLine(logger, msg, e);
}

void vl_detail::logThrowAt(VlLogger* logger, const char* sourcePath, int line,
                           const VlException& e) noexcept {
    if (logger == nullptr || logger->getLevel() < t_throwLevel) {
        return;
    }
    VlLogMsg msg;
    msg << stripSourcePath(sourcePath) << u':' << line;
    logThrowLine(logger, msg, e);
}

VlLogMsg& operator<<(VlLogMsg& msg, const VlException& e) {
    return msg << e.getType() << u": " << e.getMessage();
}
