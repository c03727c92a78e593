// VlConnection: one TCP connection with a peer, carrying its protocol channel (channel 0) and
// any number of message channels, with three priority send queues, file parts streamed from and
// to disk, and the timers that watch the link.
//
// A file part that must have a digest (VlFilePart::sha256) is hashed as its bytes are read; the
// last of them is buffered only when the digest matches. Otherwise, as when the file shrank
// while it was sent, the connection closes: the peer never has the whole part, and throws away
// what it received of it.
#pragma once

#include <ace/INET_Addr.h>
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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/auth/vl_sha256.h"
#include "framework/buffer/vl_buf.h"
#include "framework/message/vl_message.h"
#include "framework/net/vl_connection_limits.h"
#include "framework/net/vl_connection_ref.h"
#include "framework/net/vl_connection_setup_state.h"
#include "framework/net/vl_message_reader.h"
#include "framework/net/vl_peer_flow.h"
#include "framework/proxy/vl_http_proxy_helper.h"

class VlContigBuf;
class VlMessageChannel;
class VlMessageHeader;
class VlProtoChannel;

// An ACE service handler registered with the event loop's reactor: every callback below runs on
// a reactor thread; sends and closes come from any thread.
//
// Lifetime (reference counted through the handler's count; never delete a connection):
// - it is created holding one reference, which stands for its place in the manager's tables and
//   the reactor and is released by its teardown;
// - the reactor registration and every armed timer hold one reference each (the reactor takes
//   and releases them), and so does every VlConnectionRef;
// - the last release destroys it; so a connection outlives every callback the reactor may still
//   deliver, and a holder may use it after it closed;
// - a count that reached 0 never rises again: a VlConnectionRef asked for during the destruction
//   (a channel closing inside it) stays empty, so the connection is destroyed once.
// A connection closes once (close: it leaves the reactor and stops sending) and then tears down
// once, on a worker thread, never inside a reactor callback: it leaves the manager's tables,
// marks its channels down and tells each (notifyConnectionClose), and cancels its timers. Once
// closed it delivers no more input. Its destruction makes the channels created for the peer
// forget it before they die with the protocol channel, so none sends anything through it.
//
// A connection the manager dials (the connecting side) lives through: created (peer set),
// maybe waiting on its connect timer, dialling (the connector's), open (the handshake runs,
// watched by the set-up time-out until the login answered, and from the hello reply on by the
// watch on a peer that goes quiet), closed, torn down.
//
// Locks (recursive; never two of them at once, except that delivery holds the input and channel
// locks while a channel runs its handlers, which may send, the write lock is held while the
// reactor registration for input is made, and the connect timer lock is held while its expiry
// asks the manager to dial, and the dial lock is held while the connector dials, which may open
// the connection at once): teardown, open, connect timer, dial, set-up timer, set-up state,
// idle, heartbeat, liveness, write (queues, output buffer, file part, write timer, the write
// interest), input, channel (channel table and delivery), peer. Log lines go to
// "framework.connection", prefixed by the peer text and the connection's address.
//
// An accepted connection is bounded from its first byte (VlConnectionLimits, taken from the
// manager when it opens): when its address or all addresses together hold as many connections
// not signed in as allowed, the oldest of them gives way to it (told, then closed), and once
// signed in the quietest of its user's connections does the same; its peer must sign in within
// the sign-in time,
// which bytes do not restart; until then only the handshake's small messages on channel 0 are
// taken, and a peer that does not read their answers (past vl_net::kNotSignedInOutputBytes) is
// ended ("Ending connection of ...", naming the address). Once its peer signed in, what the
// peer has in flight and waiting is counted for the connection and its user (VlConnectionFlow):
// the connection stops reading while its requests or output are at their bounds and reads on
// once they eased (TCP holds the peer back meanwhile), producers go on only while there is room,
// and a peer for which output waits and which took none of it for the stall time has stopped
// reading and is ended (the line names the user). One handle_input takes at most
// vl_net::kInputQuantum bytes, so that no peer holds a reactor thread. What a connection queued
// is released when it closes.
//
// Through an HTTP proxy (connectViaProxy) the socket leads to the proxy: once it is connected the
// connection writes a CONNECT request and hands everything it reads to its proxy tunnel until
// the tunnel is open, and only then starts the handshake (the bytes after the proxy's reply are
// the first protocol bytes) and reports its setup. A tunnel that fails closes the connection;
// its last result stays readable (getProxyResult).
class VlConnection : public ACE_Svc_Handler<ACE_SOCK_Stream, ACE_NULL_SYNCH>,
                     private VlHTTPProxyTransport {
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

    // Creates the protocol channel and empty buffers and queues; peer "(peer address unknown)".
    VlConnection();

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
    // way is cancelled. A connection that closes before its setup
    // was reported records the failure in its set-up state: a direct attempt failed, or, through
    // a proxy, the proxy attempt failed unless an authenticated CONNECT was outstanding (a proxy
    // may close after a 407; the retry through it answers at once). Returns -1. Any thread,
    // holding a reference (a reactor callback's or a VlConnectionRef): the teardown may release
    // the last one of its own.
    int close(u_long flags = 0) override;
    // Drains the socket into the input buffer and delivers every complete message to its
    // channel. Bad input closes the connection; the accepting side first answers it with
    // "vl_proto_error" (message ID 666). Returns 0, or -1 once the connection is closing.
    int handle_input(ACE_HANDLE handle) override;
    // Sends what the queues hold as far as the socket takes it. Returns 0.
    int handle_output(ACE_HANDLE handle) override;
    // The write timer ("Timeout", the connection closes), the idle timer (the same once a whole
    // time-out passed without input) or the heartbeat timer. Returns 0.
    int handle_timeout(const ACE_Time_Value& now, const void* kind) override;
    // Schedules the teardown when every event mask was removed (closing first when the reactor
    // removed the handle on its own); a partial mask (the write mask alone) does nothing.
    // Returns -1.
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

    // --- peer
    // Target host and port; the peer text becomes "<host>:<port>".
    void setPeer(const std::u16string& host, int32_t port);
    std::u16string getPeerText() const;
    std::u16string getPeerHost() const;
    int32_t getPeerPort() const;
    // The address the connector dials: the proxy's when the connection goes through one (see
    // setTransportPeer), else the target's; resolved here (IPv4) on the calling thread. False
    // when the host does not resolve.
    bool getConnectAddress(ACE_INET_Addr& address) const;
    // The socket leads to the proxy at host:port ("Setting transport peer to <host>:<port>");
    // the peer text stays the target's.
    void setTransportPeer(const std::u16string& host, int32_t port);
    // Makes the proxy tunnel that leads to host:port with these proxy credentials (replacing an
    // earlier one) and marks the set-up state's attempt as one through the proxy. Call before
    // dialling, on the dialling thread.
    void connectViaProxy(const std::u16string& host, int32_t port, const std::u16string& username,
                         const std::u16string& password, const std::u16string& domain);
    // Whether the connection goes through a proxy.
    bool isViaProxy() const;
    // True once open took the outgoing branch.
    bool isOutgoing() const { return m_bOutgoing.load(); }
    // True once open succeeded: the protocol channel runs its side of the handshake.
    bool hasOpened() const { return m_bOpened.load(); }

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
    void startHeartbeat(int32_t seconds);
    // The connecting side, once the peer answered its hello: from now on a peer that goes
    // quiet is noticed (see vl_net::kNoAnswerSeconds). After kQuietProbeSeconds without a byte
    // from the peer a heartbeat goes out, whatever the interval; once nothing has come back for
    // kNoAnswerSeconds while none of our bytes moved for kStalledSeconds (into the socket, or
    // acknowledged by the peer's side: a slow link busy with a large file part is moving), the
    // connection is closed ("No answer from the peer within 60 seconds; closing"), the
    // manager's setup listener is told ("no answer within 60 seconds") and the channels go
    // their ways (reconnect, retry, close) as after any loss. A peer whose bytes still trickle
    // in, too few to make a message (vl_net::kSlowLinkBytes), is given up the same way and told
    // as answering too slowly ("the service answers too slowly"); so is a silent one heard on
    // another connection within vl_net::kSlowProgressSeconds. A second call changes nothing.
    void startLivenessWatch();
    // Closes the connection when nothing arrives for `timeout`; zero turns the supervision off.
    // Data received re-arms it from the full time-out.
    void setIdleTimeout(const ACE_Time_Value& timeout);

    // --- setting up (the connecting side)
    // Dials after `seconds` ("scheduling delayed connection in <n> seconds"): on expiry
    // ("Re-initiating connection from timeout.") the manager's initiateConnection runs with the
    // connect timer lock held.
    void scheduleConnect(int32_t seconds);
    // The record of this connection's set-up (null when none: an accepted connection, or one
    // whose setup was reported); take leaves the connection without one.
    std::unique_ptr<VlConnectionSetupState> takeSetupState();
    void setSetupState(std::unique_ptr<VlConnectionSetupState> state);
    // The set-up time-out: the connection closes (close(0)) when stopSetupTimeout does not come
    // within 60 seconds of this call. Armed when dialling and again when "vl.auth" is sent;
    // stopped by the hello reply and the auth reply, so time spent waiting for credentials never
    // counts. A later start replaces an armed one.
    void startSetupTimeout();
    void stopSetupTimeout();
    // Called with the set-up time-out armed for a "vl.auth": when it still runs
    // vl_net::kSignInWaitsSeconds later, the protocol channel tells the login service that the
    // sign-in waits (once for this request).
    void watchSignInAnswer();
    // Why the attempt failed, when the socket cannot tell (a name that does not resolve): the
    // close that follows reports it (VlConnectionManager::reportSetupOutcome) instead of the
    // socket's error.
    void noteSetupFailure(std::u16string reason);
    // Runs `connect` (the connector's dial of this connection) unless the connection closed
    // already (then -1 with errno ECANCELED). A close waits while it runs, and cancels the dial
    // when it comes later. The dial holds a reference until the connector is done with the
    // connection (it opened it, closed it, or the dial was cancelled). Returns what `connect`
    // returned, errno kept.
    int dial(const std::function<int()>& connect);
    // The last result of the proxy step (vl_proxy::kResult...); 0 for a direct connection and
    // before the proxy's first reply.
    int32_t getProxyResult() const { return m_iProxyResult.load(); }

    // Test hook: how long one second of the connecting side's timers lasts (the connect timer,
    // the heartbeat interval and its arithmetic, the set-up time-out); log lines still say
    // seconds. One real second by default.
    static void setSecondForTesting(std::chrono::microseconds length);
    // Test hook: how long one second of the watch on a quiet peer lasts (its checks, the quiet
    // before a heartbeat, the limits); one real second by default. Apart from the other timers,
    // so that tests that hurry those do not take a loaded machine's slow answer for silence.
    static void setQuietSecondForTesting(std::chrono::microseconds length);

    // --- the accepting side's bounds (vl_connection_bounds.cpp)
    // True once open took the incoming branch and the manager admitted the connection.
    bool isAccepted() const { return m_bAccepted.load(); }
    // The limits the accepted connection took when it opened.
    const VlConnectionLimits& limits() const { return m_limits; }
    // The peer signed in as `userId` (the protocol channel calls this before it answers the
    // sign-in): the sign-in deadline stops, the connection counts for the user and takes more
    // than the handshake; when the user's connections were at their bound, the quietest of them
    // gives way (told, then closed). False when this connection itself gave way meanwhile: the
    // caller closes it. Any thread.
    bool noteSignedIn(int32_t userId);
    // Whether an accepted connection's peer signed in (a connecting side's: always true).
    bool isSignedIn() const { return !m_bAccepted.load() || m_bSignedIn.load(); }
    // The peer did not sign in within `seconds` of the accept (the manager's watch of the
    // deadlines calls this): logged, then the connection closes. Any thread, holding a
    // reference.
    void endForNoSignIn(int32_t seconds);
    // A number no other connection of the process has had or will have: the key of what is
    // counted per connection, which a new connection at the same address must not inherit.
    uint64_t serial() const { return m_serial; }
    // When the peer last sent anything (until then, when the connection opened). Any thread.
    std::chrono::steady_clock::time_point lastInput() const;
    // What was read from the peer and waits in the input buffer, not yet taken as a message
    // (tests).
    uint64_t inputBuffered();
    // Another connection takes this one's place: its peer is told why ("vl_proto_error" with
    // `status` and `text`) and the connection closes. Any thread, holding a reference.
    void giveWay(int32_t status, const std::u16string& text);

    // --- what a signed-in peer has in flight and waiting (vl_connection_flow.cpp)
    // Every ticket below is granted without counting anything on a connecting side and before
    // the peer of an accepted one signed in (the handshake's own bounds hold there).
    // A request of `bytes` (header and record) read and not yet answered, until the ticket goes;
    // past the bounds the connection reads no more until enough were answered. Reactor thread
    // (the request's handler). Called while its message is delivered, it takes over the place
    // the message took when its header arrived (see inputHeld), so that nothing counts twice.
    VlFlowTicket takeRequest(uint64_t bytes);
    // Whether the service stopped reading from the peer at its bounds (until they ease).
    bool isReadingPaused() const;
    // A push under way; empty when the connection or its user has its bound of them (the caller
    // refuses the push in words).
    VlFlowTicket tryTakePush();
    // A place among those making replies, while there is room for more output (see
    // VlConnectionFlow); otherwise empty, and `waiter` is told once there may be room. Any
    // thread.
    VlFlowTicket tryProduce(const std::shared_ptr<VlFlowWaiter>& waiter);
    // `waiter` is told the next time room may have come back (a producer that holds a place
    // and has more to do: it takes its turn behind those already waiting); told at once on a
    // connection without a flow.
    void awaitRoom(const std::shared_ptr<VlFlowWaiter>& waiter);
    // Whether output may be queued for the peer now without waiting (what is told to the peer
    // unasked, a live query's notices, goes only then). Any thread.
    bool hasOutputRoom() const;
    // Whether output for the peer has not all reached it yet: a message waits in a queue, part
    // of one (a file part under way) in the output buffer, or bytes in the socket that the
    // peer's side has not acknowledged (on a slow link a large part of a file). A message queued
    // now reaches the peer only after it. False once the connection closed. Any thread.
    bool hasOutputWaiting() const;
    // Reads again when reading was paused and what paused it eased (any thread; the flow calls
    // it).
    void reviewReading();

    // --- close and teardown
    // Queues the teardown on the manager's teardown group, once per connection.
    void scheduleTeardown();
    // The teardown task's work (see above); releases the creation reference, so the connection
    // may be gone when it returns.
    void teardown();
    // True once close ran.
    bool isClosed() const;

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
    void sendMessage(std::unique_ptr<VlMessage> message, bool flush);
    // Sends what the socket takes now (a channel calls this once it opened).
    void flush();

    // Connections alive in this process (created and not yet destroyed), for leak checks.
    static int64_t liveCount();

  protected:
    // Only the last reference destroys a connection.
    ~VlConnection() override;

  private:
    // --- timers
    long scheduleTimer(const ACE_Time_Value& delay, intptr_t kind);
    void cancelTimer(long id);
    // Arms the idle timer from the full time-out (none while it is zero).
    void scheduleIdleTimer();
    // Input arrived: the idle time-out counts from now.
    void noteInput();
    void armIdleTimer(const ACE_Time_Value& delay);
    void handleIdleTimer(intptr_t generation);
    // The accepting side's watch on a signed-in peer, at an idle timer that found it quiet for
    // `quiet` (idle lock held): how long until the next look, or zero when the peer answered
    // nothing and took none of our bytes for the whole watch (the connection is to close).
    // `taken`: the bytes the peer has taken so far; `probe` is set when a heartbeat is to ask it.
    std::chrono::microseconds watchServedPeer(std::chrono::steady_clock::duration quiet,
                                              uint64_t taken, bool& probe);
    // Bytes of ours the peer's side has acknowledged (write lock taken here).
    uint64_t bytesTakenByPeer();
    void scheduleWriteTimer();
    void handleHeartbeatTimer();
    void handleConnectTimer();
    void handleSetupTimer(intptr_t generation);
    void handleSignInWaitsTimer(intptr_t generation);
    void handleTimeout();
    // The watch of startLivenessWatch: what came in and what of ours moved, and each check.
    // `bytes` came in.
    void noteHeardForLiveness(uint64_t bytes);
    void noteMovedForLiveness();
    // Bytes moved either way: some came in, or the peer's side acknowledged some of ours (the
    // connecting side only).
    void noteProgress();
    void handleLivenessTimer();
    // What the watch decides at one check (liveness lock held).
    enum class LivenessVerdict { kQuiet, kProbe, kSilent, kSlow };
    LivenessVerdict judgeLiveness(std::chrono::steady_clock::time_point now);
    // Bytes the socket holds that the peer's side has not acknowledged; -1 when unknown.
    int unacknowledgedBytes() const;
    // `seconds` of the watch (see setQuietSecondForTesting).
    static ACE_Time_Value quietSeconds(int64_t seconds);
    // The connector is done with the connection: the dial's reference goes (once).
    void endDial();
    // At a close while dialling: ends the dial unless the connector is about to open the
    // connection (which then fails on the closed connection and ends it).
    void closeDial();
    // `seconds` of the connecting side's timers (see setSecondForTesting).
    static ACE_Time_Value scaledSeconds(int64_t seconds);

    // --- the accepting side's bounds (vl_connection_bounds.cpp)
    // Asks the manager to admit the accepted connection; on admission takes the limits, notes
    // whether its address's faults are counted and arms the sign-in deadline. False when
    // refused (nothing to release).
    bool admitIncoming(const std::u16string& address);
    // Throws VlMessageException (status kInputNotSignedIn) when the peer of an accepted
    // connection that did not sign in sends more than the handshake (input lock held).
    void admitInput(const VlMessageHeader& header) const;
    // Drops what the input buffer holds (the teardown: nothing more is delivered).
    void releaseInput();
    // What `message` counts against the output bound (write lock held).
    static uint64_t queuedCost(const VlMessage& message);
    // Whether `cost` more bytes may be queued for the peer (write lock held): always on the
    // connecting side; on the accepting side while what waits stays within the bound (a single
    // message when nothing waits).
    bool outputFits(uint64_t cost) const;
    // The peer did not read what was queued for it: one log line naming the user or address,
    // then the close. Without the write lock.
    void endForUnreadOutput(uint64_t queued, uint64_t bound);

    // --- a signed-in peer's flow (vl_connection_flow.cpp)
    // Counts the connection for the user from now on (the flow is made at the first sign-in).
    void bindFlow(int32_t userId);
    // Whether reading is to stop before the next message (input lock held).
    bool readingHeld() const;
    // Whether reading is to stop now (input lock held): between messages while readingHeld; once
    // a message's header told its size, until the message took its place among the requests,
    // which it takes once it fits (VlConnectionFlow::pendingRequest). A message that has its
    // place reads on to its end.
    bool inputHeld();
    // Stops reading when the flow is still at its bound: true when reading stopped (a review
    // starts it again), false when the bound eased meanwhile. Input lock held.
    bool pauseReading();
    // What waits for the peer moved: its flow counts it (write lock held).
    void noteWaiting();
    // The write timer of a signed-in peer, armed once a write finds the socket full: nothing
    // waits any more (then it lapses), or the peer took some of what the socket held since
    // the timer was armed (then it is armed again), or it took nothing for the stall time and
    // is ended.
    void handleWriteStall();
    // Bytes the peer's side acknowledged so far (write lock held).
    uint64_t bytesTaken() const;
    // Drops everything queued for the peer (the close; write lock held).
    void releaseQueuedOutput();
    // Who the peer is, for the bounds' log lines: "UserId:<id> at <peer>" or "<peer>".
    std::u16string peerIdentity() const;
    // The level of a line about what the peer sent or did wrong (bad input, a hang-up in the
    // middle of a write): `level`, or a debug level on an accepted connection whose address has
    // had its fault told less than a period ago (the manager counts those connections and tells
    // the count once a period). Decided once per connection, at its first such line.
    int peerFaultLevel(int level) const;

    // --- open
    bool openIncoming(const std::u16string& address, int32_t port);
    // The protocol starts (the socket is open, or the tunnel through the proxy is): the protocol
    // channel runs the connecting or the accepting side, and an outgoing connection reports its
    // setup.
    void startProtocol(bool incoming);

    // --- the proxy tunnel (VlHTTPProxyTransport; reactor thread, input lock held)
    bool sendToProxy(std::string_view bytes) override;
    std::string getLastAcceptedChallenge() override;
    void setLastAcceptedChallenge(const std::string& challenge) override;
    // Gives what the input buffer holds to the tunnel and stores its result. On 2 the protocol
    // starts and the bytes after the proxy's reply are left in the input buffer; on a failure
    // `text` says why. Returns the result.
    int32_t handleProxyInput(std::u16string& text);

    // --- sending (write lock held unless said otherwise)
    // Writes what the socket takes; asks for write events while bytes wait, closes the
    // connection after a write error. Call without the write lock.
    void purgeMsgQueue();
    uint64_t bufferAndSendData(bool& error, bool& wouldBlock);
    int bufferMessages(std::deque<std::unique_ptr<VlMessage>>& queue);
    // A record larger than vl_net::kStreamedRecordBytes goes into the output buffer a chunk at
    // a time as the socket takes it (its message's header first), not copied there whole:
    // start takes the queue's first message, buffer adds the next chunk.
    int startStreamedRecord(std::deque<std::unique_ptr<VlMessage>>& queue);
    void bufferStreamedRecord();
    int startFilePart(VlMessage& message);
    int bufferFile();
    // Takes `count` bytes of the file part, read but not yet committed to the output, into its
    // digest: false when they complete the part and its digest is not the one required (logged).
    bool digestHolds(const void* bytes, size_t count);
    void endFilePart();
    uint64_t purgeBuffer(bool& error, bool& wouldBlock);
    // Asks the reactor for write events or stops them (write lock held, so the last change
    // wins: a sender never loses its wake-up to a handle_output that found nothing to send).
    bool setWriteInterest(bool wanted);

    // --- receiving (input lock held)
    // Delivers every whole message and file piece of the input buffer to its channel (under the
    // channel lock); a message for a channel the connection does not have is dropped. Stops
    // once the connection closed: a closed connection delivers nothing more.
    void processInputBuf();
    void handleInputError(int32_t status, const std::u16string& text, bool sendError);

    // `started`: when these bytes began to move (the speed figures divide by the time since).
    void dispatchNetworkEvent(uint64_t bytes, bool incoming,
                              std::chrono::steady_clock::time_point started);
    // Bytes written count as sent once they left the socket: the peer acknowledged them, so
    // that a link slower than the machine is timed at its own pace, not at the rate the
    // kernel's send buffer (megabytes) takes them. Takes what left since the last count and
    // when it began to move (write lock held); `queued` tells whether the socket still holds
    // some.
    uint64_t takeBytesSent(std::chrono::steady_clock::time_point now,
                           std::chrono::steady_clock::time_point& started, bool& queued);
    // While written bytes wait in the socket, a timer counts them as they leave (every
    // kSentPoll); armed once at a time. Call without the write lock.
    void scheduleSentTimer();
    void handleSentTimer();
    std::u16string logPrefix() const;

    static std::atomic<int64_t> s_live;
    static std::atomic<int64_t> s_secondMicros;
    static std::atomic<int64_t> s_quietSecondMicros;

    std::atomic<Reference_Count> m_references{1};  // the creation reference
    const uint64_t m_serial;

    // Teardown.
    std::mutex m_teardownLock;
    bool m_bTeardownScheduled = false;

    // Open: set by open, cleared by teardown. Timers are armed only until the teardown.
    std::recursive_mutex m_openLock;
    bool m_bOpen = false;
    bool m_bTornDown = false;
    std::atomic<bool> m_bOutgoing{false};
    std::atomic<bool> m_bOpened{false};
    std::recursive_mutex m_dialLock;
    std::atomic<bool> m_bDialling{false};  // the dial holds a reference

    // Setting up (the connecting side).
    std::recursive_mutex m_connectTimerLock;
    long m_connectTimerId = -1;
    std::mutex m_setupTimerLock;
    long m_setupTimerId = -1;
    intptr_t m_setupGeneration = 0;  // of the armed set-up timer; a fired one of another is stale
    std::mutex m_setupStateLock;
    std::unique_ptr<VlConnectionSetupState> m_setupState;
    std::u16string m_setupFailure;                // guarded by m_setupStateLock
    std::atomic<bool> m_setupOutcomeTold{false};  // a failed attempt is told once
    // When bytes last moved either way (steady-clock ticks; 0: never): a set-up that runs out of
    // time while they still move has a slow peer, not a silent one.
    std::atomic<int64_t> m_lastProgressTicks{0};
    std::atomic<int32_t> m_iProxyResult{0};
    // Set before dialling and kept until the connection is destroyed; used on the reactor thread
    // under the input lock (its outstanding flag from any thread).
    std::unique_ptr<VlHTTPProxyHelper> m_proxyTunnel;

    // Heartbeat.
    std::mutex m_heartbeatLock;
    int32_t m_iHeartbeatSeconds = 0;
    // Monotonic, so that a change of the wall clock cannot stop the heartbeats; empty: never.
    std::optional<std::chrono::steady_clock::time_point> m_lastHeartbeat;

    // The connecting side's watch on a peer that goes quiet (startLivenessWatch).
    std::mutex m_livenessLock;
    // Set once (under the lock); read without it by every read and write, so that a connection
    // that is not watched (every accepted one) pays nothing for the watch.
    std::atomic<bool> m_bWatching{false};
    bool m_bProbed = false;      // a heartbeat went out since the peer was last heard
    int m_iUnacknowledged = -1;  // at the last check
    std::chrono::steady_clock::time_point m_lastHeard;
    std::chrono::steady_clock::time_point m_lastMoved;
    uint64_t m_iHeardBytes = 0;  // since the watch began
    // Whole messages from the peer (counted by every delivery, without the lock), and what the
    // checks of the last kNoAnswerSeconds saw: the bytes and messages heard by then.
    std::atomic<uint64_t> m_messagesHeard{0};
    struct LivenessSample {
        std::chrono::steady_clock::time_point at;
        uint64_t bytes = 0;
        uint64_t messages = 0;
    };
    std::deque<LivenessSample> m_livenessSamples;
    // When a byte last came from this peer on any watched connection (shared with the others).
    std::shared_ptr<std::atomic<int64_t>> m_peerHeard;

    // Idle supervision.
    // Input does not re-arm the timer (each re-arm would wake the reactor); the timer that
    // fires before a whole time-out passed since the last input arms itself for the rest.
    std::recursive_mutex m_idleLock;
    long m_idleTimerId = -1;
    intptr_t m_idleGeneration = 0;  // of the armed idle timer; a fired one of another is stale
    ACE_Time_Value m_idleTimeout = ACE_Time_Value::zero;
    // The last input's time (steady clock ticks); written by every read without a lock.
    std::atomic<std::chrono::steady_clock::rep> m_lastInputTicks{0};
    // The accepting side's question to a signed-in peer that went quiet (idle lock): when the
    // heartbeat went out (the epoch: none is out), and how many of our bytes the peer had taken
    // then.
    std::chrono::steady_clock::time_point m_probedAt{};
    uint64_t m_takenAtProbe = 0;

    // Input.
    std::recursive_mutex m_inputLock;
    VlBuf m_inBuf;
    VlBufWriter m_inWriter;
    VlBufReader m_inReader;
    VlMessageReader m_messageReader;
    // The place of the message being read (header and record) among the requests, from its
    // header until its handler took it over or it was delivered.
    VlFlowTicket m_inputTicket;
    // Since when the rest of a message read in part has been awaited; the epoch when none is.
    std::chrono::steady_clock::time_point m_inAwaitedSince{};

    // Output.
    mutable std::recursive_mutex m_writeLock;
    long m_writeTimerId = -1;
    VlBuf m_outBuf;
    VlBufWriter m_outWriter;
    VlBufReader m_outReader;
    std::deque<std::unique_ptr<VlMessage>> m_queues[3];
    int m_fileHandle = -1;
    uint64_t m_fileBuffered = 0;
    uint64_t m_fileByteCount = 0;
    // The digest the file part under way must have (empty: none), and that of its bytes so far.
    std::string m_fileSha256;
    std::unique_ptr<VlSha256> m_fileDigest;
    bool m_bFilePartUnderWay = false;
    // The serialised record being streamed and how much of it was buffered (write lock).
    std::shared_ptr<VlContigBuf> m_streamedRecord;
    uint64_t m_streamedOffset = 0;
    bool m_bWriteInterest = false;
    // Bytes handed to the socket, and those of them counted as sent; since when the ones not
    // yet counted have been moving (the epoch when the socket holds none).
    uint64_t m_handedOut = 0;
    uint64_t m_countedOut = 0;
    std::chrono::steady_clock::time_point m_outMovingSince{};
    bool m_bSentTimerArmed = false;
    bool m_bClosed = false;

    // The accepting side's bounds. The limits are set once, by open, before any input.
    std::atomic<bool> m_bAccepted{false};
    std::atomic<bool> m_bRefusedAtOpen{false};  // never admitted: nothing to leave at teardown
    // Whether the faults of this connection's peer are told at their level (-1: not decided
    // yet), and whether its address's faults were being counted when it was accepted (the
    // throws of its bad input are then logged at a debug level).
    mutable std::atomic<int> m_peerFaultTold{-1};
    bool m_bFaultsCountedAtAccept = false;
    std::atomic<bool> m_bSignedIn{false};
    VlConnectionLimits m_limits;
    uint64_t m_queuedBytes = 0;     // of the queued messages (write lock)
    bool m_bOutputOverrun = false;  // the output bound ended the connection (write lock)
    // A signed-in peer's flow: set once (write lock) and kept until the connection goes; read
    // without a lock through the pointer.
    std::shared_ptr<VlConnectionFlow> m_flow;
    std::atomic<VlConnectionFlow*> m_flowRaw{nullptr};
    int64_t m_reportedWaiting = 0;  // what the flow counts as waiting (write lock)
    uint64_t m_stallTaken = 0;      // bytesTaken when the write timer was last armed (write lock)
    std::mutex m_holdLock;          // reading paused or resumed (the flow's readPaused)

    // Channels.
    std::unique_ptr<VlProtoChannel> m_protoChannel;
    std::recursive_mutex m_channelLock;
    std::vector<VlMessageChannel*> m_channels;
    bool m_bChannelsTold = false;  // the teardown told them the connection went

    // Peer.
    mutable std::mutex m_peerLock;
    std::u16string m_targetHost;
    int32_t m_iTargetPort = 0;
    std::u16string m_peerText;
    bool m_bViaProxy = false;
    std::u16string m_proxyHost;
    int32_t m_iProxyPort = 0;
};
