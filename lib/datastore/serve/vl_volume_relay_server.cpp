#include "datastore/serve/vl_volume_relay_server.h"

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
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_format.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"

VL_REGISTER_OBJECT(VlVolumeRelayServer, VlMessageChannel);

namespace {

VlLogger* serverLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.volumerelayserver");
    return s_log;
}

constexpr uint32_t kFailure = 3;

std::atomic<int64_t> s_live{0};
std::atomic<int64_t> s_constructed{0};

// The live queries each user keeps open over every relay server of the process.
class LiveQueryCounts {
  public:
    static LiveQueryCounts& instance() {
        static LiveQueryCounts* const s_counts = new LiveQueryCounts();
        return *s_counts;
    }
    // Counts one more for `user` unless the user holds `bound` already.
    bool take(int32_t user, size_t bound) {
        const std::lock_guard<std::mutex> lock(m_lock);
        size_t& count = m_counts[user];
        if (count >= bound) {
            return false;
        }
        ++count;
        return true;
    }
    void release(int32_t user) {
        const std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_counts.find(user);
        if (found != m_counts.end() && --found->second == 0) {
            m_counts.erase(found);
        }
    }
    size_t of(int32_t user) {
        const std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_counts.find(user);
        return found == m_counts.end() ? 0 : found->second;
    }
    // The same for the anonymous peer of one connection (its serial, which no later connection
    // takes over).
    bool takeAnonymous(uint64_t connection, size_t bound) {
        const std::lock_guard<std::mutex> lock(m_lock);
        size_t& count = m_anonymous[connection];
        if (count >= bound) {
            return false;
        }
        ++count;
        return true;
    }
    void releaseAnonymous(uint64_t connection) {
        const std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_anonymous.find(connection);
        if (found != m_anonymous.end() && --found->second == 0) {
            m_anonymous.erase(found);
        }
    }

  private:
    std::mutex m_lock;
    std::map<int32_t, size_t> m_counts;
    std::map<uint64_t, size_t> m_anonymous;
};

// The one-shot queries in flight of each connection (by its serial) and each user, over every
// relay server of the process.
class OneShotCounts {
  public:
    static OneShotCounts& instance() {
        static OneShotCounts* const s_counts = new OneShotCounts();
        return *s_counts;
    }
    // Counts one more for both unless either holds its bound; the refusal's text otherwise.
    std::u16string take(uint64_t connection, int32_t user, uint32_t perConnection,
                        uint32_t perUser) {
        const std::lock_guard<std::mutex> lock(m_lock);
        size_t& ofConnection = m_byConnection[connection];
        size_t& ofUser = m_byUser[user];
        std::u16string refusal;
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
        forgetEmpty(connection, user);
        return refusal;
    }
    void release(uint64_t connection, int32_t user) {
        const std::lock_guard<std::mutex> lock(m_lock);
        --m_byConnection[connection];
        --m_byUser[user];
        forgetEmpty(connection, user);
    }
    size_t of(int32_t user) {
        const std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_byUser.find(user);
        return found == m_byUser.end() ? 0 : found->second;
    }

  private:
    void forgetEmpty(uint64_t connection, int32_t user) {
        if (m_byConnection[connection] == 0) {
            m_byConnection.erase(connection);
        }
        if (m_byUser[user] == 0) {
            m_byUser.erase(user);
        }
    }

    std::mutex m_lock;
    std::map<uint64_t, size_t> m_byConnection;
    std::map<int32_t, size_t> m_byUser;
};

int32_t poolThreads() {
    return VlThreadTaskManager::instance().getRemoteVolumeThreads();
}

// The fields of a file group's member that say where its file lies on the storing machine,
// whether and how much of it is there, what that file is, and how that machine fetches, caches
// and uploads it. The server sets its own; a peer's, flagged local or not, would be read as the
// server's (its file cache and download queries select members by them, and the identity of a
// received file decides whether it is put in place). And the storing machine's own map of
// members ("local_map"), which lookups read before the carried one: a peer's would stand a
// second member over the service's at the same key, its file counted twice.
constexpr const char* kServerMemberFields[] = {
    "LocalPath",         "HaveLocalCopy",   "cb_local",      "UploadPriority",     "CacheName",
    "DownloadRequested", "LocalFileDigest", "LocalFileTime", "ServedFileIdentity", "local_map"};

// The field flags a peer's record may bring: carried (8). Local fields (1) go whole; the merge's
// "manually resolved" (4) is a decision of the store that holds the field, and one a peer set
// would make the store refuse every later change of the field, the owner's too.
constexpr uint8_t kPeerFieldFlags = vl_record::kFlagCarried;

// The store flags a peer may send: that its save or removal is its store's upload. The others
// (sync download, no notification, purge, create-only) are the server's own: a peer's sync
// download would skip the DsId check, its no-notify hide its change from live queries, its purge
// leave no tombstone for programs offline at that moment.
constexpr uint32_t kPeerFlags = VlLocalVolume::kFlagSyncUpload;

uint32_t peerFlags(uint32_t sent, const VlPath& path) {
    if ((sent & ~kPeerFlags) != 0) {
        VL_LOG(serverLog(), kLogDebug2,
               u"store flags " << sent << u" of a peer's request on " << path.getText()
                               << u" cut to " << (sent & kPeerFlags));
    }
    return sent & kPeerFlags;
}

// A record on its way to the peer keeps nothing the server holds for itself (its files' places,
// its own times and counts): every local-only field goes. False, and no record left, when the
// record cannot be walked: it is not sent at all.
bool dropLocalFields(std::unique_ptr<VlRecord>& record) {
    if (!record) {
        return true;
    }
    try {
        record->dropFlaggedFields(vl_record::kFlagLocal);
        return true;
    } catch (const VlException& e) {
        VL_LOG_AT(serverLog(), kLogError,
                  u"a reply's record could not be cleaned, not sent: " << e);
        record.reset();
        return false;
    }
}

}  // namespace

// ---- one-shot queries in flight ----------------------------------------------------------------

class VlVolumeRelayServer::OneShotSlot {
  public:
    OneShotSlot(uint64_t connection, int32_t user) : m_connection(connection), m_user(user) {}
    OneShotSlot(const OneShotSlot&) = delete;
    OneShotSlot& operator=(const OneShotSlot&) = delete;
    ~OneShotSlot() { OneShotCounts::instance().release(m_connection, m_user); }

  private:
    uint64_t m_connection;
    int32_t m_user;
};

// ---- pools -------------------------------------------------------------------------------------

VlVRSExecTaskManager& VlVRSExecTaskManager::instance() {
    static VlVRSExecTaskManager* const s_manager = new VlVRSExecTaskManager();
    return *s_manager;
}

VlVRSExecTaskManager::VlVRSExecTaskManager() : VlThreadTaskManager(u"VlVRSExecTaskManager") {
    setNumThreads(poolThreads());
    start();
}

VlVRSResultTaskManager& VlVRSResultTaskManager::instance() {
    static VlVRSResultTaskManager* const s_manager = new VlVRSResultTaskManager();
    return *s_manager;
}

VlVRSResultTaskManager::VlVRSResultTaskManager() : VlThreadTaskManager(u"VlVRSResultTaskManager") {
    setNumThreads(poolThreads());
    start();
}

// ---- the store's answers -----------------------------------------------------------------------

// Answers one single-record request: each callback sends the reply, then has the listener
// deleted by a task of the result group that runs after the callback (a listener is never
// destroyed inside its own callback). Its request runs in the channel's request session, which
// the server keeps until every listener is gone.
class VlDsRelayListener : public VlDatastoreResponseListener {
  public:
    // `key` files it with the server (the peer's message IDs may repeat).
    VlDsRelayListener(VlVolumeRelayServer& server, uint64_t key, int32_t msgID,
                      const char16_t* type)
        : VlDatastoreResponseListener(server.resultGroup()),
          m_server(server),
          m_iKey(key),
          m_iMsgID(msgID),
          m_type(type) {
        setRequestId(msgID);
    }
    ~VlDsRelayListener() override { stop(); }

    // The request's place in flight and its producer's place, given back once it is answered.
    void holdTickets(VlFlowTicket request, VlFlowTicket producing) {
        m_request = std::move(request);
        m_producing = std::move(producing);
    }

    void handleError(int32_t statusCode) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlDsRelayListener::handleError " << statusCode);
        m_bAnswered = true;
        scheduleRelease();
        m_server.closeOnError();
        releaseTickets();
    }
    void handleGetObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlDsRelayListener::handleGetObjectResponse "
                   << (record ? pathOf(*record) : std::u16string(u"error")));
        answer(std::move(record), status, VlAuthToken());
    }
    void handleSaveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlDsRelayListener::handleSaveObjectResponse " << record.get());
        answer(std::move(record), status, VlAuthToken());
    }
    void handleRemoveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlDsRelayListener::handleRemoveObjectResponse");
        answer(std::move(record), status, VlAuthToken());
    }
    void handleIncrCounterResponse(std::unique_ptr<VlDatastoreCounter> counter,
                                   uint32_t status) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlDsRelayListener::handleIncrCounterResponse "
                   << static_cast<const VlObject*>(counter.get()));
        std::unique_ptr<VlRecord> record;
        if (counter) {
            record = counter->releaseRecord();
        }
        VlAuthToken token;
        token.setUserId(-1);
        answer(std::move(record), status, token);
    }

    // A task that threw before the store could answer: status 3, once.
    void answerFailure() { answer(nullptr, kFailure, VlAuthToken()); }
    // The bucket of the record a save request saves (its refusal for quota names the owner).
    void setSavedBucket(int64_t bucket) { m_iSavedBucket = bucket; }

  private:
    static std::u16string pathOf(const VlRecord& record) {
        VlPath path;
        VlRecordExchangeT::read(record, "p", path);
        return path.getText();
    }

    void answer(std::unique_ptr<VlRecord> record, uint32_t status, const VlAuthToken& token) {
        if (m_bAnswered.exchange(true)) {
            return;
        }
        if (!dropLocalFields(record)) {
            status = kFailure;
        }
        const std::u16string words = statusText(status);
        VlDatastoreMsg reply;
        reply.m_token = token;
        reply.m_record = std::move(record);
        reply.m_iStatus = status;
        // The release runs after this callback (the result group runs one task at a time).
        scheduleRelease();
        m_server.sendReply(reply, m_type, m_iMsgID, words);
        // The reply is counted as output now: the places may go.
        releaseTickets();
    }

    void releaseTickets() {
        m_producing.reset();
        m_request.reset();
    }

    // A refusal the peer's person is to be told of carries its reason in words; a quota
    // refusal names whose quota it is (the bucket owner's, whoever saved).
    std::u16string statusText(uint32_t status) const {
        if (status == static_cast<uint32_t>(VlLocalVolume::kOverQuota)) {
            return u"Quota exceeded for user " + osUtf8ToWide(std::to_string(m_iSavedBucket)) +
                   u": the change was not saved.";
        }
        if (status != static_cast<uint32_t>(VlLocalVolume::kOverBound)) {
            return {};
        }
        return u"The records of this user would pass what the service keeps for one user (at "
               u"most " +
               osUtf8ToWide(std::to_string(VlQuotaManager::instance().getRecordBytesBound() /
                                           (1000 * 1000))) +
               u" MB): the change was not saved.";
    }

    void scheduleRelease();

    VlVolumeRelayServer& m_server;
    uint64_t m_iKey;
    int32_t m_iMsgID;
    const char16_t* m_type;
    int64_t m_iSavedBucket = -1;
    std::atomic<bool> m_bAnswered{false};
    VlFlowTicket m_request;
    VlFlowTicket m_producing;
};

namespace {

class ReleaseListenerTask : public VlTask {
  public:
    ReleaseListenerTask(VlVolumeRelayServer& server, uint64_t key)
        : m_server(server), m_iKey(key) {}
    void execute() override { m_server.releaseListener(m_iKey); }

  private:
    VlVolumeRelayServer& m_server;
    uint64_t m_iKey;
};

}  // namespace

void VlDsRelayListener::scheduleRelease() {
    m_server.resultGroup().addTask(new ReleaseListenerTask(m_server, m_iKey));
}

// ---- live queries -----------------------------------------------------------------------------

namespace {

constexpr int64_t kNothingMissed = std::numeric_limits<int64_t>::max();

}  // namespace

struct VlVolumeRelayServer::LiveState {
    LiveState(uint32_t queryId, std::unique_ptr<VlQuery> settings, uint32_t notifyMask)
        : id(queryId), model(std::move(settings)), mask(notifyMask) {}

    const uint32_t id;
    // What every run of the query starts from (its path, tests and chid_min), never run.
    const std::unique_ptr<VlQuery> model;
    const uint32_t mask;  // the peer's
    std::atomic<bool> closed{false};

    std::mutex lock;  // guards the rest
    // Notices are held back: a run (the first, or one to catch up) is to come.
    bool behind = false;
    // A run is queued or under way (one at a time).
    bool runQueued = false;
    bool firstRunOwed = false;
    // The end of the first run's results, sent once the query caught up.
    bool completeOwed = false;
    // The least change id of a notice held back.
    int64_t missedFrom = kNothingMissed;
    bool aclMissed = false;
};

// ---- query results -----------------------------------------------------------------------------

namespace {

using LiveState = VlVolumeRelayServer::LiveState;

// Sends every callback of one query to the peer as a "QueryResult" reply carrying the relay
// query id. A one-shot query's results all go; a live query's notices go when the query is
// not behind and there is room (VlVolumeRelayServer::admitNotice); the results of a live
// query's run go without their end, which the run's work sends once the query caught up.
class VlProxyQueryListener : public VlQueryListener {
  public:
    enum class Role { kOneShot, kNotices, kRun };

    // `live` is the live query this listener serves (null for a one-shot); `hideChids` (a run
    // after the end of the first results) sends change ids only with the last result.
    VlProxyQueryListener(VlDatastoreSession& session, uint32_t id, VlVolumeRelayServer& server,
                         Role role = Role::kOneShot, std::shared_ptr<LiveState> live = nullptr,
                         bool hideChids = false)
        : VlQueryListener(session),
          m_iId(id),
          m_server(server),
          m_role(role),
          m_live(std::move(live)),
          m_bHideChids(hideChids) {}
    ~VlProxyQueryListener() override { stop(); }

    void handleUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges> changes,
                      uint8_t flag) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::handleUpdate " << record.get());
        const int64_t chid = chidOf(record.get());
        if (!admit(chid) || !dropLocalFields(record)) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultUpdate;
        result.m_iChid = reported(chid, flag);
        result.m_record = std::move(record);
        result.m_changes = std::move(changes);
        result.m_bMoreComing = flag != 0;
        relayQueryResult(result);
    }
    void handleRemove(std::unique_ptr<VlRecord> record, uint8_t flag) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::handleRemove " << record.get());
        const int64_t chid = chidOf(record.get());
        if (!admit(chid) || !dropLocalFields(record)) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultRemove;
        result.m_iChid = reported(chid, flag);
        result.m_record = std::move(record);
        result.m_bMoreComing = flag != 0;
        relayQueryResult(result);
    }
    void handleAccessRevoked(const VlPath& path, int64_t chid, uint8_t flag) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlProxyQueryListener::handleAccessRevoked: " << path.getText());
        if (!admit(chid)) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultAccessRevoked;
        result.m_path = path;
        result.m_iChid = reported(chid, flag);
        result.m_bMoreComing = flag != 0;
        relayQueryResult(result);
    }
    void handleAclUpdate() override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::handleAclUpdate");
        if (m_role == Role::kNotices && !admitAclUpdate()) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultAclUpdate;
        relayQueryResult(result);
    }
    void updatesComplete() override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::updatesComplete");
        m_bCompleted = true;
        if (m_role == Role::kRun) {
            return;
        }
        if (m_role == Role::kNotices) {
            // Opened without its first run, which is still to come: its end goes after it.
            std::lock_guard<std::mutex> lock(m_live->lock);
            if (m_live->completeOwed) {
                return;
            }
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultUpdatesComplete;
        relayQueryResult(result);
    }
    void handleError(int32_t) override { m_server.closeOnError(); }

    // The store delivered the end of the results (a one-shot run's deliveries have all run once
    // executeQuery returned).
    bool completed() const { return m_bCompleted.load(); }

  private:
    static int64_t chidOf(const VlRecord* record) {
        int64_t chid = 0;
        if (record != nullptr) {
            VlRecordExchangeT::read(*record, "ch", chid);
        }
        return chid;
    }

    bool admit(int64_t chid) {
        switch (m_role) {
            case Role::kOneShot:
                return true;
            case Role::kNotices:
                return m_server.admitNotice(m_live, chid);
            case Role::kRun:
                return !m_live->closed.load();
        }
        return true;
    }

    // An ACL notice held back goes once the query caught up.
    bool admitAclUpdate() { return m_server.admitNotice(m_live, kNothingMissed, true); }

    // The change id a result carries: its own, but within a run after the end of the first
    // results only the last one carries any (the highest of the run), so that a peer that
    // opens the query again from the highest it saw misses none that the run had still to send.
    int64_t reported(int64_t chid, uint8_t flag) {
        if (!m_bHideChids) {
            return chid;
        }
        m_iHighestChid = std::max(m_iHighestChid, chid);
        return flag != 0 ? 0 : m_iHighestChid;
    }

    void relayQueryResult(VlRemoteQueryResult& result) {
        VL_LOG(serverLog(), kLogDebug2, u"RELAYING QUERY RESULT to query ID " << m_iId);
        m_server.sendReply(result, vl_relay::kTypeQueryResult, static_cast<int32_t>(m_iId));
    }

    uint32_t m_iId;
    VlVolumeRelayServer& m_server;
    const Role m_role;
    const std::shared_ptr<LiveState> m_live;
    const bool m_bHideChids;
    int64_t m_iHighestChid = 0;  // of the results so far (deliveries run one at a time)
    std::atomic<bool> m_bCompleted{false};
};

// A query run one page at a time in a session of its own, its results going to a listener made
// for that session. Between pages it holds no lock of the store.
class PagedRun {
  public:
    template <class MakeListener>
    PagedRun(VlVolumeRelayServer& server, std::unique_ptr<VlQuery> query, uint32_t mask,
             MakeListener makeListener)
        : m_session(server.makeSession()),
          m_listener(makeListener(*m_session)),
          m_query(std::move(query)),
          m_mask(mask) {
        m_query->setSession(m_session.get());
        m_query->setPageBytes(VlVolumeRelayServer::kPageBytes);
    }

    // Runs the next page (its deliveries have all run when this returns): true when more is to
    // run; otherwise `status` and `reason` say how the run ended.
    bool next(int32_t& status, std::u16string& reason) {
        reason.clear();
        try {
            status = m_query->executeQuery(m_listener.get(), m_mask);
        } catch (const VlException& e) {
            status = static_cast<int32_t>(kFailure);
            reason = e.getMessage();
        } catch (const std::exception& e) {
            status = static_cast<int32_t>(kFailure);
            reason = osUtf8ToWide(e.what());
        }
        return status == 0 && m_query->hasMoreToRun();
    }

  private:
    // Declared in this order so that the query goes first, then its listener, then the session.
    std::unique_ptr<VlDatastoreSession> m_session;
    std::unique_ptr<VlQueryListener> m_listener;
    std::unique_ptr<VlQuery> m_query;
    uint32_t m_mask;
};

}  // namespace

// ---- work (exec pool) --------------------------------------------------------------------------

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
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_server != nullptr) {
            m_server->schedulePump();
        }
    }
    // The server goes: no wake reaches it from now on (one under way ends first).
    void forget() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_server = nullptr;
    }

  private:
    std::mutex m_lock;
    VlVolumeRelayServer* m_server;
};

namespace {

using Work = VlVolumeRelayServer::Work;

class PumpTask : public VlTask {
  public:
    explicit PumpTask(VlVolumeRelayServer& server) : m_server(server) {}
    void execute() override { m_server.pump(); }

  private:
    VlVolumeRelayServer& m_server;
};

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

    bool step(VlFlowTicket) override {
        if (!m_run) {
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
        const bool completed = m_pListener->completed();
        m_run.reset();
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
    std::unique_ptr<VlVolumeRelayServer::OneShotSlot> m_slot;
    VlFlowTicket m_request;
    std::unique_ptr<PagedRun> m_run;
    VlProxyQueryListener* m_pListener = nullptr;
    uint32_t m_id = 0;
    std::u16string m_path;
};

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
            std::lock_guard<std::mutex> lock(m_live->lock);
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
    void finishLocked() {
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

// Get, save, remove and increment: the store call with a listener that answers the peer and
// holds the request's places until then.
class VlVRSRecordTask : public Work {
  public:
    VlVRSRecordTask(VlVolumeRelayServer& server, int32_t msgID, const char16_t* type,
                    VlFlowTicket request)
        : m_server(server), m_iMsgID(msgID), m_type(type), m_request(std::move(request)) {}

    bool step(VlFlowTicket producing) override {
        m_pListener = m_server.makeListener(m_iMsgID, m_type);
        m_pListener->holdTickets(std::move(m_request), std::move(producing));
        issue(m_server.requestSession(), m_pListener);
        return false;
    }
    void failed() override {
        if (m_pListener != nullptr) {
            m_pListener->answerFailure();
            return;
        }
        VlDatastoreMsg reply;
        reply.m_iStatus = kFailure;
        m_server.sendReply(reply, m_type, m_iMsgID);
    }

  protected:
    virtual void issue(VlDatastoreSession& session, VlDsRelayListener* listener) = 0;
    VlVolumeRelayServer& m_server;

  private:
    int32_t m_iMsgID;
    const char16_t* m_type;
    VlFlowTicket m_request;
    VlDsRelayListener* m_pListener = nullptr;
};

class VlVRSGetObjTask : public VlVRSRecordTask {
  public:
    VlVRSGetObjTask(VlVolumeRelayServer& server, int32_t msgID, VlPath path, VlFlowTicket request)
        : VlVRSRecordTask(server, msgID, vl_relay::kTypeGetObject, std::move(request)),
          m_path(std::move(path)) {}

  private:
    void issue(VlDatastoreSession& session, VlDsRelayListener* listener) override {
        session.getRecordAsync(m_path, listener);
    }
    VlPath m_path;
};

class VlVRSaveObjTask : public VlVRSRecordTask {
  public:
    VlVRSaveObjTask(VlVolumeRelayServer& server, int32_t msgID, std::unique_ptr<VlRecord> record,
                    uint32_t flags, VlFlowTicket request)
        : VlVRSRecordTask(server, msgID, vl_relay::kTypeSaveObject, std::move(request)),
          m_record(std::move(record)),
          m_iFlags(flags) {}

  private:
    void issue(VlDatastoreSession& session, VlDsRelayListener* listener) override {
        m_server.takePeerRecord(*m_record);
        VlPath path;
        VlRecordExchangeT::read(*m_record, "p", path);
        listener->setSavedBucket(path.getBucketId());
        session.saveRecordAsync(*m_record, listener, m_iFlags);
    }
    std::unique_ptr<VlRecord> m_record;
    uint32_t m_iFlags;
};

class VlVRSRmvObjTask : public VlVRSRecordTask {
  public:
    VlVRSRmvObjTask(VlVolumeRelayServer& server, int32_t msgID, VlPath path, uint32_t flags,
                    VlFlowTicket request)
        : VlVRSRecordTask(server, msgID, vl_relay::kTypeRemoveObject, std::move(request)),
          m_path(std::move(path)),
          m_iFlags(flags) {}

  private:
    void issue(VlDatastoreSession& session, VlDsRelayListener* listener) override {
        session.removeRecordAsync(m_path, listener, m_iFlags);
    }
    VlPath m_path;
    uint32_t m_iFlags;
};

class VlVRSIncrCounterTask : public VlVRSRecordTask {
  public:
    VlVRSIncrCounterTask(VlVolumeRelayServer& server, int32_t msgID,
                         std::unique_ptr<VlCounterMsg> message, VlFlowTicket request)
        : VlVRSRecordTask(server, msgID, vl_relay::kTypeIncrCounter, std::move(request)),
          m_message(std::move(message)) {}

  private:
    void issue(VlDatastoreSession& session, VlDsRelayListener* listener) override {
        session.incrCounterAsync(m_message->m_path, static_cast<int64_t>(m_message->m_iInitVal),
                                 static_cast<int64_t>(m_message->m_iIncrAmnt), listener);
    }
    std::unique_ptr<VlCounterMsg> m_message;
};

// ---- request handlers (reactor thread) ---------------------------------------------------------

template <class Msg>
class VlRelayRequestHdlr : public VlRequestHandlerT<VlVolumeRelayServer, Msg> {
  public:
    VlRelayRequestHdlr(const char16_t* type, VlVolumeRelayServer* server)
        : VlRequestHandlerT<VlVolumeRelayServer, Msg>(type, server) {}

    void handle(const VlMessageHeader& header, std::unique_ptr<Msg> body,
                VlConnection* connection) override {
        VlVolumeRelayServer& server = *this->getChannel();
        if (!server.isAuthorized()) {
            VL_LOG_AT(serverLog(), kLogError,
                      u"request " << header.m_strType
                                  << u" on a channel without an "
                                     u"authenticated peer dropped");
            return;
        }
        // In flight from now until answered: past the bounds the connection reads no more.
        VlFlowTicket request =
            connection != nullptr
                ? connection->takeRequest(uint64_t{header.m_cbHeader} + header.m_cbRecord)
                : VlFlowTicket::granted();
        if (std::unique_ptr<Work> work =
                makeWork(server, header, std::move(body), std::move(request))) {
            server.queueWork(std::move(work));
        }
    }

  protected:
    virtual std::unique_ptr<Work> makeWork(VlVolumeRelayServer& server,
                                           const VlMessageHeader& header, std::unique_ptr<Msg> body,
                                           VlFlowTicket request) = 0;
};

class VlExecQueryRequestHdlr : public VlRelayRequestHdlr<VlQueryMsg> {
  public:
    VlExecQueryRequestHdlr(VlVolumeRelayServer* server, bool open)
        : VlRelayRequestHdlr(open ? vl_relay::kTypeOpenQuery : vl_relay::kTypeExecuteQuery, server),
          m_bOpen(open) {}

  private:
    std::unique_ptr<Work> makeWork(VlVolumeRelayServer& server, const VlMessageHeader& header,
                                   std::unique_ptr<VlQueryMsg> body,
                                   VlFlowTicket request) override {
        if (!body->m_query) {
            VL_LOG_AT(serverLog(), kLogError, header.m_strType << u" without a query dropped");
            return nullptr;
        }
        const auto id = static_cast<uint32_t>(header.m_msgID);
        body->m_query->setQueryId(id);
        if (m_bOpen) {
            return std::make_unique<OpenQueryWork>(server, std::move(body->m_query),
                                                   std::move(request));
        }
        std::unique_ptr<VlVolumeRelayServer::OneShotSlot> slot =
            server.admitOneShotQuery(id, body->m_query->getPath().getText());
        if (!slot) {
            return nullptr;
        }
        return std::make_unique<OneShotWork>(server, std::move(body->m_query), std::move(slot),
                                             std::move(request));
    }
    bool m_bOpen;
};

class VlCloseQueryRequestHdlr : public VlRelayRequestHdlr<VlQuery> {
  public:
    explicit VlCloseQueryRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeCloseQuery, server) {}

  private:
    std::unique_ptr<Work> makeWork(VlVolumeRelayServer& server, const VlMessageHeader&,
                                   std::unique_ptr<VlQuery> body, VlFlowTicket request) override {
        return std::make_unique<CloseQueryWork>(server, std::move(body), std::move(request));
    }
};

class VlGetObjectRequestHdlr : public VlRelayRequestHdlr<VlPathMsg> {
  public:
    explicit VlGetObjectRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeGetObject, server) {}

  private:
    std::unique_ptr<Work> makeWork(VlVolumeRelayServer& server, const VlMessageHeader& header,
                                   std::unique_ptr<VlPathMsg> body, VlFlowTicket request) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlGetObjectRequestHdlr path " << body->m_path.getText());
        return std::make_unique<VlVRSGetObjTask>(server, header.m_msgID, body->m_path,
                                                 std::move(request));
    }
};

class VlSaveObjectRequestHdlr : public VlRelayRequestHdlr<VlDatastoreMsg> {
  public:
    explicit VlSaveObjectRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeSaveObject, server) {}

  private:
    std::unique_ptr<Work> makeWork(VlVolumeRelayServer& server, const VlMessageHeader& header,
                                   std::unique_ptr<VlDatastoreMsg> body,
                                   VlFlowTicket request) override {
        if (!body->m_record) {
            VL_LOG_AT(serverLog(), kLogError, u"VlSaveObjectRequestHdlr::recv - NULL record");
            return nullptr;
        }
        VlPath path;
        VlRecordExchangeT::read(*body->m_record, "p", path);
        VL_LOG(
            serverLog(), kLogDebug2,
            u"VlDsRelayListener::recv " << path.getText() << u" sync flags = " << body->m_iFlags);
        return std::make_unique<VlVRSaveObjTask>(server, header.m_msgID, std::move(body->m_record),
                                                 peerFlags(body->m_iFlags, path),
                                                 std::move(request));
    }
};

class VlRmvObjectRequestHdlr : public VlRelayRequestHdlr<VlPathMsg> {
  public:
    explicit VlRmvObjectRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeRemoveObject, server) {}

  private:
    std::unique_ptr<Work> makeWork(VlVolumeRelayServer& server, const VlMessageHeader& header,
                                   std::unique_ptr<VlPathMsg> body, VlFlowTicket request) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlRmvObjectRequestHdlr path " << body->m_path.getText() << u" sync flags = "
                                               << body->m_iFlags);
        return std::make_unique<VlVRSRmvObjTask>(server, header.m_msgID, body->m_path,
                                                 peerFlags(body->m_iFlags, body->m_path),
                                                 std::move(request));
    }
};

class VlIncrCounterRequestHdlr : public VlRelayRequestHdlr<VlCounterMsg> {
  public:
    explicit VlIncrCounterRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeIncrCounter, server) {}

  private:
    std::unique_ptr<Work> makeWork(VlVolumeRelayServer& server, const VlMessageHeader& header,
                                   std::unique_ptr<VlCounterMsg> body,
                                   VlFlowTicket request) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlIncrCounterRequestHdlr path=" << body->m_path.getText() << u" initVal="
                                                 << body->m_iInitVal << u" incrAmnt="
                                                 << body->m_iIncrAmnt);
        const int32_t msgID = header.m_msgID;
        return std::make_unique<VlVRSIncrCounterTask>(server, msgID, std::move(body),
                                                      std::move(request));
    }
};

}  // namespace

// ---- VlVolumeRelayServer -----------------------------------------------------------------------

VlVolumeRelayServer::VlVolumeRelayServer()
    : m_resultGroup(std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true,
                                                  &VlVRSResultTaskManager::instance())),
      m_execGroup(std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true,
                                                &VlVRSExecTaskManager::instance())),
      m_waiter(std::make_shared<PumpWaiter>(*this)) {
    m_handlers[0] = std::make_unique<VlExecQueryRequestHdlr>(this, false);
    m_handlers[1] = std::make_unique<VlExecQueryRequestHdlr>(this, true);
    m_handlers[2] = std::make_unique<VlCloseQueryRequestHdlr>(this);
    m_handlers[3] = std::make_unique<VlGetObjectRequestHdlr>(this);
    m_handlers[4] = std::make_unique<VlSaveObjectRequestHdlr>(this);
    m_handlers[5] = std::make_unique<VlRmvObjectRequestHdlr>(this);
    m_handlers[6] = std::make_unique<VlIncrCounterRequestHdlr>(this);
    for (auto& handler : m_handlers) {
        registerRequestHandler(handler.get());
    }
    m_token.setUserId(-1);
    m_resultGroup->start();
    m_execGroup->start();
    ++s_live;
    ++s_constructed;
    VL_LOG(serverLog(), kLogDebug2, u"VlVolumeRelayServer constructed");
}

VlVolumeRelayServer::~VlVolumeRelayServer() {
    // Room that comes back from now on wakes nothing here.
    m_waiter->forget();
    // Closed first, so that nothing still delivered below reaches the peer.
    close(nullptr);
    m_execGroup->cancelAll();
    takeWork().clear();
    for (auto& [id, open] : m_openQueries) {
        closeOpenQuery(open);
    }
    m_openQueries.clear();
    // The request sessions go before the listeners: a bucket look-up still pending is cancelled
    // and releases its listener, which is still whole.
    m_requestSession.reset();
    m_retiredSessions.clear();
    // The listeners go while the result group still runs: each waits for the answers queued
    // for it (a cancelled group would leave them waiting), which send nothing on the closed
    // channel and find nothing left to release.
    std::map<uint64_t, std::unique_ptr<VlDsRelayListener>> pending;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        pending.swap(m_pending);
    }
    pending.clear();
    m_resultGroup->cancelAll();
    --s_live;
}

void VlVolumeRelayServer::opened(VlConnection* connection) {
    if (connection == nullptr || !connection->getProtoChannel().isPeerAuthenticated()) {
        // Acting for a peer nobody vouched for would open the whole store to it.
        VL_LOG_AT(serverLog(), kLogError,
                  u"volume relay opened without an authenticated peer; closing the channel");
        close(connection);
        return;
    }
    m_connectionKey = connection->serial();
    {
        std::lock_guard<std::mutex> lock(m_tokenLock);
        m_token = connection->getProtoChannel().getToken();
        m_bAuthorized = true;
        ++m_iTokenGeneration;
        VL_LOG(serverLog(), kLogDebug2, u"Opening with peer token ID " << m_token.getUserId());
    }
    VlSchemaMsg schema;
    schema.m_iSchemaVersion = kStoreSchemaVersion;
    sendRequest(
        std::make_unique<VlMessage>(messageSource(), schema, vl_relay::kTypeDevSchema, 0, 0),
        nullptr, connection, /*flush=*/true);
    VlMessageChannel::opened(connection);
}

bool VlVolumeRelayServer::isAuthorized() const {
    std::lock_guard<std::mutex> lock(m_tokenLock);
    return m_bAuthorized;
}

VlAuthToken VlVolumeRelayServer::getChannelToken() const {
    std::lock_guard<std::mutex> lock(m_tokenLock);
    return m_token;
}

std::unique_ptr<VlDatastoreSession> VlVolumeRelayServer::makeSession() {
    auto session = std::make_unique<VlDatastoreSession>(&VlThreadTaskManager::instance());
    session->open(getChannelToken());
    return session;
}

VlDatastoreSession& VlVolumeRelayServer::requestSession() {
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_tokenLock);
        generation = m_iTokenGeneration;
    }
    if (m_requestSession == nullptr || m_iSessionGeneration != generation) {
        if (m_requestSession != nullptr) {
            // Requests of the old token may still wait for a look-up: the session stays.
            m_retiredSessions.push_back(std::move(m_requestSession));
        }
        m_requestSession = makeSession();
        m_iSessionGeneration = generation;
    }
    return *m_requestSession;
}

VlDsRelayListener* VlVolumeRelayServer::makeListener(int32_t msgID, const char16_t* type) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const uint64_t key = ++m_iListenerKey;
    auto listener = std::make_unique<VlDsRelayListener>(*this, key, msgID, type);
    VlDsRelayListener* made = listener.get();
    m_pending[key] = std::move(listener);
    return made;
}

void VlVolumeRelayServer::releaseListener(uint64_t key) {
    std::unique_ptr<VlDsRelayListener> listener;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        auto it = m_pending.find(key);
        if (it == m_pending.end()) {
            return;
        }
        listener = std::move(it->second);
        m_pending.erase(it);
    }
}

void VlVolumeRelayServer::sendReply(VlObject& body, const char16_t* type, int32_t msgID,
                                    const std::u16string& statusText) {
    auto message =
        std::make_unique<VlMessage>(messageSource(), body, type, vl_msg::kMsgFlagReply, msgID);
    message->header().m_strStatus = statusText;
    VlConnectionRef connection = getRefCountedConnection();
    if (!connection) {
        return;
    }
    sendMessage(std::move(message), connection.get(), /*flush=*/true);
    releaseConnectionOnWorker(std::move(connection));
}

void VlVolumeRelayServer::closeOnError() {
    VL_LOG(serverLog(), kLogInfo, u"Closing channel due to asyncronous error");
    VlConnectionRef connection = getRefCountedConnection();
    close(connection.get());
    releaseConnectionOnWorker(std::move(connection));
}

void VlVolumeRelayServer::answerUnfinishedQuery(const char16_t* type, uint32_t id,
                                                const std::u16string& path, int32_t status,
                                                const std::u16string& reason) {
    // A refusal (another user's bucket), a path no volume serves ("/", "/vl") or a failed run
    // ends without the store's completion: the peer hears the end of the results all the same,
    // with the store's status in the reply's status text, or it would wait for ever.
    VlLogMsg text;
    text << u"query ended with status " << status;
    if (!reason.empty()) {
        text << u": " << reason;
    }
    VL_LOG_AT(serverLog(), kLogError,
              u"UserId:" << getChannelToken().getUserId() << u", " << type << u" " << id << u" on "
                         << path << u" without completion (" << text.str()
                         << u"); answering the end of its results");
    sendQueryEnd(id, text.str());
}

void VlVolumeRelayServer::sendQueryEnd(uint32_t id, const std::u16string& statusText) {
    VlRemoteQueryResult end;
    end.m_iType = vl_relay::kResultUpdatesComplete;
    auto message = std::make_unique<VlMessage>(messageSource(), end, vl_relay::kTypeQueryResult,
                                               vl_msg::kMsgFlagReply, static_cast<int32_t>(id));
    message->header().m_strStatus = statusText;
    VlConnectionRef connection = getRefCountedConnection();
    if (!connection) {
        return;
    }
    sendMessage(std::move(message), connection.get(), /*flush=*/true);
    releaseConnectionOnWorker(std::move(connection));
}

uint32_t VlVolumeRelayServer::takePeerRecord(VlRecord& record) {
    // A member's LocalPath names a file of the machine that stores the record, and its other
    // local fields say what lies there and how it is fetched: the server sets its own and never
    // takes them from a peer, whatever flags the peer gave them.
    const VlRecord::Dropped taken =
        record.dropFlaggedFields(vl_record::kFlagLocal, kServerMemberFields, kPeerFieldFlags);
    if (taken.dropped > 0 || taken.cut > 0) {
        // Every desktop's upload carries its own local fields: one line each only when asked.
        VlPath path;
        VlRecordExchangeT::read(record, "p", path);
        VL_LOG(serverLog(), kLogDebug2,
               u"UserId:" << getChannelToken().getUserId() << u", dropped " << taken.dropped
                          << u" local-only field(s) of the peer's record " << path.getText()
                          << u" and cut the flags of " << taken.cut);
    }
    return taken.dropped;
}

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

std::unique_ptr<VlVolumeRelayServer::OneShotSlot> VlVolumeRelayServer::admitOneShotQuery(
    uint32_t id, const std::u16string& path) {
    const VlRelayServerLimits& limits = VlRelayServerLimits::instance();
    const uint64_t connection = m_connectionKey.load();
    const int32_t user = getChannelToken().getUserId();
    const std::u16string refusal = OneShotCounts::instance().take(
        connection, user, limits.oneShotQueriesPerConnection(), limits.oneShotQueriesPerUser());
    if (refusal.empty()) {
        return std::make_unique<OneShotSlot>(connection, user);
    }
    // One line per channel: a peer that asks thousands of times does not fill the log.
    VL_LOG(serverLog(), m_bOneShotBoundLogged ? kLogDebug2 : kLogWarning,
           u"UserId:" << user << u", ExecuteQuery " << id << u" on " << path << u" refused: "
                      << refusal);
    m_bOneShotBoundLogged = true;
    sendQueryEnd(id, u"query ended with status 2: " + refusal);
    return nullptr;
}

size_t VlVolumeRelayServer::oneShotQueriesOf(int32_t user) {
    return OneShotCounts::instance().of(user);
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
        // One line per channel: a peer that asks thousands of times does not fill the log.
        VL_LOG(serverLog(), m_bBoundLogged ? kLogDebug2 : kLogWarning,
               u"UserId:" << open.user << u", OpenQuery " << id << u" on " << path << u" refused: "
                          << refusal);
        m_bBoundLogged = true;
        sendQueryEnd(id, u"query ended with status 2: " + refusal);
        return;
    }
    // The first run, when the peer asks for one, is work of its own, made a page at a time as
    // the peer takes them: the query is registered without it, holding its notices back until
    // that run and what changed meanwhile went out.
    const uint32_t mask = query->getNotifyMask();
    const bool firstRun = (mask & VlQuery::kNotifyLive) != 0;
    auto live = std::make_shared<LiveState>(id, std::make_unique<VlQuery>(*query), mask);
    live->firstRunOwed = live->completeOwed = live->behind = live->runQueued = firstRun;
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

int64_t VlVolumeRelayServer::liveCount() {
    return s_live.load();
}

int64_t VlVolumeRelayServer::constructedCount() {
    return s_constructed.load();
}

// ---- work --------------------------------------------------------------------------------------

void VlVolumeRelayServer::notifyConnectionClose() {
    // What the peer asked for and no one will read is not carried out.
    takeWork().clear();
    VlMessageChannel::notifyConnectionClose();
}

std::deque<std::unique_ptr<VlVolumeRelayServer::Work>> VlVolumeRelayServer::takeWork() {
    std::deque<std::unique_ptr<Work>> taken;
    std::lock_guard<std::mutex> lock(m_workLock);
    m_bWorkClosed = true;
    taken.swap(m_work);
    return taken;
}

void VlVolumeRelayServer::queueWork(std::unique_ptr<Work> work) {
    {
        std::lock_guard<std::mutex> lock(m_workLock);
        if (!m_bWorkClosed) {
            m_work.push_back(std::move(work));
            schedulePumpLocked();
        }
    }
    // A work refused here goes without the lock: its destruction may close a query.
}

void VlVolumeRelayServer::schedulePump() {
    std::lock_guard<std::mutex> lock(m_workLock);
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
        std::deque<std::unique_ptr<Work>> dropped;
        {
            std::lock_guard<std::mutex> lock(m_workLock);
            m_bPumpQueued = false;
            if (!connection || getState() == kClosed) {
                // Nobody is left to answer.
                m_bWorkClosed = true;
                dropped.swap(m_work);
            } else if (!m_work.empty()) {
                // Without room the waiter queues the pump again once the peer took some.
                producing = connection->tryProduce(m_waiter);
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
            connection->awaitRoom(m_waiter);
        }
        releaseConnectionOnWorker(std::move(connection));
    }
    if (!work) {
        return;
    }
    bool more = false;
    try {
        more = work->step(std::move(producing));
    } catch (const std::exception& e) {
        VL_LOG_AT(serverLog(), kLogError, u"relay request failed: " << e.what());
        work->failed();
    }
    if (more) {
        queueWork(std::move(work));
    }
}

bool VlVolumeRelayServer::admitNotice(const std::shared_ptr<LiveState>& live, int64_t chid,
                                      bool aclNotice) {
    bool room = true;
    if (VlConnectionRef connection = getRefCountedConnection()) {
        room = connection->hasOutputRoom();
        releaseConnectionOnWorker(std::move(connection));
    }
    std::lock_guard<std::mutex> lock(live->lock);
    if (live->closed.load()) {
        return false;
    }
    if (!live->behind && room) {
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
