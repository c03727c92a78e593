// VlDatastoreResponseListener: the receiver of asynchronous datastore answers (get, save,
// remove, counter increment), and the tasks that deliver them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "datastore/object/vl_datastore_counter.h"
#include "datastore/object/vl_datastore_object.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_countdown.h"
#include "framework/task/vl_response_listener.h"

class VlTaskGroup;
class VlTaskManager;
class VlVolume;

// Volumes and sessions post answers from any thread; each reaches the listener as a task on its
// group, first as a record (handle...Response) and then, by default, as an object built from it
// (handle...). Results are owned by the callee; a default that does not pass one on deletes it.
// Statuses: 0 success, 3 exception or load failure, others from the volume.
//
// Arming: the countdown starts at 1 and response tasks wait until it is 0 or below before they
// deliver. Whoever hands a request over (the session, or a component calling a volume itself)
// releases it once the call has returned, so a response can never overtake the call that asked
// for it even when the volume answers at once on another thread. A listener never released
// delivers nothing until it is stopped or destroyed.
//
// Teardown: the destructor first opens the countdown (no request can still be in hand-over),
// then delivers what is queued to this class's own callbacks while the object is whole and
// closes the deliveries, and only then tells the serving volume (removeDsResponseListener). A
// subclass that overrides callbacks calls stop() in its own destructor, so queued answers reach
// its overrides first.
class VlDatastoreResponseListener : public VlResponseListener {
  public:
    // Its own group on `manager` (nullptr: the default worker pool), started.
    explicit VlDatastoreResponseListener(VlTaskManager* manager);
    // Uses `group` (borrowed: not started, stopped or deleted here; it must delete finished
    // tasks). Listeners of one component can so share one group and one delivery order.
    explicit VlDatastoreResponseListener(VlTaskGroup& group);
    ~VlDatastoreResponseListener() override;

    // Opens the arming countdown (a stopping listener has no request in hand-over), then
    // VlResponseListener::stop.
    void stop() override;

    // Default: with status 0 the object of the record's registered type
    // (VlDatastoreObject::createFromRecord), else none, to handleGetObject. A record that
    // fails to load arrives as none with status 3.
    virtual void handleGetObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status);
    // Default: deletes the object.
    virtual void handleGetObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status);
    // As handleGetObjectResponse, to handleSaveObject.
    virtual void handleSaveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status);
    virtual void handleSaveObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status);
    // As handleGetObjectResponse, to handleRemoveObject.
    virtual void handleRemoveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status);
    virtual void handleRemoveObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status);
    // Default: deletes the counter.
    virtual void handleIncrCounterResponse(std::unique_ptr<VlDatastoreCounter> counter,
                                           uint32_t status);

    // Queue the matching response task (taking the result, which may be none). Any thread.
    void postGetResponse(std::unique_ptr<VlRecord> record, uint32_t status);
    void postSaveResponse(std::unique_ptr<VlRecord> record, uint32_t status);
    void postRemoveResponse(std::unique_ptr<VlRecord> record, uint32_t status);
    void postIncrResponse(std::unique_ptr<VlDatastoreCounter> counter, uint32_t status);

    // One release of the arming countdown, once a request has been handed over.
    void releaseArming() { m_arming.decrement(); }
    // Returns once the countdown is 0 or below (the response tasks call it).
    void waitUntilArmed() { m_arming.wait(); }
    int32_t getArmingCount() const { return m_arming.getCount(); }

    // The volume that last accepted a request with this listener (borrowed); set by the
    // session before each asynchronous volume call.
    VlVolume* getServingVolume() const { return m_pServingVolume.load(); }
    void setServingVolume(VlVolume* volume) { m_pServingVolume.store(volume); }
    // The message id of the relay request this listener waits for; 0 for none. The remote
    // volume sets and reads it.
    int32_t getRequestId() const { return m_iRequestId.load(); }
    void setRequestId(int32_t requestId) { m_iRequestId.store(requestId); }

  private:
    void openArming() { m_arming.setCount(0); }

    VlCountdown m_arming{1};
    std::atomic<VlVolume*> m_pServingVolume{nullptr};
    std::atomic<int32_t> m_iRequestId{0};
};

// The response tasks: priority 1 on the manager of the listener's group. Execute waits for the
// listener's arming, then hands the result (ownership passes) and the status to the listener's
// handler. A task destroyed still holding its result deletes it.
template <class Derived, class Result,
          void (VlDatastoreResponseListener::*Handler)(std::unique_ptr<Result>, uint32_t)>
class VlDatastoreResponseTaskT : public VlListenerTask {
  public:
    static constexpr int32_t kPriority = 1;

    VlDatastoreResponseTaskT(VlDatastoreResponseListener& listener, std::unique_ptr<Result> result,
                             uint32_t status)
        : VlListenerTask(listener, kPriority),
          m_result(std::move(result)),
          m_iStatus(status),
          m_rListener(listener) {}

    void execute() override {
        m_rListener.waitUntilArmed();
        (m_rListener.*Handler)(std::move(m_result), m_iStatus);
    }

    std::unique_ptr<VlListenerTask> takeDelivery() override {
        return std::make_unique<Derived>(m_rListener, std::move(m_result), m_iStatus);
    }

    const Result* getResult() const { return m_result.get(); }
    uint32_t getStatus() const { return m_iStatus; }

  private:
    std::unique_ptr<Result> m_result;
    uint32_t m_iStatus;
    VlDatastoreResponseListener& m_rListener;
};

class VlGetResponseTask
    : public VlDatastoreResponseTaskT<VlGetResponseTask, VlRecord,
                                      &VlDatastoreResponseListener::handleGetObjectResponse> {
  public:
    using VlDatastoreResponseTaskT::VlDatastoreResponseTaskT;
};

class VlSaveResponseTask
    : public VlDatastoreResponseTaskT<VlSaveResponseTask, VlRecord,
                                      &VlDatastoreResponseListener::handleSaveObjectResponse> {
  public:
    using VlDatastoreResponseTaskT::VlDatastoreResponseTaskT;
};

class VlRemoveResponseTask
    : public VlDatastoreResponseTaskT<VlRemoveResponseTask, VlRecord,
                                      &VlDatastoreResponseListener::handleRemoveObjectResponse> {
  public:
    using VlDatastoreResponseTaskT::VlDatastoreResponseTaskT;
};

class VlIncrResponseTask
    : public VlDatastoreResponseTaskT<VlIncrResponseTask, VlDatastoreCounter,
                                      &VlDatastoreResponseListener::handleIncrCounterResponse> {
  public:
    using VlDatastoreResponseTaskT::VlDatastoreResponseTaskT;
};
