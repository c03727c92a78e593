/*
 * Sends record and query operations to a remote volume as messages on one channel and routes what
 * comes back. A request that expects an answer carries a response handler: record handlers answer
 * one listener and remove themselves, while query handlers stay registered and feed results into
 * the query's dispatch operations. A live query is described by an entry shared between the
 * open-query table and its handlers. At each new opening of the channel the table is rebuilt, and
 * results of a restarted query are held until the restart completes. The client lock comes before
 * an entry lock, and that before a handler's own.
 */
#include "datastore/relay/vl_volume_relay_client.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/object/vl_record_changes.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_query_listener.h"
#include "datastore/relay/vl_relay_format.h"
#include "datastore/relay/vl_relay_messages.h"
#include "datastore/relay/vl_remote_volume.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/metrics/vl_platform_monitor_agent.h"
#include "framework/net/vl_message_parser.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/task/vl_countdown.h"

namespace {

VlLogger* clientLog() {
    // The logger is looked up on the first call and the pointer kept; initialization of a
    // function-local static is thread-safe, so no lock is needed here.
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.volumerelayclient");
    return s_log;
}

VlLogger* parserLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.messageparser");
    return s_log;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// "DevSchema": a server whose store has another schema cannot be worked with; the client
// stops the program rather than read or write records it would misunderstand.
class VlDevSchemaRequestHdlr : public VlRequestHandlerT<VlVolumeRelayClient, VlSchemaMsg> {
  public:
    explicit VlDevSchemaRequestHdlr(VlVolumeRelayClient* client)
        : VlRequestHandlerT(vl_relay::kTypeDevSchema, client) {}

    void handle(const VlMessageHeader&, std::unique_ptr<VlSchemaMsg> body, VlConnection*) override {
        // The versions must be equal: a peer with a higher version fails just like one with a
        // lower version. On a match nothing is sent back.
        if (body->m_iSchemaVersion == kStoreSchemaVersion) {
            return;
        }
        VL_EXIT_FATALLY(clientLog(), u"remote volume schema "
                                         << body->m_iSchemaVersion
                                         << u" not compatible with app schema "
                                         << kStoreSchemaVersion
                                         << u" - check that both client and server sources are "
                                            u"up-to-date, all binaries are compiled, and re-start");
    }
};

// ---- single-record replies ---------------------------------------------------------------------

enum class RecordOp { kGet, kSave, kRemove, kIncr };

// Message type and logger name of one record operation, which lets a single handler class serve
// all four.
struct RecordOpInfo {
    const char16_t* type;
    const char16_t* logger;
};

const RecordOpInfo& infoOf(RecordOp op) {
    // The enumerator's value is the index, so the rows must stay in the order of RecordOp: kRemove
    // has the value 2 and takes the third row. A new operation needs a row here and an entry in
    // the handler's logger table.
    static const RecordOpInfo s_info[] = {
        {vl_relay::kTypeGetObject, u"datastore.volumerelayclient.getobj"},
        {vl_relay::kTypeSaveObject, u"datastore.volumerelayclient.saveobj"},
        {vl_relay::kTypeRemoveObject, u"datastore.volumerelayclient.removeobj"},
        {vl_relay::kTypeIncrCounter, u"datastore.volumerelayclient.incrcounter"},
    };
    return s_info[static_cast<int>(op)];
}

// The reply to one GetObject, SaveObject, RemoveObject or IncrCounter: posts the record (the
// counter object for an increment) with the reply's status to the listener, then removes
// itself. A failed channel reaches the listener as postError.
class VlRecordResponseHdlr : public VlResponseHandlerT<VlVolumeRelayClient, VlDatastoreMsg> {
  public:
    // The base class is constructed before m_op, so the type has to come from the parameter and
    // not from the member.
    VlRecordResponseHdlr(RecordOp op, VlVolumeRelayClient* client,
                         VlDatastoreResponseListener* listener)
        : VlResponseHandlerT(infoOf(op).type, client), m_op(op), m_pListener(listener) {}

    void handleChannelError(int) override {
        if (m_pListener != nullptr) {
            m_pListener->postError();
        }
    }

    void handle(const VlMessageHeader&, std::unique_ptr<VlDatastoreMsg> body,
                VlConnection*) override {
        // Indexed by m_op like infoOf's table, so the order must again be that of RecordOp.
        static VlLogger* const s_logs[] = {
            VlLogManager::instance().getLogger(infoOf(RecordOp::kGet).logger),
            VlLogManager::instance().getLogger(infoOf(RecordOp::kSave).logger),
            VlLogManager::instance().getLogger(infoOf(RecordOp::kRemove).logger),
            VlLogManager::instance().getLogger(infoOf(RecordOp::kIncr).logger),
        };
        VL_LOG(s_logs[static_cast<int>(m_op)], kLogDebug2,
               infoOf(m_op).type << u" reply, status " << body->m_iStatus);
        // A request may be sent without a listener; its reply is then logged and the handler is
        // still removed.
        if (m_pListener != nullptr) {
            post(std::move(body->m_record), body->m_iStatus);
        }
        // Must stay last: the channel gives up the handler here, so no member may be used after
        // this call.
        getChannel()->deleteResponseHandler(getMessageID());
    }

  private:
    // Takes the record over and passes it to the callback that fits the operation. The listener
    // must have been checked for null by the caller.
    void post(std::unique_ptr<VlRecord> record, uint32_t status) {
        switch (m_op) {
            case RecordOp::kGet:
                m_pListener->postGetResponse(std::move(record), status);
                break;
            case RecordOp::kSave:
                m_pListener->postSaveResponse(std::move(record), status);
                break;
            case RecordOp::kRemove:
                m_pListener->postRemoveResponse(std::move(record), status);
                break;
            case RecordOp::kIncr: {
                // A record of another class reaches the listener as an object that is not a
                // counter, which it refuses; no record gives no object.
                std::unique_ptr<VlDatastoreObject> object =
                    VlDatastoreObject::createFromRecord(std::move(record));
                // Until object.release() below, two unique_ptrs refer to the same counter. Nothing
                // may be inserted between them that returns or throws, or the counter would be
                // deleted twice.
                std::unique_ptr<VlDatastoreCounter> counter(
                    dynamic_cast<VlDatastoreCounter*>(object.get()));
                if (counter) {
                    object.release();
                    m_pListener->postIncrResponse(std::move(counter), status);
                } else if (object) {
                    // Not a counter: the listener gets no object and a failure.
                    m_pListener->postIncrResponse(nullptr, 3);
                } else {
                    // With no object to show, the status of the reply is passed on unchanged.
                    m_pListener->postIncrResponse(nullptr, status);
                }
                break;
            }
        }
    }

    RecordOp m_op;
    VlDatastoreResponseListener* m_pListener;
};

// ---- query results -----------------------------------------------------------------------------

// Hands one result to the query's dispatch operation, which queues the listener callback.
void invokeCallback(VlQuery& query, VlRemoteQueryResult& result) {
    VL_LOG(clientLog(), kLogDebug3, u"invoking callback " << static_cast<const VlObject*>(&result));
    // The dispatch operations take the flag as a number, 1 when more results follow and 0
    // otherwise. The record and the changes are moved out below, so one result can be dispatched
    // once.
    const auto more = static_cast<uint8_t>(result.m_bMoreComing);
    switch (result.m_iType) {
        case vl_relay::kResultUpdate:
            query.dispatchUpdate(std::move(result.m_record), std::move(result.m_changes), more);
            break;
        case vl_relay::kResultRemove:
            query.dispatchRemove(std::move(result.m_record), more);
            break;
        case vl_relay::kResultUpdatesComplete:
            query.dispatchUpdatesComplete();
            break;
        case vl_relay::kResultAccessRevoked:
            query.dispatchAccessRevoked(result.m_path, result.m_iChid, more);
            break;
        case vl_relay::kResultAclUpdate:
            query.dispatchAclUpdate();
            break;
        // A result of an unknown kind is ignored.
        default:
            break;
    }
}

// Common part of the two query handlers: it keeps the caller's query and reports a failed channel
// to the query's listener, if there is one.
class VlQueryResponseHdlr : public VlResponseHandlerT<VlVolumeRelayClient, VlRemoteQueryResult> {
  public:
    VlQueryResponseHdlr(VlVolumeRelayClient* client, VlQuery* query)
        : VlResponseHandlerT(vl_relay::kTypeQueryResult, client), m_pQuery(query) {}

    void handleChannelError(int) override {
        if (VlQueryListener* listener = m_pQuery->getListener()) {
            listener->postError();
        }
    }

  protected:
    VlQuery* m_pQuery;  // the caller's
};

// The results of one ExecuteQuery; the caller waits on the countdown until the kind-3 result,
// a failed channel or the handler's deletion.
class VlExecQueryResponseHdlr : public VlQueryResponseHdlr {
  public:
    VlExecQueryResponseHdlr(VlVolumeRelayClient* client, VlQuery* query,
                            std::shared_ptr<VlCountdown> countdown)
        : VlQueryResponseHdlr(client, query), m_countdown(std::move(countdown)) {}
    // Dropping the handler must wake the waiting caller too, because no further result could do
    // it.
    ~VlExecQueryResponseHdlr() override { release(); }

    void handleChannelError(int code) override {
        // The error is posted before the countdown is released, so the caller of relayQueryExecute
        // does not resume ahead of it.
        VlQueryResponseHdlr::handleChannelError(code);
        release();
    }

    void handle(const VlMessageHeader&, std::unique_ptr<VlRemoteQueryResult> result,
                VlConnection*) override {
        const bool complete = result->m_iType == vl_relay::kResultUpdatesComplete;
        // The dispatch comes before the release: once the waiting thread resumes, the query may go
        // out of scope in its caller, and m_pQuery must not be used any more.
        invokeCallback(*m_pQuery, *result);
        if (complete) {
            release();
        }
    }

  private:
    void release() {
        // Completion, a failed channel and the destructor can each come here for the same request.
        // The first takes the count from 1 to 0; a later one finds 0 and leaves it alone.
        if (m_countdown->getCount() > 0) {
            m_countdown->decrement();
        }
    }

    // Shared with the thread blocked in relayQueryExecute, so the countdown lives until both sides
    // are done with it.
    std::shared_ptr<VlCountdown> m_countdown;
};

// The results of one opening of a live query. While the query restarts (it had completed
// before and the new opening has not), results are held back under (change id, path) and
// replayed in that order once the new opening completes.
class VlOpenQueryResponseHdlr : public VlQueryResponseHdlr {
  public:
    VlOpenQueryResponseHdlr(VlVolumeRelayClient* client, std::shared_ptr<VlRelayQueryEntry> entry)
        : VlQueryResponseHdlr(client, entry->query), m_entry(std::move(entry)) {}
    ~VlOpenQueryResponseHdlr() override { discardSavedResults(); }

    void handleChannelError(int code) override {
        {
            Guard guard(m_entry->lock);
            // Whatever waited in the channel's queue was dropped with it.
            m_entry->queued = false;
        }
        // The entry lock has been released by the end of the block above, so the listener is
        // called without it.
        VlQueryResponseHdlr::handleChannelError(code);
    }

    void handle(const VlMessageHeader&, std::unique_ptr<VlRemoteQueryResult> result,
                VlConnection*) override {
        // When the filter answers false, the result was saved for later, consumed or dropped, and
        // the pointer may be empty; it must not be touched then.
        if (filterResult(result)) {
            invokeCallback(*m_pQuery, *result);
        }
    }

    void discardSavedResults() {
        Guard guard(m_lock);
        m_saved.clear();
    }

  private:
    using SavedKey = std::pair<int64_t, std::u16string>;

    // Builds the sort key of a held result. Pairs compare the change id first and the path second,
    // so (7, "b") is replayed before (8, "a").
    static SavedKey keyOf(const VlRemoteQueryResult& result) {
        VlPath path = result.m_path;
        // A result that carries a record may leave its own path empty; the path is then read from
        // the record's "p" field, so that two records with the same change id do not share a key.
        if (result.m_record && path.getText().empty()) {
            VlRecordExchangeT::read(*result.m_record, "p", path);
        }
        return {result.m_iChid, path.getText()};
    }

    // True when the result goes to the listener now.
    bool filterResult(std::unique_ptr<VlRemoteQueryResult>& result) {
        // A unique_lock and not a Guard, because the lock has to be given up before the replay
        // further down.
        std::unique_lock<std::recursive_mutex> entryLock(m_entry->lock);
        // After relayQueryClose the caller may destroy the query, so a late result must not reach
        // m_pQuery.
        if (m_entry->closed) {
            return false;
        }
        // During the first opening executeCompleted is false, so results pass straight through.
        // reopenQueries clears updatesSeen of a completed query, which makes this true until the
        // next kind-3 result sets the flag again.
        const bool restarting = m_entry->executeCompleted && !m_entry->updatesSeen;
        switch (result->m_iType) {
            case vl_relay::kResultUpdate:
            case vl_relay::kResultRemove:
            case vl_relay::kResultAccessRevoked: {
                // Recorded for held results as well as delivered ones; reopenQueries derives the
                // next lower bound from it. The maximum keeps it from falling when change ids
                // arrive out of order.
                m_entry->lastChid = std::max(m_entry->lastChid, result->m_iChid);
                if (!restarting) {
                    return true;
                }
                VL_LOG(parserLog(), kLogDebug3,
                       u"restarting opened query, saving result with chid " << result->m_iChid);
                // Taken while the entry lock is held, which is the permitted order: entry first,
                // handler second.
                Guard guard(m_lock);
                // The first copy of a result received twice is the one replayed.
                m_saved.emplace(keyOf(*result), std::move(result));
                return false;
            }
            case vl_relay::kResultUpdatesComplete: {
                // Has to be read before executeCompleted is set below, otherwise the first
                // completion would look like a repeated one.
                const bool wasCompleted = m_entry->executeCompleted;
                m_entry->updatesSeen = true;
                m_entry->executeCompleted = true;
                if (!restarting) {
                    // The first completion goes to the listener; a further one outside a restart
                    // is swallowed.
                    return !wasCompleted;
                }
                // The held results are swapped into a local map, so the handler's lock is not
                // needed during the replay and m_saved is left empty.
                std::map<SavedKey, std::unique_ptr<VlRemoteQueryResult>> saved;
                {
                    Guard guard(m_lock);
                    saved.swap(m_saved);
                }
                // The replay calls into the query, so the entry lock is released first.
                // updatesSeen is already set, so a result filtered from now on is no longer held
                // back.
                entryLock.unlock();
                for (auto& [key, held] : saved) {
                    VL_LOG(parserLog(), kLogDebug3,
                           u"re-opened query, replaying result with chid " << key.first);
                    invokeCallback(*m_pQuery, *held);
                }
                // The listener was told of the completion when the query first completed, so the
                // one that ends a restart is not passed on.
                return false;
            }
            // Carries no change id to track and is not held back, not even during a restart.
            case vl_relay::kResultAclUpdate:
                return true;
            default:
                return false;
        }
    }

    // Keeps the entry, with its closed flag, alive for this handler after the table has dropped
    // it.
    std::shared_ptr<VlRelayQueryEntry> m_entry;
    std::recursive_mutex m_lock;  // guards m_saved
    std::map<SavedKey, std::unique_ptr<VlRemoteQueryResult>> m_saved;
};

}  // namespace

// ---- VlVolumeRelayClient -----------------------------------------------------------------------

VlVolumeRelayClient::VlVolumeRelayClient(VlRemoteVolume* volume)
    : m_pVolume(volume), m_devSchemaHandler(std::make_unique<VlDevSchemaRequestHdlr>(this)) {
    // The channel gets a raw pointer; the client owns the handler through m_devSchemaHandler,
    // which therefore has to stay in place while requests can arrive.
    registerRequestHandler(m_devSchemaHandler.get());
}

VlVolumeRelayClient::~VlVolumeRelayClient() {
    // The channel goes first (its pending handlers hold entries and read the table's queries),
    // then the table.
    close(nullptr);
    Guard guard(m_lock);
    m_openQueries.clear();
}

int32_t VlVolumeRelayClient::sendRelayRequest(std::unique_ptr<VlMessage> message,
                                              std::unique_ptr<VlResponseHandler> handler) {
    return sendRequest(std::move(message), std::move(handler), nullptr, /*flush=*/true);
}

namespace {

// Builds a request from any of the body types, with this client as the message source.
template <class Body>
std::unique_ptr<VlMessage> requestMessage(VlVolumeRelayClient& client, Body& body,
                                          const char16_t* type) {
    return std::make_unique<VlMessage>(client.messageSource(), body, type, 0, 0);
}

}  // namespace

void VlVolumeRelayClient::relayGet(const VlAuthToken& token, const VlPath& path,
                                   VlDatastoreResponseListener* listener) {
    VlPathMsg body;
    body.m_path = path;
    body.m_token = token;
    const int32_t id =
        sendRelayRequest(requestMessage(*this, body, vl_relay::kTypeGetObject),
                         std::make_unique<VlRecordResponseHdlr>(RecordOp::kGet, this, listener));
    // With the id the listener's owner can drop the pending request through deleteResponseHandler.
    // The other record requests below do the same.
    if (listener != nullptr) {
        listener->setRequestId(id);
    }
}

void VlVolumeRelayClient::relaySave(const VlAuthToken& token, const VlRecord& record,
                                    VlDatastoreResponseListener* listener, uint32_t flags) {
    VlDatastoreMsg body;
    body.m_token = token;
    // The body owns its record, while the caller's is const, so a copy is sent.
    body.m_record = std::make_unique<VlRecord>(record);
    body.m_iFlags = flags;
    const int32_t id =
        sendRelayRequest(requestMessage(*this, body, vl_relay::kTypeSaveObject),
                         std::make_unique<VlRecordResponseHdlr>(RecordOp::kSave, this, listener));
    if (listener != nullptr) {
        listener->setRequestId(id);
    }
}

void VlVolumeRelayClient::relayRemove(const VlAuthToken& token, const VlPath& path,
                                      VlDatastoreResponseListener* listener, uint32_t flags) {
    VlPathMsg body;
    body.m_path = path;
    body.m_token = token;
    body.m_iFlags = flags;
    const int32_t id =
        sendRelayRequest(requestMessage(*this, body, vl_relay::kTypeRemoveObject),
                         std::make_unique<VlRecordResponseHdlr>(RecordOp::kRemove, this, listener));
    if (listener != nullptr) {
        listener->setRequestId(id);
    }
}

// Sends both numbers unchanged and does no arithmetic itself; the resulting counter object comes
// back in the reply and is unpacked by the handler's kIncr case.
void VlVolumeRelayClient::relayIncr(const VlAuthToken& token, const VlPath& path,
                                    uint64_t initialValue, uint64_t increment,
                                    VlDatastoreResponseListener* listener) {
    VlCounterMsg body;
    body.m_path = path;
    body.m_token = token;
    body.m_iInitVal = initialValue;
    body.m_iIncrAmnt = increment;
    const int32_t id =
        sendRelayRequest(requestMessage(*this, body, vl_relay::kTypeIncrCounter),
                         std::make_unique<VlRecordResponseHdlr>(RecordOp::kIncr, this, listener));
    if (listener != nullptr) {
        listener->setRequestId(id);
    }
}

void VlVolumeRelayClient::relayQueryExecute(VlQuery& query, const VlAuthToken& token, int32_t max,
                                            int32_t first) {
    VL_LOG(clientLog(), kLogDebug2,
           u"Relaying query execute: " << static_cast<const VlObject*>(&query));
    VlQueryMsg body;
    body.m_token = token;
    body.m_query = std::make_unique<VlQuery>(query);
    body.m_iMax = max;
    body.m_iFirst = first;
    // Starts at 1, so a single release by the handler ends the wait.
    auto countdown = std::make_shared<VlCountdown>(1);
    const int32_t id =
        sendRelayRequest(requestMessage(*this, body, vl_relay::kTypeExecuteQuery),
                         std::make_unique<VlExecQueryResponseHdlr>(this, &query, countdown));
    // Blocks until the handler releases the countdown. A thread that is needed to deliver the
    // results must not call this, or the wait could not end.
    countdown->wait();
    // Unlike a record handler, this one does not remove itself on completion. It holds a pointer
    // to the caller's query, so it has to be gone before this method returns.
    deleteResponseHandler(id);
}

void VlVolumeRelayClient::relayQueryOpen(VlQuery& query, const VlAuthToken& token) {
    VL_LOG(clientLog(), kLogDebug2, u"Relay query open: " << static_cast<const VlObject*>(&query));
    auto entry = std::make_shared<VlRelayQueryEntry>();
    entry->query = &query;
    entry->token = token;
    // The starting lower bound; reopenQueries raises it once the query has completed.
    entry->chidMin = query.getChidMin();
    // Held from the send until the entry is in the table. Otherwise a new opening could run
    // reopenQueries in between and miss this query.
    Guard guard(m_lock);
    const int32_t id = sendOpenQuery(entry, 0);
    m_openQueries[static_cast<uint32_t>(id)] = std::move(entry);
}

int32_t VlVolumeRelayClient::sendOpenQuery(const std::shared_ptr<VlRelayQueryEntry>& entry,
                                           int64_t chid) {
    VlQueryMsg body;
    {
        // This block fills the body under the entry lock and lets go of it before the client lock
        // is taken, which keeps the lock order.
        Guard entryGuard(entry->lock);
        body.m_query = std::make_unique<VlQuery>(*entry->query);
        // The new bound goes onto the copy that is sent, not onto the caller's query. With 0 the
        // copy keeps the bound it was copied with.
        if (chid != 0) {
            body.m_query->setChidMin(chid, false);
        }
        body.m_token = entry->token;
        body.m_iMax = vl_relay::kRequestMax;
        body.m_iFirst = vl_relay::kRequestFirst;
    }
    auto message = requestMessage(*this, body, vl_relay::kTypeOpenQuery);
    // Under the client lock the channel cannot open meanwhile: a request sent while it is not
    // open waits in its queue and goes out with the next opening.
    Guard guard(m_lock);
    // The state must be read before the send and under the same lock, since it decides whether
    // this request goes out now or waits for the next opening.
    const bool queued = getState() != kOpened;
    const int32_t id = sendRelayRequest(std::move(message),
                                        std::make_unique<VlOpenQueryResponseHdlr>(this, entry));
    // Both fields tell reopenQueries whether the next opening has to send the query again. For
    // example, a query sent directly in opening 1 is not queued and holds 1, so opening 2 sends it
    // anew.
    Guard entryGuard(entry->lock);
    entry->queued = queued;
    entry->sentInOpening = m_iOpenings;
    // Once the entry is closed the caller's query may no longer exist, so the id is not written to
    // it.
    if (!entry->closed) {
        entry->query->setQueryId(static_cast<uint32_t>(id));
    }
    return id;
}

void VlVolumeRelayClient::relayQueryClose(VlQuery& query) {
    VL_LOG(clientLog(), kLogDebug2, u"Relay query close: " << static_cast<const VlObject*>(&query));
    // The id that sendOpenQuery stored last, which is also the table key. If it is not in the
    // table, the handler removal and the CloseQuery message below still take place.
    const uint32_t id = query.getQueryId();
    std::shared_ptr<VlRelayQueryEntry> entry;
    {
        Guard guard(m_lock);
        auto it = m_openQueries.find(id);
        if (it != m_openQueries.end()) {
            entry = std::move(it->second);
            m_openQueries.erase(it);
        }
    }
    if (entry) {
        // The flag is set after the client lock is released and before the handler is deleted, so
        // a handler that is already working on a result finds the entry closed and drops it.
        Guard entryGuard(entry->lock);
        entry->closed = true;
    }
    auto message =
        std::make_unique<VlMessage>(messageSource(), query, vl_relay::kTypeCloseQuery, 0, 0);
    deleteResponseHandler(static_cast<int32_t>(id));
    // No handler is passed, as no answer to CloseQuery is awaited.
    sendRelayRequest(std::move(message), nullptr);
}

void VlVolumeRelayClient::notifyConnectionClose() {
    // The connected flag makes the report one per lost connection: closing a channel that did not
    // open, or closing it again, reports nothing.
    if (m_pVolume != nullptr && m_pVolume->isConnected()) {
        m_pVolume->setConnected(false);
        VlPlatformMonitorAgent::instance().reportRemoteVolumeStatus(m_pVolume->getHost(),
                                                                    m_pVolume->getPort(), false);
    }
    VlMessageChannel::notifyConnectionClose();
}

void VlVolumeRelayClient::opened(VlConnection* connection) {
    if (m_pVolume != nullptr) {
        m_pVolume->setConnected(true);
        VlPlatformMonitorAgent::instance().reportRemoteVolumeStatus(m_pVolume->getHost(),
                                                                    m_pVolume->getPort(), true);
    }
    // Held over the whole opening, so a query opened by another thread is sent either before it,
    // and waits in the queue, or after it, when the table has been rebuilt. The lock is recursive
    // because reopenQueries and sendOpenQuery take it again.
    Guard guard(m_lock);
    // Raised before any query is looked at, so that a query sent in an earlier opening holds a
    // smaller number and is recognized as lost with the old connection.
    ++m_iOpenings;
    VlMessageChannel::opened(connection);
    // Runs after the channel's own opening: the state is then open and the queued requests have
    // gone out, so queries are not sent twice.
    reopenQueries();
}

void VlVolumeRelayClient::reopenQueries() {
    Guard guard(m_lock);
    // The table is keyed by message id and a query sent again gets a new one. Collecting into a
    // second map avoids changing m_openQueries while it is being walked.
    std::map<uint32_t, std::shared_ptr<VlRelayQueryEntry>> reopened;
    for (auto& [id, entry] : m_openQueries) {
        int64_t chidMin = 0;
        {
            Guard entryGuard(entry->lock);
            // A query whose OpenQuery this opening already carried (it waited in the queue, or
            // was sent after the channel opened) is open on the server: it keeps its id.
            if (entry->queued || entry->sentInOpening == m_iOpenings) {
                entry->queued = false;
                entry->sentInOpening = m_iOpenings;
                reopened[id] = entry;
                continue;
            }
            if (entry->executeCompleted) {
                VL_LOG(clientLog(), kLogDebug2,
                       u"reopening query that completed execute "
                           << static_cast<const VlObject*>(entry->query));
                // Continues behind the last result seen: with a bound of 0 and a lastChid of 41
                // the query is reopened from 42. If no result came, lastChid is 0 and the bound
                // becomes at least 1.
                entry->chidMin = std::max(entry->chidMin, entry->lastChid + 1);
                VL_LOG(clientLog(), kLogDebug2, u"min chid will be " << entry->chidMin);
                // Puts the entry into the restarting state, in which the new handler holds results
                // back until the next completion.
                entry->updatesSeen = false;
            } else {
                // Results of an unfinished execute may have gaps, so the bound is not moved up to
                // lastChid and the query starts over from where it began.
                VL_LOG(clientLog(), kLogDebug2,
                       u"reopening query that did not complete execute "
                           << static_cast<const VlObject*>(entry->query));
            }
            // Copied out under the lock, so that the entry lock is not held while the request is
            // sent.
            chidMin = entry->chidMin;
        }
        reopened[static_cast<uint32_t>(sendOpenQuery(entry, chidMin))] = entry;
    }
    m_openQueries.swap(reopened);
}

std::u16string VlVolumeRelayClient::getPeerObjType() const {
    return vl_relay::kServerObjectType;
}

size_t VlVolumeRelayClient::openQueryCount() {
    Guard guard(m_lock);
    return m_openQueries.size();
}
