/*
 * Turns the block counts of a statvfs query into free bytes, in total and for an unprivileged
 * user.
 */
#include "platform/os/shell/vl_disk_space.h"

namespace vl_os {

std::optional<FreeSpace> queryFreeSpace(const char* path, StatvfsFunction query) {
    struct statvfs info {};
    if (path == nullptr || query(path, &info) != 0)
        return std::nullopt;
    // A file system that leaves f_frsize at 0 is counted in f_bsize; 10 free blocks of 4096 give
    // 40960 bytes.
    const std::uint64_t fragment = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return FreeSpace{static_cast<std::uint64_t>(info.f_bfree) * fragment,
                     static_cast<std::uint64_t>(info.f_bavail) * fragment};
}

std::optional<std::uint64_t> userFreeBytes(const char* path) {
    auto space = queryFreeSpace(path);
    if (!space)
        return std::nullopt;
    return space->userAvailable;
}

}  // namespace vl_os
