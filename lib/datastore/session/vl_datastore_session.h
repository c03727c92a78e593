// VlDatastoreSession: a client's entry to the volumes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "datastore/object/vl_datastore_counter.h"
#include "datastore/object/vl_datastore_object.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/path/vl_path.h"

class VlCompletionGuard;
class VlDatastoreResponseListener;
class VlObjectType;
class VlQuery;
class VlRecord;
class VlTaskGroup;
class VlTaskManager;
class VlTestOp;
class VlVolume;
class VlVolumeManagerInterface;

// A session carries the identity it acts under (its token), a base path against which
// relative paths are resolved, and the callback task manager on which listeners made for it
// deliver. Every operation finds the volume that serves its path and calls it with the token.
//
// Statuses: 0 success; 3 when the session caught an exception from the volume (VlException or
// another standard exception, logged "Volume Exception caught in session"), found no volume,
// or could not load the object from the returned record; any other value is the volume's own.
// No volume exception leaves a session operation.
//
// Asynchronous operations answer the listener (when one is given) as a task on the listener's
// group. When the volume of a path is already mapped they call it at once; otherwise they queue
// a lookup task on the process-wide lookup thread (VlVolumeLookupTaskMgr) and return, and the
// task maps the bucket and makes the same call there. Either way the listener's arming is
// released once the request has been handed over, so no response overtakes the call that
// asked for it. A listener must outlive the asynchronous calls made with it.
//
// Threading: any thread may call a session. The session's lock serialises open, close,
// setPath, openQuery and closeQuery (it is recursive, so closing a query from inside close
// comes back in); it is held across a volume call only in openQuery and closeQuery. The other
// operations read the token and base path without it: set a session up (open, setPath) before
// sharing it.
class VlDatastoreSession {
  public:
    // Not open; volumes come from the installed volume manager (taken now), or from `volume`
    // (borrowed), which then serves every path of this session. `callbackTaskManager` (not
    // owned; nullptr means the default worker pool) runs the callbacks of listeners made for
    // this session.
    explicit VlDatastoreSession(VlTaskManager* callbackTaskManager);
    VlDatastoreSession(VlVolume* volume, VlTaskManager* callbackTaskManager);
    VlDatastoreSession(const VlDatastoreSession&) = delete;
    VlDatastoreSession& operator=(const VlDatastoreSession&) = delete;
    // Closes an open session, then deletes the lookup group (a lookup still queued then delivers
    // nothing; its listener's arming is released).
    ~VlDatastoreSession();

    // Copies the token, marks the session open and starts a new lookup group (replacing, and
    // deleting, the previous one). Opening an open session replaces token and group.
    void open(const VlAuthToken& token);
    // When open: marks it closed, cancels the queued lookups (they deliver nothing; their
    // listeners' arming is released) waiting for a running one, then closes every query opened
    // through the session. A closed session does nothing.
    void close();
    bool isOpen() const;

    void setPath(const VlPath& path);
    VlPath getPath() const;
    // An absolute path unchanged; otherwise the base path with `path` appended.
    VlPath resolvePath(const VlPath& path) const;

    VlTaskManager* getCallbackTaskManager() const { return m_pCallbackTaskManager; }
    const VlAuthToken& getAuthToken() const { return m_token; }

    // The volume serving an absolute path: the mapped one when there is one, else the volume of
    // the path's bucket (VlVolumeManagerInterface::mapBucket, which may block); none for a
    // path without bucket that no mount covers. Exceptions are logged and give none.
    VlVolume* getVolume(const VlPath& absolutePath);

    // ---- Synchronous operations: each blocks for the volume's work and returns a status. ----

    // Reserves a DsId in the bucket, on the volume of the bucket's working DsId.
    int32_t reserveDsId(int32_t bucket, VlPath& dsid);
    // The stored object of the path (of the record's registered type), or 1 and none.
    int32_t getObject(const VlPath& path, std::unique_ptr<VlDatastoreObject>& object);
    // The first object of `type` under the path that passes `test` (taken).
    int32_t getObjectWithTest(const VlPath& path, const VlObjectType& type,
                              std::unique_ptr<VlTestOp> test,
                              std::unique_ptr<VlDatastoreObject>& object);
    int32_t removeObject(const VlPath& path);
    // A record without path ("p" absent or empty) gets the base path first; a relative "p" is
    // passed on as it is (its volume is that of the resolved path). The volume updates the
    // record it is given (save counter, change id).
    int32_t saveRecord(VlRecord& record, uint32_t flags);
    // Saves the object's own record and, on success, reloads the object from it, so that it
    // carries what the volume assigned (3 when the reload fails).
    int32_t saveObject(VlDatastoreObject& object);
    // Adds 1 to the counter at the path (created with `initialValue` when absent) and hands the
    // counter to the caller.
    int32_t incrCounter(const VlPath& path, int64_t initialValue,
                        std::unique_ptr<VlDatastoreCounter>& counter);
    // Makes the query's path absolute (empty: the base path; relative: prefixed with it) and
    // runs it once on the volume of that path.
    int32_t executeQuery(VlQuery& query);
    // As executeQuery for the path, then registers the live query with the volume; on 0 the
    // session lists it until closeQuery. A non-zero status is logged ("Open query failed with
    // status <n>") and returned, and the query is not listed.
    int32_t openQuery(VlQuery& query);
    // Tells the volume of the query's path (if any; errors logged and ignored), and in every
    // case drops the query from the session's list.
    void closeQuery(VlQuery& query);

    // ---- Asynchronous operations: the result arrives at the listener (when given). ----

    // Get response (record or none, status).
    void getRecordAsync(const VlPath& path, VlDatastoreResponseListener* listener);
    // Remove response.
    void removeRecordAsync(const VlPath& path, VlDatastoreResponseListener* listener,
                           uint32_t flags);
    // Save response. The record's path is filled in as by saveRecord (the caller's record is
    // changed so); the volume reads the record during the call, and a lookup task keeps a copy.
    void saveRecordAsync(VlRecord& record, VlDatastoreResponseListener* listener, uint32_t flags);
    // Saves the object's record with no listener: nothing reports the outcome.
    void saveObjectAsync(VlDatastoreObject& object);
    // Counter response (counter or none, status).
    void incrCounterAsync(const VlPath& path, int64_t initialValue, int64_t increment,
                          VlDatastoreResponseListener* listener);

  private:
    friend class GetObjectBucketMapTask;
    friend class RemoveObjectBucketMapTask;
    friend class SaveObjectBucketMapTask;
    friend class IncrCounterBucketMapTask;
    friend class VlVolumeLookupTask;

    // Closes every listed query, never waiting while holding the lock.
    void closeOpenQueries();
    // The volume serving the path without mapping a bucket (the fixed volume when set).
    VlVolume* findMappedVolume(const VlPath& absolutePath);
    // The volume manager's mapping of the bucket; none when it throws or there is no manager.
    VlVolume* mapBucket(int32_t bucket);
    // The record's path after filling in an empty one with the base path.
    VlPath preparePath(VlRecord& record) const;
    // Makes the query's path absolute; returns it.
    VlPath resolveQueryPath(VlQuery& query) const;
    // Logs that a synchronous operation found no volume; answers 3.
    int32_t noVolume(const VlPath& path) const;

    // The asynchronous operations once their volume is known (the session's direct call and a
    // lookup task's second step): records the volume in the listener, calls it, and turns an
    // exception into the matching response with no result and status 3.
    void getRecordOn(VlVolume& volume, const VlPath& path, VlDatastoreResponseListener* listener);
    void removeRecordOn(VlVolume& volume, const VlPath& path, VlDatastoreResponseListener* listener,
                        uint32_t flags);
    void saveRecordOn(VlVolume& volume, const VlRecord& record,
                      VlDatastoreResponseListener* listener, uint32_t flags);
    void incrCounterOn(VlVolume& volume, const VlPath& path, int64_t initialValue,
                       int64_t increment, VlDatastoreResponseListener* listener);

    // Queues the lookup task made by `makeTask` when the session has a running lookup group;
    // otherwise answers `failure` (the listener's response with status 3). `guard` goes into
    // the task, or is released on return.
    template <class MakeTask, class Failure>
    void queueLookup(const VlPath& path, std::unique_ptr<VlCompletionGuard> guard,
                     MakeTask makeTask, Failure failure);

    VlVolumeManagerInterface* const m_pVolumeManager;
    VlTaskManager* const m_pCallbackTaskManager;
    std::unique_ptr<VlTaskGroup> m_lookupGroup;
    bool m_bOpen = false;
    VlAuthToken m_token;
    VlPath m_basePath;
    std::vector<VlQuery*> m_openQueries;  // borrowed
    VlVolume* const m_pFixedVolume;
    // Guards the open flag, the token, the base path's changes, the lookup group and the open
    // queries.
    mutable std::recursive_mutex m_lock;
    // Guards the base path alone; never held across anything else.
    mutable std::mutex m_pathLock;
};
