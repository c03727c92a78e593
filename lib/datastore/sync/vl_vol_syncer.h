// VlVolSyncer: replays the changes of one volume onto another for one synchronised path, and the
// listeners and task that feed it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "datastore/query/vl_query_listener.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/sync/vl_sync_refusal.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_task.h"

class VlDatastoreSession;
class VlPathSyncer;
class VlQuery;
class VlRetryTicker;
class VlTaskGroup;
class VlVolSyncer;

// The link from the listeners and tasks of a volume syncer to the syncer. Deliveries that are
// still queued or in flight when the syncer stops must not reach it: stopping invalidates the
// handle, and every callback enters the syncer only through `with`, which holds the handle's
// lock for the call, so a syncer is never deleted while a callback is inside it.
class VlSyncerHandle {
  public:
    VlSyncerHandle(VlVolSyncer* syncer, VlPathSyncer* owner, bool uploader)
        : m_pSyncer(syncer), m_pOwner(owner), m_bUploader(uploader) {}

    // Calls `call(syncer)` under the handle's lock while the handle is valid; false otherwise.
    template <class Call>
    bool with(Call call) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_pSyncer == nullptr) {
            return false;
        }
        call(*m_pSyncer);
        return true;
    }
    // Waits for a callback inside the syncer, then cuts the link for good.
    void invalidate() {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_pSyncer = nullptr;
    }
    bool isValid() {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_pSyncer != nullptr;
    }
    // The path syncer that receives the end-of-pass report (fixed for the handle's life).
    VlPathSyncer* getOwner() const { return m_pOwner; }
    bool isUploader() const { return m_bUploader; }

  private:
    std::recursive_mutex m_lock;
    VlVolSyncer* m_pSyncer;
    VlPathSyncer* const m_pOwner;
    const bool m_bUploader;
};

// The live query's listener: each callback enters the syncer through the handle and, when the
// syncer says the initial pass is over, reports it to the path syncer after leaving the
// syncer's lock (so the path syncer's lock is never taken inside a volume syncer's).
// A listener serves one opening of the query (`generation`); once the syncer has moved past
// it (an access update), whatever still reaches this listener is dropped.
class VlSyncQueryListener : public VlQueryListener {
  public:
    VlSyncQueryListener(VlDatastoreSession& session, std::shared_ptr<VlSyncerHandle> handle,
                        std::u16string name, uint64_t generation);
    ~VlSyncQueryListener() override;

    void handleUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges> changes,
                      uint8_t flag) override;
    void handleRemove(std::unique_ptr<VlRecord> record, uint8_t flag) override;
    void handleAccessRevoked(const VlPath& path, int64_t chid, uint8_t flag) override;
    void handleAclUpdate() override;
    void updatesComplete() override;

  private:
    // Calls `call(syncer)` while the handle is valid and this listener's query is the current
    // one; false otherwise.
    template <class Call>
    bool enter(Call call);

    std::shared_ptr<VlSyncerHandle> m_handle;
    std::u16string m_strName;
    const uint64_t m_iGeneration;
};

// The answer to one save or removal on the destination, or to the read of the server's version
// of a refused change. Listeners of one syncer share the syncer's result group, so results are
// handled one at a time in arrival order. Save and remove responses, and a lost connection (as
// status 4), reach VlVolSyncer::handleSyncResult (a refusal then VlVolSyncer::takeBack); the
// read's answer reaches VlVolSyncer::handleTakenBack, whose batch of refusals goes to the
// syncer's refusal listener outside the syncer's lock.
class VlSyncResultListener : public VlDatastoreResponseListener {
  public:
    enum class Purpose { kSave, kRemove, kTakeBack };

    // `sent`: the record sent (or removed), kept for the refusal's report; may be none.
    VlSyncResultListener(VlTaskGroup& group, std::shared_ptr<VlSyncerHandle> handle, VlPath path,
                         int64_t changeId, Purpose purpose = Purpose::kSave,
                         std::shared_ptr<const VlRecord> sent = nullptr);
    ~VlSyncResultListener() override;

    void handleGetObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override;
    void handleSaveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override;
    void handleRemoveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override;
    void handleError(int32_t statusCode) override;

    // The answer has been handled; the syncer may delete the listener.
    bool isDone() const { return m_bDone.load(); }

  private:
    void report(uint32_t status, std::unique_ptr<VlRecord> record);

    std::shared_ptr<VlSyncerHandle> m_handle;
    VlPath m_path;
    int64_t m_iChangeId;
    const Purpose m_purpose;
    std::shared_ptr<const VlRecord> m_sent;
    std::atomic<bool> m_bDone{false};
};

// Closes and reopens a syncer's query after an ACL change, a start over or a failed download's
// retry, or only closes it while the downloader's fetch is held (priority 1).
class VlVolSyncerQueryRestartTask : public VlTask {
  public:
    // `closeOnly`: closes the query of a held fetch (VlVolSyncer::closeHeldQuery).
    explicit VlVolSyncerQueryRestartTask(std::shared_ptr<VlSyncerHandle> handle,
                                         bool closeOnly = false);
    void execute() override;

  private:
    std::shared_ptr<VlSyncerHandle> m_handle;
    const bool m_bCloseOnly;
};

// One direction of one path: the uploader (flags 8) watches the local store and saves what it
// hears on the remote volume; the downloader (flags 16) watches the remote volume and saves on
// the local store, recording its progress in the path's VlChidRecord. A download the local
// store could not take (a full disk) is asked for again while the run goes on, by reopening the
// query from the change recorded once what was sent to the store has been answered, until
// nothing failed is outstanding. Whatever comes after a refused download is fetched again with
// it, so the fetch under way stops at the first refusal: its query is closed (the service sends
// no more of it) and counts as answered once the store answered what it was given (a first pass
// cut short so records no progress: it comes in the order of paths). Each fetch
// again waits for room: it goes only once the store took a write (the change recorded, written
// again, which a full disk refuses), looked at every kRetryBeat, and once the pause is over. A
// fetch is progress when it got past the change it asked from and the store took more than half
// of what it brought; one that did not (a disk that gets a little room back now and then) makes
// the next pause twice the last, kRetryBeat at first and at most kRetryPauseMost, and only
// progress starts the pauses over.
//
// Threading: the callbacks run on the source session's callback task manager (the sync
// manager's single worker); start and stop come from the thread handling channel events. The
// syncer's recursive lock guards its state; it is taken inside the owner's lock, never around
// it. Logs to "datastore.sync".
class VlVolSyncer {
  public:
    // `chidRecord` (the downloader's; null for the uploader) is taken. The sessions are borrowed
    // and must outlive the syncer.
    VlVolSyncer(VlPathSyncer* owner, std::u16string name, const VlPath& path,
                std::unique_ptr<VlRecord> chidRecord, VlDatastoreSession& source,
                VlDatastoreSession& destination, uint32_t flags);
    // stop(), then deletes the query, its listener and the result listeners.
    ~VlVolSyncer();
    VlVolSyncer(const VlVolSyncer&) = delete;
    VlVolSyncer& operator=(const VlVolSyncer&) = delete;

    // Opens (or reopens) the live query on the source. Throws VlQueryException when the source
    // refuses it. With no answer outstanding, the downloader's progress starts again from the
    // change recorded, with no failure.
    void openSyncQuery();
    // Invalidates the handle, stops the retry beat (waiting for a retry under way), closes the
    // query and cancels the pending restart; the downloader then writes the change id it still
    // holds in memory. Idempotent; not called with the syncer's lock held.
    void stop();
    void restartQuery();
    // Closes the query while the fetch is held (nothing once a retry reopened it).
    void closeHeldQuery();

    void handleSyncRecord(std::unique_ptr<VlRecord> record, bool isUpdate);
    void purgeRecord(const VlPath& path, int64_t chid);
    // Each answers true when the end of the initial pass is to be reported now.
    bool handleSyncResult(const VlPath& path, uint32_t status, int64_t chid);
    // Uploader: the server refused the save (or the removal) of `path`. A refusal is not done:
    // the server's version is read and, once it arrives, takes the place of the refused change
    // (handleTakenBack). A path already being taken back is not read again (nor told twice).
    void takeBack(const VlPath& path, bool removal, std::shared_ptr<const VlRecord> sent);
    // The server's version of a refused path (`status` 0 with the record), or none (1, or 2:
    // not the user's to read): the local store takes that version, or drops the record, as a
    // sync download that the uploader does not send back. Another status (a lost connection)
    // leaves the change unsent for the next run. Answers the refusals to report: the batch
    // gathered since the last report, once no take-back is outstanding.
    std::vector<VlSyncRefusal> handleTakenBack(const VlPath& path, std::unique_ptr<VlRecord> server,
                                               uint32_t status);
    // Who hears the uploader's refusals (borrowed; none: only logged). Set before the query
    // opens.
    void setRefusalListener(VlSyncRefusalListener* listener);
    VlSyncRefusalListener* getRefusalListener() const;
    bool handleUpdatesComplete();
    // Queues the restart of the query and retires the current one: from here on nothing the
    // old query delivers reaches the syncer, however late its pool posts it.
    void handleAclUpdate();
    // True while deliveries of the query opened as `generation` are to be handled.
    bool isCurrentQuery(uint64_t generation) const;
    // The current query has delivered its end of the initial pass; an access update clears it
    // until the restarted query delivers its own.
    bool isUpdatesComplete() const;
    // Downloader of the user's own path: its pass brought nothing from the change recorded on,
    // so the server does not hold what this path was synced with (the pass is not reported).
    bool hasLostHistory() const;
    // Downloader: forgets the change id recorded (written as 0) and reopens its query from the
    // server's first change, by a task (as after an access update). False, and nothing changed,
    // when the syncer is stopped or the record cannot be written.
    bool startOver();
    // The listener of the query opened last (tests; null before the first opening).
    VlQueryListener* getQueryListener() const;

    bool isNonSynced(const VlPath& path, uint32_t recordFlags) const;
    bool isUploader() const { return (m_iFlags & kUploadFlags) != 0; }
    const std::u16string& getName() const { return m_strName; }
    const std::shared_ptr<VlSyncerHandle>& getHandle() const { return m_handle; }
    // The query's notify mask and chid_min as last opened (tests).
    uint32_t getNotifyMask() const;
    int64_t getChidMin() const;

    static constexpr uint32_t kUploadFlags = 0x08;
    static constexpr uint32_t kDownloadFlags = 0x10;
    // The server's answer to a change it does not allow the user.
    static constexpr uint32_t kRefused = 2;
    // The server's answer to a change past what it keeps of the user's records, or past the
    // quota of the owner of the files it holds: told, kept and sent again in a later run.
    static constexpr uint32_t kOverBound = 5;
    // The same for a change whose files would pass the quota of their owner.
    static constexpr uint32_t kOverQuota = 6;
    static bool isOverBound(uint32_t status) {
        return status == kOverBound || status == kOverQuota;
    }
    static constexpr std::chrono::milliseconds kRecordInterval{200};
    // How often the downloader looks whether the local store takes writes again, and the first
    // pause before what it could not take is fetched again; the longest pause.
    static constexpr std::chrono::milliseconds kRetryBeat{5000};
    static constexpr std::chrono::milliseconds kRetryPauseMost{320000};
    // Tests: the beat (the pauses scale with it); kRetryBeat when not set. Takes effect for
    // syncers whose first failure comes after the call.
    static void setRetryBeatForTesting(std::chrono::milliseconds beat);
    // The beat in force (kRetryBeat unless a test set another).
    static std::chrono::milliseconds retryBeat();

  private:
    // The downloader keeps only what lies at or below its path (a valid DsId there).
    bool inSyncPath(const VlPath& path) const;
    // Downloader: writes the highest safely completed change id to "chid_rec".
    void recordChangeId();
    // The highest change id below which everything the query brings has been stored: the
    // highest completed, below the lowest failed, and no further than where the fetch began
    // when its pass was cut short.
    int64_t safelyCompleted() const;
    // Downloader, after a completed result: the change id is written when no result is
    // outstanding any more, or when the last write is kRecordInterval old; in between it is
    // only kept in memory. A crash loses at most that much progress, which the next run
    // downloads again and the merge takes as it stands.
    void recordChangeIdCoalesced();
    // Retires the current query and queues the opening of a new one (as after an access
    // update): nothing the old query still delivers reaches the syncer.
    void queueRestart();
    // Downloader, at a download the local store refused: retires the current query and queues
    // its closing, so that nothing more of the fetch comes down (see m_bFetchHeld).
    void holdFetch();
    // Downloader, after a save or removal on the local store failed for the moment: the retry
    // beat runs (started on the first failure).
    void armRetry();
    // The retry beat: when the pass under way is answered and a download failed, records what
    // completed below it and, once the store took that write and the pause is over, reopens
    // the query from there. False (the beat stops) once nothing failed is outstanding or the
    // query was reopened.
    bool retryFailed();
    // Writes the highest safely completed change id (at least the one recorded) even when it
    // is unchanged: whether the local store takes a write at all. Logged when it does not.
    bool writeChangeIdAgain();
    // True (and marks it) when the pass has not been reported yet.
    bool claimReport();
    // Deletes the result listeners at the front of the list that have handled their answer
    // (one still waiting keeps those behind it until it is answered or the syncer goes).
    void reapResultListeners();
    void raiseHandedOn(int64_t chid);
    // The local store takes the server's version of `path` (see handleTakenBack); false when it
    // could not (logged).
    bool takeServerVersion(const VlPath& path, const VlRecord* server, uint32_t status);

    VlPathSyncer* const m_pOwner;
    const std::u16string m_strName;
    const VlPath m_path;
    std::unique_ptr<VlRecord> m_chidRecord;
    VlDatastoreSession& m_source;
    VlDatastoreSession& m_destination;
    const uint32_t m_iFlags;
    std::shared_ptr<VlSyncerHandle> m_handle;

    std::unique_ptr<VlQuery> m_query;
    std::unique_ptr<VlSyncQueryListener> m_listener;
    int64_t m_iHighestHandedOn = 0;
    int64_t m_iHighestCompleted = 0;
    // The lowest change id whose save or removal failed (status 3 or 4) since the query opened;
    // 0 none.
    int64_t m_iLowestFailed = 0;
    int64_t m_iRecorded = 0;
    // Saves and removals sent to the destination and not answered yet, and their change ids.
    int64_t m_iOutstanding = 0;
    std::multiset<int64_t> m_outstandingChids;
    std::chrono::steady_clock::time_point m_lastRecordWrite;
    bool m_bUpdatesComplete = false;
    // Downloader of the user's own path resuming from a recorded change: its first pass
    // checks that something from that change on came back (hasLostHistory).
    bool m_bChecksHistory = false;
    bool m_bHistorySeen = false;
    bool m_bHistoryLost = false;
    bool m_bReported = false;
    bool m_bRunning = false;
    uint32_t m_iNotifyMask = 0;
    int64_t m_iChidMin = 0;
    // Bumped by each access update; a listener is built with the value current at its opening.
    uint64_t m_iQueryGeneration = 0;

    // Uploader: the refusals whose server version is being read, by path text, and those taken
    // back and not yet reported.
    std::map<std::u16string, VlSyncRefusal> m_takingBack;
    std::vector<VlSyncRefusal> m_refused;
    VlSyncRefusalListener* m_pRefusals = nullptr;

    std::unique_ptr<VlTaskGroup> m_restartGroup;
    std::unique_ptr<VlTaskGroup> m_resultGroup;
    std::list<std::unique_ptr<VlSyncResultListener>> m_results;
    // Downloader: made at the first failure while running; stop() ends it outside m_lock, as a
    // retry takes m_lock.
    std::unique_ptr<VlRetryTicker> m_retry;
    // Downloader, while a failed download waits: when it is fetched again (unset until the
    // fetch that failed was answered), the pause that set it, the change the last fetch asked
    // again from (0 none), and whether the store refused the last write tried.
    std::chrono::steady_clock::time_point m_retryDue;
    std::chrono::milliseconds m_retryPause{0};
    int64_t m_iRetriedFrom = 0;
    bool m_bStoreRefuses = false;
    // Downloader: the records the fetch under way (the query opened last) handed on to the
    // store, and those of them the store took.
    int64_t m_iBrought = 0;
    int64_t m_iStored = 0;
    // Downloader: the fetch under way stopped at a refused download (its query closed or being
    // closed); its pass counts as over once what it handed on has been answered. Held in its
    // first pass (delivered in the order of paths), nothing past the change it began from
    // counts as safely completed.
    bool m_bFetchHeld = false;
    bool m_bHeldInPass = false;
    // Downloader: the change recorded when the fetch under way began, and what the fetch
    // before it stored when it began from the same one (0 otherwise).
    int64_t m_iFetchBase = 0;
    int64_t m_iStoredBefore = 0;
    static std::atomic<int64_t> s_retryBeatMs;
    mutable std::recursive_mutex m_lock;
};
