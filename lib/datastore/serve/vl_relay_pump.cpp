#include "datastore/serve/vl_relay_server_parts.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <utility>

#include "datastore/object/vl_datastore_counter.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/relay/vl_relay_format.h"
#include "datastore/relay/vl_relay_messages.h"
#include "datastore/serve/vl_relay_server_limits.h"
#include "datastore/serve/vl_relay_server_parts.h"
#include "datastore/serve/vl_store_turn_holds.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/net/vl_connection_release.h"
#include "framework/net/vl_message_parser.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/net/vl_serving_side.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_format.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"

using namespace vl_relay_server;

namespace {

class PumpTask : public VlTask {
  public:
    explicit PumpTask(VlVolumeRelayServer& server) : m_server(server) {}
    void execute() override { m_server.pump(); }

  private:
    VlVolumeRelayServer& m_server;
};

}  // namespace

void VlVolumeRelayServer::notifyConnectionClose() {
    // What the peer asked for and no one will read is not carried out.
    takeWork().clear();
    VlMessageChannel::notifyConnectionClose();
}

std::deque<std::unique_ptr<VlVolumeRelayServer::Work>> VlVolumeRelayServer::takeWork() {
    std::deque<std::unique_ptr<Work>> taken;
    VlMutexLock lock(m_workLock);
    m_bWorkClosed = true;
    taken.swap(m_work);
    return taken;
}

void VlVolumeRelayServer::queueWork(std::unique_ptr<Work> work) {
    {
        VlMutexLock lock(m_workLock);
        if (!m_bWorkClosed) {
            m_work.push_back(std::move(work));
            schedulePumpLocked();
        }
    }
    // A work refused here goes without the lock: its destruction may close a query.
}

void VlVolumeRelayServer::schedulePump() {
    VlMutexLock lock(m_workLock);
    schedulePumpLocked();
}

void VlVolumeRelayServer::schedulePumpLocked() {
    // While the waiter is armed, room coming back queues the pump: one queued now would only
    // find none and wait, a task for nothing on every request that arrives meanwhile.
    if (m_bPumpQueued || m_bWorkClosed || m_work.empty() || m_waiter->armed()) {
        return;
    }
    m_bPumpQueued = true;
    m_execGroup->addTask(new PumpTask(*this));
}

void VlVolumeRelayServer::pump() {
    std::unique_ptr<Work> work;
    VlFlowTicket producing;
    {
        VlConnectionRef connection = getRefCountedConnection();
        VlServingSide* const serving = connection ? connection->servingSide() : nullptr;
        std::deque<std::unique_ptr<Work>> dropped;
        {
            VlMutexLock lock(m_workLock);
            m_bPumpQueued = false;
            if (!connection || getState() == kClosed) {
                // Nobody is left to answer.
                m_bWorkClosed = true;
                dropped.swap(m_work);
            } else if (!m_work.empty()) {
                // Without room the waiter queues the pump again once the peer took some.
                producing =
                    serving != nullptr ? serving->tryProduce(m_waiter) : VlFlowTicket::granted();
                if (producing) {
                    work = std::move(m_work.front());
                    m_work.pop_front();
                }
            }
        }
        if (work) {
            // One step per task: the next, queued now or later, waits for room behind the other
            // channels of the user that wait already, so that none of them is passed over.
            // Outside the work lock: a connection that counts nothing wakes the waiter at once.
            if (serving != nullptr) {
                serving->awaitRoom(m_waiter);
            } else {
                m_waiter->arm();
                m_waiter->wake();
            }
        }
        releaseConnectionOnWorker(std::move(connection));
    }
    if (!work) {
        return;
    }
    bool more = false;
    try {
        // While the step waits for the store or works in it, the turns of other users whose
        // work was long stay held.
        const VlStoreTurnHolds::Visit visit(VlStoreTurnHolds::instance(), turnOwner());
        more = work->step(std::move(producing));
    } catch (const std::exception& e) {
        VL_LOG_AT(serverLog(), kLogError, u"relay request failed: " << e.what());
        work->failed();
    }
    if (more) {
        queueWork(std::move(work));
    }
}
