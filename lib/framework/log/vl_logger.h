// VlLogger: one named log category in the manager's tree.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/log/vl_log_appender.h"
#include "framework/log/vl_log_level.h"

// How the time part of a line is written; kUndefined inherits from the parent.
enum class VlLogTimeFormat : int { kUndefined = 0, kNone = 1, kFull = 2, kMillis = 3 };

// A yes/no setting that may inherit from the parent.
enum class VlTriState : int { kFalse = 0, kTrue = 1, kUndefined = 2 };

// Owned by VlLogManager and never deleted while the process runs, so callers keep plain
// pointers in statics. Thread-safe.
class VlLogger {
  public:
    VlLogger(std::u16string name, VlLogger* parent);
    VlLogger(const VlLogger&) = delete;
    VlLogger& operator=(const VlLogger&) = delete;

    const std::u16string& getName() const { return m_name; }
    VlLogger* getParent() const { return m_parent; }

    // The effective level: the own level, else the nearest ancestor's.
    int getLevel() const;
    // The own level, kLogUnset (-1) when the parent's applies.
    int getOwnLevel() const { return m_level.load(std::memory_order_relaxed); }
    void setLevel(int level) { m_level.store(level, std::memory_order_relaxed); }

    void setTimeFormat(VlLogTimeFormat format) { m_timeFormat.store(format); }
    void setFixedFormat(VlTriState value) { m_fixedFormat.store(value); }
    void setIncludeName(VlTriState value) { m_includeName.store(value); }
    void setIncludeLevel(VlTriState value) { m_includeLevel.store(value); }
    void setIncludeThreadId(VlTriState value) { m_includeThreadId.store(value); }

    // Effective settings (own value, else the nearest ancestor's, else the default: time "full",
    // fixed format off, name on, level on, thread id off).
    VlLogTimeFormat effectiveTimeFormat() const;
    bool effectiveFixedFormat() const;
    bool effectiveIncludeName() const;
    bool effectiveIncludeLevel() const;
    bool effectiveIncludeThreadId() const;

    // Appenders are called in the order they were added.
    void addAppender(std::unique_ptr<VlLogAppender> appender);
    void removeAppenders();
    bool hasAppenders() const;
    // Flushes this logger's own appenders.
    void flushAppenders();

    // Formats one line with the effective settings and writes it to this logger's appenders and
    // to those of every ancestor; a line that meets no appender goes to the manager's standard
    // error appender. Does not test the level: callers test getLevel() first. While the manager
    // holds early lines, one the levels would otherwise drop is kept instead.
    void log(int level, std::u16string_view message);
    // As log(), stamped with `when` and never kept.
    void logAt(int level, std::u16string_view message, std::chrono::system_clock::time_point when);

    // The line log() would write.
    std::u16string formatLine(int level, std::u16string_view message) const;
    std::u16string formatLine(int level, std::u16string_view message,
                              std::chrono::system_clock::time_point when) const;

  private:
    // Writes to this logger's appenders and its ancestors' with the locks taken child first;
    // returns whether any appender took the line.
    bool writeUp(const VlLogger& origin, int level, std::u16string_view line);

    template <class T, class Get>
    T resolve(Get get, T undefined, T fallback) const;

    const std::u16string m_name;
    VlLogger* const m_parent;
    std::atomic<int> m_level{kLogUnset};
    std::atomic<VlLogTimeFormat> m_timeFormat{VlLogTimeFormat::kUndefined};
    std::atomic<VlTriState> m_fixedFormat{VlTriState::kUndefined};
    std::atomic<VlTriState> m_includeName{VlTriState::kUndefined};
    std::atomic<VlTriState> m_includeLevel{VlTriState::kUndefined};
    std::atomic<VlTriState> m_includeThreadId{VlTriState::kUndefined};
    mutable std::recursive_mutex m_lock;  // guards m_appenders
    std::vector<std::unique_ptr<VlLogAppender>> m_appenders;
};
