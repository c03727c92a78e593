#include "framework/config/vl_config_manager.h"

#include <algorithm>

#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_listener.h"
#include "framework/config/vl_config_reader.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* const s_configManagerLog =
    VlLogManager::instance().getLogger(u"framework.config_manager");

}  // namespace

VlConfigManager::VlConfigManager() : VlConfigElement(u"", nullptr, u"", 0, 0) {}

VlConfigManager& VlConfigManager::instance() {
    // Never destroyed: listeners that are statics unregister from it at exit.
    static VlConfigManager* manager = new VlConfigManager();
    return *manager;
}

void VlConfigManager::load(const std::u16string& path, bool validate) {
    std::lock_guard guard(m_lock);
    clear();
    VlConfigReader(*this).readFile(*this, path);
    notifyListeners(validate);
}

void VlConfigManager::parseString(std::u16string_view document) {
    std::lock_guard guard(m_lock);
    clear();
    VlConfigReader(*this).readDocument(*this, wideToOsUtf8(document),
                                       std::u16string(kConfigString));
    notifyListeners(true);
}

void VlConfigManager::loadProperties(const std::u16string& path) {
    std::lock_guard guard(m_lock);
    std::string bytes;
    if (!VlConfigReader::readWholeFile(path, bytes))
        VL_THROW(s_configManagerLog, VlConfigFileOpenException(path));
    readPropertyLines(osUtf8ToWide(bytes));
}

void VlConfigManager::setProperty(std::u16string_view lines) {
    std::lock_guard guard(m_lock);
    readPropertyLines(lines);
}

// Each line is "name=value", split at the first "="; lines without a name are skipped. The
// value is substituted with the properties known before it, then replaces any earlier value.
void VlConfigManager::readPropertyLines(std::u16string_view lines) {
    size_t pos = 0;
    while (pos < lines.size()) {
        size_t end = lines.find(u'\n', pos);
        if (end == std::u16string_view::npos)
            end = lines.size();
        std::u16string_view line = lines.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == u'\r')
            line.remove_suffix(1);

        const size_t equals = line.find(u'=');
        if (equals == std::u16string_view::npos || equals == 0)
            continue;
        std::u16string name(line.substr(0, equals));
        std::u16string value = substitute(line.substr(equals + 1));
        VL_LOG(s_configManagerLog, kLogDebug2, u"read property " << name << u" = " << value);
        m_properties[std::move(name)] = std::move(value);
    }
}

// For each property in ascending order of name, every "${name}" is replaced by its value. The
// scan continues after each inserted value, so a value that refers to itself cannot loop.
std::u16string VlConfigManager::substitute(std::u16string_view text) const {
    std::lock_guard guard(m_lock);
    std::u16string result(text);
    if (result.find(u"${") == std::u16string::npos)
        return result;
    for (const auto& [name, value] : m_properties) {
        const std::u16string reference = u"${" + name + u"}";
        size_t pos = 0;
        while ((pos = result.find(reference, pos)) != std::u16string::npos) {
            result.replace(pos, reference.size(), value);
            pos += value.size();
        }
    }
    return result;
}

void VlConfigManager::addListener(VlConfigListener* listener) {
    std::lock_guard guard(m_lock);
    m_listeners.push_back(listener);
}

void VlConfigManager::removeListener(VlConfigListener* listener) {
    std::lock_guard guard(m_lock);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end())
        m_listeners.erase(it);
}

// In registration order, each listener's validators and then its Configure; the first error
// stops the notification. Indexed so that a listener registered by a Configure is configured
// too, after the others.
void VlConfigManager::notifyListeners(bool validate) {
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        VlConfigListener* listener = m_listeners[i];
        if (validate)
            listener->validate(*this);
        listener->Configure(*this);
    }
}

void VlConfigManager::resetForTesting() {
    std::lock_guard guard(m_lock);
    clear();
    m_properties.clear();
}
