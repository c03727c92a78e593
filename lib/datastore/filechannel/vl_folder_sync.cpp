/*
 * Counts the renames noted per folder and lets one caller at a time sync that folder for everyone
 * waiting on it. noted raises the folder's count; sync compares its own share with what a finished
 * sync covered, then returns, waits or calls syncFolder. The lock guards the counts but is
 * released for the disk call.
 */
#include "datastore/filechannel/vl_folder_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

VlFolderSync& VlFolderSync::instance() {
    // Never destroyed: receivers on any thread may use it until the process ends.
    static VlFolderSync* const s_instance = new VlFolderSync();
    return *s_instance;
}

std::string VlFolderSync::folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void VlFolderSync::noted(const std::string& folder) {
    VlMutexLock lock(m_lock);
    ++m_folders[folder].noted;
}

bool VlFolderSync::sync(const std::string& folder) {
    VlMutexLock lock(m_lock);
    auto it = m_folders.find(folder);
    if (it == m_folders.end()) {
        return true;  // every rename noted here is covered already
    }
    const uint64_t mine = it->second.noted;
    ++it->second.waiting;
    // Invariant: an entry is erased only when no one waits on it, so `it` stays valid.
    m_done.wait(lock, [&] { return !it->second.running || it->second.synced >= mine; });
    bool ok = true;
    if (it->second.synced < mine) {
        Folder& state = it->second;
        state.running = true;
        // Read before the sync starts, since a later rename may miss it: with noted at 3 here and
        // a fourth rename during the sync, synced becomes 3 and the fourth caller syncs again.
        const uint64_t covered = state.noted;
        lock.unlock();
        ok = syncFolder(folder);
        const int error = errno;
        lock.lock();
        state.running = false;
        // On failure synced stays put, so a woken waiter runs the sync itself and gets its own
        // result.
        if (ok) {
            state.synced = covered;
        }
        m_done.notifyAll();
        errno = error;
    }
    --it->second.waiting;
    if (it->second.waiting == 0 && !it->second.running && it->second.synced == it->second.noted) {
        m_folders.erase(it);
    }
    return ok;
}

void VlFolderSync::setSyncForTesting(SyncFunction sync) {
    VlMutexLock lock(m_lock);
    m_sync = std::move(sync);
}

bool VlFolderSync::syncFolder(const std::string& folder) {
    SyncFunction hook;
    {
        VlMutexLock lock(m_lock);
        hook = m_sync;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int result = 0;
    do {
        result = hook ? hook(fd) : ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // close may overwrite the errno that sync hands to its caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return result == 0;
}
