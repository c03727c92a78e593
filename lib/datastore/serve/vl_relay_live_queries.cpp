#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <utility>

#include "datastore/object/vl_datastore_counter.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/relay/vl_relay_format.h"
#include "datastore/relay/vl_relay_messages.h"
#include "datastore/serve/vl_relay_query_paging.h"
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

// The live queries each user keeps open over every relay server of the process.
class LiveQueryCounts {
  public:
    static LiveQueryCounts& instance() {
        static LiveQueryCounts* const s_counts = new LiveQueryCounts();
        return *s_counts;
    }
    // Counts one more for `user` unless the user holds `bound` already.
    bool take(int32_t user, size_t bound) {
        VlMutexLock lock(m_lock);
        size_t& count = m_counts[user];
        if (count >= bound) {
            return false;
        }
        ++count;
        return true;
    }
    void release(int32_t user) {
        VlMutexLock lock(m_lock);
        const auto found = m_counts.find(user);
        if (found != m_counts.end() && --found->second == 0) {
            m_counts.erase(found);
        }
    }
    size_t of(int32_t user) {
        VlMutexLock lock(m_lock);
        const auto found = m_counts.find(user);
        return found == m_counts.end() ? 0 : found->second;
    }
    // The same for the anonymous peer of one connection (its serial, which no later connection
    // takes over).
    bool takeAnonymous(uint64_t connection, size_t bound) {
        VlMutexLock lock(m_lock);
        size_t& count = m_anonymous[connection];
        if (count >= bound) {
            return false;
        }
        ++count;
        return true;
    }
    void releaseAnonymous(uint64_t connection) {
        VlMutexLock lock(m_lock);
        const auto found = m_anonymous.find(connection);
        if (found != m_anonymous.end() && --found->second == 0) {
            m_anonymous.erase(found);
        }
    }

  private:
    VlMutex m_lock;
    std::map<int32_t, size_t> m_counts VL_GUARDED_BY(m_lock);
    std::map<uint64_t, size_t> m_anonymous VL_GUARDED_BY(m_lock);
};

// The bytes of the live query notices being made for each user (a turn owner) over every relay
// server of the process: one user's queries on many channels and connections copy a large
// record for one notice at a time, not one per channel.
class NoticeRoom {
  public:
    static NoticeRoom& instance() {
        static NoticeRoom* const s_room = new NoticeRoom();
        return *s_room;
    }
    bool claim(int64_t owner, uint64_t bytes, uint64_t bound) {
        VlMutexLock lock(m_lock);
        uint64_t& making = m_making[owner];
        if (making > 0 && making + bytes > bound) {
            return false;
        }
        making += bytes;
        return true;
    }
    void release(int64_t owner, uint64_t bytes) {
        VlMutexLock lock(m_lock);
        const auto found = m_making.find(owner);
        if (found == m_making.end()) {
            return;
        }
        found->second -= std::min(found->second, bytes);
        if (found->second == 0) {
            m_making.erase(found);
        }
    }
    uint64_t of(int64_t owner) {
        VlMutexLock lock(m_lock);
        const auto found = m_making.find(owner);
        return found == m_making.end() ? 0 : found->second;
    }

  private:
    VlMutex m_lock;
    std::map<int64_t, uint64_t> m_making VL_GUARDED_BY(m_lock);
};

using Work = VlVolumeRelayServer::Work;

// The first run of a live query and the runs that catch it up with the notices it held back,
// one after the other a page at a time; once nothing is missed, the end of the first results
// (and an ACL notice held back) goes out and notices go again.
class LiveRunWork : public Work {
  public:
    LiveRunWork(VlVolumeRelayServer& server, std::shared_ptr<LiveState> live)
        : m_server(server), m_live(std::move(live)) {}

    bool step(VlFlowTicket) override {
        if (m_live->closed.load()) {
            return false;
        }
        if (!m_run && !startRun()) {
            return false;  // caught up
        }
        int32_t status = 0;
        std::u16string reason;
        if (m_run->next(status, reason)) {
            return true;
        }
        m_run.reset();
        if (status == 0) {
            return true;  // next: what it missed meanwhile, or the end
        }
        if (!m_bFirst) {
            VL_LOG_AT(serverLog(), kLogError,
                      u"live query " << m_live->id << u" could not catch up (status " << status
                                     << u": " << reason << u"); ended");
        }
        // Ended as a failed first run is: the notices it holds back would go out only with a
        // later notice, and a failure that lasts (access to the path taken away) would fail
        // every run again with the peer never told. Ended, the peer opens it again from the
        // highest change id it saw.
        m_server.endLiveQuery(m_live, status, reason);
        return false;
    }

  private:
    // The first run or the run from the first change missed; false (once what is owed went)
    // when the query caught up.
    bool startRun() {
        bool hideChids = false;
        {
            VlMutexLock lock(m_live->lock);
            if (m_live->firstRunOwed) {
                m_live->firstRunOwed = false;
                m_bFirst = true;
            } else if (m_live->missedFrom != kNothingMissed) {
                m_bFirst = false;
                m_iFrom = std::exchange(m_live->missedFrom, kNothingMissed);
                hideChids = !m_live->completeOwed;
            } else {
                finishLocked();
                return false;
            }
        }
        auto query = std::make_unique<VlQuery>(*m_live->model);
        uint32_t mask = m_live->mask;
        if (!m_bFirst) {
            query->setChidMin(std::max(m_live->model->getChidMin(), m_iFrom), false);
            mask = catchUpMask(mask);
        }
        m_run = std::make_unique<PagedRun>(
            m_server, std::move(query), mask, [&](VlDatastoreSession& session) {
                return std::make_unique<VlProxyQueryListener>(session, m_live->id, m_server,
                                                              VlProxyQueryListener::Role::kRun,
                                                              m_live, hideChids);
            });
        return true;
    }

    // Caught up (the live lock held): what is owed goes before any notice does.
    void finishLocked() VL_REQUIRES(m_live->lock) {
        if (m_live->completeOwed) {
            m_live->completeOwed = false;
            m_server.sendQueryEnd(m_live->id, u"");
        }
        if (m_live->aclMissed) {
            m_live->aclMissed = false;
            VlRemoteQueryResult acl;
            acl.m_iType = vl_relay::kResultAclUpdate;
            m_server.sendReply(acl, vl_relay::kTypeQueryResult, static_cast<int32_t>(m_live->id));
        }
        m_live->behind = false;
        m_live->runQueued = false;
    }

    // A run of what changed since a chid delivers saves, removals and revocations as the live
    // query would have.
    static uint32_t catchUpMask(uint32_t mask) {
        uint32_t run = mask | VlQuery::kNotifySaves;
        if ((mask & VlQuery::kNotifyRemovals) != 0) {
            run |= VlQuery::kNotifyExecuteDeleted;
        }
        if ((mask & VlQuery::kNotifyRevoked) != 0) {
            run |= VlQuery::kNotifyRevokedFromChid;
        }
        return run;
    }

    VlVolumeRelayServer& m_server;
    std::shared_ptr<LiveState> m_live;
    std::unique_ptr<PagedRun> m_run;
    bool m_bFirst = false;
    int64_t m_iFrom = 0;
};

// OpenQuery: registers the query (its first run is work of its own).
class OpenQueryWork : public Work {
  public:
    OpenQueryWork(VlVolumeRelayServer& server, std::unique_ptr<VlQuery> query, VlFlowTicket request)
        : m_server(server), m_query(std::move(query)), m_request(std::move(request)) {}
    bool step(VlFlowTicket) override {
        m_server.openProxyQuery(std::move(m_query));
        return false;
    }
    // The peer would wait for results that never come.
    void failed() override { m_server.closeOnError(); }

  private:
    VlVolumeRelayServer& m_server;
    std::unique_ptr<VlQuery> m_query;
    VlFlowTicket m_request;
};

class CloseQueryWork : public Work {
  public:
    CloseQueryWork(VlVolumeRelayServer& server, std::unique_ptr<VlQuery> query,
                   VlFlowTicket request)
        : m_server(server), m_query(std::move(query)), m_request(std::move(request)) {}
    bool step(VlFlowTicket) override {
        m_server.closeProxyQuery(std::move(m_query));
        return false;
    }

  private:
    VlVolumeRelayServer& m_server;
    std::unique_ptr<VlQuery> m_query;
    VlFlowTicket m_request;
};
}  // namespace

namespace vl_relay_server {

std::unique_ptr<VlVolumeRelayServer::Work> makeOpenQueryWork(VlVolumeRelayServer& server,
                                                             std::unique_ptr<VlQuery> query,
                                                             VlFlowTicket request) {
    return std::make_unique<OpenQueryWork>(server, std::move(query), std::move(request));
}

std::unique_ptr<VlVolumeRelayServer::Work> makeCloseQueryWork(VlVolumeRelayServer& server,
                                                              std::unique_ptr<VlQuery> query,
                                                              VlFlowTicket request) {
    return std::make_unique<CloseQueryWork>(server, std::move(query), std::move(request));
}

}  // namespace vl_relay_server

std::u16string VlVolumeRelayServer::admitLiveQuery(ProxyQuery& open) {
    if (m_openQueries.size() >= kMaxLiveQueriesPerConnection) {
        return u"A connection may keep at most " +
               osUtf8ToWide(std::to_string(kMaxLiveQueriesPerConnection)) + u" live queries open.";
    }
    if (open.user == kAnonymousUser) {
        // Anonymous peers are nobody in particular: one budget for all of them would let one
        // peer at the bound leave none for every other reader of a public album.
        if (!LiveQueryCounts::instance().takeAnonymous(m_connectionKey.load(),
                                                       kMaxLiveQueriesPerAnonymousConnection)) {
            return u"An anonymous connection may keep at most " +
                   osUtf8ToWide(std::to_string(kMaxLiveQueriesPerAnonymousConnection)) +
                   u" live queries open.";
        }
        open.connection = m_connectionKey.load();
        return {};
    }
    if (!LiveQueryCounts::instance().take(open.user, kMaxLiveQueriesPerUser)) {
        return u"A user may keep at most " + osUtf8ToWide(std::to_string(kMaxLiveQueriesPerUser)) +
               u" live queries open.";
    }
    return {};
}

void VlVolumeRelayServer::releaseLiveQuery(const ProxyQuery& open) {
    if (open.connection != 0) {
        LiveQueryCounts::instance().releaseAnonymous(open.connection);
    } else {
        LiveQueryCounts::instance().release(open.user);
    }
}

void VlVolumeRelayServer::closeOpenQuery(ProxyQuery& open) {
    if (open.live) {
        open.live->closed = true;
    }
    if (open.query) {
        open.query->close();
        open.query.reset();
        releaseLiveQuery(open);
    }
    open.session.reset();
}

size_t VlVolumeRelayServer::liveQueriesOf(int32_t user) {
    return LiveQueryCounts::instance().of(user);
}

void VlVolumeRelayServer::openProxyQuery(std::unique_ptr<VlQuery> query) {
    VL_LOG(serverLog(), kLogDebug2,
           u"openProxyQuery: " << static_cast<const VlObject*>(query.get()));
    const uint32_t id = query->getQueryId();
    const std::u16string path = query->getPath().getText();
    auto previous = m_openQueries.find(id);
    if (previous != m_openQueries.end()) {
        closeOpenQuery(previous->second);
        m_openQueries.erase(previous);
    }
    ProxyQuery open;
    open.user = getChannelToken().getUserId();
    if (const std::u16string refusal = admitLiveQuery(open); !refusal.empty()) {
        // A peer may ask thousands of times, on channel after channel: counted per user.
        VlLogMsg key;
        key << u"UserId:" << open.user;
        VL_PEER_LINE(
            serverLog(), u"live queries past the bounds of", key.str(), kLogWarning,
            key.view() << u", OpenQuery " << id << u" on " << path << u" refused: " << refusal);
        sendQueryEnd(id, u"query ended with status 2: " + refusal);
        return;
    }
    // The first run, when the peer asks for one, is work of its own, made a page at a time as
    // the peer takes them: the query is registered without it, holding its notices back until
    // that run and what changed meanwhile went out.
    const uint32_t mask = query->getNotifyMask();
    const bool firstRun = (mask & VlQuery::kNotifyLive) != 0;
    auto live =
        std::make_shared<LiveState>(id, std::make_unique<VlQuery>(*query), mask, turnOwner());
    {
        VlMutexLock lock(live->lock);
        live->firstRunOwed = live->completeOwed = live->behind = live->runQueued = firstRun;
    }
    open.live = live;
    open.session = makeSession();
    auto listener = std::make_unique<VlProxyQueryListener>(
        *open.session, id, *this, VlProxyQueryListener::Role::kNotices, live);
    query->setSession(open.session.get());
    VlQuery* running = query.get();
    open.query = std::move(query);
    auto& filed = m_openQueries[id] = std::move(open);
    std::u16string reason;
    try {
        running->open(listener.release(),
                      firstRun ? (mask & ~VlQuery::kNotifyLive) | VlQuery::kNotifySaves : mask,
                      /*ownsListener=*/true);
        if (firstRun) {
            queueWork(std::make_unique<LiveRunWork>(*this, live));
        }
        return;
    } catch (const VlException& e) {
        reason = e.getMessage();
    } catch (const std::exception& e) {
        reason = osUtf8ToWide(e.what());
    }
    // Refused (a path outside the peer's reach) or failed: the query is not open, and the peer
    // hears so on its channel, which stays open for its other requests.
    filed.live->closed = true;
    filed.query.reset();
    releaseLiveQuery(filed);
    m_openQueries.erase(id);
    answerUnfinishedQuery(u"OpenQuery", id, path, static_cast<int32_t>(kFailure), reason);
}

void VlVolumeRelayServer::closeProxyQuery(std::unique_ptr<VlQuery> query) {
    VL_LOG(serverLog(), kLogDebug2,
           u"closeProxyQuery: " << static_cast<const VlObject*>(query.get()));
    auto it = m_openQueries.find(query->getQueryId());
    if (it == m_openQueries.end()) {
        return;
    }
    ProxyQuery open = std::move(it->second);
    m_openQueries.erase(it);
    closeOpenQuery(open);
}

bool VlVolumeRelayServer::claimNoticeBytes(int64_t owner, uint64_t bytes) {
    return bytes == 0 || NoticeRoom::instance().claim(owner, bytes, kNoticeBytesAtOnce);
}

void VlVolumeRelayServer::noticeMade(int64_t owner, uint64_t bytes) {
    NoticeRoom::instance().release(owner, bytes);
}

uint64_t VlVolumeRelayServer::noticeBytesOf(int64_t owner) {
    return NoticeRoom::instance().of(owner);
}

bool VlVolumeRelayServer::admitNotice(const std::shared_ptr<LiveState>& live, int64_t chid,
                                      bool aclNotice, uint64_t bytes) {
    bool room = true;
    if (VlConnectionRef connection = getRefCountedConnection()) {
        const VlServingSide* serving = connection->servingSide();
        room = serving == nullptr || serving->hasOutputRoom();
        releaseConnectionOnWorker(std::move(connection));
    }
    VlMutexLock lock(live->lock);
    if (live->closed.load()) {
        return false;
    }
    // The listeners of a user's queries run side by side, on all her channels: each notice
    // admitted is a copy of its record made before the output holds it, which the room seen
    // above does not count.
    if (!live->behind && room && claimNoticeBytes(live->owner, bytes)) {
        return true;
    }
    // Held back: a run of what changed from here on brings it once there is room.
    live->behind = true;
    if (aclNotice) {
        live->aclMissed = true;
    } else {
        live->missedFrom = std::min(live->missedFrom, chid);
    }
    if (!live->runQueued) {
        live->runQueued = true;
        queueWork(std::make_unique<LiveRunWork>(*this, live));
    }
    return false;
}

void VlVolumeRelayServer::endLiveQuery(const std::shared_ptr<LiveState>& live, int32_t status,
                                       const std::u16string& reason) {
    const std::u16string path = live->model->getPath().getText();
    auto found = m_openQueries.find(live->id);
    if (found != m_openQueries.end() && found->second.live == live) {
        ProxyQuery open = std::move(found->second);
        m_openQueries.erase(found);
        closeOpenQuery(open);
    }
    live->closed = true;
    answerUnfinishedQuery(u"OpenQuery", live->id, path, status, reason);
}
