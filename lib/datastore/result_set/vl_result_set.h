// VlResultSet: a live, locked mirror of the objects that queries deliver to a client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/result_set/vl_ranked_ref.h"
#include "datastore/result_set/vl_rs_entries.h"
#include "framework/path/vl_path.h"
#include "framework/task/vl_recursive_mutex.h"

class VlDatastoreSession;
class VlRecord;
class VlRefVector;
class VlResultSetListener;
class VlRsQueryListener;
class VlTaskGroup;
class VlThreadTaskManager;

// The result set holds one live object per path, applies what its queries deliver (through its
// query listener, on the session's callback task manager), and tells its listeners of every
// change: objects added, updated and removed, and members of opened reference vectors inserted,
// erased and moved (see VlResultSetListener).
//
// Echo suppression: every path keeps a save counter ("wait-for"). Saves and removals made
// through the result set raise it, and an update whose record carries a smaller "rsch" is an
// echo of a state older than one already saved: it is suppressed (logged at level 8), so the
// mirror does not flicker back while its own changes travel to the store and back. The update
// that carries the counter (or any later one) is applied and resets it to 0.
//
// Members: an object is a member of the vectors its memberships name, but a collection's members
// lie in its own bucket: a membership naming a collection of another bucket counts only for the
// user's own records that VlRefVectorMembership::admitsFromAnotherBucket admits (her
// received-share record and share requests about another user's album; the user's bucket is
// the session's). A record another user filed under the user's album or contact group is no
// member of it, whatever store it came from.
//
// Saves: synchronous ones run on the caller's thread; asynchronous ones run one at a time, in
// the order asked, on the result set's own one-thread pool "VlResultSet" (created on first use).
// A synchronous save first waits until the asynchronous saves asked before it have reached the
// store, so an older state never lands over a newer one. The fast exit
// (VlDatabase::closeAllAndExit) waits for the queued asynchronous saves before it closes the
// stores.
//
// Owner handle: the address of the owner's variable that holds the result set. Live objects
// carry it (VlDatastoreObject::getResultSetHandle), and whoever holds an object reaches the
// result set through it; the static operations take it for that reason.
//
// Threading: one recursive lock guards the entries, listeners and vectors; every listener
// callback runs with it held, so a listener sees a consistent mirror and may call back in
// (reference-vector operations take the same lock). The lock is never held across a session
// call of a save or removal made outside a callback. The save worker never takes it, so a
// synchronous save from a callback may wait for the asynchronous saves before it. addObject
// (off the callback thread) and destruction wait for other threads that need the lock: call
// them without holding it.
class VlResultSet {
  public:
    // Sets *ownerHandle to the new result set. The session (borrowed) must outlive it. Its query
    // listener is made on the session.
    VlResultSet(VlResultSet** ownerHandle, VlDatastoreSession& session);
    VlResultSet(const VlResultSet&) = delete;
    VlResultSet& operator=(const VlResultSet&) = delete;
    // Waits until the queued asynchronous saves have run and stops the worker; then the query
    // listener goes (closing its query and delivering what was still queued), then every live
    // object. Listeners are not deleted. Not from the session's callback thread while a query's
    // deliveries are pending on a pool whose only thread that is.
    ~VlResultSet();

    // Deletes the result set the handle holds (if any) and clears the handle.
    static void destroy(VlResultSet** ownerHandle);

    // Appends a listener (borrowed; it must outlive the result set). No removal.
    void addListener(VlResultSetListener* listener);

    // The live object of the path, or nullptr; valid while the result set holds it (use it under
    // the lock, or on the callback thread).
    VlDatastoreObject* getObject(const VlPath& path);
    // A clone of the live object, carrying this result set's owner handle; none without one.
    static std::unique_ptr<VlDatastoreObject> getObjectCopy(VlResultSet** ownerHandle,
                                                            const VlPath& path);
    // A copy of the live object's record (sharing no bytes with it, so it may go to any
    // thread); none without live object.
    std::unique_ptr<VlRecord> getRecordCopy(const VlPath& path);

    // Saves a copy of the object's record and, on status 0, the object takes a copy of the saved
    // record (so it carries what the volume assigned). Returns the session's status (3 when the
    // handle holds no result set or the saved record does not load into the object); a failed
    // save changes neither wait-for nor the object.
    static int32_t saveObject(VlResultSet** ownerHandle, VlDatastoreObject& object);
    // Copies the object's record, raises the path's wait-for to the counter the save will
    // produce (one above the larger of wait-for and the copy's "rsch"), and saves the copy on the
    // worker. Returns at once; the object is not changed; nothing reports the outcome.
    static void saveObjectAsync(VlResultSet** ownerHandle, VlDatastoreObject& object);
    // Removes the stored object through the session, once the asynchronous saves asked before it
    // have reached the store (so none lands after it and brings the object back; the wait may
    // run with the lock held, as a synchronous save's does). While the removal runs, and after it
    // when it succeeded, no update of the path is applied until the store's removal notification
    // arrives; a failed removal (non-zero status) leaves updates applied as before. Logs
    // "removeObject: <path>" at level 8. Returns the session's status.
    int32_t removeObject(const VlPath& path);
    // Hands a new object to the result set on the session's callback task manager (at once when
    // called there; otherwise waits for it) and returns the live object of its path: the given
    // one when the path had none (announced as an add with flag false), else the one already
    // there (the given one is discarded). Nothing is saved. An object without path is discarded
    // and answers nullptr, as does a call from a task that is cancelled while it waits (the
    // object is discarded, nothing delivered; see VlTask::cancel).
    static VlDatastoreObject* addObject(VlResultSet** ownerHandle,
                                        std::unique_ptr<VlDatastoreObject> object);

    // The listener to run the result set's queries with (one query at a time).
    VlRsQueryListener& getQueryListener() { return *m_queryListener; }
    VlResultSet** getOwnerHandle() const { return m_ppOwnerHandle; }
    VlDatastoreSession& getSession() const { return m_session; }

    // The path's wait-for (0 for a path not seen).
    int64_t getWaitFor(const VlPath& path);
    // Returns once every asynchronous save asked for so far has reached the store. Call without
    // the lock held, never from the worker.
    void waitForAsyncSaves();
    // The same until `deadline`; false when saves were still queued then.
    bool waitForAsyncSaves(std::chrono::steady_clock::time_point deadline);

  private:
    friend class VlRefVector;
    friend class VlRsQueryListener;

    // A record copied for an asynchronous save, and its place in the order of those saves.
    struct AsyncSave {
        std::unique_ptr<VlRecord> record;
        uint64_t sequence = 0;
    };
    // A record copied for a synchronous save of a live object.
    struct SyncSave {
        std::unique_ptr<VlRecord> record;
        VlDatastoreObject* object = nullptr;  // takes the saved record when still live
        VlPath path;
    };
    // One reference-vector change as listeners hear it.
    struct VectorChange {
        VlDatastoreObject* owner = nullptr;
        const std::u16string* name = nullptr;
        VlDatastoreObject* member = nullptr;
        int32_t changeType = 0;
        VlRankedRef newKey;
        VlRankedRef oldKey;
        bool flag = false;
    };
    enum class Kind { kAdd = 1, kUpdate, kRemove, kUpdatesComplete, kBefore, kChange, kAfter };

    // ---- Entries (lock held) ----
    VlRsObject& entryOf(const VlPath& path);
    VlRsObject* findEntry(const VlPath& path);
    VlRsRefVector& vectorOf(VlRsObject& owner, const std::u16string& name);
    // Lists the member's live object in the vector under {rank, path}, replacing its old key.
    void placeMember(VlRsRefVector& vector, VlRsObject& member, uint32_t rank);
    // Drops the member from the vector when it is listed there at `rank`.
    void dropMember(VlRsRefVector& vector, VlRsObject& member, uint32_t rank);
    // Drops the member from every vector that lists it.
    void dropFromAllVectors(VlRsObject& member);

    // ---- Deliveries from the query listener (lock taken inside) ----
    void applyUpdate(std::unique_ptr<VlRecord> record, bool flag);
    void applyRemoval(const VlPath& path, bool flag);
    void applyUpdatesComplete();
    // Lock held.
    void deliverAdd(VlRsObject& entry, std::unique_ptr<VlDatastoreObject> object, bool flag);
    void deliverUpdate(VlRsObject& entry, std::unique_ptr<VlRecord> record, bool flag);
    void deliverRemoval(const VlPath& path, bool flag);
    // Announces every member of the entry's opened vectors with `changeType` as callbacks of
    // `kind`; skips a vector whose owner's add is being announced (it follows right after).
    void announceOwnedVectors(VlRsObject& entry, int32_t changeType, Kind kind);
    // Announces one vector's members (kinds before, change, after in turn).
    void announceVector(VlRsRefVector& vector, int32_t changeType, Kind kind);
    bool isBeingAdded(const VlRsObject& entry) const;
    // Diffs the announced memberships against `memberships`, applies and announces the changes,
    // withdraws unconfirmed local inserts, and lists the object as its memberships say.
    void updateMemberships(VlRsObject& entry, const VlDatastoreObject::MembershipMap& memberships);
    // Keeps `memberships` as the entry's last announced ones, creating the vectors they name.
    void rememberAnnounced(VlRsObject& entry, const VlDatastoreObject::MembershipMap& memberships);
    // The entry's last announced memberships, as rememberAnnounced kept them.
    VlDatastoreObject::MembershipMap announcedMemberships(const VlRsObject& entry) const;
    void applyMembershipChange(VlRsObject& entry, const VlRefVectorMembership& oldMembership,
                               const VlRefVectorMembership& newMembership, int32_t changeType);
    // Lists the entry's object in exactly the vectors its own memberships name, at their ranks.
    void reconcileMemberKeys(VlRsObject& entry);
    // The object's memberships that make it a member here (see Members above).
    VlDatastoreObject::MembershipMap countedMemberships(const VlDatastoreObject& object) const;

    // ---- Fan-out (lock held) ----
    void fanOutObject(Kind kind, VlDatastoreObject* object, bool flag);
    void fanOutUpdatesComplete();
    void fanOutVector(Kind kind, const VectorChange& change);
    template <class Call>
    void callEach(Call call);

    // ---- Saves ----
    // The copy and wait-for raise of an asynchronous save (lock taken inside).
    AsyncSave prepareAsyncSave(VlDatastoreObject& object);
    // Queues the save on the worker (at once when already there).
    void queueAsyncSave(AsyncSave save);
    // The copy of a synchronous save (lock taken inside).
    SyncSave prepareSyncSave(VlDatastoreObject& object);
    // Saves; on 0 the object (when given, and when `mustBeLive` only while it is still the live
    // object of its path) takes the saved record.
    int32_t runSyncSave(SyncSave save, bool mustBeLive);
    // Saves each distinct changed member once, in the order given (lock held): asynchronous
    // saves are queued now; synchronous ones are answered, to run once the lock is released.
    std::vector<SyncSave> saveChangedMembers(const std::vector<VlDatastoreObject*>& changed,
                                             bool synchronous);
    // Runs them in order (lock not held) until one fails; that one and those not run take back
    // what the store holds (restoreStored), so that no change the store refused stays in the
    // mirror to be saved later with something else. The first failing status, else 0.
    int32_t runSyncSaves(std::vector<SyncSave> saves);
    // The live object of the path takes the stored record back and is listed in the vectors as
    // that record says (lock taken inside; a read that fails leaves it, logged). Nothing is told
    // to the listeners, who hear only what the store delivers.
    void restoreStored(const VlPath& path);
    // Wait-for becomes the larger of itself and `counter` (plus one when `next`, for the counter
    // a save will produce; the removal's "suppress all" stays as it is).
    void raiseWaitFor(const VlPath& path, int64_t counter, bool next);
    // The same with m_waitForLock held by the caller.
    void raiseWaitForLocked(const VlPath& path, int64_t counter, bool next);
    void setWaitFor(const VlPath& path, int64_t value);
    // Whether an update with save counter `rsch` is applied; if so wait-for is reset to 0 (in
    // one step, so a save raising it meanwhile is not lost), else `waitFor` tells its value.
    bool acceptUpdate(const VlPath& path, int64_t rsch, int64_t& waitFor);
    // The session's save and the wait-for update on success.
    int32_t saveRecord(VlRecord& record);
    // The save of a record prepared by prepareAsyncSave. The prepared wait-for guessed the
    // counter the save produces; the store may count otherwise (a record it does not hold yet
    // keeps its counter), so once the path's last prepared save has landed, wait-for becomes
    // the counter the store holds (0 after a failed save). A guess left standing would
    // suppress every later update of the object, the sync's included.
    void savePrepared(VlRecord& record);
    // Marks the asynchronous save `sequence` as having reached the store.
    void markAsyncSaveLanded(uint64_t sequence);
    bool onWorker() const;
    // Takes the worker out under the lock, waits for its queued saves, and stops it.
    void stopWorker();

    VlResultSet** const m_ppOwnerHandle;
    // Lets the fast exit wait for the queued saves (VlDatabase::addExitDrain).
    uint64_t m_exitDrain = 0;
    // Guards everything below except the worker's save order.
    mutable VlRecursiveMutex m_lock;
    // Keyed by a view of each entry's own path text, not a copy of it: an entry keeps its path
    // unchanged for its life, which ends only with its node.
    std::map<std::u16string_view, std::unique_ptr<VlRsObject>> m_entries;
    std::vector<VlResultSetListener*> m_listeners;
    VlDatastoreSession& m_session;
    std::unique_ptr<VlThreadTaskManager> m_worker;
    std::unique_ptr<VlTaskGroup> m_workerGroup;
    std::unique_ptr<VlRsQueryListener> m_queryListener;
    // The path of the object whose add is being announced; empty otherwise.
    VlPath m_deliveringPath;

    // Wait-for per path, guarded by m_waitForLock (a leaf: nothing is called while it is held).
    // Updates whose record carries a smaller save counter ("rsch") are echoes of states older
    // than one this result set has saved, and are suppressed. Absent means 0: accept everything.
    std::mutex m_waitForLock;
    std::map<VlPath, int64_t> m_waitFor;
    // Prepared asynchronous saves not landed yet, per path; guarded by m_waitForLock.
    std::map<VlPath, int> m_savesUnderWay;

    // The order of asynchronous saves: asked (numbered under m_lock) and landed.
    std::mutex m_saveOrderLock;
    std::condition_variable m_saveLanded;
    uint64_t m_iAsyncAsked = 0;   // guarded by m_saveOrderLock
    uint64_t m_iAsyncLanded = 0;  // guarded by m_saveOrderLock
};
