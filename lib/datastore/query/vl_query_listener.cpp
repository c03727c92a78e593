/*
 * Supplies a listener's default behaviour and its shutdown. Records are turned into datastore
 * objects and passed on to object callbacks, which by default discard them. Stopping closes the
 * attached query before the deliveries; closing an open query detaches the listener and calls
 * stop() again, by then with no query set, so the inner call goes straight to stopDeliveries().
 */
#include "datastore/query/vl_query_listener.h"

#include "datastore/query/vl_query.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_task_group.h"

namespace {

VlLogger* listenerLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.query");
    return s_log;
}

}  // namespace

VlQueryListener::VlQueryListener(VlDatastoreSession& session)
    : VlResponseListener(session.getCallbackTaskManager(), /*start=*/false) {}

VlQueryListener::~VlQueryListener() {
    if (VlQuery* query = m_pQuery.load()) {
        query->close();  // never throws; detaching stops this listener
    }
    // An exception leaving a destructor would end the process, hence the guard.
    runGuarded(listenerLog(), kLogError, [this] { closeDeliveries(); });
}

void VlQueryListener::start() {
    getTaskGroup()->start();
}

void VlQueryListener::stop() {
    if (VlQuery* query = m_pQuery.load()) {
        query->close();
    }
    stopDeliveries();
}

void VlQueryListener::stopDeliveries() {
    // Draining comes first because cancelling first could drop deliveries that are still queued.
    drainDeliveries();
    getTaskGroup()->cancelAll();
}

void VlQueryListener::handleObjectUpdate(std::unique_ptr<VlDatastoreObject>,
                                         std::unique_ptr<VlRecordChanges>, uint8_t) {}

void VlQueryListener::handleUpdate(std::unique_ptr<VlRecord> record,
                                   std::unique_ptr<VlRecordChanges> changes, uint8_t flag) {
    std::unique_ptr<VlDatastoreObject> object =
        VlDatastoreObject::createFromRecord(std::move(record));
    // The object is null for a record of an unregistered type, so an override must test it.
    handleObjectUpdate(std::move(object), std::move(changes), flag);
}

void VlQueryListener::handleObjectRemove(std::unique_ptr<VlDatastoreObject>, uint8_t) {}

void VlQueryListener::handleRemove(std::unique_ptr<VlRecord> record, uint8_t flag) {
    std::unique_ptr<VlDatastoreObject> object =
        VlDatastoreObject::createFromRecord(std::move(record));
    handleObjectRemove(std::move(object), flag);
}

void VlQueryListener::handleAccessRevoked(const VlPath&, int64_t, uint8_t) {}

void VlQueryListener::handleAclUpdate() {}

void VlQueryListener::updatesComplete() {}
