/*
 * Turns a message into one text line and delivers it up the logger tree. log() announces the line
 * to the manager, offers it to holdLine(), and otherwise passes it to logAt(), which formats it
 * once with this logger's effective settings. writeUp() then hands that same text to the appenders
 * here and at every ancestor; if there are none, the manager either holds the message or writes it
 * by default. Settings are atomics read without a lock, while m_lock guards the appender list.
 */
#include "framework/log/vl_logger.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "framework/log/vl_log_manager.h"
#include "framework/log/vl_log_msg.h"

namespace {

constexpr std::size_t kFixedLevelWidth = 8;
constexpr std::size_t kFixedNameWidth = 30;
constexpr std::size_t kFixedThreadWidth = 5;
// Head, three dots and tail must add up to kFixedNameWidth: 7 + 3 + 20 = 30.
constexpr std::size_t kNameHeadKept = 7;
constexpr std::size_t kNameTailKept = 20;

void appendAscii(std::u16string& out, const char* text) {
    for (; *text != 0; ++text) {
        // Without the cast a byte above 0x7F would sign-extend where char is signed: 0xE9 would
        // become 0xFFE9.
        out.push_back(static_cast<unsigned char>(*text));
    }
}

// Pads but never cuts: longer text goes in whole, and width 0 means no padding.
void appendRightAligned(std::u16string& out, std::u16string_view text, std::size_t width) {
    if (text.size() < width) {
        out.append(width - text.size(), u' ');
    }
    out.append(text);
}

void appendTime(std::u16string& out, VlLogTimeFormat format, bool fixed,
                std::chrono::system_clock::time_point when) {
    // 1700000000123456 microseconds split into 1700000000 seconds and 123456 microseconds, which
    // gives 123 milliseconds; kMillis then prints 1700000000123, or 00000001700000000123 in fixed
    // format.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    timeval now;
    now.tv_sec = static_cast<time_t>(micros / 1000000);
    now.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    const int millis = static_cast<int>(now.tv_usec / 1000);
    char text[256];
    if (format == VlLogTimeFormat::kMillis) {
        const long long sinceEpoch = static_cast<long long>(now.tv_sec) * 1000 + millis;
        std::snprintf(text, sizeof text, fixed ? "%020lld" : "%lld", sinceEpoch);
    } else {
        std::tm local;
        const std::time_t seconds = now.tv_sec;
        localtime_r(&seconds, &local);
        if (fixed) {
            std::snprintf(text, sizeof text, "%02d/%02d/%04d@%02d:%02d:%02d:%03d", local.tm_mon + 1,
                          local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min,
                          local.tm_sec, millis);
        } else {
            // n is the length without the terminator, so the milliseconds overwrite the terminator
            // and follow the locale's text directly.
            const std::size_t n = std::strftime(text, sizeof text, "%c", &local);
            std::snprintf(text + n, sizeof text - n, ":%03d", millis);
        }
    }
    out += u'[';
    appendAscii(out, text);
    out += u"] ";
}

}  // namespace

VlLogger::VlLogger(std::u16string name, VlLogger* parent)
    : m_name(std::move(name)), m_parent(parent) {}

int VlLogger::getLevel() const {
    for (const VlLogger* logger = this; logger != nullptr; logger = logger->m_parent) {
        const int level = logger->getOwnLevel();
        if (level != kLogUnset) {
            return level;
        }
    }
    return kLogUnset;  // only when the root itself is unset, which the manager never allows
}

// Walks from this logger to the root and returns the first value other than `undefined`. The
// fallback must be a real value, since the effective getters hand the result on without testing
// for the undefined one.
template <class T, class Get>
T VlLogger::resolve(Get get, T undefined, T fallback) const {
    for (const VlLogger* logger = this; logger != nullptr; logger = logger->m_parent) {
        const T value = get(*logger);
        if (value != undefined) {
            return value;
        }
    }
    return fallback;
}

VlLogTimeFormat VlLogger::effectiveTimeFormat() const {
    return resolve([](const VlLogger& l) { return l.m_timeFormat.load(); },
                   VlLogTimeFormat::kUndefined, VlLogTimeFormat::kFull);
}

bool VlLogger::effectiveFixedFormat() const {
    return resolve([](const VlLogger& l) { return l.m_fixedFormat.load(); }, VlTriState::kUndefined,
                   VlTriState::kFalse) == VlTriState::kTrue;
}

bool VlLogger::effectiveIncludeName() const {
    return resolve([](const VlLogger& l) { return l.m_includeName.load(); }, VlTriState::kUndefined,
                   VlTriState::kTrue) == VlTriState::kTrue;
}

bool VlLogger::effectiveIncludeLevel() const {
    return resolve([](const VlLogger& l) { return l.m_includeLevel.load(); },
                   VlTriState::kUndefined, VlTriState::kTrue) == VlTriState::kTrue;
}

bool VlLogger::effectiveIncludeThreadId() const {
    return resolve([](const VlLogger& l) { return l.m_includeThreadId.load(); },
                   VlTriState::kUndefined, VlTriState::kFalse) == VlTriState::kTrue;
}

void VlLogger::addAppender(std::unique_ptr<VlLogAppender> appender) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_appenders.push_back(std::move(appender));
}

void VlLogger::removeAppenders() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_appenders.clear();
}

bool VlLogger::hasAppenders() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return !m_appenders.empty();
}

void VlLogger::flushAppenders() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& appender : m_appenders) {
        appender->flush();
    }
}

std::u16string VlLogger::formatLine(int level, std::u16string_view message) const {
    return formatLine(level, message, std::chrono::system_clock::now());
}

std::u16string VlLogger::formatLine(int level, std::u16string_view message,
                                    std::chrono::system_clock::time_point when) const {
    const bool fixed = effectiveFixedFormat();
    std::u16string line;
    // In fixed format the parts around the message take 81 units: 26 for a full time, 11 for the
    // level, 33 for the name, 8 for a five-digit thread id and 3 for the message's brackets and
    // newline.
    line.reserve(message.size() + 96);

    const VlLogTimeFormat timeFormat = effectiveTimeFormat();
    if (timeFormat != VlLogTimeFormat::kNone) {
        appendTime(line, timeFormat, fixed, when);
    }
    if (effectiveIncludeLevel()) {
        line += u'[';
        appendRightAligned(line, logLevelName(level), fixed ? kFixedLevelWidth : 0);
        line += u"] ";
    }
    if (effectiveIncludeName()) {
        line += u'[';
        // A 40-unit name keeps units 0 to 6 and 20 to 39 around the dots; one of exactly 30 passes
        // unshortened. The size test also keeps the start of the tail from going below zero.
        if (fixed && m_name.size() > kFixedNameWidth) {
            std::u16string shortened = m_name.substr(0, kNameHeadKept);
            shortened += u"...";
            shortened += m_name.substr(m_name.size() - kNameTailKept);
            line += shortened;
        } else {
            appendRightAligned(line, m_name, fixed ? kFixedNameWidth : 0);
        }
        line += u"] ";
    }
    if (effectiveIncludeThreadId()) {
        char id[24];
        std::snprintf(id, sizeof id, "%u", static_cast<unsigned>(gettid()));
        std::u16string idText;
        appendAscii(idText, id);
        line += u'[';
        appendRightAligned(line, idText, fixed ? kFixedThreadWidth : 0);
        line += u"] ";
    }
    line += u'[';
    line += message;
    line += u"]\n";
    return line;
}

// `origin` stays the logger that was called, even for the ancestors' appenders. The mutex is
// recursive, so an appender that logs on the same thread can enter again instead of deadlocking.
bool VlLogger::writeUp(const VlLogger& origin, int level, std::u16string_view line) {
    // Locks are taken child first, then parent, and held until the root has written.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    bool written = false;
    for (auto& appender : m_appenders) {
        appender->write(origin, level, line);
        written = true;
    }
    if (m_parent != nullptr && m_parent->writeUp(origin, level, line)) {
        written = true;
    }
    return written;
}

void VlLogger::log(int level, std::u16string_view message) {
    VlLogManager& manager = VlLogManager::instance();
    // Entered before the check, so that a shutdown that set its flag after it waits for this
    // line instead of writing its last one before it.
    manager.enterLine();
    // Calls leaveLine() on every way out, exceptions included, so a shutdown is not left waiting
    // for this line.
    struct Leave {
        VlLogManager& manager;
        ~Leave() { manager.leaveLine(); }
    } leave{manager};
    // After shutdown the line is dropped; a true from holdLine() means the manager has kept it, so
    // nothing is written now.
    if (!manager.isShutDown() && !manager.holdLine(*this, level, message)) {
        logAt(level, message, std::chrono::system_clock::now());
    }
}

void VlLogger::logAt(int level, std::u16string_view message,
                     std::chrono::system_clock::time_point when) {
    const std::u16string line = formatLine(level, message, when);
    // holdUnwritten() gets the raw message and its time rather than the finished line; only when
    // it declines does the default writer get the line.
    if (!writeUp(*this, level, line) &&
        !VlLogManager::instance().holdUnwritten(*this, level, message, when)) {
        VlLogManager::instance().writeDefault(*this, level, line);
    }
}
