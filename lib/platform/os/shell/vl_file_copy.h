// Copying files and folders as the desktop's copy operation does, without asking anything.
#pragma once

#include <filesystem>

namespace vl_os {

// Copies `source` (a file, or a folder with everything below it) to `target`, replacing files
// that exist and creating missing folders. A file copied onto an existing folder lands inside
// it. False when anything could not be copied.
bool copyFiles(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace vl_os
