// The running half of VlQuery: attaching and detaching listeners, one-shot and live runs through
// the session, closing, and the deliveries.
#include <string>
#include <thread>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/object/vl_record_changes.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_delivery_tasks.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

VlLogger* queryRunLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.query");
    return s_log;
}

}  // namespace

VlQuery::~VlQuery() {
    close();
}

// Sets the state without a test, so the caller must already own the transition through
// compareAndSetState() or claimClose().
void VlQuery::setState(int state) {
    const Guard guard(m_lock);
    m_iState = state;
}

// Mask, listener and ownership change under one hold of the lock, so a dispatch on another thread
// sees the whole attachment or none of it. With a null listener the mask still applies and
// deliveries are dropped.
void VlQuery::attach(VlQueryListener* listener, uint32_t notifyMask, bool ownsListener) {
    const Guard guard(m_lock);
    m_iNotifyMask = notifyMask;
    m_pListener = listener;
    m_bOwnsListener = ownsListener;
    if (listener != nullptr) {
        // Set before the group starts, so the first callback already finds its query through
        // getQuery().
        listener->setQuery(this);
        listener->start();
    }
}

void VlQuery::detach() {
    VlQueryListener* listener = nullptr;
    bool owned = false;
    {
        // From here on no delivery reaches the listener; those queued still run.
        const Guard guard(m_lock);
        listener = m_pListener;
        owned = m_bOwnsListener;
        m_pListener = nullptr;
        m_bOwnsListener = false;
        m_iNotifyMask = 0;
    }
    if (listener == nullptr) {
        return;
    }
    // Without the lock: the deliveries waited for may call back into the query.
    listener->setQuery(nullptr);
    // The listener's query must be cleared before this call. Otherwise stop() would call close()
    // on this query, whose state is opening, closing or executing here, and close() would yield
    // for ever, waiting for its own thread.
    runGuarded(queryRunLog(), kLogError, [listener] { listener->stop(); });
    // Deleted only after the stop, because queued tasks hold a reference to the listener.
    if (owned) {
        runGuarded(queryRunLog(), kLogError, [listener] { delete listener; });
    }
}

int32_t VlQuery::executeQuery(VlQueryListener* listener, uint32_t notifyMask) {
    // Claims the query in one step: of two threads calling at once, one runs and the other throws.
    // Each exit after the claim must set the state back to closed, or a later close() would never
    // return.
    if (!compareAndSetState(kStateExecuting, kStateClosed)) {
        VL_THROW(queryRunLog(), VlQueryException(u"Cannot execute query when is not closed."));
    }
    // Read after the claim, since setSession() refuses a query that is not closed and the pointer
    // therefore stays the same for the run.
    VlDatastoreSession* session = getSession();
    if (session == nullptr) {
        setState(kStateClosed);
        VL_THROW(queryRunLog(), VlQueryException(u"Query has no session."));
    }
    try {
        attach(listener, notifyMask, false);
    } catch (...) {
        setState(kStateClosed);
        throw;
    }
    int32_t status = 0;
    try {
        status = session->executeQuery(*this);
    } catch (...) {
        detach();
        setState(kStateClosed);
        throw;
    }
    // The session's matches may still be queued at this point. Detaching waits for them, so the
    // status is returned only after the listener has received them.
    detach();
    setState(kStateClosed);
    return status;
}

// Ownership on failure depends on how far the call got: when the query is not closed or has no
// session, the listener is left untouched, but once openQuery() fails, detach() deletes an owned
// listener.
void VlQuery::open(VlQueryListener* listener, uint32_t notifyMask, bool ownsListener) {
    if (!compareAndSetState(kStateOpening, kStateClosed)) {
        VL_THROW(queryRunLog(), VlQueryException(u"Cannot execute query when is not closed."));
    }
    VlDatastoreSession* session = getSession();
    if (session == nullptr) {
        setState(kStateClosed);
        VL_THROW(queryRunLog(), VlQueryException(u"Query has no session."));
    }
    try {
        attach(listener, notifyMask, ownsListener);
    } catch (...) {
        setState(kStateClosed);
        throw;
    }
    int32_t status = 0;
    try {
        // The listener is attached first, so matches dispatched during registration already have a
        // receiver. The state is still opening, so a claim by compareAndSetState(kStateNotifying,
        // kStateOpen) cannot succeed yet.
        status = session->openQuery(*this);
    } catch (...) {
        detach();
        setState(kStateClosed);
        throw;
    }
    if (status != 0) {
        // The session does not list the query: it must not look open.
        detach();
        setState(kStateClosed);
        VlLogMsg message;
        message << u"Open query failed with status " << status;
        VL_THROW(queryRunLog(), VlQueryException(message.str()));
    }
    setState(kStateOpen);
}

// Test and change share one hold of the lock, so only one of several closing threads gets
// kClaimed; the others see closing and get kBusy.
VlQuery::CloseClaim VlQuery::claimClose() {
    const Guard guard(m_lock);
    if (m_iState == kStateOpen) {
        m_iState = kStateClosing;
        return CloseClaim::kClaimed;
    }
    return m_iState == kStateClosed ? CloseClaim::kIdle : CloseClaim::kBusy;
}

// For example, with a delivery in progress the state is 5 and the claim is busy; once the volume
// layer has put back 2, the next turn moves 2 to 3 and finishes the close. A thread that loses the
// claim returns only when it finds the state 0.
void VlQuery::close() {
    for (;;) {
        switch (claimClose()) {
            case CloseClaim::kIdle:
                return;
            case CloseClaim::kClaimed:
                finishClose();
                return;
            case CloseClaim::kBusy:
                // Opening, closing, executing or being notified: each ends shortly.
                std::this_thread::yield();
                break;
        }
    }
}

void VlQuery::finishClose() {
    if (VlDatastoreSession* session = getSession()) {
        // Called without the query lock and before detaching, so the session lets go of the query
        // while its listener is still attached.
        runGuarded(queryRunLog(), kLogError, [this, session] { session->closeQuery(*this); });
        const Guard guard(m_lock);
        // A live query loses its session on closing, so open() throws until setSession() supplies
        // one; a one-shot run keeps its session.
        m_pSession = nullptr;
    }
    detach();
    // Last touch: once closed, the owner may delete the query.
    setState(kStateClosed);
}

template <class Task, class... Args>
void VlQuery::dispatch(Args&&... args) {
    // Held across both the test and the post, so detach() cannot clear the listener in between,
    // and deliveries from several threads queue in the order they take the lock. Posting only
    // queues the task; the callback runs later, without this lock.
    const Guard guard(m_lock);
    if (m_pListener != nullptr) {
        m_pListener->post(
            std::make_unique<Task>(*m_pListener, m_strName, std::forward<Args>(args)...));
    }
    // Without a listener the arguments are freed as they go out of scope.
}

void VlQuery::dispatchUpdate(std::unique_ptr<VlRecord> record,
                             std::unique_ptr<VlRecordChanges> changes, uint8_t flag) {
    // Logged first, because the dispatch moves the record away.
    VL_LOG(queryRunLog(), kLogDebug3, u"handleUpdate " << record.get());
    dispatch<VlUpdateObjectTask>(std::move(record), std::move(changes), flag);
}

void VlQuery::dispatchRemove(std::unique_ptr<VlRecord> record, uint8_t flag) {
    VL_LOG(queryRunLog(), kLogDebug3, u"handleRemove " << record.get());
    dispatch<VlRemoveObjectTask>(std::move(record), flag);
}

void VlQuery::dispatchAccessRevoked(const VlPath& path, int64_t chid, uint8_t flag) {
    VL_LOG(queryRunLog(), kLogDebug2, u"handleAccessRevoked " << path.getText());
    // The task copies the path, so the caller's need not outlive this call.
    dispatch<VlAccessRevokedTask>(path, chid, flag);
}

void VlQuery::dispatchAclUpdate() {
    VL_LOG(queryRunLog(), kLogDebug2, u"handleAclUpdate");
    dispatch<VlAclUpdateTask>();
}

void VlQuery::dispatchUpdatesComplete() {
    VL_LOG(queryRunLog(), kLogDebug2, u"updatesComplete");
    // Uses the same group as the updates, so the listener hears it after the matches queued before
    // it.
    dispatch<VlUpdatesCompleteTask>();
}
