// Free space of the file system holding a path.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>

namespace vl_os {

// The file-system query; tests hand in their own.
using StatvfsFunction = int (*)(const char* path, struct statvfs* info);

struct FreeSpace {
    // Every free byte of the file system (f_bfree × f_frsize).
    std::uint64_t totalFree = 0;
    // The free bytes an unprivileged user may take (f_bavail × f_frsize).
    std::uint64_t userAvailable = 0;
};

// Nullopt when the query fails.
std::optional<FreeSpace> queryFreeSpace(const char* path, StatvfsFunction query = ::statvfs);
// The bytes available to the user on the file system of `path`; nullopt when unknown.
std::optional<std::uint64_t> userFreeBytes(const char* path);

}  // namespace vl_os
