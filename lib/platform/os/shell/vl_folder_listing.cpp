/*
 * Lists a folder's entry names sorted without regard to case, comparing them as UTF-16 and
 * returning the original bytes.
 */
#include "platform/os/shell/vl_folder_listing.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "framework/text/vl_text_encoding.h"
#include "framework/text/vl_text_utils.h"

namespace vl_os {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool nameOrderLess(std::u16string_view a, std::u16string_view b) {
    const int folded = compareNoCase(a, b);
    // Names equal apart from case are ordered by code units, so "File" comes before "file" and the
    // result does not depend on the order readdir gives.
    return folded != 0 ? folded < 0 : a < b;
}

bool osNameOrderLess(std::string_view a, std::string_view b) {
    return nameOrderLess(osUtf8ToWide(a), osUtf8ToWide(b));
}

std::optional<std::vector<std::string>> listFolderInNameOrder(const std::string& folder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return std::nullopt;
    // Each name is converted once, not at every comparison.
    std::vector<std::pair<std::u16string, std::string>> entries;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..")
            continue;
        // The name is copied because the next readdir may overwrite the buffer it points into.
        entries.emplace_back(osUtf8ToWide(name), std::string(name));
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return nameOrderLess(x.first, y.first); });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries)
        names.push_back(std::move(entry.second));
    return names;
}

}  // namespace vl_os
