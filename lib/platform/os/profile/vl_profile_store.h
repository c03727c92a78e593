// VlProfileStore: a per-user profile of typed entries (integer, string, binary) grouped in
// sections, kept in one UTF-8 file that several processes share.
//
// Every change is a read-modify-write of the whole file under an exclusive flock on a lock file
// beside it, written to a temporary name and renamed into place: two processes changing
// different entries both keep their change, and a reader never sees half a file. The file and
// its lock are mode 0600; folders the store creates are 0700.
//
// A section or entry whose name is empty is read as missing and never written (the names come
// from resources that may be absent). Reads of a missing or malformed file give the defaults;
// the file's lines are checked before use, and a line that cannot be read is ignored. A file
// over 16 MiB is not read (its entries read as defaults) and never rewritten.
//
// Any thread may use a store; each call opens the file anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

class VlProfileStore {
  public:
    // The store kept in `file` (its folder is created on the first write).
    explicit VlProfileStore(std::filesystem::path file);

    const std::filesystem::path& file() const { return m_file; }

    // The entry's value, or `fallback` when it is missing or of another type.
    int32_t getInt(const std::u16string& section, const std::u16string& entry,
                   int32_t fallback) const;
    std::u16string getString(const std::u16string& section, const std::u16string& entry,
                             const std::u16string& fallback) const;
    // The binary entry's bytes; nullopt when missing or of another type.
    std::optional<std::string> getBinary(const std::u16string& section,
                                         const std::u16string& entry) const;

    // Each write answers false when a name is empty or the file cannot be written.
    bool writeInt(const std::u16string& section, const std::u16string& entry, int32_t value);
    bool writeString(const std::u16string& section, const std::u16string& entry,
                     const std::u16string& value);
    bool writeBinary(const std::u16string& section, const std::u16string& entry,
                     const std::string& bytes);
    // False when the entry does not exist (or the file cannot be written); an emptied section
    // is removed.
    bool deleteEntry(const std::u16string& section, const std::u16string& entry);

  private:
    using Value = std::variant<int32_t, std::u16string, std::string>;
    using Sections = std::map<std::u16string, std::map<std::u16string, Value>>;

    std::optional<Value> find(const std::u16string& section, const std::u16string& entry) const;
    bool write(const std::u16string& section, const std::u16string& entry, Value value);
    Sections readFile() const;
    bool writeFile(const Sections& sections) const;
    bool createFolders() const;
    bool tooLarge() const;

    std::filesystem::path m_file;
};
