/*
 * Logs the progress of imports on disk as "+" and "-" lines and, at the next start, works out
 * which sources were queued without an end line to match. The methods called from outside take the
 * mutex themselves, and append() counts on it being held, since it locks nothing. takeUnfinished()
 * deletes the log it has read, so a "+" line written before that call would be lost.
 */
#include "import/import_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <utility>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* journalLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.import");
    return s_log;
}

}  // namespace

void ImportJournal::setPath(std::string path) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_path = std::move(path);
}

void ImportJournal::queued(const std::u16string& source) {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_open;
    append('+', source);
}

void ImportJournal::stored(const std::u16string& source) {
    std::lock_guard<std::mutex> hold(m_lock);
    append('-', source);
}

void ImportJournal::ended(const std::u16string& source) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_open > 0) {
        // The test above keeps the unsigned count from wrapping to a huge value when an end comes
        // without a queued().
        --m_open;
    }
    if (m_open == 0) {
        // Every file of the import has ended: nothing is left to tell after a crash.
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
        return;
    }
    append('-', source);
}

void ImportJournal::append(char mark, const std::u16string& source) {
    if (m_path.empty()) {
        return;
    }
    const std::string line = mark + wideToOsUtf8(source) + '\n';
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ssize_t written = -1;
    if (fd >= 0) {
        // A write interrupted before it wrote anything answers -1 with EINTR, so repeating it
        // cannot double the line. A short write is not continued, only logged below.
        do {
            written = ::write(fd, line.data(), line.size());
        } while (written < 0 && errno == EINTR);
        ::close(fd);
    }
    if (written != static_cast<ssize_t>(line.size())) {
        VL_LOG_AT(journalLog(), kLogError,
                  u"Could not note the import of " << source << u" in " << osUtf8ToWide(m_path));
    }
}

std::vector<std::u16string> ImportJournal::takeUnfinished() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::u16string> unfinished;
    if (m_path.empty()) {
        return unfinished;
    }
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        return unfinished;
    }
    std::vector<std::string> order;
    std::map<std::string, int> open;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end - start < 2) {
            continue;
        }
        std::string path = text.substr(start + 1, end - start - 1);
        // Counting per path allows for a file queued twice: "+a", "+a", "-a" leaves 1, so a is
        // unfinished. A stored file has two end lines, from stored() and ended(); the second finds
        // the count at 0 and is skipped.
        if (text[start] == '+') {
            if (open[path]++ == 0) {
                order.push_back(path);
            }
        } else if (text[start] == '-' && open[path] > 0) {
            --open[path];
        }
    }
    for (const std::string& path : order) {
        if (open[path] > 0) {
            unfinished.push_back(osUtf8ToWide(path));
        }
    }
    in.close();
    ::unlink(m_path.c_str());
    return unfinished;
}
