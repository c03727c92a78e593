// VlFileChannel: the logical channel over which member files of file groups are downloaded and
// pushed, and the serving end that answers a peer's "GetFile" and "PushFile".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "datastore/file/vl_member_receives.h"
#include "datastore/filechannel/vl_file_msg.h"
#include "datastore/quota/vl_quota_reservations.h"
#include "framework/base/vl_mutex.h"
#include "framework/net/vl_flow_ticket.h"
#include "framework/net/vl_message_channel.h"
#include "framework/path/vl_path.h"

class VlDatastoreObject;
class VlDatastoreResponseListener;
class VlDatastoreSession;
class VlFileChanStatus;
class VlFileGroup;
class VlFileInfo;
class VlFileMsg;
class VlLocalVolume;
class VlMemberReceive;
class VlRecord;
class VlResourceMetrics;
class VlTaskGroup;
class VlTaskManager;

// Told when a push made by a channel has ended, successfully or not: its reply arrived (with
// the reply's status and text, kStatusDenied for a push the server refused), or the file could
// not be sent when the peer pulled it (kStatusSystem). Called on the connection's reactor
// thread; must not block (the sync manager's upload queue only queues a task).
class VlUploadCompletionListener {
  public:
    virtual ~VlUploadCompletionListener() = default;
    virtual void notifyUploadComplete(const VlPath& groupPath, const std::u16string& key,
                                      uint32_t status, const std::u16string& text) = 0;
    // How the connection found a pushed member's bytes as it read them to send them: not the
    // bytes expected (its push then never reaches the peer whole, and the connection ends), or
    // their digest. Called on the sending thread under the connection's output lock, while the
    // channel lives: must not block nor take a lock held by anyone who sends.
    virtual void notifyPushRead(const VlPath& groupPath, const std::u16string& key,
                                const VlFilePartRead& read) = 0;
};

// Where a downloading channel hands a received member (with ownership of its group copy) or a
// failed one (`forTheMoment`: this side's disk refused the file, so a later try may succeed).
// The default hands both to the file cache manager, which tells the waiting file reference
// listeners.
class VlDownloadSink {
  public:
    virtual ~VlDownloadSink() = default;
    virtual void downloadComplete(std::unique_ptr<VlFileGroup> group, const std::u16string& key);
    virtual void downloadFailed(std::unique_ptr<VlFileGroup> group, const std::u16string& key,
                                bool forTheMoment);
    static VlDownloadSink& fileCacheManager();
};

// Two kinds, told apart by `servesPushedFiles`:
// - the sync manager's channel (true, connected by this side): downloads members
//   (requestDownload), pushes members (pushFile) and answers "GetFile" only for the members it
//   is pushing; its session carries a superuser token of agent "fileChannel";
// - the serving channel (false; what the object factory makes for a peer, registered as
//   "VlFileChannel" with parent "VlMessageChannel"): serves "GetFile" from its store and accepts
//   "PushFile", with the rights of the peer that authenticated on the connection. A serving
//   channel opened for a peer nobody authenticated closes itself and serves nothing.
//
// A member (its file key path) is downloaded at most once at a time per channel (the receive
// set) and pushed at most once at a time (the upload map). A pushed member is pulled by one
// serving channel of the process at a time (VlMemberReceives); a pull that stopped moving for the
// quiet limit is failed, and its quota and push place given back, whether or not a newer push of
// the member takes it over. Refusals are answered with a
// status and never abort the channel. Transfers cut by a lost connection are dropped without a
// report: the sync manager rebuilds its channel after a close.
//
// Threading: requests, replies and file chunks arrive on the connection's reactor thread;
// requestDownload and pushFile come from the sync manager's threads; store answers run one at a
// time in the listener group on the default worker pool. m_lock guards the receive set, the
// pulls held, the upload map, the received files, the pending listeners and the push places, one
// container operation at a time, and is never held while a message is sent or the store is
// called (the lock order is written beside it). Log lines go to "datastore.file.channel".
class VlFileChannel : public VlMessageChannel {
  public:
    // A serving channel (the factory's form).
    VlFileChannel();
    // `completionManager` runs the download-completion tasks (nullptr: the default worker
    // pool); `uploads` (not owned; may be null) is told when each push ends.
    VlFileChannel(bool servesPushedFiles, VlTaskManager* completionManager,
                  VlUploadCompletionListener* uploads);
    // Closes the channel (pending transfers are dropped, their .part files removed), withdraws
    // and deletes the store listeners still waiting (no reply is sent for their requests), and
    // stops the task groups. A store answer delivered meanwhile asks the store nothing more.
    ~VlFileChannel() override;

    // Opens the session (the peer's token on an accepting side; superuser "fileChannel" on the
    // connecting side), then opens the channel.
    void opened(VlConnection* connection) override;

    // --- the sync manager's side
    // Asks the peer for the member `key` of `group` (taken). False, and the group deleted, when
    // the member is being received already (or is not in the group).
    bool requestDownload(std::unique_ptr<VlFileGroup> group, const std::u16string& key);
    // Offers the member to the peer, which pulls it with "GetFile"; `info` (taken) is the
    // member's state when it was queued, and names the file served. Only the whole file is
    // sent (a pull of another length or offset is refused, 3 "invalid request length/offset"),
    // and only as the bytes its kept digest names: bytes read otherwise (the file written over
    // while it is sent) end the connection before the last of them goes.
    void pushFile(const VlPath& groupPath, const std::u16string& key,
                  std::unique_ptr<VlFileInfo> info);
    // Replaces where received downloads go (not owned; tests).
    void setDownloadSink(VlDownloadSink* sink) { m_downloadSink = sink; }

    // --- bookkeeping (each takes m_lock for one container operation)
    // Downloads this channel asked for; false when the member is being received already.
    bool addToReceiveSet(const std::u16string& key, const VlPath& groupPath) VL_EXCLUDES(m_lock);
    void removeFromReceiveSet(const std::u16string& key, const VlPath& groupPath)
        VL_EXCLUDES(m_lock);
    bool isReceiving(const std::u16string& key, const VlPath& groupPath) VL_EXCLUDES(m_lock);
    // The pull of a pushed member (a serving channel): the member's receive, which this channel
    // holds until endReceive or its destruction; null while another receive holds the member.
    std::shared_ptr<VlMemberReceive> claimReceive(const std::u16string& key,
                                                  const VlPath& groupPath) VL_EXCLUDES(m_lock);
    void endReceive(const std::shared_ptr<VlMemberReceive>& receive) VL_EXCLUDES(m_lock);
    // Bytes of one of this channel's pulls arrived (its receiver, for each chunk; reactor
    // thread, one store): the pulls waiting behind it on the connection are not quiet.
    void notePullMoved();
    void addUpload(const std::u16string& key, const VlPath& groupPath,
                   std::unique_ptr<VlFileInfo> info) VL_EXCLUDES(m_lock);
    // A copy of the stored info; false when the member is not being pushed.
    bool findUpload(const std::u16string& key, const VlPath& groupPath, VlFileInfo& info)
        VL_EXCLUDES(m_lock);
    void removeUpload(const std::u16string& key, const VlPath& groupPath) VL_EXCLUDES(m_lock);
    // Files `listener` (owned from now on) and makes, through `ask`, the store request whose
    // answer it waits for. Once the channel's destruction has begun the listener is deleted
    // instead and nothing is asked: false. The destruction waits while an ask is under way, so
    // that no listener is deleted before its request has been made.
    bool askStore(std::unique_ptr<VlDatastoreResponseListener> listener,
                  const std::function<void(VlDatastoreResponseListener*)>& ask) VL_EXCLUDES(m_lock);
    // Deletes the listener by a task that runs after its current callback.
    void removePendingListener(VlDatastoreResponseListener* listener) VL_EXCLUDES(m_lock);
    size_t pendingListenerCount() VL_EXCLUDES(m_lock);

    // --- replies (flags 1, the request's message ID)
    void sendGetFileStatus(uint32_t status, const std::u16string& text, int32_t msgID,
                           VlConnection* connection = nullptr);
    void sendPushResponse(uint32_t status, const std::u16string& text, int32_t msgID,
                          VlConnection* connection = nullptr) VL_EXCLUDES(m_lock);

    // --- the handlers' work
    // A "GetFile" holding `ticket`, its place among the requests its peer has in flight, until
    // its answer is queued (past the bounds the connection reads no more meanwhile).
    void handleGetRequest(int32_t msgID, std::unique_ptr<VlFileMsg> request,
                          VlConnection* connection, VlFlowTicket ticket);
    void handleFileGroupLookup(const VlFileMsg& request, int32_t msgID,
                               std::unique_ptr<VlDatastoreObject> object, uint32_t status);
    void sendPushedFile(int32_t msgID, const VlFileMsg& request, VlConnection* connection);
    // The look-up of a "GetFile"'s or "PushFile"'s file group (vl_file_channel_lookups.cpp).
    // It reads the whole group record, caption and all, so it never runs on the thread that
    // reads sockets: look-ups wait in the channel's queue and run one at a time on the worker
    // pool, each holding a producer's place of its connection (VlServingSide::tryProduce) from
    // the read until its answer is queued. Those places are the ones the relay server's work
    // takes, one at a time for each user: one user's store work takes turns with everyone
    // else's, and a user holds at most one group read at a time whatever her connections ask.
    // What the look-up read counts against the request's bytes (a "GetFile"'s ticket) until
    // then. Any thread.
    struct Lookup {
        bool push = false;
        int32_t msgID = 0;
        std::unique_ptr<VlFileMsg> request;
        VlFlowTicket ticket;  // a "GetFile"'s place among the requests in flight
    };
    void queueLookup(std::unique_ptr<Lookup> lookup) VL_EXCLUDES(m_lookupLock);
    // A push holding `place` among those under way of its connection and user (given back with
    // its answer); one without a place is refused at once with 4 "too many pushes in flight",
    // before anything is looked up: a program keeps two under way, and a peer that pushes
    // without end must not have the service hold a pull for each (its answers come on the same
    // connection, which must go on reading them).
    void handlePushRequest(int32_t msgID, std::unique_ptr<VlFileMsg> request, VlFlowTicket place)
        VL_EXCLUDES(m_lock);
    void handlePushGroupLookup(const VlFileMsg& request, int32_t msgID,
                               std::unique_ptr<VlDatastoreObject> object, uint32_t status);
    // Claims the member's receive ("in progress" while another holds it), then takes the push
    // when the member's bytes (VlQuotaManager::memberResource) fit the quota of the bucket's
    // owner, who pays for what her bucket holds whoever pushes it, with the pushes in flight
    // for her, and holds them (VlQuotaReservations, kept by the receive) until the push ends;
    // refuses it with 1 "Quota exceeded" otherwise, 4 "temporary system error" when the quota
    // cannot be read. Runs in the listener group (it reads the store).
    void checkPushQuota(std::unique_ptr<VlFileGroup> group, const std::u16string& key,
                        int32_t msgID);
    // Pulls the member under `receive`, claimed by checkPushQuota; the pull is watched from its
    // request on (VlMemberReceives::watch): one that stays quiet for the quiet limit is failed
    // by endPull, and so is one whose record is removed or whose pusher may no longer write it
    // (recheckPull); one whose bytes come below the floor rate gives its quota hold back and is
    // measured against the quota again before its save (saveUploadedGroup).
    void startUploadReceive(std::unique_ptr<VlFileGroup> group, const std::u16string& key,
                            int32_t msgID, std::shared_ptr<VlMemberReceive> receive);
    void handlePushResponse(const VlPath& groupPath, const std::u16string& key,
                            const VlFileChanStatus& status);
    // A whole download: a completion task (on the completion manager) hands the group to the
    // sink, then clears the member from the receive set.
    void downloadComplete(std::unique_ptr<VlFileGroup> group, const std::u16string& key);
    void handOverDownload(std::unique_ptr<VlFileGroup> group, const std::u16string& key);
    void downloadFailed(std::unique_ptr<VlFileGroup> group, const std::u16string& key,
                        bool forTheMoment);
    // A whole pulled file, still at `partPath` (the receive's own received file beside its
    // LocalPath): unless a newer push took the member over meanwhile (then the file goes and
    // the "PushFile" is answered 4), records the member as present, with what the received
    // file is, and saves the group. Once the save succeeded the file is renamed into place and
    // its folder synced, the open queries are told of the save (not before: whoever hears that
    // the file is there may read it at once), and the "PushFile" is answered 0 (4 when that
    // fails); a refused save (2) is answered 2 "access denied", a vanished group 3, any other
    // failure 4, and the received file is removed. Then the receive ends.
    void uploadComplete(VlFileGroup& group, const std::u16string& key, int32_t pushMsgID,
                        const std::u16string& partPath,
                        const std::shared_ptr<VlMemberReceive>& receive) VL_EXCLUDES(m_lock);
    // The save itself, on the listener group (store work never runs on the reactor thread). A
    // receive that gave its quota hold back for its pace holds its bytes again first; when they
    // no longer fit the quota the push is answered 1 "Quota exceeded" and nothing is saved.
    void saveUploadedGroup(VlRecord& record, const VlPath& groupPath, const std::u16string& key,
                           int32_t pushMsgID) VL_EXCLUDES(m_lock);
    // `stored` is the group as the save stored it (none after a failure).
    void handleUploadSaved(const VlPath& groupPath, const std::u16string& key, int32_t pushMsgID,
                           uint32_t status, const VlRecord* stored = nullptr) VL_EXCLUDES(m_lock);
    // Whether the channel's peer may change the files of the group (the serving store's write
    // rule): 0 yes, 1 the group is gone, 2 no, 3 it could not be decided.
    uint32_t checkFileWrite(const VlPath& groupPath);

    bool servesPushedFiles() const { return m_servesPushedFiles; }
    VlDatastoreSession& session() { return *m_session; }
    VlTaskGroup& listenerGroup() { return *m_listenerGroup; }
    // "UserId:<id>, ", the prefix of log lines about the channel's requester.
    std::u16string userPrefix() const;

    // Test hook: makes the save after a pull fail with this store status (0: no failure).
    static void setSaveFailureForTesting(uint32_t status);
    // Test hook: runs when a push's save is answered with success, before anything of the push
    // is given back (null: none).
    static void setUploadSavedHookForTesting(void (*hook)());

  protected:
    // A reply whose header carries an error reaches no handler: the transfer it answers is
    // failed here instead of waiting for ever.
    void errorReplyReceived(const VlMessageHeader& header, VlConnection* connection) override;

  private:
    static std::u16string keyPath(const std::u16string& key, const VlPath& groupPath);
    // The serving store of the group (none when the volume there is not a local one).
    static VlLocalVolume* servingStore(const VlPath& groupPath);
    // Renames the received file `part` over `destination` and syncs its folder; false (logged,
    // the received file removed) when either fails.
    bool placeReceivedFile(const std::u16string& destination, const std::u16string& part,
                           const std::u16string& member);
    // Gives up every member this channel still holds: its downloads and its pulls.
    void releaseReceives() VL_EXCLUDES(m_lock);
    // The service ended the pull asked by the request `pullID` (VlMemberReceives): its receiver
    // fails as when the peer refuses the pull (the receive ends, the push gives its place back)
    // and the push is answered for `why`: 4 "unknown error" for a pull that went quiet, 3 "file
    // info not found" for one whose record is gone, 2 "access denied" for one its pusher may no
    // longer write. Nothing when it ended meanwhile.
    void endPull(int32_t pullID, VlReceiveEnd why);
    // Whose pace a push into `groupPath` is (VlReceiveWatch::pacer): this channel's user's into
    // that bucket.
    uint64_t pacerOf(const VlPath& groupPath) const;
    // Whether the pusher may still write the member of `receive`, decided off the calling
    // thread (on the listener group): the receive is ended when the group is gone or the write
    // is refused.
    void recheckPull(const std::weak_ptr<VlMemberReceive>& receive, const VlPath& groupPath);
    // The quota's bytes of the member `key` of `member` pushed into `groupPath`: held in `hold`
    // when they fit (VlQuotaReservations::reserve); `type` and `impact` say what was measured
    // (type none: nothing to hold, kHeld).
    VlQuotaReservations::Outcome reservePush(const VlPath& groupPath, const std::u16string& key,
                                             const VlFileInfo& member,
                                             VlQuotaReservations::Hold& hold, int32_t& type,
                                             int64_t& impact);
    // When this channel's pulls last waited for something other than their peer, or now while
    // they do: the connection's reading is paused at its bounds (they wait for the service), or
    // output has not all reached the peer (a pull's request waits behind a file part the
    // service sends, or the peer's answer behind what it is reading). Otherwise when bytes of
    // any of them last arrived (the peer sends one file part at a time: the others wait behind
    // it). A peer that stops reading altogether is ended by its connection's output bounds; one
    // that stops sending, a quiet limit after the last of its pulls' bytes.
    std::chrono::steady_clock::time_point pullsBusyAt();
    // Settles the received files whose save was never answered (the channel goes).
    void settleUnansweredReceives() VL_EXCLUDES(m_lock);
    // The resource metrics of the user who pays for a push, read for its quota check; none
    // (logged) when they cannot be read.
    std::unique_ptr<VlResourceMetrics> readPushQuota(int32_t payer);
    void sendReply(VlObject& body, const char16_t* type, int32_t msgID, VlConnection* connection);

    class LookupWaiter;
    // The channel's waiter for a producer's place (made where LookupWaiter is whole).
    static std::shared_ptr<LookupWaiter> makeLookupWaiter(VlFileChannel& channel);
    // A peer's request refused, `line` saying why: told at error level the first time its user
    // is refused for `kind` (a literal naming the refusal, never the peer's words) in a period,
    // the refusals of that kind that follow within it counted and told in one line a period
    // (vl_file_channel_refusals.cpp).
    void tellRefused(const char16_t* kind, const std::u16string& line);
    // Queues the lookup group's task unless one is queued or the waiter waits for room.
    void scheduleLookupsLocked() VL_REQUIRES(m_lookupLock);
    // The lookup group's task: the next look-up, once a producer's place is free.
    void runLookups() VL_EXCLUDES(m_lookupLock);
    // No look-up runs from now on (a running one ends first); the queued ones go.
    void closeLookups() VL_EXCLUDES(m_lookupLock);

    std::unique_ptr<VlRequestHandler> m_getHandler;
    std::unique_ptr<VlRequestHandler> m_pushHandler;
    // Locks, in the order they nest (a lock is only ever taken while holding those before it):
    //   1. the sync manager's main lock, on the side that pushes (its upload queue hands pushes
    //      and download requests to the channel under it);
    //   2. a pull's watch lock (PullWatch), on the serving side: a quiet end, a recheck or the
    //      pace's question reaches the channel under it, and takes the handler lock or asks the
    //      connection;
    //   3. the connection's locks, in their own order (vl_connection.h), among them this
    //      channel's handler lock (handlers run under it, and file and end receives and
    //      uploads);
    //   4. m_lock: one container operation at a time, under which nothing of the channel, its
    //      connection or the store is taken (only leaf locks: the log's, and a receive's own as
    //      the last reference to it goes), and no message is sent.
    // Beside these: m_lookupLock comes after the handler lock (a request's handler queues its
    // look-up) and the look-up waiter's lock, and before the channel's state lock and the
    // connection's flow (asked under it for a producer's place), never under m_lock; the read
    // watch's lock (ReadWatch) is taken under the connection's output lock, and under it only
    // the upload queue's task is queued.
    // Not recursive: nothing run under m_lock comes back to the channel.
    VlMutex m_lock;
    std::set<std::u16string> m_receiveSet VL_GUARDED_BY(m_lock);
    // The pulls this channel holds, by key path.
    std::map<std::u16string, std::shared_ptr<VlMemberReceive>> m_receives VL_GUARDED_BY(m_lock);
    std::map<std::u16string, std::unique_ptr<VlFileInfo>> m_uploadMap VL_GUARDED_BY(m_lock);
    // A pulled member whose save is not answered yet: where its file goes, where its received
    // bytes lie, and its receive.
    struct ReceivedFile {
        std::u16string destination;
        std::u16string part;
        std::shared_ptr<VlMemberReceive> receive;
    };
    std::map<std::u16string, ReceivedFile> m_receivedFiles VL_GUARDED_BY(m_lock);
    std::map<VlDatastoreResponseListener*, std::unique_ptr<VlDatastoreResponseListener>>
        m_pendingListeners VL_GUARDED_BY(m_lock);
    // Set by the destruction when it takes the pending listeners: none is filed afterwards (one
    // filed later would outlive the listener group it delivers on); and the count of asks under
    // way, whose end m_askDone tells.
    bool m_bStoreClosed VL_GUARDED_BY(m_lock) = false;
    int m_iAsking VL_GUARDED_BY(m_lock) = 0;
    VlCondition m_askDone;
    // Set by the constructor (the sink, by a test before the channel carries anything) and only
    // read afterwards: no lock.
    std::unique_ptr<VlTaskGroup> m_listenerGroup;
    std::unique_ptr<VlTaskGroup> m_completionGroup;
    std::unique_ptr<VlDatastoreSession> m_session;
    bool m_servesPushedFiles;
    VlUploadCompletionListener* m_uploads;
    VlDownloadSink* m_downloadSink;
    std::atomic<int32_t> m_userId{-1};
    // The places of the pushes under way, by their request's message ID (m_lock); a refusal
    // past them is logged once per channel.
    std::unordered_multimap<int32_t, VlFlowTicket> m_pushPlaces VL_GUARDED_BY(m_lock);
    std::atomic<bool> m_bPushBoundLogged{false};
    // How the quiet ends of this channel's pulls reach it: the channel, until its destruction
    // begins (which waits for a quiet end under way).
    struct PullWatch {
        explicit PullWatch(VlFileChannel* owner) : channel(owner) {}
        VlMutex lock;
        VlFileChannel* channel VL_GUARDED_BY(lock);
    };
    std::shared_ptr<PullWatch> m_pullWatch;
    // How what the connection finds of a pushed member's bytes reaches m_uploads: until the
    // channel's destruction begins (which waits for a report under way). A lock of its own:
    // reports come under the connection's output lock.
    struct ReadWatch {
        explicit ReadWatch(VlUploadCompletionListener* listener) : uploads(listener) {}
        VlMutex lock;
        VlUploadCompletionListener* uploads VL_GUARDED_BY(lock);
    };
    std::shared_ptr<ReadWatch> m_readWatch;
    // When bytes of any of this channel's pulls last arrived (steady clock ticks; 0: never).
    std::atomic<std::chrono::steady_clock::rep> m_pullsMovedAt{0};
    // The look-ups waiting for their turn.
    VlMutex m_lookupLock;
    std::deque<std::unique_ptr<Lookup>> m_lookups VL_GUARDED_BY(m_lookupLock);
    bool m_bLookupQueued VL_GUARDED_BY(m_lookupLock) = false;
    bool m_bLookupsClosed VL_GUARDED_BY(m_lookupLock) = false;
    std::shared_ptr<LookupWaiter> m_lookupWaiter;
    std::unique_ptr<VlTaskGroup> m_lookupGroup;
};
