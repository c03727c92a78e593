// VlLogManager: the process-wide tree of named loggers.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/log/vl_logger.h"

struct VlU16Hash {
    std::size_t operator()(const std::u16string& s) const;
};

// Created on first use and never destroyed (loggers are kept in statics of every translation
// unit and used by threads until the process ends; the program ends with _exit after
// shutdown()). Thread-safe.
//
// Levels, formats and appenders are set through the VlLogger operations and resetLoggers().
// The configuration component applies the document's log_manager element with exactly these
// operations, holding configLock() meanwhile; it registers that as the configuration listener
// named "VlLogManager".
class VlLogManager {
  public:
    static VlLogManager& instance();

    // The logger of a dotted category name, created with its missing ancestors (all unset). The
    // parent of a name is the logger of the text before its last "."; a name without "." (the
    // empty name too) is a child of the root. The root is named "main". Never fails.
    VlLogger* getLogger(std::u16string_view name);
    VlLogger* getRoot() { return m_root; }

    // Resets every logger: level unset and appenders deleted; then the root's level is 5.
    // Formats and tri-states are kept.
    void resetLoggers();

    // Held while the tree is reconfigured; getLogger may be called under it.
    std::recursive_mutex& configLock() { return m_lock; }

    // Writes a line that met no appender on its way up the tree (to standard error).
    void writeDefault(const VlLogger& logger, int level, std::u16string_view line);

    // Logs "LOGGING ENDS" at level 1 on the root and flushes the root's appenders. Called just
    // before the process ends.
    void shutdown();

  private:
    VlLogManager();

    VlLogger* getLoggerLocked(std::u16string_view name);

    std::recursive_mutex m_lock;  // guards m_loggers
    std::unordered_map<std::u16string, std::unique_ptr<VlLogger>, VlU16Hash> m_loggers;
    VlLogger* m_root;
    std::unique_ptr<VlLogAppender> m_defaultAppender;
};
