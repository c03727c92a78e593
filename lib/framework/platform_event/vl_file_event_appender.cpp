/*
 * Appends an XML dump of selected platform events to a file. handleEvent filters by event name,
 * saves the event into a record and writes the record's dump as UTF-8. The name set and the
 * descriptor share one lock, held through the whole write, so close cannot take the descriptor
 * away midway and dumps from two threads do not mix.
 */
#include "framework/platform_event/vl_file_event_appender.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "framework/fs/vl_file_name.h"
#include "framework/log/vl_log.h"
#include "framework/platform_event/vl_platform_event.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* s_appenderLog = VlLogManager::instance().getLogger(u"framework.event_manager");

// Writes all of `bytes`; false (errno set) when the file refuses them.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // The call may take only part: if 4 of 10 bytes are accepted, the next pass offers the
        // remaining 6.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

VlFileEventAppender::VlFileEventAppender(std::u16string fileName, VlTaskManager* manager)
    : VlPlatformEventListener(manager), m_fileName(std::move(fileName)) {}

VlFileEventAppender::~VlFileEventAppender() {
    // No delivery may run into this object's members once they start going.
    stopDeliveries();
    close();
}

void VlFileEventAppender::addEventName(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_names.insert(name);
}

void VlFileEventAppender::open() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd >= 0) {
        return;
    }
    VlFileName::open(m_fileName, m_fd, throwOnErrorSentinel, O_WRONLY | O_APPEND | O_CREAT);
}

void VlFileEventAppender::close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marks the file closed, so the destructor's close after an explicit one does nothing and
        // open can be called again.
        m_fd = -1;
    }
}

void VlFileEventAppender::handleEvent(VlPlatformEvent& event) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_names.find(event.getName()) == m_names.end()) {
        return;
    }
    if (m_fd < 0) {
        VL_LOG(s_appenderLog, kLogDebug2,
               u"events file not open, dropped event " << event.getName());
        return;
    }
    VlRecord record;
    const VlObjectType type = event.getObjectType();
    // The plain root type has an empty text; the record's type is then left as it was.
    if (!type.getText().empty()) {
        record.setObjectType(type);
    }
    event.save(record);
    std::u16string xml;
    record.dumpXml(xml, 0);
    if (!writeAll(m_fd, wideToUtf8String(xml))) {
        // Copied first, because building the log message may change errno.
        const int code = errno;
        VL_LOG_AT(s_appenderLog, kLogError,
                  u"cannot write events file " << m_fileName << u": " << systemErrorText(code));
    }
}
