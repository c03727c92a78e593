// VlConnection: one TCP connection with a peer, carrying its protocol channel (channel 0) and
// any number of message channels: the transport every connection has, whichever side opened it.
//
// What it holds: the socket; the input (buffer, message reader, delivery of each whole message
// to its channel); the output (three priority send queues, the output buffer, a file part read
// from disk and a large record streamed a chunk at a time, the write interest and write timer);
// the channel table; the peer text; the heartbeat and idle timers; the reference count, the close
// and the teardown. What only one role needs is its side, made with the connection and kept until
// it is destroyed; the other role's is absent:
// - a connection this side dials has a VlConnectingSide (the dial, the proxy tunnel, the set-up's
//   record and timers, the watch on a quiet peer, the meter of sent bytes);
// - an accepted one has a VlServingSide (its place among the connections, the bounds on what its
//   peer sends and has waiting, the flow that pauses reading, the stall, the watch on a quiet
//   signed-in peer); what all the signed-in connections of one user hold together is in her
//   VlUserLedger, which the side's flow (VlConnectionFlow) moves along.
// A caller acting as one side takes that side (connectingSide(), servingSide()) and asks it; the
// core asks its own side only what the transport must respect (whether to read on, whether
// output fits, what was counted).
//
// Locks, in the order they nest (a lock is only ever taken while holding those before it). Each
// is declared after the one before it (VL_ACQUIRED_AFTER, VL_ACQUIRED_BEFORE), here and in the
// two sides' headers, and the Clang build fails on a pair taken the other way round wherever it
// sees both held (one scope, or a method's VL_REQUIRES):
//   1. the connecting side's dial lock, then its connect timer lock and its set-up timer lock;
//   2. input (the input buffer and reader; delivery runs under it);
//   3. channel (the channel table; recursive: delivery holds it while a channel's handlers run,
//      and they may add, find or remove channels; the teardown tells the channels under it),
//      then the locks of a channel itself (VlMessageChannel: handler, state, connection; the
//      protocol channel's sign-in lock);
//   4. the serving side's ticket lock, then its hold lock;
//   5. write (queues, output buffer, file part, streamed record, write timer, write interest),
//      then the serving side's own lock (its flow and address);
//   6. idle (the idle timer);
//   7. the locks held for their own fields only: the serving side's watch lock; the connecting
//      side's set-up state, liveness and meter locks; the teardown and heartbeat locks; the
//      flow's and the ledger's locks;
//   8. open (every timer armed takes it), then peer (every line the connection logs takes it).
// The analysis names a lock of another class only where that class is complete and lets it see
// the lock, so the order is declared between the connection and its two sides and within each
// class, not across to the channels, the flow, the ledger or the connection manager: the manager's
// lock comes after 3 (a teardown's channels ask it for another connection) and before 7 (it sets
// up connections), its bounds lock after 5 (a peer's fault is told while a write fails) and
// before the ledger's. Nor does it follow a callback: a channel's handlers run under 2 and 3 of
// their connection and may reach any lock of another, in this order. One of them takes a lock
// before 2: a handler that closes a connection whose dial is under way takes that connection's
// dial lock (to cancel the dial) under its own connection's input and channel locks. The rule
// that keeps this sound: once its connection spoke (the first message that a delivery may
// answer), the dialling thread takes none of the locks a delivery holds while a handler runs
// (input, channel, a channel's handler lock) before it lets the dial lock go. The reactor is
// asked to notify no thread while any of these is held (a notification may wait for a reactor
// thread, which may need them).
//
// An ACE service handler registered with the event loop's reactor: every callback below runs on
// a reactor thread; sends and closes come from any thread.
//
// Lifetime (reference counted through the handler's count; never delete a connection):
// - it is created holding one reference, which stands for its place in the manager's tables and
//   the reactor and is released by its teardown;
// - the reactor registration and every armed timer hold one reference each (the reactor takes
//   and releases them), and so does every VlConnectionRef;
// - the last release destroys it; so a connection outlives every callback the reactor may still
//   deliver, and a holder may use it (and its side) after it closed;
// - a count that reached 0 never rises again: a VlConnectionRef asked for during the destruction
//   (a channel closing inside it) stays empty, so the connection is destroyed once.
// A connection closes once (close: it leaves the reactor and stops sending) and then tears down
// once, on a worker thread, never inside a reactor callback: it leaves the manager's tables,
// marks its channels down and tells each (notifyConnectionClose), and cancels its timers. Once
// closed it delivers no more input. Its destruction makes the channels created for the peer
// forget it before they die with the protocol channel, so none sends anything through it. What
// it queued is released when it closes. One handle_input takes at most vl_net::kInputQuantum
// bytes, so that no peer holds a reactor thread.
//
// A file part that must have a digest (VlFilePart::sha256) is hashed as its bytes are read; the
// last of them is buffered only when the digest matches. One whose sender asked how its bytes
// were read (VlFilePart::read) is hashed too, and without a digest its last bytes are buffered
// only when the file kept its size and time while it was read. Otherwise, as when the file
// shrank while it was sent, the connection closes: the peer never has the whole part, and
// throws away what it received of it.
//
// Log lines go to "framework.connection", prefixed by the peer text and the connection's
// address.
#pragma once

#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>
#include <ace/Synch_Traits.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/auth/vl_sha256.h"
#include "framework/base/vl_mutex.h"
#include "framework/base/vl_reentrant_mutex.h"
#include "framework/buffer/vl_buf.h"
#include "framework/message/vl_message.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/net/vl_message_reader.h"

class VlConnectingSide;
class VlContigBuf;
class VlMessageChannel;
class VlMessageHeader;
class VlProtoChannel;
class VlServingSide;

class VlConnection : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH> {
  public:
    // Timer kinds: the low three bits of each reactor timer's argument. The arguments of the
    // idle and set-up timers carry their generation above them.
    static constexpr intptr_t kTimerPlain = 0;        // the write timer
    static constexpr intptr_t kTimerHeartbeat = 1;    // the heartbeat timer
    static constexpr intptr_t kTimerIdle = 2;         // the idle timer
    static constexpr intptr_t kTimerConnect = 3;      // the connect timer (a delayed dial)
    static constexpr intptr_t kTimerSetup = 4;        // the set-up time-out of the connecting side
    static constexpr intptr_t kTimerSignInWaits = 5;  // the connecting side's sign-in unanswered
    static constexpr intptr_t kTimerLiveness = 6;     // the connecting side's watch on its peer
    static constexpr intptr_t kTimerSent = 7;         // counts what left the socket meanwhile
    static constexpr int kTimerKindBits = 3;

    // What the connection is to the peer: dialled by this side (a VlConnectingSide), accepted
    // (a VlServingSide), or neither (a connection that is never opened).
    enum class Role { kNone, kConnecting, kServing };

    // Creates the protocol channel, empty buffers and queues and the side of `role`; peer
    // "(peer address unknown)".
    explicit VlConnection(Role role = Role::kNone);

    // --- the side of its role (read without a lock; as long as the connection)
    // Null on a connection of the other role (or of none).
    VlConnectingSide* connectingSide() const { return m_connecting.get(); }
    VlServingSide* servingSide() const { return m_serving.get(); }

    // --- reactor callbacks (ACE_Svc_Handler)
    // Called once the socket is connected; `arg` is the manager's acceptor for an accepted
    // socket. An accepted connection takes its peer from the socket, registers with the manager
    // (refused when its peer text is already there) and serves the handshake; an outgoing one
    // hands itself to its protocol channel as the connecting side (through a proxy: writes the
    // first CONNECT instead). Registers for input and arms the idle timer. Returns 0, or -1
    // after a failure (ACE then closes the connection).
    int open(void* arg) override;
    // Closes: stops sending, shuts the socket for writing so the peer sees the end of the
    // stream, leaves the reactor under the reactor's token (a reactor thread that took an event
    // of the connection has its own reference by then) and schedules the teardown; a dial under
    // way is cancelled. A connection that closes before its setup was reported records the
    // failure in its set-up state: a direct attempt failed, or, through a proxy, the proxy
    // attempt failed unless an authenticated CONNECT was outstanding (a proxy may close after a
    // 407; the retry through it answers at once). Returns -1. Any thread, holding a reference (a
    // reactor callback's or a VlConnectionRef): the teardown may release the last one of its
    // own.
    int close(u_long flags = 0) override;
    // Drains the socket into the input buffer and delivers every complete message to its
    // channel. Bad input closes the connection; the accepting side first answers it with
    // "vl_proto_error" (message ID 666). Returns 0, or -1 once the connection is closing.
    int handle_input(ACE_HANDLE handle) override VL_EXCLUDES(m_inputLock);
    // Sends what the queues hold as far as the socket takes it. Returns 0.
    int handle_output(ACE_HANDLE handle) override VL_EXCLUDES(m_writeLock);
    // The write timer ("Timeout", the connection closes), the idle timer (the same once a whole
    // time-out passed without input) or the heartbeat timer. Returns 0.
    int handle_timeout(const ACE_Time_Value& now, const void* kind) override;
    // Schedules the teardown when every event mask was removed (closing first when the reactor
    // removed the handle on its own); a partial mask (the write mask alone) does nothing.
    // Returns -1.
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

    // --- peer
    // Target host and port; the peer text becomes "<host>:<port>".
    void setPeer(const std::u16string& host, int32_t port) VL_EXCLUDES(m_peerLock);
    std::u16string getPeerText() const VL_EXCLUDES(m_peerLock);
    std::u16string getPeerHost() const VL_EXCLUDES(m_peerLock);
    int32_t getPeerPort() const VL_EXCLUDES(m_peerLock);
    // True once open took the outgoing branch.
    bool isOutgoing() const { return m_bOutgoing.load(); }
    // True once open succeeded: the protocol channel runs its side of the handshake.
    bool hasOpened() const { return m_bOpened.load(); }
    // A number no other connection of the process has had or will have: the key of what is
    // counted per connection, which a new connection at the same address must not inherit.
    uint64_t serial() const { return m_serial; }

    // --- references
    // Add or remove one reference ("addReference: new count = <n>", level 8). The last removal
    // destroys the connection. Adding needs a reference already held (asserted in debug builds).
    void addReference();
    void removeReference();
    // Adds a reference unless the count already reached 0: the connection is being destroyed
    // (its destructor may reach a holder that still knows it), and false leaves it alone. A
    // count that reached 0 never rises again, so a connection is destroyed once.
    bool tryAddReference();
    // Removes a reference unless it is the last one (whose removal would destroy the
    // connection here); false leaves the count as it was.
    bool tryRemoveReference();
    // The count the reactor and the holders share. Kept here, not in the ACE base (built
    // without thread checking), so that a thread checker sees the last release follow every
    // other use of the connection. Neither may find the count at 0 (asserted in debug builds).
    Reference_Count add_reference() override;
    Reference_Count remove_reference() override;

    // --- timers
    // Sends a heartbeat through the protocol channel every `seconds` (the connecting side,
    // after the hello reply); the first one when the first interval has passed. A second call
    // starts a second chain, which dies out at its first firing: the rate stays one heartbeat
    // per interval. An interval below 1 starts nothing.
    void startHeartbeat(int32_t seconds) VL_EXCLUDES(m_heartbeatLock);
    // Closes the connection when nothing arrives for `timeout`; zero turns the supervision off.
    // Data received re-arms it from the full time-out.
    void setIdleTimeout(const ACE_Time_Value& timeout) VL_EXCLUDES(m_idleLock);
    // When the peer last sent anything (until then, when the connection opened). Any thread.
    std::chrono::steady_clock::time_point lastInput() const;

    // Test hook: how long one second of the connecting side's timers lasts (the connect timer,
    // the heartbeat interval and its arithmetic, the set-up time-out); log lines still say
    // seconds. One real second by default.
    static void setSecondForTesting(std::chrono::microseconds length);
    // Test hook: how long one second of the watch on a quiet peer lasts (its checks, the quiet
    // before a heartbeat, the limits, the idle time of a user's connection); one real second by
    // default. Apart from the other timers, so that tests that hurry those do not take a loaded
    // machine's slow answer for silence.
    static void setQuietSecondForTesting(std::chrono::microseconds length);
    // Test hook: runs just before the serving side asks the reactor to deliver the input a pause
    // held back (VlServingSide::reviewReading), on that thread. Empty by default; set while no
    // connection reads.
    static void setBeforeNotifyForTesting(std::function<void(VlConnection&)> hook);
    // Test hook: runs on the reactor thread that delivers a whole message, once the connection
    // decided to deliver it and before it looks for its channel (no channel lock held). Empty
    // by default; set while no connection reads.
    static void setBeforeDeliveryForTesting(
        std::function<void(VlConnection&, const VlMessageHeader&)> hook);
    // How long one second of the watch on a quiet peer lasts (setQuietSecondForTesting).
    static std::chrono::microseconds quietSecond();
    // How long one second of the connecting side's timers lasts (setSecondForTesting).
    static std::chrono::microseconds second();

    // --- input and output
    // What was read from the peer and waits in the input buffer, not yet taken as a message
    // (tests).
    uint64_t inputBuffered() VL_EXCLUDES(m_inputLock);
    // Whether this thread delivers a message of this connection now (a request's handler runs
    // within the delivery and may take over the place the message took).
    bool isDeliveringHere() const;
    // Whether output for the peer has not all reached it yet: a message waits in a queue, part
    // of one (a file part under way) in the output buffer, or bytes in the socket that the
    // peer's side has not acknowledged (on a slow link a large part of a file). A message queued
    // now reaches the peer only after it. False once the connection closed. Any thread.
    bool hasOutputWaiting() const VL_EXCLUDES(m_writeLock);

    // --- close and teardown
    // Queues the teardown on the manager's teardown group, once per connection.
    void scheduleTeardown() VL_EXCLUDES(m_teardownLock);
    // The teardown task's work (see above); releases the creation reference, so the connection
    // may be gone when it returns.
    void teardown();
    // True once close ran.
    bool isClosed() const VL_EXCLUDES(m_writeLock);

    // --- channels
    // Appends `channel` (not owned); a channel already in the table is logged and kept once.
    // False once the teardown told the channels that the connection went (nothing is added).
    bool addChannel(VlMessageChannel* channel);
    // Removes the channel's entry; an absent one is logged.
    void removeChannel(VlMessageChannel* channel);
    // The same without a line when the channel is absent.
    void removeChannelIfPresent(VlMessageChannel* channel);
    // 0 is the protocol channel; any other ID is looked up in the table. Null when absent.
    VlMessageChannel* findChannel(int32_t id);
    // Calls opened(this) of the channel with that ID; an absent one is logged.
    void openChannel(int32_t id);
    // Marks every channel not yet down as down (state 4) and lets it tell its listeners.
    void setChannelStatus();
    VlProtoChannel& getProtoChannel() { return *m_protoChannel; }

    // --- byte transfer
    // Takes `message` and appends it to the queue of its priority (another priority is logged
    // and the message dropped); with `flush` sends what the socket takes now. Messages given to
    // a closed connection are dropped. Any thread.
    void sendMessage(std::unique_ptr<VlMessage> message, bool flush) VL_EXCLUDES(m_writeLock);
    // Sends what the socket takes now (a channel calls this once it opened).
    void flush() VL_EXCLUDES(m_writeLock);

    // --- what the two sides use of the core
    // Arms a reactor timer of `kind` (see kTimer...) holding a reference until it fired or was
    // cancelled; -1 once the connection was torn down. Cancelling -1, or a timer that fired,
    // does nothing.
    long scheduleTimer(const ACE_Time_Value& delay, intptr_t kind) VL_EXCLUDES(m_openLock);
    void cancelTimer(long id);
    // `seconds` of the connecting side's timers, and of the watch on a quiet peer (see the test
    // hooks).
    static ACE_Time_Value scaledSeconds(int64_t seconds);
    static ACE_Time_Value quietSeconds(int64_t seconds);
    // Runs the hook set by setBeforeNotifyForTesting, if any.
    void beforeNotify();
    // "<peer text> (<address>) - ", the start of each line logged about the connection.
    std::u16string logPrefix() const;
    // Re-arms the idle timer from the full time-out (the watch changes once the peer signed in).
    void scheduleIdleTimer() VL_EXCLUDES(m_idleLock);
    // Bytes the socket holds that the peer's side has not acknowledged; -1 when unknown.
    int unacknowledgedBytes() const;
    // Ends the connection for what its peer sent or did: with `sendError` the peer is first
    // told why ("vl_proto_error" with `status` and `text`).
    void handleInputError(int32_t status, const std::u16string& text, bool sendError);
    // Writes `bytes` to the socket at once, ahead of every queue (the proxy tunnel's requests,
    // on a fresh socket): false when they could not all be written.
    bool sendUnqueued(std::string_view bytes) VL_EXCLUDES(m_writeLock);
    // Counts the connection for `userId` from now on (VlServingSide::bindFlow under the write
    // lock, so that no output moves meanwhile).
    void bindFlow(int32_t userId) VL_EXCLUDES(m_writeLock);

    // Connections alive in this process (created and not yet destroyed), for leak checks.
    static int64_t liveCount();

  protected:
    // Only the last reference destroys a connection.
    ~VlConnection() override;

  private:
#if defined(__clang__)
    // The two sides declare the order of their locks against the core's (VL_ACQUIRED_AFTER and
    // VL_ACQUIRED_BEFORE name them), which Clang allows a friend only. They use nothing else of
    // the private part: the GCC build, where they are no friends, keeps them to the public one.
    friend class VlConnectingSide;
    friend class VlServingSide;
#endif

    // --- timers
    // Arms the idle timer from the full time-out (none while it is zero).
    void scheduleIdleTimerLocked() VL_REQUIRES(m_idleLock);
    // Input arrived: the idle time-out counts from now.
    void noteInput();
    void armIdleTimer(const ACE_Time_Value& delay) VL_REQUIRES(m_idleLock);
    void handleIdleTimer(intptr_t generation) VL_EXCLUDES(m_idleLock, m_writeLock);
    // Bytes of ours the peer's side has acknowledged (write lock taken here).
    uint64_t bytesTakenByPeer() VL_EXCLUDES(m_writeLock);
    void scheduleWriteTimer() VL_EXCLUDES(m_writeLock);
    void handleHeartbeatTimer() VL_EXCLUDES(m_heartbeatLock);
    void handleTimeout() VL_EXCLUDES(m_idleLock, m_writeLock);

    // --- the bounds of the serving side on the input and output
    // What `message` counts against the output bound.
    static uint64_t queuedCost(const VlMessage& message);
    // What waits for the peer: queued and in the output buffer.
    uint64_t waitingLocked() const VL_REQUIRES(m_writeLock);
    // The peer did not read what was queued for it: one log line naming the user or address,
    // then the close. Without the write lock.
    void endForUnreadOutput(uint64_t queued, uint64_t bound) VL_EXCLUDES(m_writeLock);
    // The write timer of a signed-in peer, armed once a write finds the socket full: nothing
    // waits any more (then it lapses), or the peer took some of what the socket held since the
    // timer was armed (then it is armed again), or it took almost nothing (less than
    // vl_net::kStallProgressBytes) for the stall time and is ended.
    void handleWriteStall() VL_EXCLUDES(m_writeLock);
    // Bytes the peer's side acknowledged so far.
    uint64_t bytesTaken() const VL_REQUIRES(m_writeLock);
    // Drops everything queued for the peer (the close).
    void releaseQueuedOutput() VL_REQUIRES(m_writeLock);
    // What waits for the peer moved: the serving side's flow counts it.
    void noteWaiting() VL_REQUIRES(m_writeLock);
    // Who the peer is, for the bounds' log lines: "UserId:<id> at <peer>" or "<peer>"
    // (VlServingSide::peerIdentity).
    std::u16string peerIdentity() const;
    // The level of a line about what the peer sent or did wrong: the serving side's
    // (VlServingSide::peerFaultLevel); `level` itself for a peer this side dialled.
    int peerFaultLevel(int level) const;

    // --- open
    bool openIncoming(const std::u16string& address, int32_t port);
    // The socket failed before the connection opened: a connection this side dialled logs
    // the error; an accepted one, whose peer connected and reset at once, is counted for its
    // address (VlConnectionManager::tellGoneBeforeOpen) and enters no table.
    void openFailed(bool incoming, const char16_t* what, int error);
    // The protocol starts (the socket is open, or the tunnel through the proxy is): the protocol
    // channel runs the connecting or the accepting side, and an outgoing connection reports its
    // setup.
    void startProtocol(bool incoming);
    // Gives what the input buffer holds to the proxy tunnel. On vl_proxy::kResultOpen the
    // protocol starts and the bytes after the proxy's reply are left in the input buffer; on a
    // failure `text` says why. Returns the tunnel's result.
    int32_t handleProxyInput(std::u16string& text) VL_REQUIRES(m_inputLock);

    // --- sending (write lock held unless said otherwise)
    // Writes what the socket takes; asks for write events while bytes wait, closes the
    // connection after a write error. Call without the write lock.
    void purgeMsgQueue() VL_EXCLUDES(m_writeLock);
    uint64_t bufferAndSendData(bool& error, bool& wouldBlock) VL_REQUIRES(m_writeLock);
    int bufferMessages(std::deque<std::unique_ptr<VlMessage>>& queue) VL_REQUIRES(m_writeLock);
    // A record larger than vl_net::kStreamedRecordBytes goes into the output buffer a chunk at
    // a time as the socket takes it (its message's header first), not copied there whole:
    // start takes the queue's first message, buffer adds the next chunk.
    int startStreamedRecord(std::deque<std::unique_ptr<VlMessage>>& queue) VL_REQUIRES(m_writeLock);
    void bufferStreamedRecord() VL_REQUIRES(m_writeLock);
    int startFilePart(VlMessage& message) VL_REQUIRES(m_writeLock);
    int bufferFile() VL_REQUIRES(m_writeLock);
    // Takes `count` bytes of the file part, read but not yet committed to the output, into its
    // digest: false when they complete the part and are not the bytes expected (logged): not the
    // digest required, or, without one, from a file that changed while it was read.
    bool digestHolds(const void* bytes, size_t count) VL_REQUIRES(m_writeLock);
    // Tells the part's sender, once, how its bytes were read (when it asked).
    void tellFileRead(bool expected, const std::string& sha256, int64_t timeNs)
        VL_REQUIRES(m_writeLock);
    void endFilePart() VL_REQUIRES(m_writeLock);
    uint64_t purgeBuffer(bool& error, bool& wouldBlock) VL_REQUIRES(m_writeLock);
    // Asks the reactor for write events or stops them (write lock held, so the last change
    // wins: a sender never loses its wake-up to a handle_output that found nothing to send).
    bool setWriteInterest(bool wanted) VL_REQUIRES(m_writeLock);

    // --- receiving (input lock held)
    // Marks the calling thread as delivering a message of this connection for the scope, so
    // that its request's handler, which runs within the delivery, takes over the place the
    // message took (VlServingSide::takeRequest).
    class Delivering {
      public:
        explicit Delivering(const VlConnection& connection);
        ~Delivering();
        Delivering(const Delivering&) = delete;
        Delivering& operator=(const Delivering&) = delete;

      private:
        const VlConnection* m_before;
    };
    // Delivers every whole message and file piece of the input buffer to its channel (under the
    // channel lock); a message for a channel the connection does not have is dropped. Stops
    // once the connection closed: a closed connection delivers nothing more.
    void processInputBuf() VL_REQUIRES(m_inputLock);
    // Whether reading is to stop now (see VlServingSide::inputHeld; never on a connecting side).
    bool inputHeld() VL_REQUIRES(m_inputLock);
    // Stops reading when the flow is still at its bound (VlServingSide::pauseReading).
    bool pauseReading() VL_REQUIRES(m_inputLock);
    // Drops what the input buffer holds (the teardown: nothing more is delivered).
    void releaseInput() VL_EXCLUDES(m_inputLock);
    // Throws VlMessageException (status kInputNotSignedIn) when the peer of an accepted
    // connection that did not sign in sends more than the handshake.
    void admitInput(const VlMessageHeader& header) const;

    // `started`: when these bytes began to move (the speed figures divide by the time since).
    void dispatchNetworkEvent(uint64_t bytes, bool incoming,
                              std::chrono::steady_clock::time_point started);
    // While written bytes wait in the socket of a connecting side, a timer counts them as they
    // leave (every kSentPoll); armed once at a time. Call without the write lock.
    void scheduleSentTimer();
    void handleSentTimer() VL_EXCLUDES(m_writeLock);
    // What the output holds now moved for the flow (the serving side's, once bound).
    void noteOutputWaiting() VL_EXCLUDES(m_writeLock);

    static std::atomic<int64_t> s_live;
    static std::atomic<int64_t> s_secondMicros;
    static std::atomic<int64_t> s_quietSecondMicros;
    static std::function<void(VlConnection&)> s_beforeNotify;
    static std::function<void(VlConnection&, const VlMessageHeader&)> s_beforeDelivery;

    std::atomic<Reference_Count> m_references{1};  // the creation reference
    const uint64_t m_serial;

    // The role's side: one of them at most, made with the connection and kept until it is
    // destroyed (read without a lock).
    const std::unique_ptr<VlConnectingSide> m_connecting;
    const std::unique_ptr<VlServingSide> m_serving;

    // Teardown.
    VlMutex m_teardownLock VL_ACQUIRED_AFTER(m_idleLock);
    bool m_bTeardownScheduled VL_GUARDED_BY(m_teardownLock) = false;

    // Open: set by open, cleared by teardown. Timers are armed only until the teardown.
    VlMutex m_openLock VL_ACQUIRED_AFTER(m_teardownLock, m_heartbeatLock);
    bool m_bOpen VL_GUARDED_BY(m_openLock) = false;
    bool m_bTornDown VL_GUARDED_BY(m_openLock) = false;
    std::atomic<bool> m_bOutgoing{false};
    std::atomic<bool> m_bOpened{false};

    // Heartbeat.
    VlMutex m_heartbeatLock VL_ACQUIRED_AFTER(m_idleLock);
    int32_t m_iHeartbeatSeconds VL_GUARDED_BY(m_heartbeatLock) = 0;
    // Monotonic, so that a change of the wall clock cannot stop the heartbeats; empty: never.
    std::optional<std::chrono::steady_clock::time_point> m_lastHeartbeat
        VL_GUARDED_BY(m_heartbeatLock);

    // Idle supervision.
    // Input does not re-arm the timer (each re-arm would wake the reactor); the timer that
    // fires before a whole time-out passed since the last input arms itself for the rest.
    VlMutex m_idleLock VL_ACQUIRED_AFTER(m_writeLock);
    long m_idleTimerId VL_GUARDED_BY(m_idleLock) = -1;
    // Of the armed idle timer; a fired one of another is stale.
    intptr_t m_idleGeneration VL_GUARDED_BY(m_idleLock) = 0;
    ACE_Time_Value m_idleTimeout VL_GUARDED_BY(m_idleLock) = ACE_Time_Value::zero;
    // The last input's time (steady clock ticks); written by every read without a lock.
    std::atomic<std::chrono::steady_clock::rep> m_lastInputTicks{0};

    // Input.
    VlMutex m_inputLock;
    VlBuf m_inBuf VL_GUARDED_BY(m_inputLock);
    VlBufWriter m_inWriter VL_GUARDED_BY(m_inputLock);
    VlBufReader m_inReader VL_GUARDED_BY(m_inputLock);
    VlMessageReader m_messageReader VL_GUARDED_BY(m_inputLock);
    // Since when the rest of a message read in part has been awaited; the epoch when none is.
    std::chrono::steady_clock::time_point m_inAwaitedSince VL_GUARDED_BY(m_inputLock){};

    // Output.
    mutable VlMutex m_writeLock VL_ACQUIRED_AFTER(m_channelLock);
    long m_writeTimerId VL_GUARDED_BY(m_writeLock) = -1;
    VlBuf m_outBuf VL_GUARDED_BY(m_writeLock);
    VlBufWriter m_outWriter VL_GUARDED_BY(m_writeLock);
    VlBufReader m_outReader VL_GUARDED_BY(m_writeLock);
    std::deque<std::unique_ptr<VlMessage>> m_queues[3] VL_GUARDED_BY(m_writeLock);
    uint64_t m_queuedBytes VL_GUARDED_BY(m_writeLock) = 0;  // of the queued messages
    int m_fileHandle VL_GUARDED_BY(m_writeLock) = -1;
    uint64_t m_fileBuffered VL_GUARDED_BY(m_writeLock) = 0;
    uint64_t m_fileByteCount VL_GUARDED_BY(m_writeLock) = 0;
    // The digest the file part under way must have (empty: none), and that of its bytes so far.
    std::string m_fileSha256 VL_GUARDED_BY(m_writeLock);
    std::unique_ptr<VlSha256> m_fileDigest VL_GUARDED_BY(m_writeLock);
    // Who is told how the part's bytes were read (empty: nobody), and the file's size and time
    // as the part began.
    std::function<void(const VlFilePartRead&)> m_fileRead VL_GUARDED_BY(m_writeLock);
    uint64_t m_fileStartSize VL_GUARDED_BY(m_writeLock) = 0;
    int64_t m_fileStartNs VL_GUARDED_BY(m_writeLock) = 0;
    bool m_bFilePartUnderWay VL_GUARDED_BY(m_writeLock) = false;
    // The serialised record being streamed and how much of it was buffered.
    std::shared_ptr<VlContigBuf> m_streamedRecord VL_GUARDED_BY(m_writeLock);
    uint64_t m_streamedOffset VL_GUARDED_BY(m_writeLock) = 0;
    bool m_bWriteInterest VL_GUARDED_BY(m_writeLock) = false;
    // Bytes handed to the socket (the stall, the watch on a quiet peer and the meter count
    // what of them the peer took).
    uint64_t m_handedOut VL_GUARDED_BY(m_writeLock) = 0;
    bool m_bClosed VL_GUARDED_BY(m_writeLock) = false;

    // Channels. Recursive: delivery holds it while a channel's handlers run, and those may add,
    // find or remove channels of the same connection (a channel created or closed by its peer,
    // a reply on another channel); the teardown holds it while it tells the channels.
    std::unique_ptr<VlProtoChannel> m_protoChannel;
    VlReentrantMutex m_channelLock VL_ACQUIRED_AFTER(m_inputLock);
    std::vector<VlMessageChannel*> m_channels VL_GUARDED_BY(m_channelLock);
    // The teardown told them the connection went.
    bool m_bChannelsTold VL_GUARDED_BY(m_channelLock) = false;

    // Peer.
    mutable VlMutex m_peerLock VL_ACQUIRED_AFTER(m_openLock);
    std::u16string m_targetHost VL_GUARDED_BY(m_peerLock);
    int32_t m_iTargetPort VL_GUARDED_BY(m_peerLock) = 0;
    std::u16string m_peerText VL_GUARDED_BY(m_peerLock);
};
