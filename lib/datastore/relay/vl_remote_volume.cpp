/*
 * Offers a volume on another computer through the calls of a local one by handing each request to
 * a relay client. A record operation has two forms: one passes the caller's listener to the client
 * and returns, the other runs that form with a listener on its own stack and waits for the answer.
 * Answers are handled on the single thread of VlRemoteVolTaskMgr, so the blocking forms ask
 * mayBlock first and refuse to run there. getObjectWithTest blocks too, but runs a query in a
 * session of its own. The server is set with setServer before connect.
 */
#include "datastore/relay/vl_remote_volume.h"

#include <utility>

#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/relay/vl_relay_format.h"
#include "datastore/relay/vl_volume_relay_client.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/log/vl_function_tracer.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_type.h"
#include "framework/task/vl_countdown.h"

namespace {

VlLogger* volumeLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.remotevolume");
    return s_log;
}

constexpr int32_t kFailure = 3;
constexpr int32_t kNotFound = 1;

// The answer of one blocking operation: the record (or counter) as it arrives, and its status.
class VlDsBlockingListener : public VlDatastoreResponseListener {
  public:
    VlDsBlockingListener() : VlDatastoreResponseListener(&VlRemoteVolTaskMgr::instance()) {}
    // stop() is called here, while the members still exist; in the base destructor a late answer
    // would find them already destroyed.
    ~VlDsBlockingListener() override { stop(); }

    void handleGetObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        keep(std::move(record), status);
    }
    void handleSaveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        keep(std::move(record), status);
    }
    void handleRemoveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        keep(std::move(record), status);
    }
    // The one answer that carries a counter rather than a record, hence not handled by keep().
    void handleIncrCounterResponse(std::unique_ptr<VlDatastoreCounter> counter,
                                   uint32_t status) override {
        m_counter = std::move(counter);
        m_iStatus = static_cast<int32_t>(status);
        m_done.decrement();
    }
    // An error ends the wait as an answer does, but leaves m_record and m_counter empty; only the
    // status tells what happened.
    void handleError(int32_t statusCode) override {
        m_iStatus = statusCode;
        m_done.decrement();
    }

    // Releases the arming and waits for the answer.
    void await() {
        releaseArming();
        m_done.wait();
    }

    std::unique_ptr<VlRecord> m_record;
    std::unique_ptr<VlDatastoreCounter> m_counter;
    // Stands until an answer or an error replaces it.
    int32_t m_iStatus = kFailure;

  private:
    void keep(std::unique_ptr<VlRecord> record, uint32_t status) {
        m_record = std::move(record);
        m_iStatus = static_cast<int32_t>(status);
        // Comes last: it wakes the thread in await(), which reads the members and then destroys
        // the listener, so both must be set before and nothing may be touched after.
        m_done.decrement();
    }

    VlCountdown m_done{1};
};

// The first object a one-shot query delivers.
class VlRVBlockingListener : public VlQueryListener {
  public:
    explicit VlRVBlockingListener(VlDatastoreSession& session) : VlQueryListener(session) {}
    ~VlRVBlockingListener() override { stop(); }

    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges>, uint8_t) override {
        // Later objects are dropped, and the result becomes 0 only together with a kept object.
        if (!m_object && object) {
            m_object = std::move(object);
            m_iResult = 0;
        }
    }
    void handleError(int32_t statusCode) override {
        VL_LOG_AT(volumeLog(), kLogError,
                  u"getObjectWithTest listener received error " << statusCode);
        // Outweighs an object that came before: the result goes from 0 to 3.
        m_iResult = kFailure;
        updatesComplete();
    }
    void updatesComplete() override {
        // An error already counts as completion, so a completion reported after it finds the count
        // at 0 and must not lower it again.
        if (m_done.getCount() > 0) {
            m_done.decrement();
        }
    }

    bool completed() const { return m_done.getCount() <= 0; }

    std::unique_ptr<VlDatastoreObject> m_object;
    // A query that completes without delivering an object leaves this value, so no match is told
    // apart from a failure.
    int32_t m_iResult = kNotFound;

  private:
    VlCountdown m_done{1};
};

}  // namespace

// ---- VlRemoteVolTaskMgr ------------------------------------------------------------------------

VlRemoteVolTaskMgr& VlRemoteVolTaskMgr::instance() {
    // Allocated once and never deleted, so listeners that go away while the process ends still
    // find it.
    static VlRemoteVolTaskMgr* const s_manager = new VlRemoteVolTaskMgr();
    return *s_manager;
}

VlRemoteVolTaskMgr::VlRemoteVolTaskMgr() : VlThreadTaskManager(u"VlRemoteVolTaskMgr") {
    // One thread handles the answers one after another. It is also why a blocking call made on
    // that thread could never end: it would wait for an answer only it can handle.
    setNumThreads(1);
    start();
}

// ---- VlRemoteVolume ----------------------------------------------------------------------------

VlRemoteVolume::VlRemoteVolume() : m_client(std::make_unique<VlVolumeRelayClient>(this)) {
    VlFunctionTracer trace(volumeLog(), "VlRemoteVolume");
}

VlRemoteVolume::~VlRemoteVolume() = default;

// Only stores the address; nothing reaches the client until connect() passes it on, so this must
// be called first.
void VlRemoteVolume::setServer(const std::u16string& host, uint16_t port) {
    m_host = host;
    m_iPort = port;
}

void VlRemoteVolume::connect() {
    m_client->connect(m_host, m_iPort, /*autoReconnect=*/true, /*shared=*/true, 0);
}

VlVolumeRelayClient* VlRemoteVolume::getChannel() {
    VlFunctionTracer trace(volumeLog(), "getChannel");
    // The volume keeps ownership: the pointer is valid only while the volume lives.
    return m_client.get();
}

// Not offered over the relay: nothing is sent, the path is left as it was and the result is 3.
int32_t VlRemoteVolume::reserveDsId(const VlAuthToken&, uint32_t, VlPath&) {
    return kFailure;
}

// Called at the start of each blocking operation, before a listener exists or a request is sent,
// so a refusal leaves nothing to undo. The caller gets kFailure and its output arguments are
// untouched.
bool VlRemoteVolume::mayBlock(const char16_t* operation) {
    if (!VlRemoteVolTaskMgr::instance().isOwnThread()) {
        return true;
    }
    VL_LOG_AT(volumeLog(), kLogError,
              u"blocking " << operation << u" refused on the VlRemoteVolTaskMgr thread");
    return false;
}

namespace {

void logBlocking(const char16_t* operation) {
    VL_LOG(volumeLog(), kLogDebug1, u"blocking " << operation << u"!");
    VL_LOG(volumeLog(), kLogDebug1,
           u"Warning: accessing objects syncronously over a remote connection");
}

}  // namespace

int32_t VlRemoteVolume::getRecord(const VlAuthToken& token, const VlPath& path,
                                  std::unique_ptr<VlRecord>& record) {
    VlFunctionTracer trace(volumeLog(), "getRecord");
    if (!mayBlock(u"getRecord")) {
        return kFailure;
    }
    logBlocking(u"getRecord");
    // May live on the stack because await() returns only after the answer or an error has been
    // stored.
    VlDsBlockingListener listener;
    getRecord(token, path, &listener);
    listener.await();
    VL_LOG(volumeLog(), kLogDebug1, u"blocking getRecord done");
    // Moved whatever the status, so after a failed request the caller's pointer is null even if it
    // held a record before.
    record = std::move(listener.m_record);
    return listener.m_iStatus;
}

void VlRemoteVolume::getRecord(const VlAuthToken& token, const VlPath& path,
                               VlDatastoreResponseListener* listener) {
    VlFunctionTracer trace(volumeLog(), "getRecord");
    VL_LOG(volumeLog(), kLogDebug1, u"getRecord " << path.getText());
    m_client->relayGet(token, path, listener);
}

int32_t VlRemoteVolume::removeRecord(const VlAuthToken& token, const VlPath& path, uint32_t flags) {
    VlFunctionTracer trace(volumeLog(), "removeRecord");
    if (!mayBlock(u"removeRecord")) {
        return kFailure;
    }
    logBlocking(u"removeRecord");
    VlDsBlockingListener listener;
    removeRecord(token, path, &listener, flags);
    listener.await();
    VL_LOG(volumeLog(), kLogDebug1, u"blocking removeObject done");
    // Only the status is passed on; a record that came with the answer goes away with the
    // listener.
    return listener.m_iStatus;
}

void VlRemoteVolume::removeRecord(const VlAuthToken& token, const VlPath& path,
                                  VlDatastoreResponseListener* listener, uint32_t flags) {
    VlFunctionTracer trace(volumeLog(), "removeRecord");
    VL_LOG(volumeLog(), kLogDebug1, u"removeRecord " << path.getText());
    m_client->relayRemove(token, path, listener, flags);
}

int32_t VlRemoteVolume::saveRecord(const VlAuthToken& token, VlRecord& record, uint32_t flags) {
    VlFunctionTracer trace(volumeLog(), "saveRecord");
    if (!mayBlock(u"saveRecord")) {
        return kFailure;
    }
    logBlocking(u"saveRecord");
    VlDsBlockingListener listener;
    saveRecord(token, static_cast<const VlRecord&>(record), &listener, flags);
    listener.await();
    VL_LOG(volumeLog(), kLogDebug1, u"blocking saveObject done");
    // After a failed save, or one answered without a record, the caller's record stays as it was
    // passed in.
    if (listener.m_iStatus == 0 && listener.m_record) {
        // The caller sees the record as stored: its change id and the fields the store set.
        record.copyFrom(*listener.m_record);
    }
    return listener.m_iStatus;
}

void VlRemoteVolume::saveRecord(const VlAuthToken& token, const VlRecord& record,
                                VlDatastoreResponseListener* listener, uint32_t flags) {
    VlFunctionTracer trace(volumeLog(), "saveRecord");
    VL_LOG(volumeLog(), kLogDebug1, u"saveRecord " << record.getObjectType().getText());
    m_client->relaySave(token, record, listener, flags);
}

int32_t VlRemoteVolume::incrCounter(const VlAuthToken& token, const VlPath& path,
                                    int64_t initialValue, int64_t increment,
                                    std::unique_ptr<VlDatastoreCounter>& counter) {
    VlFunctionTracer trace(volumeLog(), "incrCounter");
    if (!mayBlock(u"incrCounter")) {
        return kFailure;
    }
    logBlocking(u"incrCounter");
    VlDsBlockingListener listener;
    incrCounter(token, path, initialValue, increment, &listener);
    listener.await();
    VL_LOG(volumeLog(), kLogDebug1, u"blocking incrCounter done");
    // No counter means failure whatever the status says: an error 5 is returned as 3, and so is a
    // status of 0 without a counter. The caller's counter is then left alone.
    if (!listener.m_counter) {
        return kFailure;
    }
    counter = std::move(listener.m_counter);
    return listener.m_iStatus;
}

void VlRemoteVolume::incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                                 int64_t increment, VlDatastoreResponseListener* listener) {
    VlFunctionTracer trace(volumeLog(), "incrCounter");
    VL_LOG(volumeLog(), kLogDebug1, u"incrCounter " << path.getText());
    // The message carries both numbers as unsigned 64-bit fields. The cast keeps the bits: an
    // increment of -1 travels as 2^64 - 1, and adding that in 64 bits takes one away.
    m_client->relayIncr(token, path, static_cast<uint64_t>(initialValue),
                        static_cast<uint64_t>(increment), listener);
}

void VlRemoteVolume::removeDsResponseListener(VlDatastoreResponseListener* listener) {
    VlFunctionTracer trace(volumeLog(), "removeDsResponseListener");
    // An id of 0 is taken as no request under way, so there is no handler to delete. Otherwise the
    // client drops the handler registered under the id.
    const int32_t id = listener->getRequestId();
    if (id != 0) {
        m_client->deleteResponseHandler(id);
    }
}

// Finds one object of the given type under the path that passes the test, by a one-shot query.
// Returns 0 with the object, 1 when the query completed without one, and 3 when it was refused,
// failed or did not complete.
int32_t VlRemoteVolume::getObjectWithTest(const VlAuthToken& token, const VlObjectType& type,
                                          std::unique_ptr<VlTestOp> test, const VlPath& path,
                                          std::unique_ptr<VlDatastoreObject>& object) {
    VlFunctionTracer trace(volumeLog(), "getObjectWithTest");
    if (!mayBlock(u"getObjectWithTest")) {
        return kFailure;
    }
    VL_LOG(volumeLog(), kLogDebug1, u"blocking getObjectWithTest!");
    VlDatastoreSession session(this, &VlRemoteVolTaskMgr::instance());
    session.open(token);
    // Declared after the session and therefore destroyed before it, so the listener's stop() runs
    // while the session still exists. The query, in the inner block, goes before both.
    VlRVBlockingListener listener(session);
    {
        VlQuery query(&session);
        query.setPath(path);
        query.setTests(type, std::move(test), -1, 0);
        try {
            query.executeQuery(&listener, VlQuery::kDefaultNotifyMask);
        } catch (const VlException&) {
            // The exception ends here and becomes a status, like the other failures of this call.
            listener.m_iResult = kFailure;
        }
    }
    // Every delivery has run once executeQuery returned; a run that ended without its
    // completion (the channel was closed under it) found nothing it can vouch for.
    const int32_t result = listener.completed() ? listener.m_iResult : kFailure;
    object = std::move(listener.m_object);
    VL_LOG(volumeLog(), kLogDebug1, u"blocking getObjectWithTest done");
    return result;
}

// The caller's two paging numbers are ignored and the relay's constants sent instead. The 0
// returned says only that the client took the request; how the query went reaches its listener.
int32_t VlRemoteVolume::executeQuery(const VlAuthToken& token, VlQuery& query, int32_t, int32_t) {
    VlFunctionTracer trace(volumeLog(), "executeQuery");
    VL_LOG(volumeLog(), kLogDebug1, u"executeQuery " << static_cast<const VlObject*>(&query));
    m_client->relayQueryExecute(query, token, vl_relay::kRequestMax, vl_relay::kRequestFirst);
    return 0;
}

int32_t VlRemoteVolume::openQuery(const VlAuthToken& token, VlQuery& query) {
    VlFunctionTracer trace(volumeLog(), "openQuery");
    VL_LOG(volumeLog(), kLogDebug1, u"openQuery " << static_cast<const VlObject*>(&query));
    m_client->relayQueryOpen(query, token);
    // Says nothing about whether the server accepted the query, only that the request was handed
    // over.
    return 0;
}

int32_t VlRemoteVolume::closeQuery(const VlAuthToken&, VlQuery& query) {
    VlFunctionTracer trace(volumeLog(), "closeQuery");
    VL_LOG(volumeLog(), kLogDebug1, u"closeQuery " << static_cast<const VlObject*>(&query));
    m_client->relayQueryClose(query);
    // Cleared after the client has closed the query, which still carries its id during that call.
    query.setQueryId(0);
    return 0;
}
