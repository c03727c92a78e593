/*
 * Turns a query into a removal pass: each object the query delivers is removed by its path through
 * the session that also feeds the listener. The destructor stops deliveries while the override is
 * still in place.
 */
#include "datastore/file/vl_user_object_removal_listener.h"

#include "datastore/session/vl_datastore_session.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* authLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.auth_handler");
    return s_log;
}

}  // namespace

UserObjectRemovalListener::UserObjectRemovalListener(VlDatastoreSession& session)
    : VlQueryListener(session), m_session(session) {
    const VlFunctionTracer tracer(authLog(), u"UserObjectRemovalListener");
}

UserObjectRemovalListener::~UserObjectRemovalListener() {
    // Deliveries still queued go to this class's callback, not the base's.
    stop();
}

void UserObjectRemovalListener::handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                                                   std::unique_ptr<VlRecordChanges>, uint8_t) {
    const VlFunctionTracer tracer(authLog(), u"handleUpdate");
    // Without an object there is no path to remove by, so such an update is passed over.
    if (object) {
        m_session.removeObject(object->getPath());
    }
}
