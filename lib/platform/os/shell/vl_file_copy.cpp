/*
 * Copies a file or a folder tree over the target and reports the outcome as a bool.
 */
#include "platform/os/shell/vl_file_copy.h"

namespace vl_os {

bool copyFiles(const std::filesystem::path& source, const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::exists(source, error))
        return false;
    fs::path destination = target;
    // Copying a.txt onto an existing folder d gives d/a.txt; a source folder keeps the target
    // path, so its contents merge into it.
    if (!fs::is_directory(source, error) && fs::is_directory(target, error)) {
        destination /= source.filename();
    }
    if (destination.has_parent_path())
        fs::create_directories(destination.parent_path(), error);
    fs::copy(source, destination,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    return !error;
}

}  // namespace vl_os
