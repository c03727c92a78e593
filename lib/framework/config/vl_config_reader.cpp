/*
 * Reads a configuration document from a file or from memory into a target element. readFile
 * fetches the bytes, refuses include cycles and passes the content to readDocument, where the SAX
 * parser drives a TreeBuilder that keeps a stack of open elements. Property references are
 * replaced as attributes and text arrive, so a property must be set before the read to take
 * effect. An include re-enters readFile on the same reader: the list of open files spans the whole
 * chain, while each document has its own builder and depth.
 */
#include "framework/config/vl_config_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_xml_sax_parser.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* const s_configReaderLog = VlLogManager::instance().getLogger(u"framework.config_manager");

// Builds elements from the parser's callbacks; one per document (includes get their own).
class TreeBuilder : public VlXmlContentHandler {
  public:
    TreeBuilder(VlConfigReader& reader, VlConfigElement& target, const std::u16string& source)
        : m_reader(reader), m_open{&target}, m_source(source) {}

    void startElement(const std::string& name, const std::vector<VlXmlAttribute>& attributes,
                      VlXmlPosition where) override {
        ++m_depth;
        // The document's own top element only wraps the sections.
        if (m_depth == 1)
            return;

        auto element = std::make_unique<VlConfigElement>(osUtf8ToWide(name), &current(), m_source,
                                                         where.line, where.column);
        const VlConfigManager& manager = m_reader.manager();
        for (const VlXmlAttribute& attribute : attributes) {
            element->addAttribute(osUtf8ToWide(attribute.name),
                                  manager.substitute(osUtf8ToWide(attribute.value)));
        }
        if (element->getName() == u"include")
            readInclude(*element);
        // Appended only after an include has been read, which puts the included sections ahead of
        // the include element in the same parent.
        m_open.push_back(current().appendChild(std::move(element)));
    }

    void endElement(const std::string&) override {
        // Mirrors startElement: the top element, at depth 1, was never pushed, so popping for it
        // would remove the target.
        if (m_depth-- > 1)
            m_open.pop_back();
    }

    void characters(std::string_view text) override {
        if (m_depth < 2)
            return;  // text of the dropped top element
        // The joined text is substituted again with each chunk, so a reference split between two
        // chunks, "${ro" and then "ot}", is still resolved.
        current().setText(m_reader.manager().substitute(current().getText() + osUtf8ToWide(text)));
    }

  private:
    // The included file's sections go into the element that holds the include, before it.
    void readInclude(const VlConfigElement& include) {
        // The name is combined with the directory of the including document, not used relative to
        // the working directory.
        VlPath path(m_source);
        path.removeLast();
        VlPath::combine(path, VlPath(include.getAttribute(u"file_name", true)));
        m_reader.readFile(current(), path.getText(), &include);
    }

    VlConfigElement& current() { return *m_open.back(); }

    VlConfigReader& m_reader;
    // The target, then each element started and not yet ended; never empty.
    std::vector<VlConfigElement*> m_open;
    // A reference, so the source name given to readDocument must outlive the builder.
    const std::u16string& m_source;
    int m_depth = 0;
};

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The whole content of an open file; false on a read error.
bool readAll(int fd, std::string& out) {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

void VlConfigReader::readDocument(VlConfigElement& target, std::string_view utf8Document,
                                  const std::u16string& sourceName) {
    TreeBuilder builder(*this, target, sourceName);
    try {
        VlXmlSaxParser::parse(utf8Document, wideToOsUtf8(sourceName), builder);
    } catch (const VlXmlParseError& e) {
        // Each document translates its own parse errors, so a fault in an included file is
        // reported with that file's name and position.
        VL_THROW(s_configReaderLog, VlConfigParseException(osUtf8ToWide(e.what()), sourceName,
                                                           e.where().line, e.where().column));
    }
}

bool VlConfigReader::readWholeFile(const std::u16string& path, std::string& content,
                                   struct stat* info) {
    FdCloser file{::open(wideToOsUtf8(path).c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat status {};
    // The status comes from the open descriptor, so it describes the very file that is read even
    // if the path is replaced meanwhile. Directories and devices are refused.
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (info != nullptr)
        *info = status;
    content.clear();
    return readAll(file.fd, content);
}

void VlConfigReader::readFile(VlConfigElement& target, const std::u16string& path,
                              const VlConfigElement* includedBy) {
    struct stat info {};
    std::string content;
    if (!readWholeFile(path, content, &info))
        VL_THROW(s_configReaderLog, VlConfigFileOpenException(path));

    // Device and inode identify the file, so a cycle through a symbolic link or another spelling
    // of the path is still found. Only files still being read are listed: a.xml may include b.xml
    // twice in a row, but b.xml may not include a.xml back.
    const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
    if (std::find(m_openFiles.begin(), m_openFiles.end(), identity) != m_openFiles.end()) {
        if (includedBy != nullptr) {
            VL_THROW(s_configReaderLog,
                     VlConfigElementException(*includedBy, u"Include cycle: " + path));
        }
        VL_THROW(s_configReaderLog, VlConfigElementException(u"Include cycle: " + path));
    }
    m_openFiles.push_back(identity);
    // Removes the entry on exceptions too, so the list keeps matching the files in progress.
    struct Pop {
        std::vector<std::pair<dev_t, ino_t>>& files;
        ~Pop() { files.pop_back(); }
    } pop{m_openFiles};
    readDocument(target, content, path);
}
