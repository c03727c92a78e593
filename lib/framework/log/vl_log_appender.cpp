/*
 * Turns wide log lines into bytes and writes them straight to a file descriptor. The stream
 * appender does the encoding, locking and writing; the file appender adds opening, closing and
 * syncing, and the debugger variant only picks standard error.
 */
#include "framework/log/vl_log_appender.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "framework/fs/vl_file_name.h"
#include "framework/text/vl_text_encoding.h"

namespace {

std::string encodeLine(std::u16string_view line, VlStreamAppender::Encoding encoding) {
    if (encoding == VlStreamAppender::Encoding::kOsUtf8) {
        return wideToOsUtf8(line);
    }
    std::string bytes;
    // One UTF-16 unit takes at most three UTF-8 bytes. A character stored as a surrogate pair
    // becomes six bytes here, where standard UTF-8 uses four.
    bytes.reserve(line.size() * 3);
    char unit[3];
    for (char16_t c : line) {
        bytes.append(unit, encodeUtf8Unit(c, unit));
    }
    return bytes;
}

// Writes all of `bytes`; gives up silently on an error (the line is lost, the next one is tried).
void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the data: if 60 of 100 bytes go out, the next round sends
        // the remaining 40 from offset 60.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

int openLogFile(const std::u16string& fileName) {
    int fd = -1;
    VlFileName::open(fileName, fd, throwOnErrorSentinel, O_WRONLY | O_APPEND | O_CREAT);
    return fd;
}

}  // namespace

std::unique_ptr<VlLogAppender> VlLogAppender::create(std::u16string_view type,
                                                     const std::u16string& fileName) {
    if (type == u"stderr") {
        return VlStreamAppender::standardError();
    }
    if (type == u"stdout") {
        return VlStreamAppender::standardOutput();
    }
    if (type == u"win32debug") {
        return std::make_unique<VlWin32DebugAppender>();
    }
    if (type == u"file") {
        return std::make_unique<VlFileAppender>(fileName);
    }
    return nullptr;
}

VlStreamAppender::VlStreamAppender(int fd, Encoding encoding) : m_fd(fd), m_encoding(encoding) {}

void VlStreamAppender::write(const VlLogger&, int, std::u16string_view line) {
    const std::string bytes = encodeLine(line, m_encoding);
    // The lock spans the whole line because writeAll may need several writes; encoding is done
    // before it to keep the wait short.
    std::lock_guard<std::mutex> guard(m_lock);
    writeAll(m_fd, bytes);
}

std::unique_ptr<VlStreamAppender> VlStreamAppender::standardError() {
    return std::make_unique<VlStreamAppender>(STDERR_FILENO);
}

std::unique_ptr<VlStreamAppender> VlStreamAppender::standardOutput() {
    return std::make_unique<VlStreamAppender>(STDOUT_FILENO);
}

// The file is opened while the base is being constructed, so if that throws, no object exists and
// the destructor does not run.
VlFileAppender::VlFileAppender(const std::u16string& fileName)
    : VlStreamAppender(openLogFile(fileName), Encoding::kUnitUtf8) {}

// The base class leaves its descriptor open, so the owner closes it here.
VlFileAppender::~VlFileAppender() {
    ::close(fd());
}

void VlFileAppender::flush() {
    ::fsync(fd());
}

VlWin32DebugAppender::VlWin32DebugAppender() : VlStreamAppender(STDERR_FILENO) {}
