// VlServingSide: what only an accepted connection has: its place among the connections (its
// address's before sign-in, its user's after), the bounds on what its peer may send and have
// waiting, the flow that pauses reading at those bounds, the stall that ends a peer that stopped
// reading, and the watch on a signed-in peer that went quiet. A caller that acts as the serving
// side takes it from its connection (VlConnection::servingSide, null on a connection this side
// dialled) and asks it.
//
// An accepted connection is bounded from its first byte (VlConnectionLimits, taken from the
// manager when it opens): when its address or all addresses together hold as many connections
// not signed in as allowed, the oldest of them gives way to it (told, then closed), and once
// signed in an idle one of its user's connections does the same (none idle: the sign-in is
// refused in words); its peer must sign in within the sign-in time, which bytes do not restart;
// until then only the handshake's small messages on channel 0 are taken, and a peer that does
// not read their answers (past vl_net::kNotSignedInOutputBytes) is ended ("Ending connection of
// ...", naming the address). Once its peer signed in, what the peer has in flight and waiting is
// counted for the connection and its user (VlConnectionFlow): the connection stops reading while
// its requests or output are at their bounds and reads on once they eased (TCP holds the peer
// back meanwhile), producers go on only while there is room, and a peer for which output waits
// and which took almost none of it (less than vl_net::kStallProgressBytes, whether a reply goes
// whole or a chunk at a time) for the stall time has stopped reading and is ended (the line names
// the user).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/base/vl_mutex.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_flow.h"
#include "framework/net/vl_connection_limits.h"
#include "framework/net/vl_flow_ticket.h"
#include "framework/net/vl_flow_waiter.h"
#include "framework/net/vl_sign_in_place.h"

class ACE_INET_Addr;
class ACE_Reactor;
class VlMessageHeader;
class VlMessageReader;

// Made with its connection by the acceptor (VlConnection's serving role) and destroyed with it;
// a connection this side dials has none. The limits are taken once, when the manager admits the
// connection, before any input.
//
// What a signed-in peer has in flight and waiting is counted in the connection's flow
// (VlConnectionFlow) and in its user's ledger (VlUserLedger), which the flow moves along: the
// serving side consults them to pause reading, hand out places to producers and judge whether
// the connection is idle.
//
// Locks, declared in the order they nest among the connection's (see vl_connection.h): the
// ticket lock (the place of the message being read), then the hold lock (reading paused or
// resumed), after the connection's channel lock and before its write lock; the own lock after
// the write lock; the watch lock after the idle lock; the flow's and the ledger's locks after
// them all. None is held while the reactor is notified.
class VlServingSide {
  public:
    explicit VlServingSide(VlConnection& connection);
    ~VlServingSide();
    VlServingSide(const VlServingSide&) = delete;
    VlServingSide& operator=(const VlServingSide&) = delete;

    // --- admission
    // The address the acceptor took the socket from (before open).
    void noteAcceptedFrom(const ACE_INET_Addr& remote) VL_EXCLUDES(m_lock);
    std::u16string acceptedFrom() const VL_EXCLUDES(m_lock);
    // Asks the manager to admit the connection from `address`; on admission takes the limits,
    // notes whether its address's faults are counted and arms the sign-in deadline. False when
    // refused (nothing to release).
    bool admit(const std::u16string& address);
    // True once the manager admitted the connection.
    bool isAdmitted() const { return m_bAdmitted.load(); }
    // The connection entered no table (refused, or failed before it was admitted): its
    // teardown has nothing there to remove.
    void noteOutsideTables() { m_bOutsideTables = true; }
    bool isOutsideTables() const { return m_bOutsideTables.load(); }
    // The limits the connection took when the manager admitted it (the defaults before).
    const VlConnectionLimits& limits() const { return m_limits; }
    // The peer signed in as `userId` (the protocol channel calls this before it answers the
    // sign-in). kTaken: the sign-in deadline stops, the connection counts for the user and
    // takes more than the handshake; when the user's connections were at their bound, an idle
    // one of them gave way (told, then closed). kAwaited: none of them is idle yet; the
    // protocol channel is asked again (signInPlaceTurn) once one may be, and its answer waits.
    // kRefused: none became idle within the wait; the peer is to be told
    // (vl_msg::kTextTooManyDevices). kGone: this connection itself gave way or went meanwhile;
    // the caller closes it. `lane`: the device that signs in (a secret's lane, empty when
    // unknown). A connection the manager never admitted takes it at once (kTaken). See
    // VlConnectionManager::admitSignedIn. Any thread.
    VlSignInPlace noteSignedIn(int32_t userId, const std::u16string& lane = {});
    // The sign-in that waits for a place may ask again (the manager's watch, no lock held): the
    // protocol channel retries it unless the connection closed.
    void signInPlaceTurn();
    // Whether the peer signed in.
    bool isSignedIn() const { return m_bSignedIn.load(); }
    // The peer did not sign in within `seconds` of the accept (the manager's watch of the
    // deadlines calls this): logged, then the connection closes. Any thread, holding a
    // reference to the connection.
    void endForNoSignIn(int32_t seconds);
    // Another connection takes this one's place: its peer is told why ("vl_proto_error" with
    // `status` and `text`) and the connection closes. Any thread, holding a reference.
    void giveWay(int32_t status, const std::u16string& text);
    // The level of a line about what the peer sent or did wrong (bad input, a hang-up in the
    // middle of a write): `level`, or a debug level on an admitted connection whose address has
    // had its fault told less than a period ago (the manager counts those connections and tells
    // the count once a period). Decided once per connection, at its first such line.
    int peerFaultLevel(int level) const;
    // Whether the throws of this peer's bad input are logged at a debug level: its address's
    // faults were being counted when it was accepted, and it has not signed in.
    bool throwsQuietly() const { return m_bFaultsCountedAtAccept && !isSignedIn(); }
    // "UserId:<id> at <peer>" or "<peer>".
    std::u16string peerIdentity() const;

    // --- input (the connection's input lock held unless said otherwise)
    // Throws VlMessageException when the peer did not sign in and sends more than the
    // handshake.
    void admitInput(const VlMessageHeader& header) const;
    // Whether reading is to stop before the next message, or now: at the flow's bounds, or
    // while the request whose header was read does not fit them.
    bool readingHeld() const;
    bool inputHeld(const VlMessageReader& reader) VL_EXCLUDES(m_ticketLock);
    bool pauseReading() VL_EXCLUDES(m_holdLock);
    // Reads again when reading was paused and what paused it eased (any thread). The reactor
    // is asked to deliver what the pause held back at once, or, on a thread inside a
    // connection's reactor callback (a NotifyLater), once that callback let go of its locks.
    void reviewReading() VL_EXCLUDES(m_holdLock);
    // Held by a reactor callback of a connection for as long as it may hold that connection's
    // locks (input, channel, write): a reading resumed meanwhile on this thread, of whichever
    // connection (a place given back eases the user's other connections), is notified when the
    // outermost one ends, with no lock held, since a notification may wait for a reactor thread
    // that waits for those locks.
    class NotifyLater {
      public:
        NotifyLater();
        ~NotifyLater();
        NotifyLater(const NotifyLater&) = delete;
        NotifyLater& operator=(const NotifyLater&) = delete;

      private:
        bool m_bOutermost;
    };

    // Whether the service stopped reading from the peer at its bounds (until they ease).
    bool isReadingPaused() const;
    // The message delivered now took its place when its header arrived: the handler that runs
    // for it takes the place over (takeRequest on the delivering thread), or it goes.
    VlFlowTicket takeDelivered() VL_EXCLUDES(m_ticketLock);
    void releaseDelivered() VL_EXCLUDES(m_ticketLock);
    // The teardown: a message that never completed gives its place back.
    void releaseInput() VL_EXCLUDES(m_ticketLock);

    // --- the flow (any thread)
    // Every ticket below is granted without counting anything before the peer signed in (the
    // handshake's own bounds hold there).
    // A request of `bytes` (header and record) read and not yet answered, until the ticket goes;
    // past the bounds the connection reads no more until enough were answered. Reactor thread
    // (the request's handler). Called while its message is delivered, it takes over the place
    // the message took when its header arrived, so that nothing counts twice.
    VlFlowTicket takeRequest(uint64_t bytes);
    // A push under way; empty when the connection or its user has its bound of them (the caller
    // refuses the push in words).
    VlFlowTicket tryTakePush();
    // A place among those making replies, while there is room for more output (see
    // VlConnectionFlow); otherwise empty, and `waiter` is told once there may be room.
    VlFlowTicket tryProduce(const std::shared_ptr<VlFlowWaiter>& waiter);
    // `waiter` is told the next time room may have come back (a producer that holds a place
    // and has more to do: it takes its turn behind those already waiting); told at once
    // before the peer signed in.
    void awaitRoom(const std::shared_ptr<VlFlowWaiter>& waiter);
    // Whether output may be queued for the peer now without waiting (what is told to the peer
    // unasked, a live query's notices, goes only then).
    bool hasOutputRoom() const;
    // Whether a flow counts the connection (its peer signed in once).
    bool hasFlow() const { return m_flowRaw.load(std::memory_order_acquire) != nullptr; }
    // The teardown: tickets still out give their places back without reaching the connection.
    void forgetFlowOwner();
    // Whether the connection is idle: nothing of it is in flight (requests read and not yet
    // answered, pushes, replies being made, output the service holds for the peer, reading
    // paused) and its peer sent nothing for `quiet`. Reads counters only (no lock of the
    // connection), so that the manager may ask under its own.
    bool isIdleFor(std::chrono::steady_clock::duration quiet,
                   std::chrono::steady_clock::time_point now) const;
    bool nothingInFlight() const;

    // --- output (the connection's write lock held)
    // Whether `cost` more bytes may be queued while `waiting` already wait: always once the
    // peer signed in (its flow bounds it), else within vl_net::kNotSignedInOutputBytes.
    bool outputFits(uint64_t waiting, uint64_t cost) const;
    // True for the first sender past that bound, which ends the connection.
    bool claimOverrun() { return !m_bOutputOverrun.exchange(true); }
    // What waits for the peer is now `waiting` bytes: the flow counts the difference.
    void noteWaiting(uint64_t waiting);
    // Output left or was dropped (no lock held): producers and paused readers for whom room is
    // back are woken.
    void afterDrain();
    // The stall: the bytes the peer had taken when the write timer was armed, and whether it
    // took enough of them since (vl_net::kStallProgressBytes) to be reading.
    void noteStallArmed(uint64_t taken) { m_stallTaken.store(taken); }
    bool tookSomeSince(uint64_t taken) const;

    // --- the watch on a signed-in peer that went quiet (the connection's idle lock held)
    // How long until the next look, or zero when the peer answered nothing and took none of our
    // bytes for the whole watch; `probe` is set when a heartbeat is to ask it.
    std::chrono::microseconds watchQuiet(std::chrono::steady_clock::duration quiet,
                                         std::chrono::steady_clock::time_point lastInput,
                                         uint64_t taken, bool& probe) VL_EXCLUDES(m_watchLock);

    // Counts the connection for the user from now on (the flow is made at the first sign-in),
    // `waiting` bytes waiting for the peer (the connection's write lock held, so that no output
    // moves meanwhile). Returns the user it counted for before when that changed (see
    // VlConnectionFlow::bindUser), to be told out of every lock.
    VlUserLedger* bindFlow(int32_t userId, uint64_t waiting) VL_EXCLUDES(m_lock);

  private:
    // Asks the reactor to deliver the input a pause held back (no lock held).
    void notifyReading(ACE_Reactor* owner);

    VlConnection& m_connection;

    // Set once, by the admission (before any input), and read without a lock since.
    VlConnectionLimits m_limits;
    std::atomic<bool> m_bAdmitted{false};
    std::atomic<bool> m_bOutsideTables{false};
    // Whether the faults of this connection's peer are told at their level (-1: not decided
    // yet), and whether its address's faults were being counted when it was accepted.
    mutable std::atomic<int> m_peerFaultTold{-1};
    bool m_bFaultsCountedAtAccept = false;
    std::atomic<bool> m_bSignedIn{false};

    // The address and the flow: set once each, under the lock, and read through the raw
    // pointer without it (an acquire load: the sign-in worker publishes the flow it built with
    // a release store, and a reader follows the pointer into it).
    mutable VlMutex m_lock VL_ACQUIRED_AFTER(VlConnection::m_writeLock)
        VL_ACQUIRED_BEFORE(VlConnection::m_idleLock);
    std::u16string m_acceptedFrom VL_GUARDED_BY(m_lock);
    std::shared_ptr<VlConnectionFlow> m_flow VL_GUARDED_BY(m_lock);
    std::atomic<VlConnectionFlow*> m_flowRaw{nullptr};

    // The place of the message being read (header and record) among the requests, from its
    // header until its handler took it over or it was delivered.
    VlMutex m_ticketLock VL_ACQUIRED_AFTER(VlConnection::m_channelLock)
        VL_ACQUIRED_BEFORE(m_holdLock);
    VlFlowTicket m_inputTicket VL_GUARDED_BY(m_ticketLock);

    // Reading paused or resumed: whether it is paused changes only under the hold lock, with
    // the reactor's interest in input; the flow's readPaused mirrors it for readers without
    // the lock.
    VlMutex m_holdLock VL_ACQUIRED_AFTER(m_ticketLock)
        VL_ACQUIRED_BEFORE(VlConnection::m_writeLock);
    bool m_bReadingPaused VL_GUARDED_BY(m_holdLock) = false;

    // Output: what the flow counts as waiting, whether the bound before sign-in ended the
    // connection, and what the peer had taken when the stall's timer was armed. Moved under
    // the connection's write lock.
    std::atomic<int64_t> m_reportedWaiting{0};
    std::atomic<bool> m_bOutputOverrun{false};
    std::atomic<uint64_t> m_stallTaken{0};

    // The question to a signed-in peer that went quiet: when the heartbeat went out (the epoch:
    // none is out), and how many of our bytes the peer had taken then.
    VlMutex m_watchLock VL_ACQUIRED_AFTER(VlConnection::m_idleLock)
        VL_ACQUIRED_BEFORE(VlConnection::m_openLock);
    std::chrono::steady_clock::time_point m_probedAt VL_GUARDED_BY(m_watchLock){};
    uint64_t m_takenAtProbe VL_GUARDED_BY(m_watchLock) = 0;
};
