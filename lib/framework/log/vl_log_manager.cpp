#include "framework/log/vl_log_manager.h"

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
    auto root = std::make_unique<VlLogger>(std::u16string(kRootName), nullptr);
    root->setLevel(kLogError);
    m_root = root.get();
    m_loggers.emplace(std::u16string(kRootName), std::move(root));
}

VlLogger* VlLogManager::getLogger(std::u16string_view name) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return getLoggerLocked(name);
}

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
    m_root->setLevel(kLogError);
}

void VlLogManager::writeDefault(const VlLogger& logger, int level, std::u16string_view line) {
    m_defaultAppender->write(logger, level, line);
}

void VlLogManager::shutdown() {
    if (m_root->getLevel() >= kLogCritical) {
        m_root->log(kLogCritical, u"LOGGING ENDS");
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& [name, logger] : m_loggers) {
        logger->flushAppenders();
    }
}
