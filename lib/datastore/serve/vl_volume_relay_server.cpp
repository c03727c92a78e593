#include "datastore/serve/vl_volume_relay_server.h"

#include <atomic>
#include <utility>

#include "datastore/object/vl_datastore_counter.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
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

  private:
    std::mutex m_lock;
    std::map<int32_t, size_t> m_counts;
};

// The one-shot queries in flight of each connection and each user, over every relay server of
// the process.
class OneShotCounts {
  public:
    static OneShotCounts& instance() {
        static OneShotCounts* const s_counts = new OneShotCounts();
        return *s_counts;
    }
    // Counts one more for both unless either holds its bound; the refusal's text otherwise.
    std::u16string take(const void* connection, int32_t user, uint32_t perConnection,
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
    void release(const void* connection, int32_t user) {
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
    void forgetEmpty(const void* connection, int32_t user) {
        if (m_byConnection[connection] == 0) {
            m_byConnection.erase(connection);
        }
        if (m_byUser[user] == 0) {
            m_byUser.erase(user);
        }
    }

    std::mutex m_lock;
    std::map<const void*, size_t> m_byConnection;
    std::map<int32_t, size_t> m_byUser;
};

int32_t poolThreads() {
    return VlThreadTaskManager::instance().getRemoteVolumeThreads();
}

// The fields of a file group's member that say where its file lies on the storing machine,
// whether and how much of it is there, and how that machine fetches, caches and uploads it. The
// server sets its own; a peer's, flagged local or not, would be read as the server's (its file
// cache and download queries select members by them).
constexpr const char* kServerMemberFields[] = {
    "LocalPath", "HaveLocalCopy", "cb_local", "UploadPriority", "CacheName", "DownloadRequested"};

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
    OneShotSlot(const void* connection, int32_t user) : m_connection(connection), m_user(user) {}
    OneShotSlot(const OneShotSlot&) = delete;
    OneShotSlot& operator=(const OneShotSlot&) = delete;
    ~OneShotSlot() { OneShotCounts::instance().release(m_connection, m_user); }

  private:
    const void* m_connection;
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
    VlDsRelayListener(VlVolumeRelayServer& server, int32_t msgID, const char16_t* type)
        : VlDatastoreResponseListener(server.resultGroup()),
          m_server(server),
          m_iMsgID(msgID),
          m_type(type) {
        setRequestId(msgID);
    }
    ~VlDsRelayListener() override { stop(); }

    void handleError(int32_t statusCode) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlDsRelayListener::handleError " << statusCode);
        m_bAnswered = true;
        scheduleRelease();
        m_server.closeOnError();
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
        VlDatastoreMsg reply;
        reply.m_token = token;
        reply.m_record = std::move(record);
        reply.m_iStatus = status;
        // The release runs after this callback (the result group runs one task at a time).
        scheduleRelease();
        m_server.sendReply(reply, m_type, m_iMsgID);
    }

    void scheduleRelease();

    VlVolumeRelayServer& m_server;
    int32_t m_iMsgID;
    const char16_t* m_type;
    std::atomic<bool> m_bAnswered{false};
};

namespace {

class ReleaseListenerTask : public VlTask {
  public:
    ReleaseListenerTask(VlVolumeRelayServer& server, int32_t msgID)
        : m_server(server), m_iMsgID(msgID) {}
    void execute() override { m_server.releaseListener(m_iMsgID); }

  private:
    VlVolumeRelayServer& m_server;
    int32_t m_iMsgID;
};

}  // namespace

void VlDsRelayListener::scheduleRelease() {
    m_server.resultGroup().addTask(new ReleaseListenerTask(m_server, m_iMsgID));
}

// ---- query results -----------------------------------------------------------------------------

namespace {

// Sends every callback of one query to the peer as a "QueryResult" reply carrying the relay
// query id.
class VlProxyQueryListener : public VlQueryListener {
  public:
    VlProxyQueryListener(VlDatastoreSession& session, uint32_t id, VlVolumeRelayServer& server)
        : VlQueryListener(session), m_iId(id), m_server(server) {}
    ~VlProxyQueryListener() override { stop(); }

    void handleUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges> changes,
                      uint8_t flag) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::handleUpdate " << record.get());
        if (!dropLocalFields(record)) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultUpdate;
        result.m_iChid = chidOf(record.get());
        result.m_record = std::move(record);
        result.m_changes = std::move(changes);
        result.m_bMoreComing = flag != 0;
        relayQueryResult(result);
    }
    void handleRemove(std::unique_ptr<VlRecord> record, uint8_t flag) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::handleRemove " << record.get());
        if (!dropLocalFields(record)) {
            return;
        }
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultRemove;
        result.m_iChid = chidOf(record.get());
        result.m_record = std::move(record);
        result.m_bMoreComing = flag != 0;
        relayQueryResult(result);
    }
    void handleAccessRevoked(const VlPath& path, int64_t chid, uint8_t flag) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlProxyQueryListener::handleAccessRevoked: " << path.getText());
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultAccessRevoked;
        result.m_path = path;
        result.m_iChid = chid;
        result.m_bMoreComing = flag != 0;
        relayQueryResult(result);
    }
    void handleAclUpdate() override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::handleAclUpdate");
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultAclUpdate;
        relayQueryResult(result);
    }
    void updatesComplete() override {
        VL_LOG(serverLog(), kLogDebug2, u"VlProxyQueryListener::updatesComplete");
        VlRemoteQueryResult result;
        result.m_iType = vl_relay::kResultUpdatesComplete;
        relayQueryResult(result);
        m_bCompleted = true;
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

    void relayQueryResult(VlRemoteQueryResult& result) {
        VL_LOG(serverLog(), kLogDebug2, u"RELAYING QUERY RESULT to query ID " << m_iId);
        m_server.sendReply(result, vl_relay::kTypeQueryResult, static_cast<int32_t>(m_iId));
    }

    uint32_t m_iId;
    VlVolumeRelayServer& m_server;
    std::atomic<bool> m_bCompleted{false};
};

// ---- tasks (exec pool) -------------------------------------------------------------------------

// A request's work on the exec pool; an exception is logged and handled by failed().
class VlVRSTask : public VlTask {
  public:
    explicit VlVRSTask(VlVolumeRelayServer& server) : m_server(server) {}
    void execute() override {
        try {
            run();
        } catch (const std::exception& e) {
            VL_LOG_AT(serverLog(), kLogError, u"relay request failed: " << e.what());
            failed();
        }
    }

  protected:
    virtual void run() = 0;
    virtual void failed() = 0;
    VlVolumeRelayServer& m_server;
};

class VlVRSQueryTask : public VlVRSTask {
  public:
    // A one-shot query (not `open`) holds its place among those in flight until the task is
    // gone: run, or cancelled with its server.
    VlVRSQueryTask(VlVolumeRelayServer& server, std::unique_ptr<VlQuery> query, bool open,
                   std::unique_ptr<VlVolumeRelayServer::OneShotSlot> slot)
        : VlVRSTask(server), m_query(std::move(query)), m_bOpen(open), m_slot(std::move(slot)) {}

  private:
    void run() override {
        if (m_bOpen) {
            m_server.openProxyQuery(std::move(m_query));
        } else {
            m_server.executeProxyQuery(std::move(m_query));
        }
    }
    // The peer would wait for results that never come.
    void failed() override { m_server.closeOnError(); }

    std::unique_ptr<VlQuery> m_query;
    bool m_bOpen;
    std::unique_ptr<VlVolumeRelayServer::OneShotSlot> m_slot;
};

class VlVRSCloseQueryTask : public VlVRSTask {
  public:
    VlVRSCloseQueryTask(VlVolumeRelayServer& server, std::unique_ptr<VlQuery> query)
        : VlVRSTask(server), m_query(std::move(query)) {}

  private:
    void run() override { m_server.closeProxyQuery(std::move(m_query)); }
    void failed() override {}

    std::unique_ptr<VlQuery> m_query;
};

// Get, save, remove and increment: the store call with a listener that answers the peer.
class VlVRSRecordTask : public VlVRSTask {
  public:
    VlVRSRecordTask(VlVolumeRelayServer& server, int32_t msgID, const char16_t* type)
        : VlVRSTask(server), m_iMsgID(msgID), m_type(type) {}

  protected:
    void run() override {
        m_pListener = m_server.makeListener(m_iMsgID, m_type);
        issue(m_server.requestSession(), m_pListener);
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
    virtual void issue(VlDatastoreSession& session, VlDsRelayListener* listener) = 0;

  private:
    int32_t m_iMsgID;
    const char16_t* m_type;
    VlDsRelayListener* m_pListener = nullptr;
};

class VlVRSGetObjTask : public VlVRSRecordTask {
  public:
    VlVRSGetObjTask(VlVolumeRelayServer& server, int32_t msgID, VlPath path)
        : VlVRSRecordTask(server, msgID, vl_relay::kTypeGetObject), m_path(std::move(path)) {}

  private:
    void issue(VlDatastoreSession& session, VlDsRelayListener* listener) override {
        session.getRecordAsync(m_path, listener);
    }
    VlPath m_path;
};

class VlVRSaveObjTask : public VlVRSRecordTask {
  public:
    VlVRSaveObjTask(VlVolumeRelayServer& server, int32_t msgID, std::unique_ptr<VlRecord> record,
                    uint32_t flags)
        : VlVRSRecordTask(server, msgID, vl_relay::kTypeSaveObject),
          m_record(std::move(record)),
          m_iFlags(flags) {}

  private:
    void issue(VlDatastoreSession& session, VlDsRelayListener* listener) override {
        m_server.takePeerRecord(*m_record);
        session.saveRecordAsync(*m_record, listener, m_iFlags);
    }
    std::unique_ptr<VlRecord> m_record;
    uint32_t m_iFlags;
};

class VlVRSRmvObjTask : public VlVRSRecordTask {
  public:
    VlVRSRmvObjTask(VlVolumeRelayServer& server, int32_t msgID, VlPath path, uint32_t flags)
        : VlVRSRecordTask(server, msgID, vl_relay::kTypeRemoveObject),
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
                         std::unique_ptr<VlCounterMsg> message)
        : VlVRSRecordTask(server, msgID, vl_relay::kTypeIncrCounter),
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

    void handle(const VlMessageHeader& header, std::unique_ptr<Msg> body, VlConnection*) override {
        VlVolumeRelayServer& server = *this->getChannel();
        if (!server.isAuthorized()) {
            VL_LOG_AT(serverLog(), kLogError,
                      u"request " << header.m_strType
                                  << u" on a channel without an "
                                     u"authenticated peer dropped");
            return;
        }
        if (VlTask* task = makeTask(server, header, std::move(body))) {
            server.execGroup().addTask(task);
        }
    }

  protected:
    virtual VlTask* makeTask(VlVolumeRelayServer& server, const VlMessageHeader& header,
                             std::unique_ptr<Msg> body) = 0;
};

class VlExecQueryRequestHdlr : public VlRelayRequestHdlr<VlQueryMsg> {
  public:
    VlExecQueryRequestHdlr(VlVolumeRelayServer* server, bool open)
        : VlRelayRequestHdlr(open ? vl_relay::kTypeOpenQuery : vl_relay::kTypeExecuteQuery, server),
          m_bOpen(open) {}

  private:
    VlTask* makeTask(VlVolumeRelayServer& server, const VlMessageHeader& header,
                     std::unique_ptr<VlQueryMsg> body) override {
        if (!body->m_query) {
            VL_LOG_AT(serverLog(), kLogError, header.m_strType << u" without a query dropped");
            return nullptr;
        }
        const auto id = static_cast<uint32_t>(header.m_msgID);
        body->m_query->setQueryId(id);
        std::unique_ptr<VlVolumeRelayServer::OneShotSlot> slot;
        if (!m_bOpen) {
            slot = server.admitOneShotQuery(id, body->m_query->getPath().getText());
            if (!slot) {
                return nullptr;
            }
        }
        return new VlVRSQueryTask(server, std::move(body->m_query), m_bOpen, std::move(slot));
    }
    bool m_bOpen;
};

class VlCloseQueryRequestHdlr : public VlRelayRequestHdlr<VlQuery> {
  public:
    explicit VlCloseQueryRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeCloseQuery, server) {}

  private:
    VlTask* makeTask(VlVolumeRelayServer& server, const VlMessageHeader&,
                     std::unique_ptr<VlQuery> body) override {
        return new VlVRSCloseQueryTask(server, std::move(body));
    }
};

class VlGetObjectRequestHdlr : public VlRelayRequestHdlr<VlPathMsg> {
  public:
    explicit VlGetObjectRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeGetObject, server) {}

  private:
    VlTask* makeTask(VlVolumeRelayServer& server, const VlMessageHeader& header,
                     std::unique_ptr<VlPathMsg> body) override {
        VL_LOG(serverLog(), kLogDebug2, u"VlGetObjectRequestHdlr path " << body->m_path.getText());
        return new VlVRSGetObjTask(server, header.m_msgID, body->m_path);
    }
};

class VlSaveObjectRequestHdlr : public VlRelayRequestHdlr<VlDatastoreMsg> {
  public:
    explicit VlSaveObjectRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeSaveObject, server) {}

  private:
    VlTask* makeTask(VlVolumeRelayServer& server, const VlMessageHeader& header,
                     std::unique_ptr<VlDatastoreMsg> body) override {
        if (!body->m_record) {
            VL_LOG_AT(serverLog(), kLogError, u"VlSaveObjectRequestHdlr::recv - NULL record");
            return nullptr;
        }
        VlPath path;
        VlRecordExchangeT::read(*body->m_record, "p", path);
        VL_LOG(
            serverLog(), kLogDebug2,
            u"VlDsRelayListener::recv " << path.getText() << u" sync flags = " << body->m_iFlags);
        return new VlVRSaveObjTask(server, header.m_msgID, std::move(body->m_record),
                                   peerFlags(body->m_iFlags, path));
    }
};

class VlRmvObjectRequestHdlr : public VlRelayRequestHdlr<VlPathMsg> {
  public:
    explicit VlRmvObjectRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeRemoveObject, server) {}

  private:
    VlTask* makeTask(VlVolumeRelayServer& server, const VlMessageHeader& header,
                     std::unique_ptr<VlPathMsg> body) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlRmvObjectRequestHdlr path " << body->m_path.getText() << u" sync flags = "
                                               << body->m_iFlags);
        return new VlVRSRmvObjTask(server, header.m_msgID, body->m_path,
                                   peerFlags(body->m_iFlags, body->m_path));
    }
};

class VlIncrCounterRequestHdlr : public VlRelayRequestHdlr<VlCounterMsg> {
  public:
    explicit VlIncrCounterRequestHdlr(VlVolumeRelayServer* server)
        : VlRelayRequestHdlr(vl_relay::kTypeIncrCounter, server) {}

  private:
    VlTask* makeTask(VlVolumeRelayServer& server, const VlMessageHeader& header,
                     std::unique_ptr<VlCounterMsg> body) override {
        VL_LOG(serverLog(), kLogDebug2,
               u"VlIncrCounterRequestHdlr path=" << body->m_path.getText() << u" initVal="
                                                 << body->m_iInitVal << u" incrAmnt="
                                                 << body->m_iIncrAmnt);
        const int32_t msgID = header.m_msgID;
        return new VlVRSIncrCounterTask(server, msgID, std::move(body));
    }
};

}  // namespace

// ---- VlVolumeRelayServer -----------------------------------------------------------------------

VlVolumeRelayServer::VlVolumeRelayServer()
    : m_resultGroup(std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true,
                                                  &VlVRSResultTaskManager::instance())),
      m_execGroup(std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true,
                                                &VlVRSExecTaskManager::instance())) {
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
    // Closed first, so that nothing still delivered below reaches the peer.
    close(nullptr);
    m_execGroup->cancelAll();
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
    std::map<int32_t, std::unique_ptr<VlDsRelayListener>> pending;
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
    m_connectionKey = connection;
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
    auto listener = std::make_unique<VlDsRelayListener>(*this, msgID, type);
    VlDsRelayListener* made = listener.get();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_pending[msgID] = std::move(listener);
    return made;
}

void VlVolumeRelayServer::releaseListener(int32_t msgID) {
    std::unique_ptr<VlDsRelayListener> listener;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        auto it = m_pending.find(msgID);
        if (it == m_pending.end()) {
            return;
        }
        listener = std::move(it->second);
        m_pending.erase(it);
    }
}

void VlVolumeRelayServer::sendReply(VlObject& body, const char16_t* type, int32_t msgID) {
    auto message =
        std::make_unique<VlMessage>(messageSource(), body, type, vl_msg::kMsgFlagReply, msgID);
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

void VlVolumeRelayServer::executeProxyQuery(std::unique_ptr<VlQuery> query) {
    VL_LOG(serverLog(), kLogDebug2,
           u"executeProxyQuery : " << static_cast<const VlObject*>(query.get()));
    std::unique_ptr<VlDatastoreSession> session = makeSession();
    const uint32_t id = query->getQueryId();
    const std::u16string path = query->getPath().getText();
    VlProxyQueryListener listener(*session, id, *this);
    query->setSession(session.get());
    int32_t status = 0;
    std::u16string reason;
    try {
        status = query->executeQuery(&listener, query->getNotifyMask());
    } catch (const VlException& e) {
        status = static_cast<int32_t>(kFailure);
        reason = e.getMessage();
    } catch (const std::exception& e) {
        status = static_cast<int32_t>(kFailure);
        reason = osUtf8ToWide(e.what());
    }
    query.reset();
    if (listener.completed()) {
        return;
    }
    answerUnfinishedQuery(u"ExecuteQuery", id, path, status, reason);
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
    const uint32_t dropped = record.dropFlaggedFields(vl_record::kFlagLocal, kServerMemberFields);
    if (dropped > 0) {
        // Every desktop's upload carries its own local fields: one line each only when asked.
        VlPath path;
        VlRecordExchangeT::read(record, "p", path);
        VL_LOG(serverLog(), kLogDebug2,
               u"UserId:" << getChannelToken().getUserId() << u", dropped " << dropped
                          << u" local-only field(s) of the peer's record " << path.getText());
    }
    return dropped;
}

std::u16string VlVolumeRelayServer::admitLiveQuery(int32_t user) {
    if (m_openQueries.size() >= kMaxLiveQueriesPerConnection) {
        return u"A connection may keep at most " +
               osUtf8ToWide(std::to_string(kMaxLiveQueriesPerConnection)) + u" live queries open.";
    }
    if (!LiveQueryCounts::instance().take(user, kMaxLiveQueriesPerUser)) {
        return u"A user may keep at most " + osUtf8ToWide(std::to_string(kMaxLiveQueriesPerUser)) +
               u" live queries open.";
    }
    return {};
}

void VlVolumeRelayServer::closeOpenQuery(ProxyQuery& open) {
    if (open.query) {
        open.query->close();
        open.query.reset();
        LiveQueryCounts::instance().release(open.user);
    }
    open.session.reset();
}

size_t VlVolumeRelayServer::liveQueriesOf(int32_t user) {
    return LiveQueryCounts::instance().of(user);
}

std::unique_ptr<VlVolumeRelayServer::OneShotSlot> VlVolumeRelayServer::admitOneShotQuery(
    uint32_t id, const std::u16string& path) {
    const VlRelayServerLimits& limits = VlRelayServerLimits::instance();
    const void* connection = m_connectionKey.load();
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
    if (const std::u16string refusal = admitLiveQuery(open.user); !refusal.empty()) {
        // One line per channel: a peer that asks thousands of times does not fill the log.
        VL_LOG(serverLog(), m_bBoundLogged ? kLogDebug2 : kLogWarning,
               u"UserId:" << open.user << u", OpenQuery " << id << u" on " << path << u" refused: "
                          << refusal);
        m_bBoundLogged = true;
        sendQueryEnd(id, u"query ended with status 2: " + refusal);
        return;
    }
    open.session = makeSession();
    auto listener = std::make_unique<VlProxyQueryListener>(*open.session, id, *this);
    query->setSession(open.session.get());
    VlQuery* running = query.get();
    open.query = std::move(query);
    auto& filed = m_openQueries[id] = std::move(open);
    std::u16string reason;
    try {
        running->open(listener.release(), running->getNotifyMask(), /*ownsListener=*/true);
        return;
    } catch (const VlException& e) {
        reason = e.getMessage();
    } catch (const std::exception& e) {
        reason = osUtf8ToWide(e.what());
    }
    // Refused (a path outside the peer's reach) or failed: the query is not open, and the peer
    // hears so on its channel, which stays open for its other requests.
    filed.query.reset();
    LiveQueryCounts::instance().release(filed.user);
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
