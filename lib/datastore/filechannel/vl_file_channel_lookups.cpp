// The look-ups of the file groups the peer's "GetFile" and "PushFile" requests name: queued by
// the request handlers, run one at a time on the worker pool in the turns of the peer's user.
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/filechannel/vl_file_channel_handlers.h"
#include "datastore/filechannel/vl_file_msg.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/net/vl_connection_release.h"
#include "framework/net/vl_serving_side.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"

// Told once a producer's place may be free again; forgets the channel when it goes.
class VlFileChannel::LookupWaiter : public VlFlowWaiter {
  public:
    explicit LookupWaiter(VlFileChannel& channel) : m_channel(&channel) {}
    void roomBack() override VL_EXCLUDES(m_lock) {
        VlMutexLock lock(m_lock);
        if (m_channel != nullptr) {
            VlMutexLock queue(m_channel->m_lookupLock);
            m_channel->scheduleLookupsLocked();
        }
    }
    // A wake under way ends first.
    void forget() VL_EXCLUDES(m_lock) {
        VlMutexLock lock(m_lock);
        m_channel = nullptr;
    }

  private:
    // Taken before the channel's lookup lock.
    VlMutex m_lock;
    VlFileChannel* m_channel VL_GUARDED_BY(m_lock);
};

std::shared_ptr<VlFileChannel::LookupWaiter> VlFileChannel::makeLookupWaiter(
    VlFileChannel& channel) {
    return std::make_shared<LookupWaiter>(channel);
}

namespace {

class RunLookupsTask : public VlTask {
  public:
    explicit RunLookupsTask(std::function<void()> run) : m_run(std::move(run)) {}
    void execute() override { m_run(); }

  private:
    std::function<void()> m_run;
};

}  // namespace

void VlFileChannel::queueLookup(std::unique_ptr<Lookup> lookup) {
    VlMutexLock lock(m_lookupLock);
    if (m_bLookupsClosed) {
        return;  // the lookup goes with its places
    }
    m_lookups.push_back(std::move(lookup));
    scheduleLookupsLocked();
}

void VlFileChannel::scheduleLookupsLocked() {
    // While the waiter is armed, room coming back queues the task.
    if (m_bLookupQueued || m_bLookupsClosed || m_lookups.empty() || m_lookupWaiter->armed()) {
        return;
    }
    m_bLookupQueued = true;
    m_lookupGroup->addTask(new RunLookupsTask([this] { runLookups(); }));
}

void VlFileChannel::runLookups() {
    std::unique_ptr<Lookup> lookup;
    VlFlowTicket producing;
    std::deque<std::unique_ptr<Lookup>> dropped;
    {
        VlConnectionRef connection = getRefCountedConnection();
        VlServingSide* const serving = connection ? connection->servingSide() : nullptr;
        {
            VlMutexLock lock(m_lookupLock);
            m_bLookupQueued = false;
            if (!connection || getState() == kClosed) {
                // Nobody is left to answer.
                m_bLookupsClosed = true;
                dropped.swap(m_lookups);
            } else if (!m_lookups.empty()) {
                // Without room the waiter queues this task again once the user's turn came.
                producing = serving != nullptr ? serving->tryProduce(m_lookupWaiter)
                                               : VlFlowTicket::granted();
                if (producing) {
                    lookup = std::move(m_lookups.front());
                    m_lookups.pop_front();
                }
            }
        }
        if (lookup) {
            // The next waits for the place behind the user's other work already waiting.
            if (serving != nullptr) {
                serving->awaitRoom(m_lookupWaiter);
            } else {
                // A connection that counts nothing has room at once.
                m_lookupWaiter->arm();
                m_lookupWaiter->wake();
            }
        }
        releaseConnectionOnWorker(std::move(connection));
    }
    if (!lookup) {
        return;
    }
    const VlPath groupPath = lookup->request->m_groupPath;
    std::unique_ptr<VlDatastoreResponseListener> listener;
    if (lookup->push) {
        listener = std::make_unique<VlPushRequestInfoListener>(*this, std::move(lookup->request),
                                                               lookup->msgID, std::move(producing));
    } else {
        listener = std::make_unique<VlGetRequestInfoListener>(
            *this, std::move(lookup->request), lookup->msgID, std::move(lookup->ticket),
            std::move(producing));
    }
    askStore(std::move(listener), [&](VlDatastoreResponseListener* waiting) {
        m_session->getRecordAsync(groupPath, waiting);
    });
}

void VlFileChannel::closeLookups() {
    m_lookupWaiter->forget();
    std::deque<std::unique_ptr<Lookup>> dropped;
    {
        VlMutexLock lock(m_lookupLock);
        m_bLookupsClosed = true;
        dropped.swap(m_lookups);
    }
    m_lookupGroup->cancelAll();
}
