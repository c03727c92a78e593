#include "headless/headless_import_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "framework/text/vl_text_encoding.h"
#include "headless/headless_console.h"

namespace {

// The import's reasons for files it could not make pictures of; others are told as they are.
constexpr char16_t kNotImportable[] = u"not importable";
constexpr char16_t kCouldNotBeRead[] = u"could not be read";

enum class Content { kUnreadable, kEmpty, kImported, kOtherPicture, kOther };

bool startsWith(const unsigned char* bytes, std::size_t size, const char* magic,
                std::size_t length) {
    return size >= length && std::memcmp(bytes, magic, length) == 0;
}

// What the file's first bytes say it is. Opened without blocking: a pipe named like a picture
// must not hold the report up.
Content contentOf(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Content::kUnreadable;
    unsigned char head[12] = {};
    ssize_t got = -1;
    do {
        got = ::read(fd, head, sizeof head);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0)
        return Content::kUnreadable;
    const auto size = static_cast<std::size_t>(got);
    if (size == 0)
        return Content::kEmpty;
    // The kinds the import reads: JPEG, JPEG 2000 (file or codestream) and BMP.
    if (startsWith(head, size, "\xFF\xD8\xFF", 3) ||
        startsWith(head, size, "\x00\x00\x00\x0CjP  ", 8) ||
        startsWith(head, size, "\xFF\x4F\xFF\x51", 4) || startsWith(head, size, "BM", 2))
        return Content::kImported;
    if (startsWith(head, size, "\x89PNG\r\n\x1A\n", 8) || startsWith(head, size, "GIF8", 4) ||
        startsWith(head, size, "II*\0", 4) || startsWith(head, size, "MM\0*", 4) ||
        (startsWith(head, size, "RIFF", 4) && size >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0))
        return Content::kOtherPicture;
    return Content::kOther;
}

}  // namespace

std::string HeadlessImportReport::explain(const std::string& file, const std::u16string& reason) {
    const bool notImportable = reason == kNotImportable;
    if (!notImportable && reason != kCouldNotBeRead)
        return wideToOsUtf8(reason);
    switch (contentOf(file)) {
        case Content::kUnreadable:
            return "unreadable";
        case Content::kEmpty:
            // An empty file named as a picture is a picture whose bytes were lost.
            return notImportable ? "not a picture" : "damaged";
        case Content::kImported:
            // Named as no kind the import takes, or a picture the decoder gave up on.
            return notImportable ? "not a picture it imports" : "damaged";
        case Content::kOtherPicture:
            return "not a picture it imports";
        case Content::kOther:
            break;
    }
    return "not a picture";
}

bool HeadlessImportReport::readable(const std::string& file) {
    return contentOf(file) != Content::kUnreadable;
}

void HeadlessImportReport::fileDone(const std::u16string& file, const std::u16string& reason) {
    const std::string name = wideToOsUtf8(file);
    // Looked at now: the file may change once the import is done with it.
    const std::string why = reason.empty() ? std::string() : explain(name, reason);
    std::lock_guard<std::mutex> guard(m_lock);
    if (reason.empty())
        ++m_stored;
    else
        m_skipped.emplace_back(name, why);
}

void HeadlessImportReport::expect() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_expected = true;
}

bool HeadlessImportReport::pending() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_expected || m_stored > 0 || !m_skipped.empty();
}

void HeadlessImportReport::print() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_expected && m_stored == 0 && m_skipped.empty())
        return;
    std::sort(m_skipped.begin(), m_skipped.end());
    for (const auto& [file, why] : m_skipped)
        m_console.writeLine("skipped " + file + ": " + why);
    m_console.writeLine("import ended: " + std::to_string(m_stored) + " stored, " +
                        std::to_string(m_skipped.size()) + " skipped");
    m_expected = false;
    m_stored = 0;
    m_skipped.clear();
}
