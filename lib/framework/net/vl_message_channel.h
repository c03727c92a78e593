// VlMessageChannel: one logical conversation multiplexed on a connection, with its handlers,
// its queue of messages written before it opened and its status listeners.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/base/vl_mutex.h"
#include "framework/base/vl_reentrant_mutex.h"
#include "framework/message/vl_message.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/net/vl_message_handler.h"
#include "framework/object/vl_object.h"

class VlBufReader;
class VlMessageHeader;
class VlChannelStatusListener;
class VlCloseChannelRequestHandler;
class VlConnection;

// Registered with the object manager as "VlMessageChannel", so that an accepting side can create
// a channel of the type a peer asks for (VlProtoChannel); subclasses register their own types.
//
// Message IDs: a channel that connected from this side (initiator) numbers its requests 1, 2,
// 3, ..., a channel created for a peer -1, -2, -3, ...; a reply carries its request's ID.
//
// The connecting side: connect asks the connection manager for a connection (shared per
// host:port, or one of its own) and the connection's protocol channel for the creation of this
// channel, which waits for the login (state 2), is requested (3) and opens (5). When the
// connection goes away the channel is down (4); the manager may retry the connection, else a
// channel with auto-reconnect connects again after a back-off of 2, 4, 8, ... 64, 64, ...
// seconds (reset once it opens), and any other channel closes (6).
//
// Lifetime: a channel is not owned by its connection. Destroying it closes it, waits for a
// teardown that is telling it of a lost connection, and takes it out of its connection's table,
// so no connection reaches a destroyed channel. A derived channel's destructor calls close
// first, before any of its own parts (its handlers) go: close takes the channel out of the
// table even when the peer closed it before, and waits for a delivery to it that is under way.
// A closed channel drops what arrives for it.
//
// Threading: messages arrive on reactor threads, sends come from any thread. Three recursive
// locks (recursive because a handler runs under the handler lock and may send, close the
// channel or register another handler; and because the state and connection locks are taken by
// getters that code holding them calls): the handler lock (both handler tables; held while a
// handler runs, so one channel's handlers never run at once) is taken before the state lock
// (state, IDs, queue, back-off, listeners), never after it; the connection lock (the connection
// pointer and the connect parameters) comes last and is held for nothing else. No lock is held
// while the channel calls into its connection's channel table or the connection manager, and status
// listeners are told through tasks. Log lines go to "framework.messagechannel".
class VlMessageChannel : public VlObject {
  public:
    // The state; 1 is never used.
    enum State : int32_t {
        kIdle = 0,            // constructed, or reset by a reconnection
        kCreationQueued = 2,  // waiting for the protocol channel to finish authentication
        kRequested = 3,       // "vl.createchannel" sent, reply not yet received
        kConnectionDown = 4,  // the connection lost its socket
        kOpened = 5,
        kClosed = 6,  // final: messages are dropped, opened is ignored
    };

    // State idle, channel ID -1, priority 1, back-off 1, not initiator; files the handler of
    // "vl.proto.close".
    VlMessageChannel();
    VlMessageChannel(const VlMessageChannel&) = delete;
    VlMessageChannel& operator=(const VlMessageChannel&) = delete;
    // Closes the channel without a connection, then frees handlers and queue; the status
    // listeners are not deleted.
    ~VlMessageChannel() override;

    // The connection went away (VlConnection's teardown): forgets it; a channel this side
    // connected is retried by the manager or reconnects (auto-reconnect), any other closes
    // (state 6). Runs on the teardown's worker thread.
    virtual void notifyConnectionClose();
    // The peer accepted the channel (or the accepting side created it): unless closed, state 5,
    // back-off 1, listeners told, queued messages sent in order, the connection flushed once.
    // A derived channel calls this last from its override.
    virtual void opened(VlConnection* connection);
    // The object type the peer creates for this channel: by default this channel's own.
    virtual std::u16string getPeerObjType() const;

    // --- connecting
    // Connects this channel to host:port: through a connection of its own unless `shared`,
    // dialled now or after `delaySeconds`; with `autoReconnect` a lost connection is followed
    // by a new connect after the back-off. A closed channel does not connect. Any thread; call
    // once. Throws VlSysException when the connection manager cannot dial.
    void connect(const std::u16string& host, int32_t port, bool autoReconnect, bool shared,
                 int32_t delaySeconds = 0);

    // --- connection
    void setConnection(VlConnection* connection);
    // The connection with one reference held by the holder (empty when there is none).
    VlConnectionRef getRefCountedConnection();

    // --- handlers
    // Appends `listener` (not owned; must outlive its registration).
    void registerStatusListener(VlChannelStatusListener* listener);
    // Files `handler` (not owned) under its type, replacing an earlier one of that type.
    void registerRequestHandler(VlRequestHandler* handler);
    // Files `handler` (owned from now on) under its message ID.
    void registerResponseHandler(std::unique_ptr<VlResponseHandler> handler);
    // Removes and deletes the handler filed under `msgID` (a handler may call this for itself, as
    // the last thing it does).
    void deleteResponseHandler(int32_t msgID);

    // --- messages
    // Takes `message`. Closed: dropped. Not yet open, or open while the messages queued before
    // are still being sent: queued behind them. Open: stamped with the channel ID and handed to
    // `connection` (or, when null, the channel's own connection) with `flush`; dropped when
    // there is no connection.
    void sendMessage(std::unique_ptr<VlMessage> message, VlConnection* connection, bool flush);
    // Takes both. Gives the message the next message ID (+1 from an initiator, -1 otherwise),
    // files `handler` (may be null) under it, then sendMessage. Returns the ID.
    int32_t sendRequest(std::unique_ptr<VlMessage> message,
                        std::unique_ptr<VlResponseHandler> handler, VlConnection* connection,
                        bool flush);
    // A complete message for this channel (the connection's input message; called on the
    // reactor thread that read it). Dropped when the channel is closed. A non-zero status
    // raises a VlMessageChannelErrorEvent and reaches no handler; a reply goes to the response
    // handler of its ID, a request to the request handler of its type. Exceptions of the
    // handlers propagate.
    void recvMessage(VlMessage& message, VlConnection* connection);
    // One piece of a reply's file part, for the VlFileHandler filed under the reply's ID. The
    // caller skips what the handler did not consume.
    void recvFileChunk(VlMessage& message, VlConnection* connection, VlBufReader& reader,
                       uint64_t position, uint64_t count);

    // Deletes the pending response handlers (silently), sends "vl.proto.close" when open and
    // there is a connection to send it through (a channel whose connection went or is being
    // destroyed sends nothing), drops the queue and, unless already closed, enters state 6 and
    // tells the listeners; either way it leaves the connection's channel table (once a delivery
    // to it that is under way ended). `connection` may be null (the channel's own is used).
    void close(VlConnection* connection);

    // One VlUpdateChannelStatusTask with the current state for each listener, in registration
    // order.
    void notifyStatusListeners();

    // --- fields
    // What every message built for this channel takes: its ID and priority.
    VlMessageSource messageSource() const;
    int32_t getChannelID() const;
    void setChannelID(int32_t id);
    int32_t getState() const;
    // Sets the state and tells the listeners (the connection marks its channels down this way).
    void setStatus(int32_t state);
    // 0, 1 or 2 (the connection sends 2 first); 1 by default.
    int32_t getPriority() const;
    void setPriority(int32_t priority);
    bool isInitiator() const;
    void setInitiator(bool initiator);

    // Peer address text of the channel's connection, for log lines ("(no connection)").
    std::u16string peerText();

    // Test hook: runs on the destroying thread when a channel's own part starts to be
    // destroyed (a derived channel's parts are gone by then). Empty by default; set while no
    // channel is destroyed.
    static void setDestroyingForTesting(std::function<void(VlMessageChannel&)> hook);

  protected:
    // registerRequestHandler for a constructor, before any other thread can know the channel:
    // without the handler lock. A connection's protocol channel is made under the connection
    // manager's lock, which a delivery takes under the handler lock (a handler that asks the
    // manager), so taking it there would be the two locks the other way round.
    void registerRequestHandlerUnshared(VlRequestHandler* handler) VL_NO_THREAD_SAFETY_ANALYSIS;
    // The handler filed under the message's ID when its type is the message's; null (with a
    // log line) otherwise.
    VlResponseHandler* lookupResponseHandler(const VlMessage& message, VlConnection* connection)
        VL_REQUIRES(m_handlerLock);
    // Removes the handler filed under `msgID` and hands it over (null when none).
    std::unique_ptr<VlResponseHandler> takeResponseHandler(int32_t msgID);
    // A reply with a non-zero status arrived (after its "channel" event): nothing more here,
    // its response handler stays filed. No lock held.
    virtual void errorReplyReceived(const VlMessageHeader& header, VlConnection* connection);
    // A message with a non-zero status that answers nothing arrived (after its "channel"
    // event), such as the words a peer sends before it ends the connection: nothing more here.
    // No lock held.
    virtual void errorReceived(const VlMessageHeader& header, VlConnection* connection);
    // Forgets the connection and closes: a channel that cannot go on without it.
    void closeWithoutConnection();
    // The pointer without a reference.
    VlConnection* getConnectionPointer();

    mutable VlReentrantMutex m_connectionLock VL_ACQUIRED_AFTER(m_stateLock);
    mutable VlReentrantMutex m_handlerLock;
    mutable VlReentrantMutex m_stateLock VL_ACQUIRED_AFTER(m_handlerLock);

  private:
    friend class VlCloseChannelRequestHandler;
    // Takes a channel's state lock before its own when it queues, requests or forgets a
    // channel's creation, and closes the channels it made without their dying connection.
    friend class VlProtoChannel;

    // Asks the manager for the connection and its protocol channel for the creation.
    void attach(int32_t delaySeconds);
    // After the channel joined `connection`: asks its protocol channel for the creation, or,
    // when a close came meanwhile, leaves the connection again.
    void requestCreation(const VlConnectionRef& connection);
    // Reconnection after a lost connection: state idle, no channel ID, the back-off doubled
    // (below its limit), the queue dropped, pending response handlers told
    // (handleChannelError(1)) and deleted; then attach after the back-off.
    void reconnect();
    // Stamps `message` with `channelID` and hands it to `connection` (or the channel's own).
    void transmit(std::unique_ptr<VlMessage> message, int32_t channelID, VlConnection* connection,
                  bool flush);
    // Under the connection lock: marks the channel closed for attaching and takes its
    // connection (held; null when none), which the channel forgets.
    VlConnectionRef detachForClose(VlConnection* given);
    // "vl.proto.close" from the peer: state 6 without an answer or a status notification,
    // pending response handlers and queue dropped; the channel stays in its connection's table
    // (what arrives for it is dropped) until it is closed or destroyed here.
    void closedByPeer();

    static std::function<void(VlMessageChannel&)> s_destroyingHook;

    // Invariant: a non-null connection is alive (the channel is in its table, and its teardown
    // clears this before it lets the connection go; a close that leaves the table clears it
    // too).
    VlConnection* m_pConnection VL_GUARDED_BY(m_connectionLock) = nullptr;
    std::u16string m_host VL_GUARDED_BY(m_connectionLock);
    int32_t m_iPort VL_GUARDED_BY(m_connectionLock) = 0;
    bool m_bAutoReconnect VL_GUARDED_BY(m_connectionLock) = false;
    bool m_bShared VL_GUARDED_BY(m_connectionLock) = true;
    bool m_bClosedForAttach VL_GUARDED_BY(m_connectionLock) = false;

    // Teardowns telling this channel of a lost connection right now; the destructor waits for
    // them.
    VlMutex m_notifyLock;
    VlCondition m_notifyDone;
    int m_iNotifying VL_GUARDED_BY(m_notifyLock) = 0;

    std::map<std::u16string, VlRequestHandler*> m_requestHandlers VL_GUARDED_BY(m_handlerLock);
    std::unordered_map<int32_t, std::unique_ptr<VlResponseHandler>> m_responseHandlers
        VL_GUARDED_BY(m_handlerLock);
    // Made with the channel and kept until it is destroyed (read without a lock).
    std::unique_ptr<VlCloseChannelRequestHandler> m_closeHandler;

    bool m_bInitiator VL_GUARDED_BY(m_stateLock) = false;
    int32_t m_iPriority VL_GUARDED_BY(m_stateLock);
    int32_t m_iBackoff VL_GUARDED_BY(m_stateLock) = 1;
    int32_t m_iState VL_GUARDED_BY(m_stateLock) = kIdle;
    int32_t m_iMsgIdCounter VL_GUARDED_BY(m_stateLock) = 0;
    int32_t m_iChannelID VL_GUARDED_BY(m_stateLock);
    std::deque<std::unique_ptr<VlMessage>> m_queue VL_GUARDED_BY(m_stateLock);
    // opened() is sending what was queued before the open: what others send meanwhile queues
    // behind it, so that nothing overtakes a message sent earlier.
    bool m_bDraining VL_GUARDED_BY(m_stateLock) = false;
    std::vector<VlChannelStatusListener*> m_listeners VL_GUARDED_BY(m_stateLock);
};
