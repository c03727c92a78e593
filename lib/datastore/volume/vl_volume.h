// VlVolume: the abstract volume, local (a store on this machine) or remote (over the relay).
#pragma once

#include <cstdint>
#include <memory>

#include "datastore/object/vl_datastore_counter.h"
#include "datastore/object/vl_datastore_object.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

class VlAuthToken;
class VlDatastoreResponseListener;
class VlObjectType;
class VlQuery;
class VlTestOp;

// Every operation takes the caller's token first and answers a datastore status: 0 success,
// 1 not found or deleted, 2 access denied, 3 failure, 4 connection lost. A volume may also
// throw VlException (VlVolumeException and others); the session turns that into 3.
//
// Asynchronous operations answer through the listener, never as a return value, and call it
// exactly once: with the matching response (result and status) or with postError. The local
// volume does the work before returning and posts the response (an exception of the local
// operation reaches the caller instead and the listener hears nothing); the remote volume
// returns once the request is sent. The response runs as a task on the listener's group and is
// delivered only after the caller released the listener's arming countdown. Before such a call
// the session records the volume in the listener; a listener being destroyed then calls
// removeDsResponseListener on it.
//
// Results handed back through "out" arguments become the caller's.
class VlVolume {
  public:
    VlVolume() = default;
    VlVolume(const VlVolume&) = delete;
    VlVolume& operator=(const VlVolume&) = delete;
    // A volume is owned by whoever created it (the volume manager for configured volumes).
    virtual ~VlVolume() = default;

    // Stops using the store; the base clears the open flag.
    virtual void close() { m_bOpen = false; }
    // True for a store on this machine, false for a remote volume.
    virtual bool isLocal() = 0;
    // True when records survive the process (a remote volume always answers true).
    virtual bool isPersistent() = 0;
    // 0 while a local volume still has to obtain its id.
    virtual uint32_t getVolumeId() = 0;
    // Reserves a new unique DsId in the bucket; a volume that cannot reserve answers 3.
    virtual int32_t reserveDsId(const VlAuthToken& token, uint32_t bucket, VlPath& dsid) = 0;
    // Blocking read of the record at the path.
    virtual int32_t getRecord(const VlAuthToken& token, const VlPath& path,
                              std::unique_ptr<VlRecord>& record) = 0;
    // Asynchronous read: the listener's get response.
    virtual void getRecord(const VlAuthToken& token, const VlPath& path,
                           VlDatastoreResponseListener* listener) = 0;
    // Blocking removal.
    virtual int32_t removeRecord(const VlAuthToken& token, const VlPath& path, uint32_t flags) = 0;
    // Asynchronous removal: the listener's remove response.
    virtual void removeRecord(const VlAuthToken& token, const VlPath& path,
                              VlDatastoreResponseListener* listener, uint32_t flags) = 0;
    // Blocking save; on 0 the caller's record is rebound to the record as stored (new change
    // id, fields set by the store).
    virtual int32_t saveRecord(const VlAuthToken& token, VlRecord& record, uint32_t flags) = 0;
    // Asynchronous save, reading `record` only during the call: the save response carries the
    // stored record.
    virtual void saveRecord(const VlAuthToken& token, const VlRecord& record,
                            VlDatastoreResponseListener* listener, uint32_t flags) = 0;
    // Blocking increment of the serial counter at the path.
    virtual int32_t incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                                int64_t increment,
                                std::unique_ptr<VlDatastoreCounter>& counter) = 0;
    // Asynchronous increment: the increment response carries the counter.
    virtual void incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                             int64_t increment, VlDatastoreResponseListener* listener) = 0;
    // The listener is going away: drop whatever is still pending for it. The base does nothing.
    virtual void removeDsResponseListener(VlDatastoreResponseListener* listener) { (void)listener; }
    // Blocking: the first object under the path whose type and test match. Takes the test.
    virtual int32_t getObjectWithTest(const VlAuthToken& token, const VlObjectType& type,
                                      std::unique_ptr<VlTestOp> test, const VlPath& path,
                                      std::unique_ptr<VlDatastoreObject>& object) = 0;
    // One-shot run, returning when the run is complete; results go to the query's listeners.
    // The two ints are the paging values the session passes (-1 and 0).
    virtual int32_t executeQuery(const VlAuthToken& token, VlQuery& query, int32_t first,
                                 int32_t count) = 0;
    // Starts a live query: initial results and later changes go to its listeners.
    virtual int32_t openQuery(const VlAuthToken& token, VlQuery& query) = 0;
    // Ends a live query.
    virtual int32_t closeQuery(const VlAuthToken& token, VlQuery& query) = 0;

    bool isOpen() const { return m_bOpen; }

  protected:
    // Set by a volume once its store is open.
    bool m_bOpen = false;
};
