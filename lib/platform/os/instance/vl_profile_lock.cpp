/*
 * Holds an exclusive flock on a file in the given folder for as long as the object lives. The lock
 * belongs to the open descriptor, so closing it in the destructor releases it; the file itself
 * stays behind.
 */
#include "platform/os/instance/vl_profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vl_os {

VlProfileLock::~VlProfileLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool VlProfileLock::acquire(const std::filesystem::path& folder) {
    if (m_fd >= 0) {
        return true;
    }
    m_bHeldElsewhere = false;
    const std::filesystem::path path = folder / kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    int rc;
    do {
        // A signal can interrupt the call, which says nothing about the lock, so it is tried
        // again.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        m_bHeldElsewhere = errno == EWOULDBLOCK;
        m_error = m_bHeldElsewhere ? "held by another process" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

}  // namespace vl_os
