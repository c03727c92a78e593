// VlQueryListener: the receiver of what a query finds or hears.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/object/vl_record_changes.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_response_listener.h"

class VlDatastoreSession;
class VlQuery;

// A query never calls its listener: it queues one delivery task per event on the listener's
// own group (built on the session's callback task manager, one task at a time), so callbacks
// run on that manager in the order queued. The group is started when a query attaches the
// listener and stopped, once its queued deliveries have run, when the query detaches it; a
// listener serves one query at a time and may be attached again after a detach.
//
// Subclasses override the callbacks from handleObjectUpdate to updatesComplete. Records,
// objects and changes handed to a callback are the callee's. A subclass whose overrides must
// still see the deliveries queued when it goes calls stop() in its own destructor.
class VlQueryListener : public VlResponseListener {
  public:
    // The priority of every delivery task.
    static constexpr int32_t kDeliveryPriority = 1;

    // A stopped group on the session's callback task manager; no query.
    explicit VlQueryListener(VlDatastoreSession& session);
    // Closes the attached query first (errors ignored), then delivers what is still queued to
    // this class's callbacks and closes the deliveries.
    ~VlQueryListener() override;

    // Starts the group so that queued deliveries run (the query calls it when it attaches).
    virtual void start();
    // Closes the attached query when there is one; then waits until every queued delivery has
    // run (runs them here where that wait could never end) and cancels the group. The listener
    // may be started again. Not from inside the listener's own callbacks.
    void stop() override;

    // Default: deletes the object and the changes.
    virtual void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                                    std::unique_ptr<VlRecordChanges> changes, uint8_t flag);
    // Default: the object of the record's registered type (VlDatastoreObject::createFromRecord;
    // none for a record of another type) to handleObjectUpdate. A record that does not load
    // throws out of the delivery, which the task manager logs.
    virtual void handleUpdate(std::unique_ptr<VlRecord> record,
                              std::unique_ptr<VlRecordChanges> changes, uint8_t flag);
    // Default: deletes the object.
    virtual void handleObjectRemove(std::unique_ptr<VlDatastoreObject> object, uint8_t flag);
    // Default: the record's object to handleObjectRemove, as handleUpdate.
    virtual void handleRemove(std::unique_ptr<VlRecord> record, uint8_t flag);
    // Defaults: nothing.
    virtual void handleAccessRevoked(const VlPath& path, int64_t chid, uint8_t flag);
    virtual void handleAclUpdate();
    virtual void updatesComplete();

    // The attached query, or nullptr.
    VlQuery* getQuery() const { return m_pQuery.load(); }
    int32_t getPriority() const { return m_iPriority; }

  private:
    friend class VlQuery;

    // Queues a delivery (the query's dispatch, under the query's lock).
    void post(std::unique_ptr<VlListenerTask> task) { postTask(std::move(task)); }
    void setQuery(VlQuery* query) { m_pQuery.store(query); }
    // Drains and cancels the group without touching the query.
    void stopDeliveries();

    std::atomic<VlQuery*> m_pQuery{nullptr};
    const int32_t m_iPriority = kDeliveryPriority;
};
