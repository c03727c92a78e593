// VlConfigReader: reads configuration documents, with their includes, into an element tree.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class VlConfigElement;
class VlConfigManager;

// One reader serves one load: it remembers which files are being read so that a file that
// includes itself, directly or through others, is refused instead of recursing without end.
//
// A document's top element is dropped (with its attributes and text) and its children are
// appended to the target element. Attribute values and texts are substituted with the
// manager's properties. An `include` element (attribute `file_name`, required; a relative name
// is resolved against the including file's folder) is read at once into the element that holds
// it, its top-level elements placed before the `include` element, which stays in the tree.
class VlConfigReader {
  public:
    explicit VlConfigReader(const VlConfigManager& manager) : m_manager(manager) {}

    // Throws VlConfigParseException for malformed XML and the errors of readFile for includes.
    void readDocument(VlConfigElement& target, std::string_view utf8Document,
                      const std::u16string& sourceName);

    // Throws VlConfigFileOpenException when the file cannot be read. `includedBy` is the
    // include element naming the file (nullptr for the main document); an include cycle throws
    // VlConfigElementException for it.
    void readFile(VlConfigElement& target, const std::u16string& path,
                  const VlConfigElement* includedBy = nullptr);

    const VlConfigManager& manager() const { return m_manager; }

    // The whole content of the regular file at `path`, and its status; false when it cannot
    // be opened or read.
    static bool readWholeFile(const std::u16string& path, std::string& content,
                              struct stat* info = nullptr);

  private:
    const VlConfigManager& m_manager;
    // Device and inode of every file being read, outermost first.
    std::vector<std::pair<dev_t, ino_t>> m_openFiles;
};
