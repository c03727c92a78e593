// VlPathSyncer: keeps one path of the local store in step with the server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

class VlDatastoreSession;
class VlQuery;
class VlQueryListener;
class VlRetryTicker;
class VlSyncRefusalListener;
class VlSyncerHandle;
class VlVolSyncer;

// For one synchronised path: an uploader (local -> remote) and, once the uploader's initial pass
// is reported, a downloader (remote -> local) that resumes from the path's VlChidRecord; once
// both passes are reported, the two file queries ("sync file download", then "sync file
// upload") on the local session.
//
// The sessions are borrowed (setSessions, before start): the sync manager gives its own; tests
// may bind them to any two volumes.
//
// Threading: start and stop come from the thread that handles channel events; reports come from
// the sessions' callback worker. The path syncer's recursive lock is taken before a volume
// syncer's, and stop deletes the volume syncers after releasing it, so a report waiting for the
// lock never blocks a stop. Logs to "datastore.sync.syncset".
class VlPathSyncer {
  public:
    // Makes the listener of one file query on `session` for the sync path. The listener is
    // owned by the path syncer and deleted when the query closes.
    using FileListenerFactory = std::function<std::unique_ptr<VlQueryListener>(
        VlDatastoreSession& session, const VlPath& syncPath)>;

    // Stopped, no sessions. A path whose last component is not a decimal number is accepted
    // here and refused by start.
    VlPathSyncer(const VlPath& path, int32_t localVolumeId);
    // stop().
    ~VlPathSyncer();
    VlPathSyncer(const VlPathSyncer&) = delete;
    VlPathSyncer& operator=(const VlPathSyncer&) = delete;

    void setSessions(VlDatastoreSession* local, VlDatastoreSession* remote);
    // Who hears what the server refused of this path's uploads (borrowed; none: only logged).
    // Taken by the next start.
    void setRefusalListener(VlSyncRefusalListener* listener);

    // Reads or creates the chid record, creates both volume syncers and opens the uploader's
    // query. A chid record the local store refuses to create (a full disk) does not end the
    // start: it waits for room, tried again on the downloaders' retry beat (one write of the
    // record each, nothing asked of the server) until the store takes it or stop; meanwhile the
    // path is neither running nor settled. Throws VlVolumeException "Could not save or retrieve
    // object" when the chid record cannot be read, and "invalid sync path" when the path's last
    // component is not a decimal number or no sessions were given.
    void start();
    // Stops and deletes both volume syncers, closes the file queries and ends a start's wait for
    // room (waiting for a try under way). Idempotent.
    void stop();

    // A volume syncer's initial pass is over (through its handle; stale handles are ignored).
    void notifyInitialSyncComplete(VlSyncerHandle& from);
    // The downloader found that the server does not hold what the path was synced with (a new
    // machine, a restore that lost its store): every record of the path that a user made (her
    // own, and what guests added to her group albums) is marked to be sent again, its files as not
    // on the server (VlLocalVolume::markUnsent), then the downloader starts over from the server's
    // first change. The marks are kept in the store before the change id recorded is forgotten, so
    // a run cut short meanwhile finds the server's store again at its next start. Logged at notice
    // level. Nothing when the local store is not a local volume or cannot be marked.
    void notifyServerStoreReplaced(VlSyncerHandle& from);
    // Both initial passes of the run are over (or the path is not running): what the server
    // holds was compared with what this computer holds.
    bool isSettled() const;
    void startFileSync();
    void startFileUploadQuery();
    void startFileDownloadQuery();
    // The chid record at `dsid` through the local session, created ("chid_rec" 0) when absent.
    // Throws as start does when it can be neither read nor created.
    std::unique_ptr<VlRecord> getSyncInfoRecord(const VlPath& dsid);

    // The n of a path's chid record: its last component as a decimal number that fits the
    // record's name; false when there is none, and such a path cannot be synced.
    static bool syncNumberOf(const VlPath& path, int32_t& number);

    const VlPath& getPath() const { return m_path; }
    int32_t getLocalVolumeId() const { return m_iLocalVolumeId; }
    bool isRunning() const;
    // Test views of the current run (null when none).
    VlVolSyncer* getUploader() const;
    VlVolSyncer* getDownloader() const;
    VlQuery* getFileUploadQuery() const;
    VlQuery* getFileDownloadQuery() const;

    // The file transfer code installs the listeners of the file queries here. Until then (and
    // after a reset with empty functions) each query gets a listener that only deletes what it
    // is handed. Any thread; used by the next startFileSync.
    static void setFileListenerFactories(FileListenerFactory upload, FileListenerFactory download);

  private:
    // The chid record as getSyncInfoRecord reads or creates it; none when the local store
    // refused to create it. Throws when it cannot be read.
    std::unique_ptr<VlRecord> findOrCreateSyncInfoRecord(const VlPath& dsid);
    // The start once the path is checked: false, with nothing changed, when the local store
    // refused the chid record.
    bool startRun();
    // A try of the start waiting for room (the retry beat's tick): false once the run started,
    // its start failed otherwise, or the wait ended.
    bool retryStart();
    std::unique_ptr<VlQuery> openFileQuery(const char16_t* logText, const char16_t* name,
                                           VlQueryListener& listener, bool upload);

    const VlPath m_path;
    const int32_t m_iLocalVolumeId;
    VlDatastoreSession* m_pLocal = nullptr;
    VlDatastoreSession* m_pRemote = nullptr;
    VlSyncRefusalListener* m_pRefusals = nullptr;
    bool m_bRunning = false;
    std::unique_ptr<VlVolSyncer> m_uploader;
    std::unique_ptr<VlVolSyncer> m_downloader;
    // Each file query is declared after its listener, so it closes before the listener goes.
    std::unique_ptr<VlQueryListener> m_fileUploadListener;
    std::unique_ptr<VlQuery> m_fileUploadQuery;
    std::unique_ptr<VlQueryListener> m_fileDownloadListener;
    std::unique_ptr<VlQuery> m_fileDownloadQuery;
    bool m_bUploadsDone = false;
    bool m_bDownloadsDone = false;
    // A start the local store refused waits for room; stop() ends the beat outside m_lock, as
    // a try takes m_lock.
    bool m_bWaitingForRoom = false;
    std::unique_ptr<VlRetryTicker> m_roomWait;
    mutable std::recursive_mutex m_lock;
};
