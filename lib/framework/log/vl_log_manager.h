// VlLogManager: the process-wide tree of named loggers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

    // No logger writes a line less severe than `level` from now on, whatever its own level: a
    // category the configuration turned up would otherwise still log the failures an ending
    // process causes on purpose (its stores closing under the threads that still use them).
    void capLevels(int level);

    // Held while the tree is reconfigured; getLogger may be called under it.
    std::recursive_mutex& configLock() { return m_lock; }

    // Writes a line that met no appender on its way up the tree (to standard error).
    void writeDefault(const VlLogger& logger, int level, std::u16string_view line);

    // Logs "LOGGING ENDS" at level 1 on the root and flushes the root's appenders. Called just
    // before the process ends; from then on no logger writes a line, so the threads that still
    // run until the end add nothing after the last one. resetLoggers lifts it (tests).
    void shutdown();
    bool isShutDown() const { return m_bShutDown.load(); }
    // Bracket a line's way from VlLogger::log to its appenders, so that shutdown waits for the
    // lines already past the check above before it writes the last one.
    void enterLine();
    void leaveLine();

    // A program whose start-up logs before its configuration is loaded calls this first: until
    // releaseHeldLines(), the lines the loggers' levels would drop are kept (the first
    // `maxLines`; after that, holding ends and later ones are dropped as before), so that the
    // configuration's appenders still get those it asks for. Lines the levels pass are written
    // at once, as before. Meanwhile the root reports the most verbose level, so every log site
    // builds its line. No effect while holding.
    void holdEarlyLines(std::size_t maxLines);
    // Ends holding: the root gets back its level unless the loggers were reset meanwhile, then
    // every kept line that the loggers' levels now pass is written in order, with the time it
    // was logged. The log manager's configuration calls this once it has applied a document.
    void releaseHeldLines();
    // Called by VlLogger::log: true when the line was kept (or dropped because holding just
    // ended at the limit), false when it is to be written now.
    bool holdLine(VlLogger& logger, int level, std::u16string_view message);
    // Called for a line that met no appender: while holding (and below the limit) it is kept
    // like the others instead of going to standard error, where a program that has no log yet
    // must show only its own texts; a program that ends before its configuration drops it, as
    // there is no log to write it to. True when kept.
    bool holdUnwritten(VlLogger& logger, int level, std::u16string_view message,
                       std::chrono::system_clock::time_point when);

  private:
    struct HeldLine {
        VlLogger* logger;
        int level;
        std::u16string message;
        std::chrono::system_clock::time_point when;
    };

    VlLogManager();

    VlLogger* getLoggerLocked(std::u16string_view name);
    // The logger's level as it was before holding raised the root's.
    int levelBeforeHolding(const VlLogger& logger) const;
    void stopHoldingLocked();

    std::recursive_mutex m_lock;  // guards m_loggers
    std::unordered_map<std::u16string, std::unique_ptr<VlLogger>, VlU16Hash> m_loggers;
    VlLogger* m_root;
    std::unique_ptr<VlLogAppender> m_defaultAppender;

    std::atomic<bool> m_bHolding{false};
    std::atomic<bool> m_bShutDown{false};
    std::atomic<int> m_linesInFlight{0};  // threads between enterLine and leaveLine
    std::mutex m_heldLock;       // guards what follows; taken after m_lock, never before it
    bool m_bRootRaised = false;  // the root's level is holding's, not one set since
    bool m_bLimitReached = false;
    int m_iLevelBeforeHolding = 0;
    std::size_t m_maxHeld = 0;
    std::vector<HeldLine> m_held;
};
