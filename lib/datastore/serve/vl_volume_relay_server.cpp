/*
 * Manages the life of one peer's channel onto the local store: it starts two task groups, takes
 * the peer's token when the connection opens, and tears everything down in an order that lets
 * queued answers finish. Single-record requests borrow a session from requestSession, which is
 * renewed when the token generation changes, and a listener from makeListener; the answer leaves
 * through sendReply, and releaseListener then deletes the listener. The token, its generation and
 * the authorized flag share m_tokenLock, while the pending listeners have m_lock. Until opened
 * accepts a connection, the token is user -1 and the channel is unauthorized.
 */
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
#include "datastore/serve/vl_relay_request_handlers.h"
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
#include "framework/net/vl_proto_channel.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_format.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"

VL_REGISTER_OBJECT(VlVolumeRelayServer, VlMessageChannel);

using namespace vl_relay_server;

namespace {

// Falls again in the destructor while s_constructed only grows, so the difference between them is
// the number of servers already destroyed.
std::atomic<int64_t> s_live{0};
std::atomic<int64_t> s_constructed{0};

// Both pools take their size from here, each at the moment it is first used.
int32_t poolThreads() {
    return VlThreadTaskManager::instance().getRemoteVolumeThreads();
}

}  // namespace

namespace vl_relay_server {

VlLogger* serverLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.volumerelayserver");
    return s_log;
}

// Tells the caller whether the reply may still go out. An absent record has nothing to clean and
// counts as success; after a failure the caller gets false and a null record together.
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
        // The cleaning may have stopped halfway with local fields still in place, so the record is
        // destroyed rather than left where it could be sent.
        record.reset();
        return false;
    }
}

}  // namespace vl_relay_server

// ---- pools -------------------------------------------------------------------------------------

VlVRSExecTaskManager& VlVRSExecTaskManager::instance() {
    // Built once even when several threads arrive together, and never deleted, so no static
    // destructor takes the pool away from code that still runs during exit.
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

// ---- VlVolumeRelayServer -----------------------------------------------------------------------

VlVolumeRelayServer::VlVolumeRelayServer()
    : m_resultGroup(std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true,
                                                  &VlVRSResultTaskManager::instance())),
      m_execGroup(std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true, /*oneAtATime=*/true,
                                                &VlVRSExecTaskManager::instance())),
      m_waiter(std::make_shared<PumpWaiter>(*this)) {
    makeRequestHandlers();
    for (auto& handler : m_handlers) {
        // Ownership stays in m_handlers; the channel is given plain pointers, so a handler has to
        // stay in place for as long as requests can arrive.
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
    // The exec group stops first: m_openQueries and the sessions have no lock of their own and
    // belong to its tasks, so this thread may touch them only once none of those tasks is running.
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
        // Only the swap happens under the lock. A listener's destructor waits for its queued
        // answers, and releasing a listener after its answer takes m_lock too, so destroying them
        // with the lock held could leave both sides waiting.
        VlMutexLock lock(m_lock);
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
        // This path stores no token, sets no authorized flag, sends no schema and skips the base
        // class's opened.
        close(connection);
        return;
    }
    // Set before the token becomes visible, so that whoever reads an anonymous token finds this
    // connection's serial in place for turnOwner.
    m_connectionKey = connection->serial();
    {
        VlMutexLock lock(m_tokenLock);
        m_token = connection->getProtoChannel().getToken();
        m_bAuthorized = true;
        // Raised in the same locked step as the token, which is how requestSession learns that its
        // session belongs to an earlier one.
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
    VlMutexLock lock(m_tokenLock);
    return m_bAuthorized;
}

VlAuthToken VlVolumeRelayServer::getChannelToken() const {
    VlMutexLock lock(m_tokenLock);
    return m_token;
}

// Maps users and anonymous connections onto ranges that cannot meet. User 7 gives 7; an anonymous
// peer on serial 5 gives -1 - 5 = -6, and serial 0 gives -1. The mask clears the top bit, so the
// cast is never negative and the subtraction reaches at most the lowest int64_t without
// overflowing.
int64_t VlVolumeRelayServer::turnOwner() const {
    const int32_t user = getChannelToken().getUserId();
    if (user >= 0) {
        return user;
    }
    // An anonymous peer's turns are its connection's (VlConnectionFlow), none of another's.
    return -1 - static_cast<int64_t>(m_connectionKey.load() & 0x7fffffffffffffffULL);
}

std::unique_ptr<VlDatastoreSession> VlVolumeRelayServer::makeSession() {
    auto session = std::make_unique<VlDatastoreSession>(&VlThreadTaskManager::instance());
    session->open(getChannelToken());
    return session;
}

VlDatastoreSession& VlVolumeRelayServer::requestSession() {
    uint64_t generation = 0;
    {
        VlMutexLock lock(m_tokenLock);
        // Read before makeSession fetches the token under a lock of its own. If the channel is
        // reopened in between, the new session holds the newer token under the older generation,
        // and the next call merely replaces it; the reverse order could file an old token under
        // the new generation and keep using it.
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

// The returned pointer is borrowed: m_pending owns the listener until releaseListener or the
// destructor removes it. Keys start at 1 and do not depend on msgID, which the peer chooses and
// may repeat.
VlDsRelayListener* VlVolumeRelayServer::makeListener(int32_t msgID, const char16_t* type) {
    VlMutexLock lock(m_lock);
    const uint64_t key = ++m_iListenerKey;
    auto listener = std::make_unique<VlDsRelayListener>(*this, key, msgID, type);
    VlDsRelayListener* made = listener.get();
    m_pending[key] = std::move(listener);
    return made;
}

// Does nothing for an unknown key, which is what a late answer meets once the destructor has
// emptied m_pending. The listener is moved into a local declared outside the locked block, so its
// destructor runs after m_lock is free.
void VlVolumeRelayServer::releaseListener(uint64_t key) {
    std::unique_ptr<VlDsRelayListener> listener;
    {
        VlMutexLock lock(m_lock);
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
    // The counted reference keeps the connection alive through the send. When the connection is
    // already gone the reply is dropped without an error, since nobody is left to receive it.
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
    // The reference may be empty here; close is then called with null, just as the destructor
    // calls it.
    close(connection.get());
    releaseConnectionOnWorker(std::move(connection));
}

int64_t VlVolumeRelayServer::liveCount() {
    return s_live.load();
}

int64_t VlVolumeRelayServer::constructedCount() {
    return s_constructed.load();
}
