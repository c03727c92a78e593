#include "datastore/serve/vl_relay_request_handlers.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <utility>

#include "datastore/dsid/vl_ds_id.h"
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

namespace {

using Work = VlVolumeRelayServer::Work;

// Get, save, remove and increment: the store call with a listener that answers the peer and
// holds the request's places until then.
class VlVRSRecordTask : public Work {
  public:
    VlVRSRecordTask(VlVolumeRelayServer& server, int32_t msgID, const char16_t* type,
                    VlFlowTicket request)
        : m_server(server), m_iMsgID(msgID), m_type(type), m_request(std::move(request)) {}

    bool step(VlFlowTicket producing) override {
        m_pListener = m_server.makeListener(m_iMsgID, m_type);
        auto turn = std::make_shared<VlStoreTurn>(std::move(producing), m_server.turnOwner(),
                                                  VlStoreTurnHolds::instance());
        m_pListener->holdTickets(std::move(m_request), turn);
        // What the call costs its user is its own work on this thread (the store answers
        // before it returns), never its wait behind another user's.
        const VlStoreTurn::Meter meter(*turn);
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

// A request the store cannot carry out as sent, answered in its turn with status 3 as a failed
// store call is: a save without its record (its reply), a query without its query (the end of
// its results).
class VlVRSRefusedTask : public Work {
  public:
    // `type`: the request's; nullptr for a query.
    VlVRSRefusedTask(VlVolumeRelayServer& server, int32_t msgID, const char16_t* type,
                     VlFlowTicket request)
        : m_server(server), m_iMsgID(msgID), m_type(type), m_request(std::move(request)) {}

    bool step(VlFlowTicket) override {
        if (m_type == nullptr) {
            m_server.sendQueryEnd(static_cast<uint32_t>(m_iMsgID),
                                  u"query ended with status 3: the request carried no query");
            return false;
        }
        VlDatastoreMsg reply;
        reply.m_iStatus = kFailure;
        m_server.sendReply(reply, m_type, m_iMsgID);
        return false;
    }

  private:
    VlVolumeRelayServer& m_server;
    int32_t m_iMsgID;
    const char16_t* m_type;
    VlFlowTicket m_request;
};

// A request the peer sent without what it needs: its line is counted per user and told once a
// period (a peer may send such requests without pause).
void tellIncomplete(VlVolumeRelayServer& server, const std::u16string& what) {
    VlLogMsg user;
    user << u"UserId:" << server.getChannelToken().getUserId();
    VL_PEER_LINE(serverLog(), u"requests without their record or query of", user.str(), kLogError,
                 what);
}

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
        VlServingSide* const serving = connection != nullptr ? connection->servingSide() : nullptr;
        VlFlowTicket request =
            serving != nullptr
                ? serving->takeRequest(uint64_t{header.m_cbHeader} + header.m_cbRecord)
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
            tellIncomplete(server, header.m_strType + u" without a query refused");
            return std::make_unique<VlVRSRefusedTask>(server, header.m_msgID, nullptr,
                                                      std::move(request));
        }
        const auto id = static_cast<uint32_t>(header.m_msgID);
        body->m_query->setQueryId(id);
        if (m_bOpen) {
            return makeOpenQueryWork(server, std::move(body->m_query), std::move(request));
        }
        return makeExecuteQueryWork(server, std::move(body->m_query), std::move(request));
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
        return makeCloseQueryWork(server, std::move(body), std::move(request));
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
            tellIncomplete(server, u"VlSaveObjectRequestHdlr::recv - NULL record");
            return std::make_unique<VlVRSRefusedTask>(
                server, header.m_msgID, vl_relay::kTypeSaveObject, std::move(request));
        }
        VlPath path;
        VlRecordExchangeT::read(*body->m_record, "p", path);
        VL_LOG(
            serverLog(), kLogDebug2,
            u"VlDsRelayListener::recv " << path.getText() << u" sync flags = " << body->m_iFlags);
        // An id the store never takes is refused as the store refuses it (status 3, never tried
        // again), with a line counted per user instead of the store's lines for each save.
        if (!VlDsId::parse(path, kLogDebug1).valid) {
            VlLogMsg user;
            user << u"UserId:" << server.getChannelToken().getUserId();
            VL_PEER_LINE(serverLog(), u"saves at ids the store never takes of", user.str(),
                         kLogError,
                         user.view() << u", save at an id the store never takes refused: "
                                     << path.getText());
            return std::make_unique<VlVRSRefusedTask>(
                server, header.m_msgID, vl_relay::kTypeSaveObject, std::move(request));
        }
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

void VlVolumeRelayServer::makeRequestHandlers() {
    m_handlers[0] = std::make_unique<VlExecQueryRequestHdlr>(this, false);
    m_handlers[1] = std::make_unique<VlExecQueryRequestHdlr>(this, true);
    m_handlers[2] = std::make_unique<VlCloseQueryRequestHdlr>(this);
    m_handlers[3] = std::make_unique<VlGetObjectRequestHdlr>(this);
    m_handlers[4] = std::make_unique<VlSaveObjectRequestHdlr>(this);
    m_handlers[5] = std::make_unique<VlRmvObjectRequestHdlr>(this);
    m_handlers[6] = std::make_unique<VlIncrCounterRequestHdlr>(this);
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
