/*
 * Keeps typed values in a text file that is parsed whole for a lookup and rewritten whole for a
 * change. The typed getters go through find, which calls readFile and picks one value out of a
 * nested map. The typed writers go through write, which takes the lock, reads, alters the map and
 * hands it to writeFile; deleteEntry follows the same path. The lock has to be held from the read
 * to the rename, or a change made in between by another writer would be lost.
 */
#include "platform/os/profile/vl_profile_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

#include "framework/text/vl_text_encoding.h"

// The file holds "[section]" lines, each followed by its entries, one a line:
// "<type>:<name>=<value>" with type "i" (decimal integer), "s" (text) or "b" (hexadecimal bytes).
// Names and texts are UTF-8 with "\\", "\n", "\r", "\=" and "\]" escaped, so any text survives.

namespace {

constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// Works on the UTF-8 bytes, where an ASCII byte such as '=' cannot be part of a longer character.
// The name "a=b" becomes "a\=b", so the separator after it is the first bare '=' that unescape
// meets.
std::string escape(const std::u16string& text) {
    std::string out;
    for (char c : wideToOsUtf8(text)) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '=':
                out += "\\=";
                break;
            case ']':
                out += "\\]";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Reads escaped text from `pos` up to the first unescaped `stop` (or the end); `pos` is left on
// the stop character.
std::u16string unescape(const std::string& line, std::size_t& pos, char stop) {
    std::string out;
    while (pos < line.size() && line[pos] != stop) {
        char c = line[pos++];
        // A backslash takes the next character with it, so an escaped stop character does not end
        // the loop. A lone backslash at the end of the line is kept.
        if (c == '\\' && pos < line.size()) {
            c = line[pos++];
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        }
        out += c;
    }
    return osUtf8ToWide(out);
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Accepts only the lowercase digits that toHex writes; -1 marks everything else, including 'A' to
// 'F'.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "4a" this is 4 * 16 + 10 = 74, the byte 0x4a again.
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// Holds an flock on the store's lock file for its lifetime.
class FileLock {
  public:
    FileLock(const std::filesystem::path& path, int operation) {
        // Each FileLock opens the file itself, and flock belongs to that opening, so threads of
        // one process exclude each other too.
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0) {
            while (::flock(m_fd, operation) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

// The lock sits on a separate file because writeFile renames a new file over the data file: a lock
// on the old one would not stop a writer that opens the new one.
std::filesystem::path lockPath(const std::filesystem::path& file) {
    return file.string() + ".lock";
}

}  // namespace

VlProfileStore::VlProfileStore(std::filesystem::path file) : m_file(std::move(file)) {}

int32_t VlProfileStore::getInt(const std::u16string& section, const std::u16string& entry,
                               int32_t fallback) const {
    auto value = find(section, entry);
    return value && std::holds_alternative<int32_t>(*value) ? std::get<int32_t>(*value) : fallback;
}

std::u16string VlProfileStore::getString(const std::u16string& section, const std::u16string& entry,
                                         const std::u16string& fallback) const {
    auto value = find(section, entry);
    return value && std::holds_alternative<std::u16string>(*value)
               ? std::get<std::u16string>(*value)
               : fallback;
}

std::optional<std::string> VlProfileStore::getBinary(const std::u16string& section,
                                                     const std::u16string& entry) const {
    auto value = find(section, entry);
    if (!value || !std::holds_alternative<std::string>(*value))
        return std::nullopt;
    return std::get<std::string>(*value);
}

bool VlProfileStore::writeInt(const std::u16string& section, const std::u16string& entry,
                              int32_t value) {
    return write(section, entry, value);
}

bool VlProfileStore::writeString(const std::u16string& section, const std::u16string& entry,
                                 const std::u16string& value) {
    return write(section, entry, value);
}

bool VlProfileStore::writeBinary(const std::u16string& section, const std::u16string& entry,
                                 const std::string& bytes) {
    return write(section, entry, bytes);
}

bool VlProfileStore::deleteEntry(const std::u16string& section, const std::u16string& entry) {
    if (section.empty() || entry.empty() || !std::filesystem::exists(m_file))
        return false;
    FileLock lock(lockPath(m_file), LOCK_EX);
    // A file too large to read whole is left alone rather than rewritten without its entries.
    if (!lock.held() || tooLarge())
        return false;
    Sections sections = readFile();
    auto found = sections.find(section);
    if (found == sections.end() || found->second.erase(entry) == 0)
        return false;
    if (found->second.empty())
        sections.erase(found);
    return writeFile(sections);
}

std::optional<VlProfileStore::Value> VlProfileStore::find(const std::u16string& section,
                                                          const std::u16string& entry) const {
    if (section.empty() || entry.empty())
        return std::nullopt;
    // The file is replaced by rename, so a reader sees a whole file without taking the lock.
    const Sections sections = readFile();
    auto s = sections.find(section);
    if (s == sections.end())
        return std::nullopt;
    auto e = s->second.find(entry);
    if (e == s->second.end())
        return std::nullopt;
    return e->second;
}

bool VlProfileStore::write(const std::u16string& section, const std::u16string& entry,
                           Value value) {
    // The folders must exist before the lock is opened, because the lock file is created beside
    // the data file. Empty names are turned down first, so they create nothing.
    if (section.empty() || entry.empty() || !createFolders())
        return false;
    FileLock lock(lockPath(m_file), LOCK_EX);
    // A file too large to read whole is left alone rather than rewritten without its entries.
    if (!lock.held() || tooLarge())
        return false;
    Sections sections = readFile();
    sections[section][entry] = std::move(value);
    return writeFile(sections);
}

// A file that cannot be opened gives an empty map, like one over the limit. When a section occurs
// twice its entries merge, and of two readable entries with one name the later wins.
VlProfileStore::Sections VlProfileStore::readFile() const {
    Sections sections;
    std::ifstream in(m_file, std::ios::binary);
    if (!in || tooLarge())
        return sections;
    // Points into the map; std::map keeps its elements in place, so adding sections does not
    // invalidate it.
    std::map<std::u16string, Value>* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::size_t pos = 1;
            line.pop_back();
            current = &sections[unescape(line, pos, '\0')];
            continue;
        }
        // Entries before the first section header belong nowhere and are skipped. The length check
        // also makes line[1] and position 2 valid.
        if (current == nullptr || line.size() < 3 || line[1] != ':')
            continue;
        std::size_t pos = 2;
        // For "i:a=5" the name is "a" and pos stops at 3, the '='; one step on, the text is "5". A
        // line without a bare '=' leaves pos at its end and is skipped.
        std::u16string name = unescape(line, pos, '=');
        if (pos >= line.size() || name.empty())
            continue;
        ++pos;
        const std::string_view text(line.data() + pos, line.size() - pos);
        if (line[0] == 'i') {
            int32_t number = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
            // The number must fill the whole text: "12x" stops early, and a value outside int32_t
            // sets error. Either way the entry is left out.
            if (error == std::errc() && end == text.data() + text.size()) {
                (*current)[name] = number;
            }
        } else if (line[0] == 's') {
            (*current)[name] = unescape(line, pos, '\0');
        } else if (line[0] == 'b') {
            if (auto bytes = fromHex(text))
                (*current)[name] = *bytes;
        }
    }
    return sections;
}

bool VlProfileStore::writeFile(const Sections& sections) const {
    std::ostringstream out;
    for (const auto& [section, entries] : sections) {
        out << '[' << escape(section) << "]\n";
        for (const auto& [name, value] : entries) {
            if (std::holds_alternative<int32_t>(value)) {
                out << "i:" << escape(name) << '=' << std::get<int32_t>(value) << '\n';
            } else if (std::holds_alternative<std::u16string>(value)) {
                out << "s:" << escape(name) << '=' << escape(std::get<std::u16string>(value))
                    << '\n';
            } else {
                out << "b:" << escape(name) << '=' << toHex(std::get<std::string>(value)) << '\n';
            }
        }
    }
    const std::string bytes = out.str();
    // The process id keeps the name apart from other processes; threads of this one share it and
    // rely on the caller's exclusive lock.
    const std::string temporary = m_file.string() + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    // fsync comes before the rename so that the new name does not appear over data that has not
    // reached the disk.
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    // close runs first in the condition, so the descriptor is released even after a failed write;
    // rename is reached only when everything before it worked, and otherwise the old file stays.
    if (::close(fd) != 0 || !ok || ::rename(temporary.c_str(), m_file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool VlProfileStore::tooLarge() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(m_file, error);
    // A size that cannot be read counts as not too large, so the first write can create a missing
    // file. Exactly 16 MiB still passes.
    return !error && size > kMaxFileBytes;
}

bool VlProfileStore::createFolders() const {
    std::filesystem::path folder;
    // For "/a/b/file" this tries "/", "/a" and "/a/b" in turn, because mkdir makes one level at a
    // time.
    for (const auto& part : m_file.parent_path()) {
        folder /= part;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes back for a plain file of that name, so the result is checked to be a
    // directory.
    return std::filesystem::is_directory(m_file.parent_path());
}
