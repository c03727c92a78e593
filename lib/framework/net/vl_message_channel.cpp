/*
 * Carries typed messages between a local endpoint and its peer over a connection that may be
 * shared, replaced or lost. connect and attach obtain a connection, and requestCreation has its
 * proto channel connect the channel; sendMessage queues until opened has drained the queue, then
 * transmits directly. Incoming messages reach request handlers by type and response handlers by
 * message ID. A lost connection leads to a retry, a fresh attach with a growing delay, or close.
 * Locks nest in the order handler, state, connection; m_pConnection is a plain pointer, from which
 * references are taken under the connection lock.
 */
#include "framework/net/vl_message_channel.h"

#include <utility>

#include "framework/auth/vl_sign_in_throttle.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_empty_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_channel_status_listener.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_message_parser.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_peer_lines.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/object/vl_object_manager.h"
#include "framework/platform_event/vl_platform_event.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/record/vl_record.h"

VL_REGISTER_OBJECT(VlMessageChannel, VlObject);

// Read by the destructor without a lock, so it may change only while no channel is being destroyed
// on another thread.
std::function<void(VlMessageChannel&)> VlMessageChannel::s_destroyingHook;

namespace {

VlLogger* s_channelLog = VlLogManager::instance().getLogger(u"framework.messagechannel");

std::u16string headerDump(const VlMessage& message) {
    std::u16string dump;
    message.dumpHeader(dump);
    return dump;
}

}  // namespace

// "vl.proto.close" from the peer: the channel closes without answering.
class VlCloseChannelRequestHandler : public VlRequestHandlerT<VlMessageChannel, VlEmptyMessage> {
  public:
    explicit VlCloseChannelRequestHandler(VlMessageChannel* channel)
        : VlRequestHandlerT(vl_net::kTypeCloseChannel, channel) {}

    // Runs inside recvMessage, which holds the handler lock; closedByPeer can take that lock again
    // because it is reentrant.
    void handle(const VlMessageHeader&, std::unique_ptr<VlEmptyMessage>, VlConnection*) override {
        VlMessageChannel* channel = getChannel();
        VL_LOG(s_channelLog, kLogDebug2,
               u"Received close channel request for channel " << channel->getChannelID()
                                                              << u" from " << channel->peerText());
        channel->closedByPeer();
    }
};

VlMessageChannel::VlMessageChannel()
    : m_closeHandler(std::make_unique<VlCloseChannelRequestHandler>(this)),
      m_iPriority(vl_msg::kPriorityNormal),
      m_iChannelID(vl_msg::kNoChannelID) {
    // The unshared variant takes no handler lock, as no other thread knows the channel during
    // construction. The map gets a plain pointer; m_closeHandler owns the object.
    registerRequestHandlerUnshared(m_closeHandler.get());
}

VlMessageChannel::~VlMessageChannel() {
    if (s_destroyingHook) {
        s_destroyingHook(*this);
    }
    // Guarded because an exception that leaves a destructor ends the program.
    runGuarded(s_channelLog, kLogError, [this] { close(nullptr); });
    {
        // A teardown that is telling this channel of its lost connection finishes first.
        VlMutexLock lock(m_notifyLock);
        // With two notifications running, the first to end wakes this wait with the count at 1, so
        // it has to wait again. The channel must not be destroyed from inside its own
        // notifyConnectionClose: the count would still include that call, and the wait would not
        // end.
        while (m_iNotifying != 0) {
            m_notifyDone.wait(lock);
        }
    }
    // Still in a connection's table (a derived channel that did not close first): the
    // connection must not reach this channel any more.
    runGuarded(s_channelLog, kLogError, [this] {
        // After a complete close m_pConnection is null and nothing happens here. The step matters
        // when the close above threw before it detached, for example while sending its request.
        if (VlConnectionRef connection = detachForClose(nullptr)) {
            connection->removeChannelIfPresent(this);
        }
    });
}

// ---- connecting --------------------------------------------------------------------------------

void VlMessageChannel::connect(const std::u16string& host, int32_t port, bool autoReconnect,
                               bool shared, int32_t delaySeconds) {
    VlFunctionTracer tracer(s_channelLog, "connect");
    // A channel the peer closed (which does not mark it closed for attaching) does not connect
    // either. The state lock comes before the connection lock.
    const bool closedByPeer = getState() == kClosed;
    {
        VlReentrantMutexLock lock(m_connectionLock);
        if (m_bClosedForAttach || closedByPeer) {
            VL_LOG(s_channelLog, kLogDebug2, u"connect - channel closed");
            return;
        }
        // Kept for later attaches: reconnect and the retry after a lost connection read the target
        // from these fields.
        m_host = host;
        m_iPort = port;
        m_bAutoReconnect = autoReconnect;
        m_bShared = shared;
    }
    attach(delaySeconds);
}

void VlMessageChannel::attach(int32_t delaySeconds) {
    // Marks this side as the one that connects: sendRequest then counts message IDs upward, and
    // notifyConnectionClose may look for another connection.
    setInitiator(true);
    std::u16string host;
    int32_t port = 0;
    bool shared = true;
    {
        VlReentrantMutexLock lock(m_connectionLock);
        // Copied out so that the connection manager is called without the connection lock held.
        host = m_host;
        port = m_iPort;
        shared = m_bShared;
    }
    requestCreation(VlConnectionManager::instance().attachConnectionToChannel(
        host, port, this, shared, delaySeconds));
}

void VlMessageChannel::requestCreation(const VlConnectionRef& connection) {
    bool closed = false;
    {
        // A close that ran meanwhile may have missed the connection the channel just joined.
        VlReentrantMutexLock lock(m_connectionLock);
        closed = m_bClosedForAttach;
        // Clears the pointer only if it still names this connection; a different one set since
        // then is left alone.
        if (closed && m_pConnection == connection.get()) {
            m_pConnection = nullptr;
        }
    }
    if (closed) {
        connection->removeChannelIfPresent(this);
        return;
    }
    // A close from now on finds the channel in the connection's table (and a closed channel's
    // creation is neither queued nor requested).
    connection->getProtoChannel().connectChannel(this);
}

void VlMessageChannel::reconnect() {
    VL_LOG(s_channelLog, kLogInfo, u"Reconnecting channel");
    std::unordered_map<int32_t, std::unique_ptr<VlResponseHandler>> pending;
    std::deque<std::unique_ptr<VlMessage>> dropped;
    int32_t delay = 0;
    {
        VlReentrantMutexLock handlers(m_handlerLock);
        VlReentrantMutexLock state(m_stateLock);
        if (m_iState == kClosed) {
            return;
        }
        // From this step on a send is queued again, until opened runs for the new channel ID.
        m_iState = kIdle;
        m_bDraining = false;
        m_iChannelID = vl_msg::kNoChannelID;
        // opened sets the value back to 1, so the tries after a working channel wait 2, 4, 8
        // seconds and so on while the value is below the limit. Once it has reached the limit it
        // is no longer doubled, and further tries keep that delay.
        if (m_iBackoff < vl_net::kBackoffLimitSeconds) {
            m_iBackoff *= 2;
        }
        delay = m_iBackoff;
        // What was queued before goes away unsent; only messages sent after this step wait for the
        // new channel.
        dropped.swap(m_queue);
        pending.swap(m_responseHandlers);
    }
    // Told outside the channel's locks: a handler may act on the channel.
    for (auto& entry : pending) {
        // Each waiting handler learns that its reply will not come. The guard keeps one that
        // throws from stopping the news to the rest and the attach below.
        VlResponseHandler* handler = entry.second.get();
        runGuarded(s_channelLog, kLogError, [handler] { handler->handleChannelError(1); });
    }
    pending.clear();
    attach(delay);
}

// Bars later attaches and takes the connection away in one locked step, so of two concurrent
// closes only one gets it. The channel's own connection goes before `given`; a repeated call with
// null returns an empty reference.
VlConnectionRef VlMessageChannel::detachForClose(VlConnection* given) {
    VlReentrantMutexLock lock(m_connectionLock);
    m_bClosedForAttach = true;
    VlConnection* own = std::exchange(m_pConnection, nullptr);
    return VlConnectionRef(own != nullptr ? own : given);
}

// ---- connection --------------------------------------------------------------------------------

void VlMessageChannel::setConnection(VlConnection* connection) {
    VlReentrantMutexLock lock(m_connectionLock);
    m_pConnection = connection;
    VL_LOG(s_channelLog, kLogDebug2,
           u"setConnection " << static_cast<const void*>(connection) << u" to channel "
                             << static_cast<const void*>(this));
}

// The reference is made while the lock keeps others from clearing the pointer, so the caller can
// go on using the connection after the lock is gone. It is empty when the channel has no
// connection.
VlConnectionRef VlMessageChannel::getRefCountedConnection() {
    VlReentrantMutexLock lock(m_connectionLock);
    return VlConnectionRef(m_pConnection);
}

// Adds no reference, so the result may be stale as soon as the lock is released; close uses it
// only to test for null.
VlConnection* VlMessageChannel::getConnectionPointer() {
    VlReentrantMutexLock lock(m_connectionLock);
    return m_pConnection;
}

std::u16string VlMessageChannel::peerText() {
    VlConnectionRef connection = getRefCountedConnection();
    return connection ? connection->getPeerText() : std::u16string(u"(no connection)");
}

void VlMessageChannel::notifyConnectionClose() {
    {
        VlMutexLock lock(m_notifyLock);
        // Counted before anything else is done with the channel: from here on the destructor waits
        // until Done has counted this call out again.
        ++m_iNotifying;
    }
    struct Done {
        VlMessageChannel* channel;
        ~Done() {
            // Notifying under the lock keeps the waiting destructor from going on, and destroying
            // m_notifyDone, before notifyAll has returned. Being a destructor, this also runs on
            // the early return below and when an exception passes.
            VlMutexLock lock(channel->m_notifyLock);
            --channel->m_iNotifying;
            channel->m_notifyDone.notifyAll();
        }
    } done{this};

    VlConnection* lost = nullptr;
    std::u16string host;
    int32_t port = 0;
    bool shared = true;
    bool autoReconnect = false;
    {
        // The state is asked for only after this block, because the state lock has to be taken
        // before the connection lock, not inside it.
        VlReentrantMutexLock lock(m_connectionLock);
        // Alive: the teardown that tells this channel holds it.
        lost = std::exchange(m_pConnection, nullptr);
        host = m_host;
        port = m_iPort;
        shared = m_bShared;
        autoReconnect = m_bAutoReconnect;
    }
    // Only a channel this side connected can get a connection back; a channel created for a
    // peer ends with its connection.
    const bool connecting = isInitiator() && getState() != kClosed;
    if (lost != nullptr) {
        VL_LOG(s_channelLog, kLogDebug2, u"lost connection to " << lost->getPeerText());
        // A result of -1 means that the manager is retrying and the channel has been given a
        // connection for it, on which it only has to be created. Any other result falls through to
        // reconnect or close.
        if (connecting &&
            VlConnectionManager::instance().retryConnection(lost, host, port, this, shared) == -1) {
            // Null when a close came meanwhile (it left the retry connection's table).
            if (VlConnectionRef retry = getRefCountedConnection()) {
                requestCreation(retry);
            }
            return;
        }
    }
    VL_LOG(s_channelLog, kLogDebug3, u"Connection manager is not retrying");
    if (connecting && autoReconnect) {
        reconnect();
    } else {
        // With m_pConnection cleared above, this close sends no request to the peer and has no
        // connection to leave.
        close(nullptr);
    }
}

void VlMessageChannel::closeWithoutConnection() {
    {
        VlReentrantMutexLock lock(m_connectionLock);
        // Clearing the pointer first makes close skip both its request to the peer and the removal
        // from the connection's table.
        m_pConnection = nullptr;
    }
    close(nullptr);
}

// ---- handlers ----------------------------------------------------------------------------------

void VlMessageChannel::registerStatusListener(VlChannelStatusListener* listener) {
    VlFunctionTracer tracer(s_channelLog, "registerStatusListener");
    VlReentrantMutexLock lock(m_stateLock);
    // Only the pointer is kept, so the listener must stay alive as long as the channel may report
    // a status to it.
    m_listeners.push_back(listener);
}

void VlMessageChannel::registerRequestHandler(VlRequestHandler* handler) {
    VlReentrantMutexLock lock(m_handlerLock);
    registerRequestHandlerUnshared(handler);
}

void VlMessageChannel::registerRequestHandlerUnshared(VlRequestHandler* handler) {
    // A later handler for the same type replaces the earlier one. The map does not own its
    // handlers, so each must stay valid while messages can arrive.
    m_requestHandlers[handler->getType()] = handler;
    VL_LOG(s_channelLog, kLogDebug2,
           u"Registering request handler for type " << handler->getType() << u" to channel ID "
                                                    << getChannelID());
}

void VlMessageChannel::registerResponseHandler(std::unique_ptr<VlResponseHandler> handler) {
    VlReentrantMutexLock lock(m_handlerLock);
    const int32_t id = handler->getMessageID();
    VL_LOG(s_channelLog, kLogDebug2, u"Registering response handler for message ID " << id);
    // A handler already waiting under this ID would be destroyed by the assignment; sendRequest
    // avoids that by drawing a new ID for each request.
    m_responseHandlers[id] = std::move(handler);
}

// Moves the handler out to the caller, so that no later reply finds it. The result is null when
// nothing waits under the ID, for instance because close or reconnect emptied the table first.
std::unique_ptr<VlResponseHandler> VlMessageChannel::takeResponseHandler(int32_t msgID) {
    VlReentrantMutexLock lock(m_handlerLock);
    auto it = m_responseHandlers.find(msgID);
    if (it == m_responseHandlers.end()) {
        return nullptr;
    }
    std::unique_ptr<VlResponseHandler> handler = std::move(it->second);
    m_responseHandlers.erase(it);
    return handler;
}

// Does nothing here. recvMessage calls it for a reply with an error status and does not look up
// the response handler itself.
void VlMessageChannel::errorReplyReceived(const VlMessageHeader&, VlConnection*) {}

void VlMessageChannel::errorReceived(const VlMessageHeader&, VlConnection*) {}

void VlMessageChannel::deleteResponseHandler(int32_t msgID) {
    // Declared before the lock, so the handler is destroyed only after this function has released
    // it.
    std::unique_ptr<VlResponseHandler> doomed;
    VlReentrantMutexLock lock(m_handlerLock);
    auto it = m_responseHandlers.find(msgID);
    if (it == m_responseHandlers.end()) {
        VL_LOG(s_channelLog, kLogDebug2,
               u"Attempted removal of unregistered response handler, ID " << msgID);
        return;
    }
    VL_LOG(s_channelLog, kLogDebug2, u"Deleting response handler for message ID " << msgID);
    doomed = std::move(it->second);
    m_responseHandlers.erase(it);
}

// Finds the handler by message ID and then requires its type to match. The caller must hold the
// handler lock, as recvMessage and recvFileChunk do, for the search and for as long as it uses the
// returned pointer. The handler stays in the table whether or not the type matches.
VlResponseHandler* VlMessageChannel::lookupResponseHandler(const VlMessage& message,
                                                           VlConnection* connection) {
    const VlMessageHeader& header = message.header();
    auto it = m_responseHandlers.find(header.m_msgID);
    if (it == m_responseHandlers.end()) {
        VL_LOG(s_channelLog, kLogDebug2,
               u"Unmatched response (type " << header.m_strType << u" id " << header.m_msgID
                                            << u") from "
                                            << (connection ? connection->getPeerText() : u""));
        return nullptr;
    }
    VlResponseHandler* handler = it->second.get();
    if (handler->getType() != header.m_strType) {
        VL_LOG_AT(s_channelLog, kLogError,
                  u"Mismatched response: pmsg type " << header.m_strType << u", hdlr type "
                                                     << handler->getType());
        return nullptr;
    }
    return handler;
}

// ---- messages ----------------------------------------------------------------------------------

void VlMessageChannel::sendMessage(std::unique_ptr<VlMessage> message, VlConnection* connection,
                                   bool flush) {
    VlFunctionTracer tracer(s_channelLog, "sendMessage");
    VL_LOG(s_channelLog, kLogDebug3, u"sendMessage" << headerDump(*message));
    // The record is copied only when the trace line will be written; at lower levels the copy
    // would be wasted work.
    if (s_channelLog->getLevel() >= kLogTrace) {
        const std::unique_ptr<VlRecord> copy = message->getRecordCopy();
        VL_LOG(s_channelLog, kLogTrace, u"sendMessage" << copy.get());
    }
    int32_t channelID = 0;
    {
        VlReentrantMutexLock lock(m_stateLock);
        if (m_iState == kClosed) {
            VL_LOG(s_channelLog, kLogDebug2, u"sendMessage - channel closed.  Dropping message");
            return;
        }
        if (m_iState != kOpened || m_bDraining) {
            VL_LOG(s_channelLog, kLogDebug2,
                   u"sendMessage - channel not opened.  Queueing message");
            m_queue.push_back(std::move(message));
            return;
        }
        // Read in the same locked step as the state, so the ID is that of the open channel just
        // seen; a reconnect resets both.
        channelID = m_iChannelID;
    }
    transmit(std::move(message), channelID, connection, flush);
}

void VlMessageChannel::transmit(std::unique_ptr<VlMessage> message, int32_t channelID,
                                VlConnection* connection, bool flush) {
    // Written at sending rather than when the message is made, because a queued message may be
    // older than the channel's ID.
    message->header().m_channelID = channelID;
    if (connection != nullptr) {
        connection->sendMessage(std::move(message), flush);
        return;
    }
    // The reference keeps the connection alive through the send. With neither a given nor an own
    // connection the message is dropped without a log line.
    if (VlConnectionRef own = getRefCountedConnection()) {
        own->sendMessage(std::move(message), flush);
    }
}

int32_t VlMessageChannel::sendRequest(std::unique_ptr<VlMessage> message,
                                      std::unique_ptr<VlResponseHandler> handler,
                                      VlConnection* connection, bool flush) {
    int32_t id = 0;
    {
        VlReentrantMutexLock lock(m_stateLock);
        // The two ends count in opposite directions so that their IDs do not meet: from a start of
        // 0, the initiator uses 1, 2, 3 and the other side -1, -2, -3.
        m_iMsgIdCounter += m_bInitiator ? 1 : -1;
        id = m_iMsgIdCounter;
    }
    message->header().m_msgID = id;
    // Registered before the message leaves; otherwise a quick reply on another thread could find
    // no handler and be dropped as unmatched.
    if (handler != nullptr) {
        handler->setMessageID(id);
        registerResponseHandler(std::move(handler));
    }
    sendMessage(std::move(message), connection, flush);
    return id;
}

void VlMessageChannel::recvMessage(VlMessage& message, VlConnection* connection) {
    VlFunctionTracer tracer(s_channelLog, "recvMessage");
    VL_LOG(s_channelLog, kLogDebug3, u"recvMessage" << headerDump(message));
    VL_LOG(s_channelLog, kLogTrace, u"recvMessage" << message.getRecord());
    const VlMessageHeader& header = message.header();
    // This first check spares a closed channel the wait for the handler lock. It is repeated under
    // that lock, since a close may come in between.
    if (getState() == kClosed) {
        VL_LOG(s_channelLog, kLogDebug2, u"recvMessage - channel closed.  Dropping message");
        return;
    }
    // A peer may send such messages without pause: their lines are counted per address and
    // told once a period.
    const std::u16string peer =
        connection != nullptr ? VlSignInThrottle::addressKey(connection->getPeerHost()) : u"";
    // A message with an error status raises an event and goes to one of the two error hooks; no
    // registered handler sees it.
    if (header.m_iStatus != vl_msg::kStatusOk) {
        VL_PEER_LINE(
            s_channelLog, u"messages with an error status from", peer, kLogError,
            u"Received message with error " << header.m_iStatus << u": " << header.m_strStatus);
        VlPlatformEventManager::instance().dispatch(
            std::make_unique<VlMessageChannelErrorEvent>(static_cast<uint32_t>(header.m_iStatus)),
            vl_net::kEventPriority);
        if (header.m_flags & vl_msg::kMsgFlagReply) {
            errorReplyReceived(header, connection);
        } else {
            errorReceived(header, connection);
        }
        return;
    }
    // Held while the handler runs, so a close on another thread, which needs this lock to empty
    // the table, waits until the handler is done. The handler itself may close the channel or send
    // requests, because the lock is reentrant.
    VlReentrantMutexLock lock(m_handlerLock);
    if (getState() == kClosed) {
        return;  // closed meanwhile (a close takes the handler lock)
    }
    if (header.m_flags & vl_msg::kMsgFlagReply) {
        if (VlResponseHandler* handler = lookupResponseHandler(message, connection)) {
            handler->recv(message, connection);
        }
        return;
    }
    auto it = m_requestHandlers.find(header.m_strType);
    if (it == m_requestHandlers.end()) {
        VL_PEER_LINE(s_channelLog, u"requests of unhandled types from", peer, kLogError,
                     u"Unhandled request type " << header.m_strType << u" from "
                                                << (connection ? connection->getPeerText() : u""));
        return;
    }
    it->second->recv(message, connection);
}

// Hands `reader` to the file handler waiting under the message ID, with the handler lock held for
// the whole call. None of the early returns has read anything from `reader`.
void VlMessageChannel::recvFileChunk(VlMessage& message, VlConnection* connection,
                                     VlBufReader& reader, uint64_t position, uint64_t count) {
    VlFunctionTracer tracer(s_channelLog, "recvFileChunk");
    VlReentrantMutexLock lock(m_handlerLock);
    if (getState() == kClosed) {
        return;  // the caller skips what is left of the chunk
    }
    VlResponseHandler* handler = lookupResponseHandler(message, connection);
    if (handler == nullptr) {
        VL_LOG_AT(s_channelLog, kLogError, u"Unhandled file chunk: " << headerDump(message));
        return;
    }
    // ID and type can also match a handler that takes only whole messages; the cast tells it from
    // one that accepts chunks.
    auto* fileHandler = dynamic_cast<VlFileHandler*>(handler);
    if (fileHandler == nullptr) {
        VL_LOG_AT(s_channelLog, kLogError, u"received file response matching non-file handler");
        return;
    }
    fileHandler->recvFileChunk(message, connection, reader, position, count);
}

// ---- life --------------------------------------------------------------------------------------

void VlMessageChannel::opened(VlConnection* connection) {
    std::deque<std::unique_ptr<VlMessage>> queued;
    int32_t channelID = 0;
    {
        VlReentrantMutexLock lock(m_stateLock);
        if (m_iState == kClosed) {
            return;
        }
        VL_LOG(s_channelLog, kLogDebug2,
               u"Channel " << static_cast<const void*>(this) << u" type "
                           << getObjectType().getText() << u" id " << m_iChannelID << u" opened to "
                           << (connection ? connection->getPeerText() : u"(no connection)"));
        m_iBackoff = 1;
        m_iState = kOpened;
        // Set in the same locked step as kOpened; otherwise a sender could see an open channel and
        // get ahead of the queued messages.
        m_bDraining = !m_queue.empty();
        // Told before the queue is taken: if a listener sends on this thread while older messages
        // wait, its message joins the end of the same batch.
        notifyStatusListeners();
        queued.swap(m_queue);
        channelID = m_iChannelID;
    }
    // Sent outside the state lock, in the order queued. Another thread that sees the channel
    // open meanwhile queues behind them (m_bDraining) instead of overtaking them, and is sent
    // here too, until the queue is empty.
    while (!queued.empty()) {
        // With A and B queued, the first pass sends both; a C sent meanwhile lands in m_queue, is
        // swapped in below and goes out in the next pass. Only when m_queue is found empty does
        // m_bDraining go off, under the lock with which senders check it.
        try {
            for (auto& message : queued) {
                transmit(std::move(message), channelID, connection, /*flush=*/false);
            }
        } catch (...) {
            // Later sends must not wait behind a drain that ended here.
            VlReentrantMutexLock lock(m_stateLock);
            // With a different ID the flag may belong to a later opening, whose own drain still
            // needs it.
            if (m_iChannelID == channelID) {
                m_bDraining = false;
            }
            throw;
        }
        queued.clear();
        VlReentrantMutexLock lock(m_stateLock);
        if (m_iState != kOpened || m_iChannelID != channelID) {
            break;  // closed or reset meanwhile (which dropped the queue), or opened anew
        }
        if (m_queue.empty()) {
            m_bDraining = false;
            break;
        }
        queued.swap(m_queue);
    }
    // The queued messages were sent without flushing, so this one flush covers them all.
    if (connection != nullptr) {
        connection->flush();
    } else if (VlConnectionRef own = getRefCountedConnection()) {
        own->flush();
    }
}

// Empties the tables and detaches under the locks, then leaves the connection with them released.
// A repeated call finds the state closed and no connection left, so it sends nothing and tells no
// listener.
void VlMessageChannel::close(VlConnection* connection) {
    std::unordered_map<int32_t, std::unique_ptr<VlResponseHandler>> pending;
    std::deque<std::unique_ptr<VlMessage>> dropped;
    VlConnectionRef target;
    VlConnectionRef stayedIn;
    {
        // The same order as in reconnect and closedByPeer. With the handler lock held, no other
        // thread is inside a handler of this channel while the table is emptied.
        VlReentrantMutexLock handlers(m_handlerLock);
        VlReentrantMutexLock state(m_stateLock);
        // Unlike in reconnect, these handlers get no handleChannelError; they are destroyed when
        // close returns.
        pending.swap(m_responseHandlers);
        // What is still queued is dropped below; the close request goes out now.
        m_bDraining = false;
        // Only through a connection that is there: a channel whose connection went (or is being
        // destroyed, which cleared it) sends nothing.
        if (m_iState == kOpened && (connection != nullptr || getConnectionPointer() != nullptr)) {
            auto request = std::make_unique<VlMessage>(messageSource(), vl_net::kTypeCloseChannel,
                                                       0, 0, vl_msg::kStatusOk, u"");
            // Has to go out before the state changes, since sendMessage drops the messages of a
            // closed channel, and with m_bDraining off, since it would queue them. No response
            // handler is passed, as the peer does not answer.
            sendRequest(std::move(request), nullptr, connection, /*flush=*/true);
        }
        dropped.swap(m_queue);
        if (m_iState == kClosed) {
            // Closed by the peer, which leaves the channel in its connection's table: it leaves
            // it now, before its owner destroys any part of it (derived channels close first).
            stayedIn = detachForClose(nullptr);
        } else {
            // The channel leaves its connection (and no connect brings it to another).
            target = detachForClose(connection);
            // The creation is still waiting in the proto channel and must not go out for a channel
            // that is closed.
            if (m_iState == kCreationQueued && target) {
                target->getProtoChannel().cancelChannelCreation(this);
            }
            m_iState = kClosed;
            notifyStatusListeners();
        }
    }
    // Done after the locks above are released: a delivery holds the table's lock while it asks for
    // the handler lock, so waiting for the table with the handler lock held could leave both
    // threads stuck.
    if (stayedIn) {
        // Waits for a delivery to this channel that is under way (it holds the table's lock).
        stayedIn->removeChannelIfPresent(this);
    }
    if (target) {
        target->removeChannel(this);
        // A connection of its own serves no other channel: it goes with this one rather than
        // stay open (and signed in at the peer) for nobody.
        VlConnectionManager::instance().closeIfUnshared(target.get());
    }
}

void VlMessageChannel::closedByPeer() {
    // Both are declared before the locks, so what they take over is destroyed only after the locks
    // taken here are released.
    std::unordered_map<int32_t, std::unique_ptr<VlResponseHandler>> pending;
    std::deque<std::unique_ptr<VlMessage>> dropped;
    VlReentrantMutexLock handlers(m_handlerLock);
    VlReentrantMutexLock state(m_stateLock);
    pending.swap(m_responseHandlers);
    dropped.swap(m_queue);
    m_bDraining = false;
    m_iState = kClosed;
}

void VlMessageChannel::setDestroyingForTesting(std::function<void(VlMessageChannel&)> hook) {
    s_destroyingHook = std::move(hook);
}

void VlMessageChannel::notifyStatusListeners() {
    VlReentrantMutexLock lock(m_stateLock);
    // The listeners run with the state lock held. One that waits for the handler lock here would
    // reverse the lock order and could deadlock with a close or a delivery.
    for (VlChannelStatusListener* listener : m_listeners) {
        listener->postStatus(m_iState);
    }
}

// ---- fields ------------------------------------------------------------------------------------

std::u16string VlMessageChannel::getPeerObjType() const {
    const VlObjectType type = getObjectType();
    // A type without names falls back to the base name, as front must not be called on an empty
    // list.
    return type.getNames().empty() ? std::u16string(u"VlObject") : type.getNames().front();
}

VlMessageSource VlMessageChannel::messageSource() const {
    // One lock covers both reads, so the ID and the priority belong to the same moment.
    VlReentrantMutexLock lock(m_stateLock);
    return VlMessageSource{m_iChannelID, m_iPriority};
}

int32_t VlMessageChannel::getChannelID() const {
    VlReentrantMutexLock lock(m_stateLock);
    return m_iChannelID;
}

void VlMessageChannel::setChannelID(int32_t id) {
    VlReentrantMutexLock lock(m_stateLock);
    m_iChannelID = id;
}

int32_t VlMessageChannel::getState() const {
    VlReentrantMutexLock lock(m_stateLock);
    return m_iState;
}

void VlMessageChannel::setStatus(int32_t state) {
    VlReentrantMutexLock lock(m_stateLock);
    m_iState = state;
    // Told before the lock is released, so changes made on different threads reach the listeners
    // in the order they happened.
    notifyStatusListeners();
}

int32_t VlMessageChannel::getPriority() const {
    VlReentrantMutexLock lock(m_stateLock);
    return m_iPriority;
}

void VlMessageChannel::setPriority(int32_t priority) {
    VlReentrantMutexLock lock(m_stateLock);
    // messageSource picks up the new value from its next call on.
    m_iPriority = priority;
}

bool VlMessageChannel::isInitiator() const {
    VlReentrantMutexLock lock(m_stateLock);
    return m_bInitiator;
}

void VlMessageChannel::setInitiator(bool initiator) {
    VlReentrantMutexLock lock(m_stateLock);
    // This sets the direction in which sendRequest counts, so it has to be settled before the
    // first request: turning round after 1, 2, 3 would hand out 2 and 1 again.
    m_bInitiator = initiator;
}
