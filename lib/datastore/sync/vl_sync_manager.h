// VlSyncManager: keeps the local store and the online service in step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastore/filechannel/vl_unavailable_upload.h"
#include "datastore/sync/vl_sync_refusal.h"
#include "datastore/sync/vl_sync_status.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/base/vl_reentrant_mutex.h"
#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/net/vl_channel_status_listener.h"
#include "framework/path/vl_path.h"
#include "framework/task/vl_thread_task_manager.h"

class VlBandwidthListener;
class VlDatastoreSession;
class VlPathSyncer;
class VlRemoteVolume;
class VlSyncManager;
class VlTaskGroup;
class VlFileChannel;
class VlFileUploadQueue;
class VlVolume;

// Watches the relay channel (and, once file transfer joins, the file channel) of a run: state 5
// opens the run, state 6 may restart it. Its deliveries run on the default worker pool.
class VlSyncChannelListener : public VlChannelStatusListener {
  public:
    explicit VlSyncChannelListener(VlSyncManager& manager);
    ~VlSyncChannelListener() override;

    void channelStatusChanged(int32_t state) override;
    // The restart rule: true (and the time noted) when a close at `now` (seconds) restarts.
    bool claimRestart(int64_t now);

  private:
    VlSyncManager& m_manager;
    std::mutex m_lock;
    int64_t m_iLastRestart = 0;
};

// The process-wide owner of synchronisation: a remote volume whose relay channel it connects to
// the configured sync server (one unshared connection, never reconnecting by itself), a session
// on it and one on the local store (both under the internal token "syncManager"), one path
// syncer per synchronised path, the status record and the bandwidth meter. After any close of
// its channels while sync is wanted it tears the run down and starts it again 5 seconds later,
// at most once per 5 seconds.
//
// Configuration (optional): <sync_manager><sync_server hostname="..." port="..."/></sync_manager>;
// inside a present sync_manager both attributes are required.
//
// Threading: the start lock serialises start, stop, the channel-opened handling and
// addSyncPath and is always taken before the main lock, which guards the flags, the status and
// the run's objects. All callbacks of the sync machinery run on the private pool
// "VlSyncManager" (one thread). Logs to "datastore.sync".
class VlSyncManager : public VlConfigListener, public VlLifecycleListener {
  public:
    // Seconds since the epoch; and a pause of the restart task. Tests inject both.
    using Clock = std::function<int64_t()>;
    using Sleep = std::function<void(int32_t milliseconds)>;
    static constexpr int32_t kRestartDelaySeconds = 5;

    // Created on first use; never destroyed.
    static VlSyncManager& instance();

    void Configure(const VlConfigElement& root) override;
    void initialize() override {}
    // Needs the local volume at "/" when configured (else VlInvalidConfigException "no local
    // volume at root"); starts the pool and the bandwidth meter; then begins syncing unless a
    // manual start was required.
    void start() override;
    // Sync no longer wanted; stops the run, the pool and the meter.
    void stop() override;
    void cleanup() override {}

    void requireManualStart();
    void startManually();
    // When configured: adds the working path (none: nothing starts until the next
    // startManually) and starts a run.
    void beginSync();
    // Adds a path syncer unless the path, or a path containing it, is synced already. Refuses
    // an empty path and one whose last component is not a decimal number (error line).
    void addSyncPath(const VlPath& path);
    void startSyncManager(int32_t delaySeconds);
    void stopSyncManager();
    // The status with the completed upload count refreshed; pendingDownloads is always 0.
    const VlSyncStatus& getSyncStatus();
    // Whether what the server holds is known: the run's relay channel is open and its path
    // syncers have finished comparing the store with the server (their initial passes, a start
    // over included). False offline, while connecting and from the moment a channel closes
    // (the server may come back without what it held); true when no sync is configured. Never
    // waits: a run being started or stopped at that moment is not settled.
    bool isSettled();
    // The transfer speeds at this moment (the status's unit), 0 before the lifecycle start.
    // Takes only the meter's locks, never the manager's, so that it may be asked with other
    // locks held (the status line's).
    void getCurrentBandwidth(int32_t& upload, int32_t& download);
    // Who hears what the server refused of this computer's changes and files, in batches
    // (borrowed; none: nobody). Once this returns, the listener it replaced is not called any
    // more. Any thread.
    void setRefusalListener(VlSyncRefusalListener* listener);
    // Who hears of the members not uploaded because their local file changed or went (borrowed;
    // none: nobody), with the same guarantee. Any thread.
    void setUnavailableUploadListener(VlUnavailableUploadListener* listener);

    // Channel events (the channel listener).
    void handleChannelOpened();
    void handleChannelClosed();
    void notifyStatusChange();
    void setBandwidth(int32_t upload, int32_t download);

    VlThreadTaskManager* getTaskManager() { return &m_pool; }
    bool isStarted();
    bool isConnected();
    size_t getPathSyncerCount();
    VlPathSyncer* getPathSyncer(size_t index);
    int64_t now() const;

    // Test hooks: the clock and pause of the restart rule; everything back to the state after
    // construction (the run stopped first).
    void setClockForTesting(Clock clock, Sleep sleep);
    void resetForTesting();

  private:
    VlSyncManager();
    ~VlSyncManager() override;

    VlAuthToken m_token;
    // Outlives the path syncers and the upload queue, which report to it.
    VlSyncRefusalRelay m_refusals;
    VlUnavailableUploadRelay m_unavailableUploads;
    std::recursive_mutex m_startLock;
    // The main lock; the upload queue works under it too (it holds a reference).
    VlReentrantMutex m_lock;
    int32_t m_iLocalVolumeId = 0;
    std::u16string m_strHost;
    int32_t m_iPort = 0;
    VlVolume* m_pFixedLocalVolume = nullptr;
    std::unique_ptr<VlRemoteVolume> m_remoteVolume;
    // The run's file channel, made when the relay channel opens; the queue outlives runs and is
    // emptied at the end of each.
    std::unique_ptr<VlFileChannel> m_fileChannel;
    std::unique_ptr<VlFileUploadQueue> m_fileQueue;
    std::unique_ptr<VlDatastoreSession> m_remoteSession;
    std::unique_ptr<VlDatastoreSession> m_localSession;
    std::vector<std::unique_ptr<VlPathSyncer>> m_pathSyncers;
    std::unique_ptr<VlSyncChannelListener> m_channelListener;
    bool m_bConfigured = false;
    bool m_bStarted = false;
    bool m_bSyncWanted = true;
    bool m_bManualStart = false;
    bool m_bFileChannel = false;
    VlSyncStatus m_status;
    VlThreadTaskManager m_pool;
    std::unique_ptr<VlTaskGroup> m_taskGroup;
    // Carries the delayed restart; apart from m_taskGroup, which the restart itself cancels.
    std::unique_ptr<VlTaskGroup> m_restartGroup;
    std::mutex m_bandwidthLock;  // the pointer below, not the meter
    std::shared_ptr<VlBandwidthListener> m_bandwidth;
    Clock m_clock;
    Sleep m_sleep;
};
