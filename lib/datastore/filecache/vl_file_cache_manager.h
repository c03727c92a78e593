// VlFileCacheManager: the named file caches, their saved limits, and the references on member
// files that callers receive at once or once a download has completed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/path/vl_path.h"

class VlDatastoreSession;
class VlEvictOnUploadListener;
class VlFileCache;
class VlFileCacheListener;
class VlFileGroup;
class VlFileInfo;
class VlFileReference;
class VlFileRefListener;
class VlQuery;
class VlRetryTicker;

// One per process: a configuration listener and a lifecycle listener, both
// "VlFileCacheManager", created by initManagers right after the volume manager, so the store
// is open when it starts.
//
// Configuration (optional; without it the manager stays inert):
//   <file_cache enabled="true" disable_local_recovery="false"/>
// Disabled, the manager opens no session, runs no query and ignores completed downloads; the
// caches still answer (created on demand, unlimited).
//
// Cache names: "Photos" is the application's cache (every asynchronous request and the default
// limit use it); "Cache None" is no cache (references count nowhere, nothing evicts it);
// "Cache pending upload" marks a member whose file was evicted before it reached the server
// and stays on disk until the upload is done. Any other name met in the store makes a cache.
//
// Start (enabled): opens the manager's session (user 0, superuser, agent "FileCacheManager")
// on the global worker pool; applies the limits saved as VlCacheLimit records in the root
// bucket; rebuilds every cache from the file groups that have a cached member (files whose size
// differs from cb_local are marked missing; files whose upload completed are deleted; a member
// that does not fit keeps its file as "Cache pending upload" when its data has not reached the
// server yet, and is unlinked otherwise; requested downloads are forgotten); then watches the
// store for removed groups and for pending-upload members that reached the server.
//
// References: getCachedFileReference answers at once or not at all; getFileReference (the
// download queue) answers through the listener: at once for a cached or local file, by
// copying a replica's source, by taking back a file found in this or an older folder layout,
// or after a download. Downloads are started by priority (higher first), at most two at a
// time, each only when the cache "Photos" can make room for it; the sync manager fetches a
// member once its DownloadRequested is saved, and the file channel reports the outcome
// (notifyDownloadComplete, notifyDownloadFailed). Every registered listener receives a
// reference or handleDownloadFailed. A failed download stays failed until the program
// restarts, but one that failed for the moment (this computer's disk refused the file, or the
// record that asks for it: a full disk) is held with its listeners, never failed: every
// kHeldRetry the oldest held download is tried again, and once a download completes every held
// one is, so that what waited for a file gets it once there is room, without a restart.
//
// Every deletion of a member file goes through VlFileCache::unlink, so nothing outside the
// allocator's base directory is ever deleted.
//
// Threading: every public operation may be called from any thread. m_lock (recursive) guards
// the request tables and serialises the reference operations; the table of caches has its own
// lock, so the start-up callbacks on the pool (which never take m_lock, since start holds it
// while it waits for them) and VlFileReference::release reach the caches freely. Lock order:
// m_lock, then a cache's lock. No listener is called under a lock: references and failures
// travel as tasks on the listener's group. Logger "datastore.file.cache_manager".
class VlFileCacheManager : public VlConfigListener, public VlLifecycleListener {
  public:
    static constexpr const char16_t* kDefaultCacheName = u"Photos";
    static constexpr size_t kMaxPendingDownloads = 2;

    // Moves a file (the old layouts' recovery); by default std::filesystem::rename.
    using RenameFunction = std::function<void(const std::filesystem::path&,
                                              const std::filesystem::path&, std::error_code&)>;

    // Created on first use; never destroyed.
    static VlFileCacheManager& instance();

    void Configure(const VlConfigElement& root) override;
    bool isEnabled();

    void initialize() override {}
    void start() override;
    // Closes the session and the live queries.
    void stop() override;
    // Deletes the caches, the listener registrations and the queued downloads.
    void cleanup() override;

    // The named cache, created unlimited ("Creating file cache: <name>") when absent; never
    // fails. The cache lives until cleanup.
    VlFileCache* getCache(const std::u16string& name);
    // Sets the cache's limit (evicting unreferenced files until the usage fits); with `save`
    // also stores it as the cache's VlCacheLimit. A save that fails throws VlVolumeException
    // "Could not save cache limit"; a failed read of the saved one logs "Could not retrieve
    // saved cache limit" and saves nothing. The limit stays set in memory either way.
    void setCacheLimit(const std::u16string& name, int64_t limit, bool save);
    void setDefaultCacheLimit(int64_t limit);
    int64_t getDefaultCacheLimit();
    uint64_t getDefaultCacheUsage();

    // Puts a member whose file exists locally into the cache (setting and saving its CacheName
    // first); true when it is there. Fails ("cacheLocalFile failed - insufficient space in
    // cache") when no room can be made; the file stays where it is.
    bool cacheLocalFile(VlFileGroup& group, const std::u16string& key,
                        const std::u16string& cacheName);
    // A reference now, or false: never starts a download. False at once while an asynchronous
    // request for the member is outstanding. A member without local copy may be copied from
    // its replica source or taken back from disk first.
    bool getCachedFileReference(std::unique_ptr<VlFileReference>& reference,
                                const VlPath& groupPath, const std::u16string& cacheName,
                                const std::u16string& key);
    // A fresh copy of the group read through the manager's session, and its member in it.
    bool lookupInfo(const VlPath& groupPath, const std::u16string& key,
                    std::unique_ptr<VlFileGroup>& group, VlFileInfo*& info);

    // ---- The download queue ----

    // True: the listener (not owned; it must stay alive until its callback or until it is
    // withdrawn) has been or will be called with a reference or handleDownloadFailed. False:
    // the request failed at once (a prior failure, a member that cannot be read, or one that
    // is neither local, nor copyable, nor on the server) and the listener will not be called.
    bool getFileReference(VlFileRefListener* listener, const VlPath& groupPath,
                          const std::u16string& key, uint32_t priority);
    // Withdraws the listener's first registration for the member; false when it has none.
    bool cancelFileRefListener(const VlPath& groupPath, const std::u16string& key,
                               VlFileRefListener* listener);
    // Starts queued downloads while fewer than two run and the next one's room can be reserved.
    // Throws VlVolumeException "Could not save object" when marking a member fails.
    void serviceDownloadQueue();
    // The file channel's reports, with its own copy of the group. A completion saves the member
    // local (throwing VlVolumeException "SaveObject failed" when that fails otherwise than with
    // the group gone), caches it, copies it to waiting replicas and hands references to the
    // listeners; a group removed meanwhile loses the file and its listeners are told the
    // download failed. A failure tells every listener.
    void notifyDownloadComplete(std::unique_ptr<VlFileGroup> group, const std::u16string& key);
    void notifyDownloadFailed(std::unique_ptr<VlFileGroup> group, const std::u16string& key,
                              bool forTheMoment = false);
    // Downloads held after a failure of the moment.
    size_t heldDownloadCount();
    static constexpr std::chrono::milliseconds kHeldRetry{5000};
    bool hasPendingDownloads();

    // ---- Store callbacks (the queries of start; public for their listeners) ----

    void initCacheWithGroup(std::unique_ptr<VlFileGroup> group);
    void handleGroupRemoved(std::unique_ptr<VlFileGroup> group);
    void evictOnUpload(std::unique_ptr<VlFileGroup> group);

    // Test hooks: stop, forget every cache, table and setting (disabled), and make a new
    // session on the volume manager installed now; the rename used by recovery.
    void resetForTesting();
    void setRenameForTesting(RenameFunction rename);
    // The entries of the download queue, highest priority first: "<key path>@<priority>".
    std::list<std::u16string> queuedDownloadsForTesting();

  private:
    // A cache's reservation held for a download.
    struct Reservation {
        std::u16string cacheName;
        uint32_t bytes = 0;
    };
    // A queued download: a working copy of the group, the member's key, and the reservation
    // made for it just before it was popped (none for an entry popped without one).
    struct QueuedDownload {
        std::unique_ptr<VlFileGroup> group;
        std::u16string key;
        std::unique_ptr<Reservation> reservation;
    };
    struct Registration {
        VlFileRefListener* listener;
        uint32_t priority;
    };
    using Registrations = std::list<Registration>;

    VlFileCacheManager();
    ~VlFileCacheManager() override;

    // ---- start ----
    void readSavedCacheLimits();
    void initializeCaches();
    void openLiveQueries();
    // Members whose local file is gone or of another size lose their local copy (logged), except
    // those in no cache that still await their upload: they keep the link to the person's file,
    // which the upload queue checks and tells.
    void verifyLocalFiles(VlFileGroup& group);
    // Clears the member's cache state and deletes its file (guarded).
    void unlinkAndClearCacheState(VlFileInfo& info);

    // ---- references ----
    // A reference on the member, counted in the cache its CacheName names; when no cache counts
    // it, the copy's CacheName becomes "Cache None" so that its release touches no cache.
    std::unique_ptr<VlFileReference> makeReference(std::unique_ptr<VlFileGroup> group,
                                                   const std::u16string& key);
    bool copyReplicatedFile(const std::u16string& key, VlFileGroup& replica, VlFileInfo& info,
                            const std::u16string& cacheName);
    bool cloneOriginalFile(const VlFileInfo& source, VlFileGroup& replica,
                           const std::u16string& key, const std::u16string& cacheName);
    bool recoverLocalFile(const std::u16string& cacheName, VlFileGroup& group,
                          const std::u16string& key);
    // Moves a file of an older layout to `target`, copying when the rename crosses devices;
    // 0 or the system error number.
    int moveRecoveredFile(const VlPath& from, const VlPath& target);

    // ---- the queue ----
    void pushDownload(uint32_t priority, std::unique_ptr<QueuedDownload> entry);
    bool reserveForNextDownload();
    void returnReservation(std::unique_ptr<Reservation>& reservation);
    // Steps 1 to 5 of servicing one popped entry.
    void startDownload(uint32_t priority, std::unique_ptr<QueuedDownload> entry);
    // Hands a reference on the group to every listener of the member (none: the group goes).
    void notifyListeners(std::unique_ptr<VlFileGroup> group, const std::u16string& key);
    // Tells every listener of the member that its download failed, and forgets them.
    void failListeners(const VlPath& keyPath);
    // A download that failed for the moment: kept, with its listeners, for the retry beat.
    void holdDownload(uint32_t priority, std::unique_ptr<QueuedDownload> entry);
    // The same for the member of a group copy that came back from a running download (at its
    // listeners' priority); the queue goes on.
    void holdFailedDownload(std::unique_ptr<VlFileGroup> group, const std::u16string& key);
    // Queues the oldest held download again (the beat); false when none is held.
    bool retryOldestHeld();
    // Queues every held download again (one completed: the disk takes files again).
    void releaseHeld();
    // The oldest held download, no longer held; m_heldDownloads must not be empty.
    struct HeldDownload;
    HeldDownload takeOldestHeld();
    bool isHeld(const VlPath& keyPath) const;
    void copyToWaitingReplicas(const VlPath& keyPath, const VlFileInfo& downloaded);
    uint32_t highestRegisteredPriority(const VlPath& keyPath);

    std::recursive_mutex m_lock;  // guards every member below but the caches
    std::map<VlPath, Registrations> m_fileRefListeners;
    std::map<uint32_t, std::deque<std::unique_ptr<QueuedDownload>>> m_downloadQueue;
    std::map<VlPath, std::unique_ptr<Reservation>> m_pendingDownloads;
    std::set<VlPath> m_failedDownloads;
    struct HeldDownload {
        uint32_t priority;
        std::unique_ptr<QueuedDownload> entry;
        VlPath keyPath;
    };
    std::deque<HeldDownload> m_heldDownloads;  // oldest first
    // Their key paths: every file reference asks whether its member is held.
    std::set<VlPath> m_heldKeys;
    std::unique_ptr<VlRetryTicker> m_heldRetry;
    std::multimap<VlPath, VlPath> m_pendingReplicas;
    std::unique_ptr<VlQuery> m_removesQuery;
    std::unique_ptr<VlFileCacheListener> m_removesListener;
    std::unique_ptr<VlQuery> m_evictQuery;
    std::unique_ptr<VlEvictOnUploadListener> m_evictListener;
    bool m_enabled = false;
    bool m_started = false;
    bool m_disableLocalRecovery = false;
    std::unique_ptr<VlDatastoreSession> m_session;
    RenameFunction m_rename;

    std::mutex m_cachesLock;  // guards m_caches only; never held while calling a cache
    std::map<std::u16string, std::unique_ptr<VlFileCache>> m_caches;
};
