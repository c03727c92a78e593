// Folder listings in name order: the walks that take a folder's entries "as the file system
// lists them" see the same order on every file system, whatever order readdir gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_os {

// Whether the entry named `a` is listed before the one named `b`: the UTF-16 code units compared
// without regard to case (A-Z taken as a-z), and names equal but for case in a plain comparison
// of their units, so "Alpha" < "alpha" < "beta" and "IMG_1002" < "img_1007".
bool nameOrderLess(std::u16string_view a, std::u16string_view b);

// The same order for names in the file system's UTF-8.
bool osNameOrderLess(std::string_view a, std::string_view b);

// The names of the entries of `folder` (UTF-8, as the file system holds them) in name order,
// without "." and "..". nullopt when the folder cannot be opened; an entry that fails to be read
// mid-listing ends the listing with what was read.
std::optional<std::vector<std::string>> listFolderInNameOrder(const std::string& folder);

}  // namespace vl_os
