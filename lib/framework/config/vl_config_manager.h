// VlConfigManager: the process-wide configuration document, its properties and its listeners.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config/vl_config_element.h"

class VlConfigListener;

// The manager is itself the root element (empty name); its children are the top-level
// sections of the document: the document's own top element is dropped, its attributes
// ignored. Created on first use and never destroyed, so listeners may unregister at exit.
//
// Texts may refer to properties as "${name}"; every reference to a known property is replaced
// in attribute values and element text when the document is read. Properties come from a
// properties file or setProperty, accumulate over the process's life and are never removed.
//
// Thread-safety: loads, property changes and listener (un)registration are serialised by
// lock(), which is also held while listeners are configured; the tree is read without a lock
// (see VlConfigElement).
class VlConfigManager : public VlConfigElement {
  public:
    // The source name of documents parsed from memory.
    static constexpr std::u16string_view kConfigString = u"Config String";

    static VlConfigManager& instance();

    // Replaces the tree by the document in the file at `path` (with its includes), then
    // configures every listener; with `validate`, each listener's validators run first.
    // Throws VlConfigFileOpenException, VlConfigParseException, VlConfigElementException or
    // VlInvalidConfigException; the tree then holds what was read up to the failure and the
    // listeners configured so far keep their settings.
    void load(const std::u16string& path, bool validate = true);
    // The same for a document held in memory (source name "Config String"); validation is on.
    void parseString(std::u16string_view document);

    // Reads property lines ("name=value", one per line) from the file at `path` (UTF-8; a
    // carriage return ending a line is dropped). Throws VlConfigFileOpenException naming the
    // file when it cannot be read.
    void loadProperties(const std::u16string& path);
    // Reads `lines` as property lines, e.g. u"UserSpecificRoot=/home/me/.local/share/photos".
    void setProperty(std::u16string_view lines);
    // `text` with every "${name}" of a known property replaced by its value.
    std::u16string substitute(std::u16string_view text) const;

    void addListener(VlConfigListener* listener);
    // Removes the first entry of `listener`, if any.
    void removeListener(VlConfigListener* listener);

    std::recursive_mutex& lock() { return m_lock; }

    // Test hook: drops the tree and every property (listeners stay).
    void resetForTesting();

  private:
    VlConfigManager();

    void readPropertyLines(std::u16string_view lines);
    void notifyListeners(bool validate);

    // Recursive: a listener's Configure may create (and so register) further components.
    mutable std::recursive_mutex m_lock;
    std::vector<VlConfigListener*> m_listeners;
    std::map<std::u16string, std::u16string> m_properties;
};
