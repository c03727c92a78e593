/*
 * Receives answers to asynchronous store requests and turns them into callbacks. A post function
 * wraps the result in a task; that task waits for the arming countdown and then calls the matching
 * response handler, which by default builds an object from the record and passes it on. Counter
 * answers skip the building step. Both stop and the destructor open the countdown before anything
 * else, because queued tasks would otherwise wait for a release that may never come.
 */
#include "datastore/session/vl_datastore_response_listener.h"

#include "datastore/volume/vl_volume.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* listenerLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.response_listener");
    return s_log;
}

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFailure = 3;

// The object a successful answer stands for; none for a failure (the record goes). A record that
// does not load turns the answer into a failure (3), so the listener still hears of it.
std::unique_ptr<VlDatastoreObject> objectOf(std::unique_ptr<VlRecord> record, uint32_t& status) {
    if (status != kSuccess) {
        return nullptr;
    }
    try {
        return VlDatastoreObject::createFromRecord(std::move(record));
    } catch (const VlException& e) {
        VL_LOG_AT(listenerLog(), kLogError, u"answer not loaded: " << e);
        // The status is the caller's own variable, so an answer that came in as 0 goes on to the
        // handler as 3 with no object.
        status = kFailure;
        return nullptr;
    }
}

}  // namespace

VlDatastoreResponseListener::VlDatastoreResponseListener(VlTaskManager* manager)
    : VlResponseListener(manager, /*start=*/true) {}

VlDatastoreResponseListener::VlDatastoreResponseListener(VlTaskGroup& group)
    : VlResponseListener(group) {}

VlDatastoreResponseListener::~VlDatastoreResponseListener() {
    // Must precede closeDeliveries, which delivers what is queued: a task still waiting for arming
    // would hold it up.
    openArming();
    // Guarded because an exception leaving a destructor would end the process. The subclass part
    // is already gone, so these deliveries reach this class's handlers, not the overrides.
    runGuarded(listenerLog(), kLogError, [this] { closeDeliveries(); });
    // The exchange takes the pointer and clears it in one step, so the volume is told at most
    // once, and not at all if no request ever set one.
    if (VlVolume* volume = m_pServingVolume.exchange(nullptr)) {
        runGuarded(listenerLog(), kLogError,
                   [this, volume] { volume->removeDsResponseListener(this); });
    }
}

void VlDatastoreResponseListener::stop() {
    // A completion guard may still release afterwards, taking the count from 0 to -1; waiting
    // tasks pass at 0 or below, so that does no harm.
    openArming();
    VlResponseListener::stop();
}

void VlDatastoreResponseListener::handleGetObjectResponse(std::unique_ptr<VlRecord> record,
                                                          uint32_t status) {
    // Kept as a statement of its own because objectOf may change status. Inside the call below,
    // the order of evaluating the arguments is not fixed, and the old status could be passed
    // along.
    std::unique_ptr<VlDatastoreObject> object = objectOf(std::move(record), status);
    handleGetObject(std::move(object), status);
}

void VlDatastoreResponseListener::handleGetObject(std::unique_ptr<VlDatastoreObject>, uint32_t) {}

void VlDatastoreResponseListener::handleSaveObjectResponse(std::unique_ptr<VlRecord> record,
                                                           uint32_t status) {
    std::unique_ptr<VlDatastoreObject> object = objectOf(std::move(record), status);
    handleSaveObject(std::move(object), status);
}

void VlDatastoreResponseListener::handleSaveObject(std::unique_ptr<VlDatastoreObject>, uint32_t) {}

void VlDatastoreResponseListener::handleRemoveObjectResponse(std::unique_ptr<VlRecord> record,
                                                             uint32_t status) {
    std::unique_ptr<VlDatastoreObject> object = objectOf(std::move(record), status);
    handleRemoveObject(std::move(object), status);
}

void VlDatastoreResponseListener::handleRemoveObject(std::unique_ptr<VlDatastoreObject>, uint32_t) {
}

void VlDatastoreResponseListener::handleIncrCounterResponse(std::unique_ptr<VlDatastoreCounter>,
                                                            uint32_t) {}

// Returns without waiting for arming; the wait happens later, in the task. The task holds a plain
// reference to this listener, so it relies on the teardown above to finish deliveries first.
void VlDatastoreResponseListener::postGetResponse(std::unique_ptr<VlRecord> record,
                                                  uint32_t status) {
    postTask(std::make_unique<VlGetResponseTask>(*this, std::move(record), status));
}

void VlDatastoreResponseListener::postSaveResponse(std::unique_ptr<VlRecord> record,
                                                   uint32_t status) {
    postTask(std::make_unique<VlSaveResponseTask>(*this, std::move(record), status));
}

void VlDatastoreResponseListener::postRemoveResponse(std::unique_ptr<VlRecord> record,
                                                     uint32_t status) {
    postTask(std::make_unique<VlRemoveResponseTask>(*this, std::move(record), status));
}

void VlDatastoreResponseListener::postIncrResponse(std::unique_ptr<VlDatastoreCounter> counter,
                                                   uint32_t status) {
    postTask(std::make_unique<VlIncrResponseTask>(*this, std::move(counter), status));
}
