#include "framework/config/vl_log_manager_configure.h"

#include <array>
#include <string>
#include <utility>

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.log_manager");

// Attribute texts of the time format, with the setting each names.
constexpr std::array<std::pair<std::u16string_view, VlLogTimeFormat>, 4> kTimeFormats{{
    {u"undefined", VlLogTimeFormat::kUndefined},
    {u"none", VlLogTimeFormat::kNone},
    {u"full", VlLogTimeFormat::kFull},
    {u"millis", VlLogTimeFormat::kMillis},
}};

constexpr std::array<std::pair<std::u16string_view, VlTriState>, 3> kTriStates{{
    {u"true", VlTriState::kTrue},
    {u"false", VlTriState::kFalse},
    {u"undefined", VlTriState::kUndefined},
}};

[[noreturn]] void invalid(const VlConfigElement& element, std::u16string_view what,
                          const std::u16string& text) {
    VL_THROW(s_log, VlConfigElementException(element, std::u16string(what) + text));
}

template <class T, size_t N>
bool lookUp(const std::array<std::pair<std::u16string_view, T>, N>& table, std::u16string_view text,
            T& out) {
    for (const auto& [name, value] : table) {
        if (name == text) {
            out = value;
            return true;
        }
    }
    return false;
}

VlTriState triState(const VlConfigElement& element, std::u16string_view attribute) {
    const std::u16string text = element.getAttribute(attribute, false, u"undefined");
    VlTriState value = VlTriState::kUndefined;
    if (!lookUp(kTriStates, text, value)) {
        invalid(element, u"Invalid logger " + std::u16string(attribute) + u": ", text);
    }
    return value;
}

void addAppenders(VlLogger& logger, const VlConfigElement& element) {
    std::vector<const VlConfigElement*> appenders;
    element.getChildren(u"appender", appenders, false);
    for (const VlConfigElement* appender : appenders) {
        const std::u16string type = appender->getAttribute(u"type", true);
        // Only a file appender reads file_name, so a stream appender ignores one it does not
        // use (even one whose property is unset) and an unknown type is reported as such.
        const std::u16string fileName =
            type == u"file" ? appender->getAttribute(u"file_name", true) : std::u16string();
        std::unique_ptr<VlLogAppender> created = VlLogAppender::create(type, fileName);
        if (!created)
            invalid(*appender, u"Invalid appender type: ", type);
        logger.addAppender(std::move(created));
    }
}

void configureLogger(VlLogger& logger, const VlConfigElement& element) {
    const std::u16string levelText = element.getAttribute(u"level", false, u"undefined");
    const int level = logLevelFromName(levelText);
    if (level == kLogUnset)
        invalid(element, u"Invalid logger level: ", levelText);

    const std::u16string timeText = element.getAttribute(u"time_format", false, u"undefined");
    VlLogTimeFormat timeFormat = VlLogTimeFormat::kUndefined;
    if (!lookUp(kTimeFormats, timeText, timeFormat)) {
        invalid(element, u"Invalid logger time_format: ", timeText);
    }
    const VlTriState fixedFormat = triState(element, u"fixed_format");
    const VlTriState includeLevel = triState(element, u"include_level");
    const VlTriState includeThreadId = triState(element, u"include_thread_id");
    const VlTriState includeName = triState(element, u"include_name");

    logger.setLevel(level);
    logger.setTimeFormat(timeFormat);
    logger.setFixedFormat(fixedFormat);
    logger.setIncludeLevel(includeLevel);
    logger.setIncludeThreadId(includeThreadId);
    logger.setIncludeName(includeName);
    addAppenders(logger, element);
}

// Registers the listener when this unit is linked, before the managers the program creates.
[[maybe_unused]] const VlLogManagerConfigurator& s_registered =
    VlLogManagerConfigurator::instance();

}  // namespace

VlLogManagerConfigurator::VlLogManagerConfigurator() : VlConfigListener(u"VlLogManager") {}

VlLogManagerConfigurator& VlLogManagerConfigurator::instance() {
    // Never destroyed: loggers and the configuration manager outlive every static.
    static VlLogManagerConfigurator* configurator = new VlLogManagerConfigurator();
    return *configurator;
}

void VlLogManagerConfigurator::Configure(const VlConfigElement& root) {
    VlLogManager& manager = VlLogManager::instance();
    // Lines kept from before the configuration go where the document (or its absence) now
    // sends them, after "LOGGING STARTS" and also when a later element turns out invalid. An
    // element that fails before the root has an appender leaves no log at all: the lines stay
    // kept (and are dropped when the program ends on that failure) rather than reach standard
    // error beside the program's own one-line error.
    struct Release {
        VlLogManager& manager;
        bool configured = false;
        ~Release() {
            if (configured || manager.getRoot()->hasAppenders()) {
                manager.releaseHeldLines();
            }
        }
    } release{manager};
    const VlConfigElement* element = root.getChild(u"log_manager", false);
    if (element == nullptr) {
        release.configured = true;
        return;
    }

    std::lock_guard guard(manager.configLock());
    manager.resetLoggers();
    VlLogger* rootLogger = manager.getRoot();
    configureLogger(*rootLogger, *element);
    VL_LOG(rootLogger, kLogCritical, u"LOGGING STARTS");

    std::vector<const VlConfigElement*> loggers;
    element->getChildren(u"logger", loggers, false);
    for (const VlConfigElement* loggerElement : loggers) {
        const std::u16string name = loggerElement->getAttribute(u"name", true);
        configureLogger(*manager.getLogger(name), *loggerElement);
    }
    release.configured = true;
}
