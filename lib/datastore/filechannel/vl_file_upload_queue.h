// VlFileUploadQueue: the upload queue and download hand-off that the sync manager drives
// through its file channel, and the two file query listeners that feed them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/filechannel/vl_unavailable_upload.h"
#include "datastore/query/vl_query_listener.h"
#include "framework/base/vl_mutex.h"
#include "framework/base/vl_reentrant_mutex.h"
#include "framework/path/vl_path.h"

class VlFileGroup;
class VlFileInfo;
class VlTaskGroup;

// Members of file groups whose data is synchronised, present locally and not yet on the server
// are queued by "UploadPriority" (highest first, first queued first within one priority) and
// pushed over the channel at most two at a time; a member is queued at most once per run
// (queued, in flight or completed). A push that ends, successfully or not, frees its slot and
// counts as completed (completedUploads). A push the server refused (kStatusDenied) is an
// answer, not a failure: the member is not offered again while the process runs (a later run's
// query reports it again), and the refusal is told once. A push answered "in progress" (another
// receive of the member holds it on the server, one that may have lost its connection) is
// offered again in the same run after a pause, which doubles with each such answer; so is one
// that failed for the moment (status 4: the server's disk, a pull it ended as quiet, too many
// pushes in flight, this side's file unreadable when pulled). Any other answer ends the member's
// upload for the run. Requested downloads are handed to the channel, one request per member.
//
// A member is pushed only while its local file is still the one it was linked to: one that is
// missing or changed is not pushed, its key path is held back for the run and it is told once to
// the unavailable listener. Just before the push the file is looked at (vl_local_file::check): its
// size, and the time kept with its digest (a file whose time moved is read, since its bytes may not
// have); its bytes are read once, by the connection as it sends them, and checked then against the
// kept digest (for a member without one, the file must keep its size and time while it is read).
// Bytes that fail never reach the server whole, the connection ends, and the channel's report holds
// the member back as changed; from then on its look reads every byte (its time may say nothing), as
// it does for files of up to kReadBeforePushBytes, where a read costs less than an ended
// connection. A hold ends when the file passes the check once more (the file put back, or the
// member linked to where it went), which the listener hears of before the push, when the member no
// longer awaits its upload, and at the end of the run. The check runs again when the query reports
// the group again, and when the file itself changes: every kHeldLook the files of the members held
// are looked at (their place, size and times, not their bytes), and one that is not as it was when
// held is checked again. A look may read a whole file, so it runs as a task of the task group
// without the lock, holding the member's slot. The members held back over a moment are told
// together: kTellSettle after the last of them, at the latest kTellLatest after the first.
//
// Owned by the sync manager, which passes its main lock (every operation but the files' checks
// runs under it), its task group (the end of a push is reported from the channel's reactor
// thread as a task there, and the checks run there) and the way to its current file channel
// (null while there is none: nothing is pushed or requested, and queued entries wait). clear()
// at the end of a run forgets everything.
// Log lines go to "datastore.sync.manager" at level 8.
class VlFileUploadQueue : public VlUploadCompletionListener {
  public:
    static constexpr size_t kMaxInFlight = 2;
    // The pause before a member answered "in progress", or failed for the moment, is offered
    // again, and the most it grows to: a receive on the server that stopped moving is taken over
    // after its quiet limit, and a server short of something is not asked again at once.
    static constexpr std::chrono::milliseconds kBusyPause{5000};
    static constexpr std::chrono::milliseconds kBusyPauseMost{60000};
    // How long held back members wait for the next before they are told together, and the
    // longest the first of them waits.
    static constexpr std::chrono::milliseconds kTellSettle{1500};
    static constexpr std::chrono::milliseconds kTellLatest{10000};
    // How often the files of the members held back are looked at.
    static constexpr std::chrono::milliseconds kHeldLook{2000};
    // Members of up to this many bytes are read and checked against their digest before their
    // push.
    static constexpr uint32_t kReadBeforePushBytes = 64 * 1024;

    using ChannelProvider = std::function<VlFileChannel*()>;
    // Told of a refused push (group path, member key), on the task group's thread, outside the
    // lock.
    using RefusalSink = std::function<void(const VlPath& groupPath, const std::u16string& key)>;

    VlFileUploadQueue(VlReentrantMutex& lock, VlTaskGroup& taskGroup, ChannelProvider channel,
                      RefusalSink refused = nullptr);
    ~VlFileUploadQueue() override;

    // The upload query reported the group: its qualifying members join the queue.
    void queueFileUpload(const VlFileGroup& group);
    // The group was removed or no longer qualifies: its queued members are discarded when they
    // reach the front.
    void dequeueFileUpload(const VlFileGroup& group);
    // Takes members from the front of the queue for their check and push while fewer than two
    // are in flight.
    void serviceUploadQueue();
    // The channel's report that a push ended (any thread): a task runs uploadComplete.
    void notifyUploadComplete(const VlPath& groupPath, const std::u16string& key, uint32_t status,
                              const std::u16string& text) override;
    void uploadComplete(const VlPath& groupPath, const std::u16string& key, uint32_t status = 0,
                        const std::u16string& text = std::u16string());
    // The connection's report on a pushed member's bytes (sending thread): a task runs
    // pushRead.
    void notifyPushRead(const VlPath& groupPath, const std::u16string& key,
                        const VlFilePartRead& read) override;
    // Bytes not the ones linked hold the member back as changed (told, unless held already);
    // bytes that were are what a push of it offered again sends.
    void pushRead(const VlPath& groupPath, const std::u16string& key, const VlFilePartRead& read);
    // What has come due (run by a task when it has): the held back members told, those whose
    // pause ended queued again, and the files of the held back ones looked at.
    void doDueWork();
    // The download query reported the group (taken): one download request per member that is
    // on the server, not local and requested.
    void handleDownloadRequest(std::unique_ptr<VlFileGroup> group);
    // The end of a run: empties the queue and the three sets (the refused members stay refused,
    // and those whose bytes failed as they were sent are still read before their push).
    void clear();
    // Who hears of members held back because their file changed or went (borrowed; none:
    // nobody). Set before the first push.
    void setUnavailableListener(VlUnavailableUploadListener* listener) {
        VlReentrantMutexLock lock(m_lock);
        m_unavailableListener = listener;
    }

    // The status record's "completedUploads".
    size_t completedUploads() const;
    // Members whose push is under way, their check before it included.
    size_t inFlight() const;

    // Tests: the first pause before a busy member is offered again (kBusyPause when not set).
    void setBusyPauseForTesting(std::chrono::milliseconds pause);

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        VlPath groupPath;
        std::u16string key;
        std::unique_ptr<VlFileInfo> info;
    };
    struct Paused {
        Entry entry;
        Clock::time_point due;
    };
    // What a file looks like without reading it: whether it is there, its size, times and
    // place. Any change of it may be the file put back.
    struct FileLook {
        bool present = false;
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const FileLook&) const = default;
    };
    static FileLook lookAt(const VlPath& file);
    // A member held back because its file changed or went: what is needed to queue it again,
    // and its file as it looked before the check that held it.
    struct Held {
        Entry entry;
        FileLook look;
    };

    // serviceUploadQueue's work, for those that hold the lock already.
    void serviceUploadQueueLocked() VL_REQUIRES(m_lock);
    // The info handed to the channel for `entry`'s push; a copy stays until the push ends.
    std::unique_ptr<VlFileInfo> keepPushed(const Entry& entry) VL_REQUIRES(m_lock);
    // A push that ended with "in progress" or a failure of the moment waits for its pause
    // (true); false for any other end.
    bool pauseToOfferAgain(const std::u16string& keyPath, uint32_t status,
                           const std::u16string& text) VL_REQUIRES(m_lock);
    // The waker thread: queues doDueWork on the task group whenever something comes due.
    void wakeWhenDue() VL_EXCLUDES(m_wakeLock);
    // Has the waker wake at `due` at the latest (starting it when it is not running).
    void wakeAt(std::chrono::steady_clock::time_point due) VL_EXCLUDES(m_wakeLock);

    // A member taken from the queue for its check, and the run it was taken in.
    struct Checking {
        Entry entry;
        uint64_t run = 0;
    };
    // Starts the check of `entry`'s file (a task, without the lock).
    void beginCheck(Entry entry, const std::u16string& keyPath) VL_REQUIRES(m_lock);
    // The check's task: looks at the file, with `readBytes` at every byte of it (a member
    // without a kept identity that passes on its size then takes the file's identity for its
    // push), then under the lock pushes the member when its file still holds the bytes linked,
    // holds it back otherwise (told unless it was held already), and takes the next ones.
    void checkThenPush(const std::u16string& keyPath, uint64_t run, const VlFileInfo& info,
                       bool readBytes);
    // doDueWork's part under the lock; true when the held back files are due to be looked at.
    bool takeDueWork() VL_REQUIRES(m_lock);
    // Queues again, for their check, the members held back whose file no longer looks as it did
    // (a task; the files are looked at without the lock).
    void lookAtHeld();
    // Has the files of the held back members looked at kHeldLook from now, unless a look is
    // due already.
    void scheduleLook() VL_REQUIRES(m_lock);
    void push(Entry entry, const std::u16string& keyPath) VL_REQUIRES(m_lock);
    // Keeps `held` to be told with the others held back about then.
    void holdToTell(VlUnavailableUpload held) VL_REQUIRES(m_lock);
    // Tells the members held back since the last telling, once they are due.
    void tellHeldBack() VL_REQUIRES(m_lock);

    // The sync manager's main lock. Recursive, as the manager takes it around its calls in here,
    // which take it again; within this class no scope takes it twice. Nests before the channel's
    // locks (a push and a download request are handed to the channel under it) and before
    // m_wakeLock.
    VlReentrantMutex& m_lock;
    // These three are set once, by the constructor, and only read afterwards: no lock.
    VlTaskGroup& m_taskGroup;
    ChannelProvider m_channel;
    RefusalSink m_refusedSink;
    // Highest priority first.
    std::map<uint32_t, std::list<Entry>, std::greater<uint32_t>> m_queue VL_GUARDED_BY(m_lock);
    std::set<std::u16string> m_queued VL_GUARDED_BY(m_lock);
    std::set<std::u16string> m_inFlight VL_GUARDED_BY(m_lock);
    std::set<std::u16string> m_completed VL_GUARDED_BY(m_lock);
    // Key paths of the pushes the server refused in this process.
    std::set<std::u16string> m_refused VL_GUARDED_BY(m_lock);
    // Members held back in this run because their file changed or went, by key path, and when
    // their files are looked at next.
    std::map<std::u16string, Held> m_unavailable VL_GUARDED_BY(m_lock);
    std::optional<Clock::time_point> m_lookDue VL_GUARDED_BY(m_lock);
    // Key paths whose bytes, sent, were not the ones linked: each look at them reads every byte
    // until a look finds those bytes again. Kept from run to run.
    std::set<std::u16string> m_readFirst VL_GUARDED_BY(m_lock);
    VlUnavailableUploadListener* m_unavailableListener VL_GUARDED_BY(m_lock) = nullptr;
    // Members whose file is being checked, by key path; the held back ones not yet told, when
    // the first of them was held and when they are told; and the run, counted by clear(), that
    // a check's outcome must belong to.
    std::map<std::u16string, Checking> m_checking VL_GUARDED_BY(m_lock);
    std::vector<VlUnavailableUpload> m_heldToTell VL_GUARDED_BY(m_lock);
    Clock::time_point m_firstHeld VL_GUARDED_BY(m_lock);
    std::optional<Clock::time_point> m_tellDue VL_GUARDED_BY(m_lock);
    uint64_t m_run VL_GUARDED_BY(m_lock) = 0;
    // Pushes under way, by key path: what is needed to offer one again.
    std::map<std::u16string, Entry> m_pushed VL_GUARDED_BY(m_lock);
    // Members answered "in progress" or failed for the moment, by key path (their keys stay in
    // the completed set until they are queued again), and the pause each waits next.
    std::map<std::u16string, Paused> m_paused VL_GUARDED_BY(m_lock);
    std::map<std::u16string, std::chrono::milliseconds> m_busyPauses VL_GUARDED_BY(m_lock);
    std::chrono::milliseconds m_firstBusyPause VL_GUARDED_BY(m_lock) = kBusyPause;
    // The waker's state, under its own lock: a leaf, taken under m_lock (wakeAt) and never
    // holding it, since the task the waker queues takes m_lock.
    VlMutex m_wakeLock;
    VlCondition m_wake;
    std::optional<Clock::time_point> m_nextDue VL_GUARDED_BY(m_wakeLock);
    bool m_bStopWaker VL_GUARDED_BY(m_wakeLock) = false;
    std::thread m_waker VL_GUARDED_BY(m_wakeLock);
};

// The listener of the path syncer's "sync file upload" query: an update queues the group's
// members, a removal dequeues them.
class VlFileUploadListener : public VlQueryListener {
  public:
    VlFileUploadListener(VlDatastoreSession& session, VlFileUploadQueue& queue);
    ~VlFileUploadListener() override;
    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges> changes, uint8_t flag) override;
    void handleObjectRemove(std::unique_ptr<VlDatastoreObject> object, uint8_t flag) override;

  private:
    VlFileUploadQueue& m_queue;
};

// The listener of the path syncer's "sync file download" query: an update hands the group to
// the download requests; everything else is dropped.
class VlFileDownloadListener : public VlQueryListener {
  public:
    VlFileDownloadListener(VlDatastoreSession& session, VlFileUploadQueue& queue);
    ~VlFileDownloadListener() override;
    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges> changes, uint8_t flag) override;

  private:
    VlFileUploadQueue& m_queue;
};
