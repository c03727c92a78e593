// The pieces of VlVolumeRelayServer that its files share: the steps of work the pump runs, the
// state a live query shares with its listener and its runs, and the helpers every part uses. Only
// the relay server's own files include this header.
//
// The server is spread over its files by concern, each with the state it owns:
// - vl_volume_relay_server.cpp: the channel (pools, opening, token, sessions, listeners, replies);
// - vl_relay_request_handlers.cpp: the peer's requests (reactor thread), single-record work;
// - vl_relay_query_paging.cpp: one-shot queries, their places in flight and their pages;
// - vl_relay_live_queries.cpp: live queries, their bounds, and the runs that catch them up;
// - vl_relay_pump.cpp: the queue of work and the pump that runs it when there is room.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "datastore/serve/vl_volume_relay_server.h"
#include "framework/base/vl_mutex.h"
#include "framework/net/vl_flow_ticket.h"
#include "framework/net/vl_flow_waiter.h"

class VlLogger;
class VlQuery;
class VlRecord;

namespace vl_relay_server {

// "datastore.volumerelayserver".
VlLogger* serverLog();

// The store status of a request that failed before the store answered.
constexpr uint32_t kFailure = 3;
// A live query that missed no notice.
constexpr int64_t kNothingMissed = std::numeric_limits<int64_t>::max();

// A record on its way to the peer keeps nothing the server holds for itself (its files' places,
// its own times and counts): every local-only field goes. False, and no record left, when the
// record cannot be walked: it is not sent at all.
bool dropLocalFields(std::unique_ptr<VlRecord>& record);

// The work of the peer's query requests, made by the request handlers. ExecuteQuery: null once
// its refusal past the one-shot bounds was answered.
std::unique_ptr<VlVolumeRelayServer::Work> makeExecuteQueryWork(VlVolumeRelayServer& server,
                                                                std::unique_ptr<VlQuery> query,
                                                                VlFlowTicket request);
std::unique_ptr<VlVolumeRelayServer::Work> makeOpenQueryWork(VlVolumeRelayServer& server,
                                                             std::unique_ptr<VlQuery> query,
                                                             VlFlowTicket request);
std::unique_ptr<VlVolumeRelayServer::Work> makeCloseQueryWork(VlVolumeRelayServer& server,
                                                              std::unique_ptr<VlQuery> query,
                                                              VlFlowTicket request);

}  // namespace vl_relay_server

class VlVolumeRelayServer::Work {
  public:
    virtual ~Work() = default;
    // One step, holding a producer's place until what it made is queued for the peer; true when
    // there is more to run (the work is queued again, behind the others).
    virtual bool step(VlFlowTicket producing) = 0;
    // The step threw (logged).
    virtual void failed() {}
};

class VlVolumeRelayServer::PumpWaiter : public VlFlowWaiter {
  public:
    explicit PumpWaiter(VlVolumeRelayServer& server) : m_server(&server) {}
    void roomBack() override {
        VlMutexLock lock(m_lock);
        if (m_server != nullptr) {
            m_server->schedulePump();
        }
    }
    // The server goes: no wake reaches it from now on (one under way ends first).
    void forget() {
        VlMutexLock lock(m_lock);
        m_server = nullptr;
    }

  private:
    // Taken before the server's m_workLock.
    VlMutex m_lock;
    VlVolumeRelayServer* m_server VL_GUARDED_BY(m_lock);
};

struct VlVolumeRelayServer::LiveState {
    LiveState(uint32_t queryId, std::unique_ptr<VlQuery> settings, uint32_t notifyMask,
              int64_t turnOwner)
        : id(queryId), model(std::move(settings)), mask(notifyMask), owner(turnOwner) {}

    const uint32_t id;
    // What every run of the query starts from (its path, tests and chid_min), never run.
    const std::unique_ptr<VlQuery> model;
    const uint32_t mask;  // the peer's
    // Whose room for notices being made its notices take (VlVolumeRelayServer::turnOwner when
    // it opened): the claim and its release name the same, whatever token the channel has later.
    const int64_t owner;
    std::atomic<bool> closed{false};

    // Taken before the server's m_workLock (a notice held back queues a run under it).
    VlMutex lock;
    // Notices are held back: a run (the first, or one to catch up) is to come.
    bool behind VL_GUARDED_BY(lock) = false;
    // A run is queued or under way (one at a time).
    bool runQueued VL_GUARDED_BY(lock) = false;
    bool firstRunOwed VL_GUARDED_BY(lock) = false;
    // The end of the first run's results, sent once the query caught up.
    bool completeOwed VL_GUARDED_BY(lock) = false;
    // The least change id of a notice held back.
    int64_t missedFrom VL_GUARDED_BY(lock) = vl_relay_server::kNothingMissed;
    bool aclMissed VL_GUARDED_BY(lock) = false;
};
