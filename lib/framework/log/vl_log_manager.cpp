/*
 * Keeps the tree of loggers, holds back early lines until a configuration is applied, and brings
 * logging to an end. Loggers are created on demand under m_lock and live in the map for good.
 * While holding, the root's level is raised so that lines reach holdLine, which compares them with
 * the level from before and stores those that would have been dropped. releaseHeldLines then
 * replays them against the new levels. Where both locks are needed, m_lock is taken before
 * m_heldLock.
 */
#include "framework/log/vl_log_manager.h"

#include <chrono>
#include <thread>

#include "framework/log/vl_log_msg.h"
#include "framework/text/vl_text_encoding.h"

namespace {
constexpr std::u16string_view kRootName = u"main";
constexpr std::size_t kInitialBuckets = 256;
}  // namespace

std::size_t VlU16Hash::operator()(const std::u16string& s) const {
    return hashVlString(s);
}

VlLogManager& VlLogManager::instance() {
    // Never destroyed: loggers stay valid for threads that log while the process ends.
    static VlLogManager* manager = new VlLogManager();
    return *manager;
}

VlLogManager::VlLogManager()
    : m_loggers(kInitialBuckets), m_defaultAppender(VlStreamAppender::standardError()) {
    // The root is the one logger without a parent, which is where walks up the tree end.
    auto root = std::make_unique<VlLogger>(std::u16string(kRootName), nullptr);
    root->setLevel(kLogError);
    m_root = root.get();
    m_loggers.emplace(std::u16string(kRootName), std::move(root));
}

VlLogger* VlLogManager::getLogger(std::u16string_view name) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return getLoggerLocked(name);
}

// The caller holds m_lock. Ancestors are made first by recursion: "a.b.c" asks for "a.b", that for
// "a", and "a" hangs below the root. The map owns loggers through pointers, so the returned
// address stays valid when the table grows.
VlLogger* VlLogManager::getLoggerLocked(std::u16string_view name) {
    const std::u16string key(name);
    if (auto found = m_loggers.find(key); found != m_loggers.end()) {
        return found->second.get();
    }
    const std::size_t dot = name.rfind(u'.');
    VlLogger* parent =
        dot == std::u16string_view::npos ? m_root : getLoggerLocked(name.substr(0, dot));
    auto logger = std::make_unique<VlLogger>(key, parent);
    VlLogger* result = logger.get();
    m_loggers.emplace(key, std::move(logger));
    return result;
}

void VlLogManager::resetLoggers() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& [name, logger] : m_loggers) {
        logger->setLevel(kLogUnset);
        logger->removeAppenders();
    }
    // The loop has unset the root as well, so its level must be put back for loggers that inherit
    // it.
    m_root->setLevel(kLogError);
    m_bShutDown = false;
    std::lock_guard<std::mutex> held(m_heldLock);
    // Tells stopHoldingLocked that the root's level is no longer the raised one, so it will not
    // overwrite it with the saved level.
    m_bRootRaised = false;
}

void VlLogManager::capLevels(int level) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& [name, logger] : m_loggers) {
        // Unset loggers hold -1 and are left alone, since they follow an ancestor that is capped.
        // With a cap of 0, a logger at 7 drops to 0.
        if (logger->getOwnLevel() > level) {
            logger->setLevel(level);
        }
    }
    m_root->setLevel(level);
}

void VlLogManager::writeDefault(const VlLogger& logger, int level, std::u16string_view line) {
    m_defaultAppender->write(logger, level, line);
}

namespace {

// How deep the calling thread is in VlLogger::log (an appender may log in turn).
thread_local int t_lineDepth = 0;

}  // namespace

void VlLogManager::enterLine() {
    // Only the outermost call counts, so an appender that logs in turn does not count its thread
    // twice.
    if (t_lineDepth++ == 0)
        ++m_linesInFlight;
}

void VlLogManager::leaveLine() {
    if (--t_lineDepth == 0)
        --m_linesInFlight;
}

void VlLogManager::shutdown() {
    // Loggers with levels of their own still pass the root's silence that the fast exit sets;
    // nothing may follow the last line. New lines stop here; those another thread is writing
    // get a moment to end (an appender stuck on a full pipe must not hold up the exit).
    m_bShutDown = true;
    // A shutdown called from inside a log call must not wait for its own line.
    const int own = t_lineDepth > 0 ? 1 : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (m_linesInFlight.load() > own && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_root->getLevel() >= kLogCritical) {
        m_root->logAt(kLogCritical, u"LOGGING ENDS", std::chrono::system_clock::now());
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& [name, logger] : m_loggers) {
        logger->flushAppenders();
    }
}

void VlLogManager::holdEarlyLines(std::size_t maxLines) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::lock_guard<std::mutex> held(m_heldLock);
    if (m_bHolding.load() || maxLines == 0) {
        return;
    }
    m_maxHeld = maxLines;
    m_bLimitReached = false;
    m_iLevelBeforeHolding = m_root->getOwnLevel();
    m_root->setLevel(kLogTraceTiming);
    m_bRootRaised = true;
    // Set last, once the limit and the saved level that holdLine relies on are in place.
    m_bHolding.store(true);
}

// Finds the nearest level set on the way up, using the saved level for a raised root. An unset
// logger under a root that was at 5 gives 5, not 11. The caller holds m_heldLock.
int VlLogManager::levelBeforeHolding(const VlLogger& logger) const {
    for (const VlLogger* l = &logger; l != nullptr; l = l->getParent()) {
        if (l == m_root) {
            return m_bRootRaised ? m_iLevelBeforeHolding : l->getOwnLevel();
        }
        if (l->getOwnLevel() != kLogUnset) {
            return l->getOwnLevel();
        }
    }
    return kLogUnset;
}

void VlLogManager::stopHoldingLocked() {
    m_bHolding.store(false);
    if (m_bRootRaised) {
        m_root->setLevel(m_iLevelBeforeHolding);
        m_bRootRaised = false;
    }
}

bool VlLogManager::holdLine(VlLogger& logger, int level, std::u16string_view message) {
    // A cheap test without the lock for the normal case; it is repeated under the lock because
    // holding may end in between.
    if (!m_bHolding.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::mutex> held(m_heldLock);
    if (!m_bHolding.load()) {
        // Released meanwhile: the line passed the raised level, the levels now decide.
        return logger.getLevel() < level;
    }
    // The line would have passed anyway, so the caller writes it now. With a former level of 5, an
    // error goes out at once and an info line (6) is held.
    if (levelBeforeHolding(logger) >= level) {
        return false;
    }
    if (m_held.size() >= m_maxHeld) {
        // Bounded: from here on the levels drop what they would have dropped anyway.
        m_bLimitReached = true;
        stopHoldingLocked();
        return true;
    }
    m_held.push_back({&logger, level, std::u16string(message), std::chrono::system_clock::now()});
    return true;
}

bool VlLogManager::holdUnwritten(VlLogger& logger, int level, std::u16string_view message,
                                 std::chrono::system_clock::time_point when) {
    if (!m_bHolding.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::mutex> held(m_heldLock);
    // A full store refuses the line without ending holding, unlike holdLine, and the caller has to
    // write it elsewhere.
    if (!m_bHolding.load() || m_held.size() >= m_maxHeld) {
        return false;
    }
    m_held.push_back({&logger, level, std::u16string(message), when});
    return true;
}

void VlLogManager::releaseHeldLines() {
    std::vector<HeldLine> lines;
    bool limitReached = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        std::lock_guard<std::mutex> held(m_heldLock);
        stopHoldingLocked();
        // The lines are taken out under the locks but written after both are released, so slow
        // appenders do not block getLogger. Holding has already stopped, so a replayed line cannot
        // be stored again.
        lines.swap(m_held);
        limitReached = m_bLimitReached;
    }
    for (const HeldLine& line : lines) {
        // The levels are read now, so the configuration just applied decides which lines appear.
        if (line.logger->getLevel() >= line.level) {
            line.logger->logAt(line.level, line.message, line.when);
        }
    }
    if (limitReached && m_root->getLevel() >= kLogWarning) {
        VlLogMsg note;
        note << u"Only the first " << lines.size()
             << u" lines logged before the configuration were kept";
        m_root->log(kLogWarning, note.view());
    }
}
