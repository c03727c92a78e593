// VlFolderSync: makes the names of files renamed into a folder durable, one folder sync for every
// rename that happened before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "framework/base/vl_mutex.h"

// A file renamed into place is on the disk only once its folder is; until then a power cut can
// take the new name away although the record already names the file. The receiver notes each
// rename (noted), and before the record or the reply says the file is there, asks for the
// folder's sync (sync). One sync covers every rename noted in that folder before it started, so
// files of one push that land together share one; a caller whose rename an earlier sync already
// covered returns at once, and one that arrives while a sync runs waits for it and then syncs
// only if its rename came too late for it.
//
// Thread-safe; sync blocks on the disk and belongs on a worker, never on a reactor thread.
class VlFolderSync {
  public:
    static VlFolderSync& instance();

    // The folder of the file at `path` (an operating-system path), with its closing slash, as
    // the receivers name it to noted and sync; "" for a path without a folder.
    static std::string folderOf(const std::string& path);

    // After a rename into `folder` (an operating-system path).
    void noted(const std::string& folder);
    // Makes every rename noted in `folder` so far durable; false (errno kept) when the folder
    // could not be opened or synced.
    bool sync(const std::string& folder);

    // Replaces the call that syncs an open folder (fsync); null restores it (tests).
    using SyncFunction = std::function<int(int fd)>;
    void setSyncForTesting(SyncFunction sync);

  private:
    struct Folder {
        uint64_t noted = 0;   // renames noted so far
        uint64_t synced = 0;  // renames covered by a finished sync
        bool running = false;
        int waiting = 0;
    };

    bool syncFolder(const std::string& folder);

    VlMutex m_lock;
    VlCondition m_done;
    // Only folders with renames not yet synced, or a sync under way, are kept.
    std::map<std::string, Folder> m_folders VL_GUARDED_BY(m_lock);
    SyncFunction m_sync VL_GUARDED_BY(m_lock);
};
