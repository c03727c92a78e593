// The drives of this machine as the import sources list them: the root and every mounted file
// system whose source is a device under /dev/, read from the kernel's mount table
// (/proc/self/mountinfo). A drive is removable when it is mounted below one of the removable
// roots (/media and /run/media: where the desktop mounts cards and sticks).
#pragma once

#include <string>
#include <vector>

namespace vl_os {

struct DriveInfo {
    // The mount point, with the table's octal escapes decoded.
    std::string path;
    bool removable = false;

    bool operator==(const DriveInfo&) const = default;
};

// Where the listing reads from. Tests hand in their own table and roots.
struct DriveSources {
    std::string mountInfoPath = "/proc/self/mountinfo";
    std::vector<std::string> removableRoots = {"/media", "/run/media"};
};

// The drives of one mount table text: "/" first (always; it is not removable), then every
// other mount point whose source starts with "/dev/", in the table's order, each once (a point
// mounted again keeps its first place). Lines that do not have the table's shape are passed
// over.
std::vector<DriveInfo> parseMountInfo(const std::string& text,
                                      const std::vector<std::string>& removableRoots);

// The table's escapes "\ooo" (three octal digits: blank, tab, line end, backslash) decoded;
// anything else is kept as it stands.
std::string decodeMountInfoField(const std::string& field);

// The drives of the sources set for the process (setDriveSources; the defaults above unless
// set). A table that cannot be read gives "/" alone.
std::vector<DriveInfo> listDrives();
// Replaces the process's sources; thread-safe. Default-constructed sources restore the
// machine's own.
void setDriveSources(DriveSources sources);

}  // namespace vl_os
