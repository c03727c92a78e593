// VlConnectingSide: what only a connection this side dials has: the dial itself, the HTTP proxy
// tunnel, the record and timers of its set-up (connect timer, set-up time-out, sign-in unanswered),
// the watch on a peer that goes quiet once its hello was answered, and the meter that counts its
// bytes as they leave the socket (the speed figures). A caller that acts as the connecting side
// (the connection manager's dial, the protocol channel's handshake) takes it from its connection
// (VlConnection::connectingSide, null on an accepted connection) and asks it.
//
// A connection the manager dials lives through: created (peer set), maybe waiting on its
// connect timer, dialling (the connector's), open (the handshake runs, watched by the set-up
// time-out until the login answered, and from the hello reply on by the watch on a peer that
// goes quiet), closed, torn down.
//
// Through an HTTP proxy (connectViaProxy) the socket leads to the proxy: once it is connected the
// connection writes a CONNECT request and hands everything it reads to its proxy tunnel until
// the tunnel is open, and only then starts the handshake (the bytes after the proxy's reply are
// the first protocol bytes) and reports its setup. A tunnel that fails closes the connection;
// its last result stays readable (getProxyResult).
#pragma once

#include <ace/INET_Addr.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/base/vl_mutex.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_setup_state.h"
#include "framework/proxy/vl_http_proxy_helper.h"

struct VlPeerRecord;

// Made with its connection by the connection manager (VlConnection's connecting role) and
// destroyed with it; an accepted connection has none. Its timers are the connection's (armed
// through it, so that its teardown cancels them); its callbacks run on reactor threads, the
// rest on any thread.
//
// Locks, declared in the order they nest (among the connection's: see vl_connection.h):
// the dial lock, held while the connector dials (which may open the connection at once, and
// closes it when the dial fails at once: a close on the dialling thread does not take it
// again); then the connect timer lock, the set-up timer lock, the set-up state lock, the
// liveness lock and the meter lock, each held for its own fields only (arming a timer under
// the first two takes the connection's open lock). The table of what the connections to each
// peer learnt of it (VlPeerRecord, shared by them) has a lock of its own, taken under none of
// these.
class VlConnectingSide : private VlHTTPProxyTransport {
  public:
    explicit VlConnectingSide(VlConnection& connection);
    ~VlConnectingSide() override;
    VlConnectingSide(const VlConnectingSide&) = delete;
    VlConnectingSide& operator=(const VlConnectingSide&) = delete;

    // --- where the socket leads
    // The socket leads to the proxy at host:port ("Setting transport peer to <host>:<port>");
    // the connection's peer text stays the target's.
    void setTransportPeer(const std::u16string& host, int32_t port) VL_EXCLUDES(m_setupLock);
    bool isViaProxy() const VL_EXCLUDES(m_setupLock);
    // The address the connector dials: the proxy's when the connection goes through one, else
    // the target's (`host`, `port`: the connection's peer); resolved here (IPv4) on the calling
    // thread. False when the host does not resolve.
    bool getConnectAddress(const std::u16string& host, int32_t port, ACE_INET_Addr& address) const
        VL_EXCLUDES(m_setupLock);

    // --- the proxy tunnel
    // Makes the tunnel that leads to host:port with these proxy credentials (replacing an
    // earlier one) and marks the set-up state's attempt as one through the proxy. Before
    // dialling, on the dialling thread.
    void connectViaProxy(const std::u16string& host, int32_t port, const std::u16string& username,
                         const std::u16string& password, const std::u16string& domain)
        VL_EXCLUDES(m_setupLock);
    // Whether the connection goes through a tunnel (set before dialling; read without a lock).
    bool hasTunnel() const { return m_proxyTunnel != nullptr; }
    // Whether the tunnel is still being set up (what the socket brings is the proxy's reply).
    bool tunnelSettingUp() const { return m_proxyTunnel != nullptr && !m_proxyTunnel->isDone(); }
    // Writes the first CONNECT (the connection's open, under its input lock). False when it
    // could not be written.
    bool sendConnect();
    // Hands the proxy's reply (`bytes`, all the input so far) to the tunnel and keeps its
    // result; once the tunnel is open, `rest` holds the bytes after the reply (the peer's first
    // protocol data). Reactor thread, under the connection's input lock.
    int32_t takeProxyInput(const std::string& bytes, std::string& rest);
    // The last result of the proxy step (vl_proxy::kResult...); 0 before its first reply.
    int32_t getProxyResult() const { return m_iProxyResult.load(); }

    // --- the set-up's record
    // The record of this connection's set-up (null once its setup was reported); take leaves
    // the connection without one.
    std::unique_ptr<VlConnectionSetupState> takeSetupState() VL_EXCLUDES(m_setupLock);
    void setSetupState(std::unique_ptr<VlConnectionSetupState> state) VL_EXCLUDES(m_setupLock);
    // Why the attempt failed when the socket cannot tell (a name that does not resolve): the
    // close that follows reports it (VlConnectionManager::reportSetupOutcome) instead of the
    // socket's error.
    void noteSetupFailure(std::u16string reason) VL_EXCLUDES(m_setupLock);
    // The connection closes: when its setup was not reported yet the attempt failed (see
    // VlConnection::close), and the reason to tell comes back (empty: nothing to tell, or told
    // already). `socketError`: the socket's own error, 0 when it has none.
    std::u16string failedAtClose(int socketError) VL_EXCLUDES(m_setupLock);

    // --- the set-up timers
    // Dials after `seconds` ("scheduling delayed connection in <n> seconds"): on expiry
    // ("Re-initiating connection from timeout.") the manager's initiateConnection runs.
    void scheduleConnect(int32_t seconds) VL_EXCLUDES(m_connectTimerLock);
    void handleConnectTimer() VL_EXCLUDES(m_connectTimerLock);
    // The set-up time-out: the connection closes (close(0)) when stopSetupTimeout does not come
    // within 60 seconds of this call. Armed when dialling and again when "vl.auth" is sent;
    // stopped by the hello reply and the auth reply, so time spent waiting for credentials never
    // counts. A later start replaces an armed one.
    void startSetupTimeout() VL_EXCLUDES(m_setupTimerLock);
    void stopSetupTimeout() VL_EXCLUDES(m_setupTimerLock);
    // Called with the set-up time-out armed for a "vl.auth": when it still runs
    // vl_net::kSignInWaitsSeconds later, the protocol channel tells the login service that the
    // sign-in waits, and again every second until the answer.
    void watchSignInAnswer() VL_EXCLUDES(m_setupTimerLock);
    void handleSetupTimer(intptr_t generation) VL_EXCLUDES(m_setupTimerLock);
    void handleSignInWaitsTimer(intptr_t generation) VL_EXCLUDES(m_setupTimerLock);
    // The teardown: the armed timers' IDs (-1 when none), no longer armed here.
    long takeConnectTimer() VL_EXCLUDES(m_connectTimerLock);
    long connectTimer() const VL_EXCLUDES(m_connectTimerLock);
    long takeSetupTimer() VL_EXCLUDES(m_setupTimerLock);

    // --- the dial
    // Runs `connect` (the connector's dial of this connection) unless the connection closed
    // already (then -1 with errno ECANCELED). A close waits while it runs, and cancels the dial
    // when it comes later. The dial holds a reference until the connector is done with the
    // connection (it opened it, closed it, or the dial was cancelled). Returns what `connect`
    // returned, errno kept.
    int dial(const std::function<int()>& connect) VL_EXCLUDES(m_dialLock);
    // The connector is done with the connection: the dial's reference goes (once).
    void endDial();
    // At a close while dialling: ends the dial unless the connector is about to open the
    // connection (which then fails on the closed connection and ends it).
    void closeDial() VL_EXCLUDES(m_dialLock);

    // --- the watch on a quiet peer
    // Once the peer answered its hello: from now on a peer that goes quiet is noticed (see
    // vl_net::kNoAnswerSeconds). After kQuietProbeSeconds without a byte from the peer a
    // heartbeat goes out, whatever the interval; once nothing has come back for
    // kNoAnswerSeconds while none of our bytes moved for kStalledSeconds (into the socket, or
    // acknowledged by the peer's side: a slow link busy with a large file part is moving), the
    // connection is closed ("No answer from the peer within 60 seconds; closing"), the
    // manager's setup listener is told ("no answer within 60 seconds") and the channels go
    // their ways (reconnect, retry, close) as after any loss. A peer whose bytes still trickle
    // in, too few to make a message (vl_net::kSlowLinkBytes), is given up the same way and told
    // as answering too slowly ("the service answers too slowly"); so is a silent one heard on
    // another connection within vl_net::kSlowProgressSeconds. A second call changes nothing.
    void startLivenessWatch() VL_EXCLUDES(m_livenessLock);
    // `bytes` came in; some of our bytes moved (into the socket, or acknowledged).
    void noteHeard(uint64_t bytes) VL_EXCLUDES(m_livenessLock);
    void noteMoved() VL_EXCLUDES(m_livenessLock);
    // A whole message from the peer was delivered (counted without a lock, by every delivery).
    void noteMessageHeard() { m_messagesHeard.fetch_add(1, std::memory_order_relaxed); }
    void handleLivenessTimer() VL_EXCLUDES(m_livenessLock);

    // --- progress and the meter
    // Bytes moved either way: a set-up that runs out of time while they still move has a slow
    // peer, not a silent one.
    void noteProgress();
    // What of the `handedOut` bytes left the socket since the last count (the peer's side
    // acknowledged them), and since when they have been moving (`started`); `wrote` says bytes
    // were handed out just now, which began to move at `began` when the socket held none.
    // `armTimer` is set when a timer is to count what the socket still holds (one at a time).
    // The connection's write lock held (no bytes are handed out meanwhile).
    uint64_t countSent(uint64_t handedOut, bool wrote, std::chrono::steady_clock::time_point began,
                       std::chrono::steady_clock::time_point now,
                       std::chrono::steady_clock::time_point& started, bool& armTimer)
        VL_EXCLUDES(m_meterLock);
    // The counting timer could not be armed, or found nothing more to count.
    void sentTimerDone() VL_EXCLUDES(m_meterLock);

  private:
    // --- VlHTTPProxyTransport (reactor thread, under the connection's input lock)
    bool sendToProxy(std::string_view bytes) override;
    std::string getLastAcceptedChallenge() override VL_EXCLUDES(m_setupLock);
    void setLastAcceptedChallenge(const std::string& challenge) override VL_EXCLUDES(m_setupLock);

    // What the watch decides at one check.
    enum class LivenessVerdict { kQuiet, kProbe, kSilent, kSlow };
    LivenessVerdict judgeLiveness(std::chrono::steady_clock::time_point now)
        VL_REQUIRES(m_livenessLock);

    VlConnection& m_connection;

    // The dial: held while the connector dials; the thread that dials, so that a close the
    // connector makes on it (a dial that failed at once) does not wait for itself.
    VlMutex m_dialLock VL_ACQUIRED_BEFORE(m_connectTimerLock);
    std::atomic<std::thread::id> m_dialler{};
    std::atomic<bool> m_bDialling{false};  // the dial holds a reference

    // The connect timer (a delayed dial).
    mutable VlMutex m_connectTimerLock VL_ACQUIRED_BEFORE(m_setupTimerLock);
    long m_connectTimerId VL_GUARDED_BY(m_connectTimerLock) = -1;

    // The set-up time-out, and the sign-in unanswered that its generation watches.
    VlMutex m_setupTimerLock VL_ACQUIRED_BEFORE(VlConnection::m_inputLock);
    long m_setupTimerId VL_GUARDED_BY(m_setupTimerLock) = -1;
    // Of the armed set-up timer; a fired one of another is stale.
    intptr_t m_setupGeneration VL_GUARDED_BY(m_setupTimerLock) = 0;

    // The set-up's record and where the socket leads.
    mutable VlMutex m_setupLock VL_ACQUIRED_AFTER(VlConnection::m_idleLock)
        VL_ACQUIRED_BEFORE(VlConnection::m_openLock);
    std::unique_ptr<VlConnectionSetupState> m_setupState VL_GUARDED_BY(m_setupLock);
    std::u16string m_setupFailure VL_GUARDED_BY(m_setupLock);
    bool m_bViaProxy VL_GUARDED_BY(m_setupLock) = false;
    std::u16string m_proxyHost VL_GUARDED_BY(m_setupLock);
    int32_t m_iProxyPort VL_GUARDED_BY(m_setupLock) = 0;
    std::atomic<bool> m_setupOutcomeTold{false};  // a failed attempt is told once
    // When bytes last moved either way (steady-clock ticks; 0: never).
    std::atomic<int64_t> m_lastProgressTicks{0};
    std::atomic<int32_t> m_iProxyResult{0};
    // Set before dialling and kept until the connection is destroyed; used on the reactor
    // thread under the connection's input lock (its outstanding flag from any thread).
    std::unique_ptr<VlHTTPProxyHelper> m_proxyTunnel;

    // The watch on a peer that goes quiet (startLivenessWatch).
    VlMutex m_livenessLock VL_ACQUIRED_AFTER(VlConnection::m_idleLock)
        VL_ACQUIRED_BEFORE(VlConnection::m_openLock);
    // Set once (under the lock); read without it by every read and write.
    std::atomic<bool> m_bWatching{false};
    bool m_bProbed VL_GUARDED_BY(m_livenessLock) = false;  // a heartbeat went out since heard
    std::chrono::steady_clock::time_point m_probedAt VL_GUARDED_BY(m_livenessLock);  // when
    int m_iUnacknowledged VL_GUARDED_BY(m_livenessLock) = -1;  // at the last check
    std::chrono::steady_clock::time_point m_lastHeard VL_GUARDED_BY(m_livenessLock);
    std::chrono::steady_clock::time_point m_lastMoved VL_GUARDED_BY(m_livenessLock);
    uint64_t m_iHeardBytes VL_GUARDED_BY(m_livenessLock) = 0;  // since the watch began
    // Whole messages from the peer, and what the checks of the last kNoAnswerSeconds saw: the
    // bytes and messages heard by then.
    std::atomic<uint64_t> m_messagesHeard{0};
    struct LivenessSample {
        std::chrono::steady_clock::time_point at;
        uint64_t bytes = 0;
        uint64_t messages = 0;
    };
    std::deque<LivenessSample> m_livenessSamples VL_GUARDED_BY(m_livenessLock);
    // What the connections to this peer learnt of it (when a byte last came on any of them,
    // how the last ones given up went): shared with the others, set at the watch's start; its
    // fields are read and written without a lock.
    std::shared_ptr<VlPeerRecord> m_peer VL_GUARDED_BY(m_livenessLock);
    // When the watch began (the hello was answered).
    std::chrono::steady_clock::time_point m_watchedSince VL_GUARDED_BY(m_livenessLock);
    // When the set-up began (its time-out was first armed); steady-clock ticks, 0 before.
    std::atomic<int64_t> m_setupSinceTicks{0};

    // The meter: of the bytes handed to the socket, those counted as sent, and since when the
    // ones not yet counted have been moving (the epoch when the socket holds none).
    VlMutex m_meterLock VL_ACQUIRED_AFTER(VlConnection::m_idleLock)
        VL_ACQUIRED_BEFORE(VlConnection::m_openLock);
    uint64_t m_countedOut VL_GUARDED_BY(m_meterLock) = 0;
    std::chrono::steady_clock::time_point m_outMovingSince VL_GUARDED_BY(m_meterLock){};
    bool m_bSentTimerArmed VL_GUARDED_BY(m_meterLock) = false;
};
