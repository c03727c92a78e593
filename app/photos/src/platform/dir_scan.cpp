/*
 * Walks folders with the POSIX directory calls and reports their entries in sorted order.
 * processDirectory chooses between one named entry and a folder scan; DirectoryScan lists and
 * sorts a folder completely, then reports its entries and recurses, carrying the identities of the
 * folders it is inside. listFolderNames is a separate flat listing that needs names only. A folder
 * that cannot be opened raises no error in either path and simply yields no entries.
 */
#include "platform/c_dir_processor.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/os/shell/vl_folder_listing.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.platform");

constexpr char16_t kEveryEntry[] = u"*.*";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Device and inode together identify a folder whatever path led to it, so a link and its target
// compare equal.
struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
};

struct ScannedEntry {
    VlFindData data;
    FolderId id{};
};

bool nameLess(const ScannedEntry& a, const ScannedEntry& b) {
    return vl_os::nameOrderLess(a.data.name, b.data.name);
}

bool describe(const std::string& osPath, std::u16string name, ScannedEntry& entry) {
    struct stat info {};
    // stat follows links; lstat is the fallback for a link with a missing target and describes the
    // link itself, which is why it counts as a file. Both fail when, for example, the entry was
    // removed after being listed.
    if (::stat(osPath.c_str(), &info) != 0 && ::lstat(osPath.c_str(), &info) != 0)
        return false;
    entry.data.name = std::move(name);
    entry.data.directory = S_ISDIR(info.st_mode);
    entry.data.size = entry.data.directory ? 0 : static_cast<std::uint64_t>(info.st_size);
    entry.data.modified = info.st_mtime;
    entry.id = {info.st_dev, info.st_ino};
    return true;
}

std::string osPathOf(const VlPath& path) {
    return wideToOsUtf8(path.getText());
}

VlPath childPath(const VlPath& folder, const std::u16string& name) {
    VlPath child = folder;
    child.append(VlPath(name));
    return child;
}

bool isDotName(const std::u16string& name) {
    return name == u"." || name == u"..";
}

class DirectoryScan {
  public:
    DirectoryScan(CDirProcessor* processor, void* context, std::uintptr_t argument)
        : m_processor(processor), m_context(context), m_argument(argument) {}

    // A refusal from ContinueScan skips this folder only: the caller's loop goes on and asks again
    // for the next sibling. `descent` holds the identities of the folders from the start down to
    // this one.
    void scanFolder(const VlPath& path, int depth, std::vector<FolderId>& descent) {
        if (!m_processor->ContinueScan())
            return;
        std::vector<ScannedEntry> folders;
        std::vector<ScannedEntry> files;
        // The directory handle is closed again before any callback or recursion, so a deep tree
        // does not keep one open per level.
        listEntries(path, folders, files);
        for (const auto& folder : folders) {
            const VlPath full = childPath(path, folder.data.name);
            take(folder.data, full);
            // With depth 1 the direct subfolders are entered with depth 0, where their own
            // subfolders are reported but stop here. A negative depth counts away from 0. Entering
            // "." or ".." would rescan this folder or climb out of it.
            if (depth == 0 || isDotName(folder.data.name))
                continue;
            // Only ancestors are compared, so a folder reached through two sibling links is
            // scanned twice. In /a/b, a link to /a carries the identity of a, which is already in
            // the list, and is not entered.
            if (std::find(descent.begin(), descent.end(), folder.id) != descent.end()) {
                VL_LOG(
                    s_log, kLogError,
                    u"not entering " << full.getText() << u": it leads back to a folder above it");
                continue;
            }
            descent.push_back(folder.id);
            scanFolder(full, depth - 1, descent);
            // Undoes the push, so the next sibling is checked against its own ancestors only.
            descent.pop_back();
        }
        for (const auto& file : files) {
            take(file.data, childPath(path, file.data.name));
        }
    }

    void scanPattern(const VlPath& path) {
        if (!m_processor->ContinueScan())
            return;
        ScannedEntry entry;
        if (describe(osPathOf(path), path.getLeaf(), entry))
            take(entry.data, path);
    }

    int taken() const { return m_taken; }

  private:
    void listEntries(const VlPath& path, std::vector<ScannedEntry>& folders,
                     std::vector<ScannedEntry>& files) {
        const std::string osPath = osPathOf(path);
        DirHandle dir(::opendir(osPath.c_str()));
        if (!dir)
            return;
        while (const dirent* item = ::readdir(dir.get())) {
            ScannedEntry entry;
            // The stat path uses the raw bytes of d_name, not the converted name, so it does not
            // depend on the conversion being reversible. Entries that cannot be described are left
            // out.
            if (!describe(osPath + "/" + item->d_name, osUtf8ToWide(item->d_name), entry))
                continue;
            (entry.data.directory ? folders : files).push_back(std::move(entry));
        }
        std::sort(folders.begin(), folders.end(), nameLess);
        std::sort(files.begin(), files.end(), nameLess);
    }

    void take(const VlFindData& data, const VlPath& path) {
        if (m_processor->OnEntry(data, path, m_context, m_argument))
            ++m_taken;
    }

    CDirProcessor* m_processor;
    void* m_context;
    std::uintptr_t m_argument;
    int m_taken = 0;
};

// The folder a path names, without a trailing "*.*".
std::u16string withoutEveryEntry(std::u16string_view path) {
    if (path.ends_with(kEveryEntry))
        path.remove_suffix(std::char_traits<char16_t>::length(kEveryEntry));
    return std::u16string(path);
}

}  // namespace

int processDirectory(CDirProcessor* processor, const VlPath& path, int depth, void* context,
                     bool isPattern, std::uintptr_t argument) {
    processor->OnBeginScan();
    DirectoryScan scan(processor, context, argument);
    // A leaf of "*.*" stands for the whole folder, so it takes the folder branch even when
    // isPattern is set.
    if (isPattern && path.getLeaf() != kEveryEntry) {
        scan.scanPattern(path);
    } else {
        const VlPath folder(withoutEveryEntry(path.getText()));
        std::vector<FolderId> descent;
        ScannedEntry self;
        // Seeds the list with the start folder, so that a link leading back to it is caught too.
        if (describe(osPathOf(folder), folder.getLeaf(), self))
            descent.push_back(self.id);
        scan.scanFolder(folder, depth, descent);
    }
    // Receives the path as the caller gave it, including any "*.*".
    processor->OnEndScan(path);
    return scan.taken();
}

bool listFolderNames(const std::u16string& path, std::vector<std::u16string>& names) {
    const std::string named = wideToOsUtf8(withoutEveryEntry(path));
    // A bare "*.*" leaves an empty name, which opendir would reject, so the current folder is
    // listed instead.
    const std::string folder = named.empty() ? std::string(1, '.') : named;
    DirHandle dir(::opendir(folder.c_str()));
    if (dir) {
        std::vector<std::u16string> found;
        while (const dirent* item = ::readdir(dir.get())) {
            found.push_back(osUtf8ToWide(item->d_name));
        }
        std::sort(found.begin(), found.end(), [](const std::u16string& a, const std::u16string& b) {
            return vl_os::nameOrderLess(a, b);
        });
        // Names already in the vector stay in front and are not sorted in. When the folder cannot
        // be opened, the vector is unchanged.
        names.insert(names.end(), found.begin(), found.end());
    }
    return true;
}
