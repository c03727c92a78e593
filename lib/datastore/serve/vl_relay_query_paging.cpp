/*
 * Admits one-shot queries against a bound per connection and per user, runs each admitted one a
 * page at a time, and makes sure the peer hears an end of its results. A request first takes a
 * slot; without one it is answered at once and no work is made. The work then owns the slot, so
 * destroying the work gives the place back. The end normally comes from the listener when the
 * store completes, and otherwise from the text answers at the bottom, which live queries and
 * refused requests can share.
 */
#include "datastore/serve/vl_relay_query_paging.h"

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
#include "framework/net/vl_peer_lines.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_format.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"

using namespace vl_relay_server;

namespace {

// The one-shot queries in flight of each connection (by its serial) and each user, over every
// relay server of the process.
class OneShotCounts {
  public:
    static OneShotCounts& instance() {
        // Allocated and never deleted, so a slot released while the process shuts down still finds
        // the counts and their lock.
        static OneShotCounts* const s_counts = new OneShotCounts();
        return *s_counts;
    }
    // Counts one more for both unless either holds its bound; the refusal's text otherwise.
    std::u16string take(uint64_t connection, int32_t user, uint32_t perConnection,
                        uint32_t perUser) {
        // Both bounds are checked and both counts raised under one lock, so two requests arriving
        // together cannot both take the last place.
        VlMutexLock lock(m_lock);
        // operator[] inserts a zero for a key not seen before. The references stay valid while
        // other keys come and go, because map nodes do not move.
        size_t& ofConnection = m_byConnection[connection];
        size_t& ofUser = m_byUser[user];
        std::u16string refusal;
        // The count is compared before it is raised: with a bound of 4, the fourth query sees 3
        // and passes, the fifth sees 4 and is refused. The connection's bound is tested first, so
        // its text is the one given when both are reached.
        if (ofConnection >= perConnection) {
            refusal = u"A connection may have at most " +
                      osUtf8ToWide(std::to_string(perConnection)) + u" one-shot queries in flight.";
        } else if (ofUser >= perUser) {
            refusal = u"A user may have at most " + osUtf8ToWide(std::to_string(perUser)) +
                      u" one-shot queries in flight.";
        } else {
            ++ofConnection;
            ++ofUser;
            return {};
        }
        // A refusal may have just inserted a zero, for example for a new connection of a user
        // already at the bound; without this, refused requests would leave entries behind.
        forgetEmpty(connection, user);
        return refusal;
    }
    // Must be called exactly once for each successful take, with the same keys: the counts are
    // unsigned and would wrap below zero.
    void release(uint64_t connection, int32_t user) {
        VlMutexLock lock(m_lock);
        --m_byConnection[connection];
        --m_byUser[user];
        forgetEmpty(connection, user);
    }
    // Looks up with find, so that asking about a user without queries inserts nothing.
    size_t of(int32_t user) {
        VlMutexLock lock(m_lock);
        const auto found = m_byUser.find(user);
        return found == m_byUser.end() ? 0 : found->second;
    }

  private:
    // Erases entries at zero, which keeps the maps as small as the set of connections and users
    // with queries in flight. References to these entries must not be used afterwards.
    void forgetEmpty(uint64_t connection, int32_t user) VL_REQUIRES(m_lock) {
        if (m_byConnection[connection] == 0) {
            m_byConnection.erase(connection);
        }
        if (m_byUser[user] == 0) {
            m_byUser.erase(user);
        }
    }

    VlMutex m_lock;
    std::map<uint64_t, size_t> m_byConnection VL_GUARDED_BY(m_lock);
    std::map<int32_t, size_t> m_byUser VL_GUARDED_BY(m_lock);
};

}  // namespace

// ---- one-shot queries in flight ----------------------------------------------------------------

class VlVolumeRelayServer::OneShotSlot {
  public:
    // Counts nothing itself: it takes over a place that OneShotCounts::take already granted for
    // these two keys. It cannot be copied, since each copy would release the same place again.
    OneShotSlot(uint64_t connection, int32_t user) : m_connection(connection), m_user(user) {}
    OneShotSlot(const OneShotSlot&) = delete;
    OneShotSlot& operator=(const OneShotSlot&) = delete;
    ~OneShotSlot() { OneShotCounts::instance().release(m_connection, m_user); }

  private:
    uint64_t m_connection;
    int32_t m_user;
};

namespace {

using Work = VlVolumeRelayServer::Work;

// ExecuteQuery: its results a page at a time. It holds its request's place and its place among
// the one-shot queries in flight until the run ended.
class OneShotWork : public Work {
  public:
    OneShotWork(VlVolumeRelayServer& server, std::unique_ptr<VlQuery> query,
                std::unique_ptr<VlVolumeRelayServer::OneShotSlot> slot, VlFlowTicket request)
        : m_server(server),
          m_query(std::move(query)),
          m_slot(std::move(slot)),
          m_request(std::move(request)) {}

    // Each call runs one page and returns true while more remain; the first call also builds the
    // run. The ticket passed in is not used.
    bool step(VlFlowTicket) override {
        if (!m_run) {
            // Id, path and mask are read before the query is moved into the run, which leaves
            // m_query null. The id must also be set before the listener is made, as the lambda
            // reads it inside PagedRun's constructor.
            m_id = m_query->getQueryId();
            m_path = m_query->getPath().getText();
            const uint32_t mask = m_query->getNotifyMask();
            m_run = std::make_unique<PagedRun>(
                m_server, std::move(m_query), mask, [this](VlDatastoreSession& session) {
                    auto listener = std::make_unique<VlProxyQueryListener>(session, m_id, m_server);
                    m_pListener = listener.get();
                    return listener;
                });
        }
        int32_t status = 0;
        std::u16string reason;
        if (m_run->next(status, reason)) {
            return true;
        }
        // Read before the reset, which destroys the listener that m_pListener points to.
        const bool completed = m_pListener->completed();
        m_run.reset();
        // A completed run has already sent its end through the listener; answering here too would
        // give the peer two ends for one query.
        if (!completed) {
            m_server.answerUnfinishedQuery(u"ExecuteQuery", m_id, m_path, status, reason);
        }
        return false;
    }
    // The peer would wait for results that never come.
    void failed() override { m_server.closeOnError(); }

  private:
    VlVolumeRelayServer& m_server;
    std::unique_ptr<VlQuery> m_query;
    // The slot and the request's ticket are declared before m_run, so if the work is destroyed
    // midway the run goes first and the places are given back after it.
    std::unique_ptr<VlVolumeRelayServer::OneShotSlot> m_slot;
    VlFlowTicket m_request;
    std::unique_ptr<PagedRun> m_run;
    VlProxyQueryListener* m_pListener = nullptr;
    uint32_t m_id = 0;
    std::u16string m_path;
};
}  // namespace

namespace vl_relay_server {

// Expects the query's id to be set already. Returns null when refused: the end has then been sent,
// and the caller has nothing to queue.
std::unique_ptr<VlVolumeRelayServer::Work> makeExecuteQueryWork(VlVolumeRelayServer& server,
                                                                std::unique_ptr<VlQuery> query,
                                                                VlFlowTicket request) {
    std::unique_ptr<VlVolumeRelayServer::OneShotSlot> slot =
        server.admitOneShotQuery(query->getQueryId(), query->getPath().getText());
    if (!slot) {
        return nullptr;
    }
    return std::make_unique<OneShotWork>(server, std::move(query), std::move(slot),
                                         std::move(request));
}

}  // namespace vl_relay_server

std::unique_ptr<VlVolumeRelayServer::OneShotSlot> VlVolumeRelayServer::admitOneShotQuery(
    uint32_t id, const std::u16string& path) {
    const VlRelayServerLimits& limits = VlRelayServerLimits::instance();
    // Both keys are read once and kept by the slot, so the release reaches the very entries that
    // were counted.
    const uint64_t connection = m_connectionKey.load();
    const int32_t user = getChannelToken().getUserId();
    const std::u16string refusal = OneShotCounts::instance().take(
        connection, user, limits.oneShotQueriesPerConnection(), limits.oneShotQueriesPerUser());
    if (refusal.empty()) {
        return std::make_unique<OneShotSlot>(connection, user);
    }
    // A peer may ask thousands of times, on channel after channel: counted per user.
    VlLogMsg key;
    key << u"UserId:" << user;
    VL_PEER_LINE(
        serverLog(), u"queries past the bounds of", key.str(), kLogWarning,
        key.view() << u", ExecuteQuery " << id << u" on " << path << u" refused: " << refusal);
    // Sends the same kind of end as a failed run, so the peer's query finishes with the reason
    // instead of waiting.
    sendQueryEnd(id, u"query ended with status 2: " + refusal);
    return nullptr;
}

size_t VlVolumeRelayServer::oneShotQueriesOf(int32_t user) {
    return OneShotCounts::instance().of(user);
}

void VlVolumeRelayServer::answerUnfinishedQuery(const char16_t* type, uint32_t id,
                                                const std::u16string& path, int32_t status,
                                                const std::u16string& reason) {
    // A refusal (another user's bucket), a path no volume serves ("/", "/vl") or a failed run
    // ends without the store's completion: the peer hears the end of the results all the same,
    // with the store's status in the reply's status text, or it would wait for ever.
    VlLogMsg text;
    // Status 5 with reason "disk" gives "query ended with status 5: disk"; with no reason, the
    // text stops after the number.
    text << u"query ended with status " << status;
    if (!reason.empty()) {
        text << u": " << reason;
    }
    // A peer may ask for refused queries without pause: counted per user, told once a period.
    VlLogMsg user;
    user << u"UserId:" << getChannelToken().getUserId();
    VL_PEER_LINE(serverLog(), u"queries ended without completion of", user.str(), kLogError,
                 user.view() << u", " << type << u" " << id << u" on " << path
                             << u" without completion (" << text.str()
                             << u"); answering the end of its results");
    sendQueryEnd(id, text.str());
}

void VlVolumeRelayServer::sendQueryEnd(uint32_t id, const std::u16string& statusText) {
    VlRemoteQueryResult end;
    // The same result type the listener sends on completion, so the peer sees an ordinary end and
    // only the status text tells them apart. The id goes back as the signed message id it was made
    // from.
    end.m_iType = vl_relay::kResultUpdatesComplete;
    sendReply(end, vl_relay::kTypeQueryResult, static_cast<int32_t>(id), statusText);
}
