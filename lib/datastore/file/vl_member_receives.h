// VlMemberReceives: which receive of the serving side holds each member file, so that a member
// is received by one push at a time across the process and a receive that stopped moving holds
// it, and what it holds for its push, no longer than the quiet limits; what it holds against a
// quota only while its bytes come at a real rate; and none of it once its record is gone or its
// pusher may no longer write it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/net/vl_net_format.h"

class VlRetryTicker;

// Why the service ends a receive whose peer still pulls: it went quiet for the quiet limit; its
// member's record is gone; its pusher may no longer write the member.
enum class VlReceiveEnd { kQuiet, kGone, kDenied };

// What the owner of a watched receive gives the registry (see VlMemberReceives::watch).
struct VlReceiveWatch {
    using Clock = std::chrono::steady_clock;
    // Fails the pull, once, for the reason given (without the registry's lock, on the sweep's
    // thread, that of the push taking it over, or that of end()).
    std::function<void(VlReceiveEnd)> end;
    // When the pull last waited for something other than its peer (see watch); may be empty.
    std::function<Clock::time_point()> busyAt;
    // Asked, without the lock and on the thread of the change, once the member's record was
    // saved or removed or the rights in its bucket changed: the owner checks (off that thread)
    // whether the pusher may still write the member, and calls end() when not. May be empty.
    std::function<void()> recheck;
    // The pull's connection (any value that tells connections apart; 0 for none): a peer sends
    // the files its pulls ask for one after another, so a pull waits for the older ones of its
    // connection.
    uintptr_t connection = 0;
    // Whose pace it is (a pusher and the user whose room she takes, say; 0 for nobody's): once
    // a receive gives its hold back for its pace, the next ones of the same pacer hold nothing
    // for a while (see VlMemberReceives::holdsForPace).
    uint64_t pacer = 0;
};

// One hold on a member (its file key path): the pull of a pushed member, from the push's
// acceptance until its received file is settled, or a check of the member's served file. Shared
// by the registry and whoever does the work; thread-safe.
class VlMemberReceive {
  public:
    using Clock = std::chrono::steady_clock;

    VlMemberReceive(std::u16string member, uint64_t id);

    const std::u16string& member() const { return m_member; }
    // Unique in the process and, with high likelihood, across its runs: it names the receive's
    // own received file.
    uint64_t id() const { return m_id; }
    // `bytes` arrived: the receive is moving.
    void moved(int64_t bytes = 0);
    // The receive counts as moving at `when`, unless it moved later.
    void movedAt(Clock::time_point when);
    // False once a newer push took the member over: nothing this receive wrote may then be
    // saved or put in place.
    bool isCurrent() const { return m_bCurrent.load(); }
    // Where the receive writes the member's bytes; removed when a newer push takes it over.
    void setReceivedFile(const std::u16string& path);
    // What the receive holds for its push while it lasts (its bytes reserved against the
    // pusher's quota): destroyed by dropHeld(), or when a newer push takes the receive over
    // (at once when that happened already).
    void keepHeld(std::shared_ptr<void> held);
    void dropHeld();
    // Whether what keepHeld was given is held still.
    bool holds();
    // What keepHeld was given, while it is held still (else null).
    std::shared_ptr<void> kept();
    // Whether the receive gave up its hold for a pace below the floor (see VlMemberReceives), or
    // never held anything for its pacer's: what it stores must then be measured against the
    // quota again before it is recorded.
    bool lostPace() const { return m_bLostPace.load(); }
    // The receive holds nothing for its push: lostPace() from now on.
    void holdNothing();

  private:
    friend class VlMemberReceives;

    const std::u16string m_member;
    const uint64_t m_id;
    std::atomic<Clock::rep> m_lastMoved;
    std::atomic<int64_t> m_arrived{0};
    std::atomic<bool> m_bCurrent{true};
    std::atomic<bool> m_bLostPace{false};
    // Guarded by the registry's lock.
    bool m_bSettling = false;
    VlReceiveWatch m_watch;  // its `end` empty once called, or when not watched
    uint64_t m_watchOrder = 0;
    // The pace: time counted against the floor, and what had arrived and when at the last beat.
    Clock::duration m_paced{0};
    int64_t m_arrivedAtBeat = 0;
    Clock::time_point m_beatAt;
    std::mutex m_fileLock;
    std::u16string m_receivedFile;  // guarded by m_fileLock
    std::shared_ptr<void> m_kept;   // guarded by m_fileLock
};

// One per process. A member is held by at most one receive at a time. A receive that is still
// pulling and has not moved for the quiet limit is given up by the next push of its member,
// which takes it over (its pusher came back on another connection); one that nobody takes over
// is given up by the registry's sweep once it has not moved for the pause limit, which a link
// that drops out for a while and comes back stays within (the sweep runs while pulls are
// watched and ends each quiet one within a quarter of the quiet limit past it; the member is
// then free). Either
// way it stops being current (its receiver fails at its next step, answering nothing but a
// failure), its received file is removed, what it held for its push is given back, and its
// owner's end is called, which fails its pull as any failed pull ends: a peer whose connection
// stays up while it never answers the pull holds neither the quota nor a push place. A pull
// that moves, however slowly, is never given up, nor one that waits behind other traffic of its
// connection that moves (see watch). A receive that settles (saves its record and puts its file
// in place) is never taken over, so the file in place and the record saved always come from the
// same push. The same end comes at once to a receive whose record is removed, or whose pusher
// may no longer write it (recordChanged, rightsChanged, end).
//
// What a receive holds against a quota (another user's, when a guest pushes into an owner's
// album) it keeps only while its bytes come at the floor rate: once the grace has passed, a
// receive that has received less than the floor rate times its time past the grace gives its
// hold back (and keeps receiving; its bytes are measured against the quota again before they
// are recorded). Its time is the time it waits for its own peer: a beat in which the older
// pulls of its connection received at the floor rate does not count (a peer sends one file at a
// time, the older first), while one in which they trickle does. So a push holds room no longer
// than the grace and its bytes at the floor rate take, and a program on a real uplink keeps its
// hold. A pacer whose receive gave its hold back gets no grace for kSlowPause: her receives
// then hold nothing (holdsForPace), so that a trickle started anew each time cannot keep the
// room taken. Log lines go to "datastore.file.channel".
class VlMemberReceives {
  public:
    // How long a receive must have been quiet for a newer push of its member to take it over:
    // longer than a working connection ever pauses mid-file, short enough that a program whose
    // connection dropped, and that pushes the member again on a new one, gets its member back
    // while its user waits.
    static constexpr std::chrono::seconds kQuietLimit{20};
    // How long a receive that nobody takes over may be quiet before the service fails it: as
    // long as the service keeps the connection of a signed-in peer that went quiet, and longer
    // than the program waits out a pause of its connection before giving it up (it gives up a
    // connection on which nothing came back for vl_net::kNoAnswerSeconds). A link that drops out
    // for less than that, again and again, keeps its push and gets the file up piece by piece;
    // a pull whose connection the program gave up goes with its connection, or with this limit.
    static constexpr std::chrono::seconds kPauseLimit{vl_net::kServedQuietProbeSeconds +
                                                      vl_net::kServedAnswerSeconds};
    static_assert(kPauseLimit >
                  std::chrono::seconds(vl_net::kNoAnswerSeconds + vl_net::kLivenessTickSeconds));
    // Long enough for a connection to come up to speed and a program to open its file; short
    // enough that a trickle holds another user's room for a few seconds only.
    static constexpr std::chrono::seconds kPaceGrace{10};
    // 16 kB/s (128 kbit/s): far below any home uplink, so that no program on one loses its
    // hold, far above a trickle that only keeps a connection from going quiet.
    static constexpr int64_t kFloorBytesPerSecond = 16 * 1024;
    // A pacer's grace comes back after this: a program whose link was slow for a while holds
    // room again; a trickle holds it for one grace in this long.
    static constexpr std::chrono::minutes kSlowPause{10};

    static VlMemberReceives& instance();

    // A new receive of `member`: when nothing holds it, or when the receive that holds it is
    // still pulling and has been quiet for the quiet limit (it is taken over). Null when another
    // holds it. `tookOver`, when given, tells whether a quiet receive was taken over.
    std::shared_ptr<VlMemberReceive> claim(const std::u16string& member, bool* tookOver = nullptr);
    // A hold for work that must not be taken over and must not meet a receive (a check of the
    // member's served file): only when nothing holds the member. Null otherwise.
    std::shared_ptr<VlMemberReceive> hold(const std::u16string& member);
    // The receive's bytes are all there: it now saves and puts its file in place, and nothing
    // takes it over. False when it was taken over already.
    bool settle(VlMemberReceive& receive);
    // The receive's pull was asked of its peer: the receive counts as quiet from now on, and
    // `watch.end` is called once (see VlReceiveWatch) when it is given up. Only watched receives
    // are swept. `watch.busyAt`, when given, tells the sweep (at each beat, without the
    // registry's lock) when the pull last waited for something other than its peer, or now
    // while it still does: the service stopped reading the peer at its bounds, or the pull's
    // connection was busy with other file traffic ahead of it (a peer sends one file part at a
    // time, and so does the service). The pull counts as moving then, so that a peer working on
    // something ahead of the pull is not ended, and one that stopped is ended a quiet limit
    // after its connection went quiet. (The floor rate counts no such wait but that for the
    // older pulls of its connection: a peer can keep its connection busy for ever.)
    void watch(VlMemberReceive& receive, VlReceiveWatch watch);
    // Whether a new receive of `pacer` may hold room: false for kSlowPause after one of its
    // receives gave its hold back for its pace (always true for 0).
    bool holdsForPace(uint64_t pacer);
    // Ends a watched receive that is not settling, as the sweep ends a quiet one, for `why`.
    void end(VlMemberReceive& receive, VlReceiveEnd why);
    // The record at `groupPath` was saved or removed: the watched receives of its members are
    // rechecked (VlReceiveWatch::recheck).
    void recordChanged(const std::u16string& groupPath);
    // The rights over bucket `bucket` changed (an access list was saved or removed): every
    // watched receive of a member in it is rechecked.
    void rightsChanged(int64_t bucket);
    // Gives the member up, when `receive` still holds it.
    void release(const VlMemberReceive& receive);
    bool isHeld(const std::u16string& member);

    // Tests: the quiet limit and the pause limit (kQuietLimit and kPauseLimit when not set; one
    // value sets both), and the grace and floor of the pace (kPaceGrace and
    // kFloorBytesPerSecond when not set; every pacer gets its grace again).
    void setQuietLimitForTesting(std::chrono::milliseconds limit);
    void setQuietLimitsForTesting(std::chrono::milliseconds quiet, std::chrono::milliseconds pause);
    void setPaceForTesting(std::chrono::milliseconds grace, int64_t floorBytesPerSecond);

  private:
    VlMemberReceives();
    ~VlMemberReceives();

    std::shared_ptr<VlMemberReceive> take(const std::u16string& member, bool settling,
                                          bool* tookOver);
    // Whether the receive has not moved for `limitMillis`.
    static bool isQuiet(const VlMemberReceive& receive, int64_t limitMillis);
    // A receive no longer current and out of the table: its file and its hold go, then `end`
    // is called.
    static void giveUp(VlMemberReceive& ended, const std::function<void(VlReceiveEnd)>& end,
                       VlReceiveEnd why);
    // Gives up the watched receives that went quiet (their connections' business asked first)
    // and takes the holds of those below the floor; true while watched ones remain.
    bool sweep();
    // Counts one beat of the pace of each watched receive that still holds (`watched`, under
    // the lock) and answers those that fell below the floor.
    std::vector<std::shared_ptr<VlMemberReceive>> paceBeat(
        const std::vector<std::shared_ptr<VlMemberReceive>>& watched);
    // The rechecks of the watched receives whose member `matches`.
    void recheckWhere(const std::function<bool(const std::u16string&)>& matches);
    void armSweep();
    // The limits, and a sweep beat of a quarter of the quiet limit.
    void setQuietLimits(std::chrono::milliseconds quiet, std::chrono::milliseconds pause);

    std::mutex m_lock;
    std::map<std::u16string, std::shared_ptr<VlMemberReceive>> m_held;
    uint64_t m_nextId;
    std::atomic<int64_t> m_quietMillis;
    std::atomic<int64_t> m_pauseMillis;
    std::atomic<int64_t> m_graceMillis;
    std::atomic<int64_t> m_floorBytesPerSecond;
    uint64_t m_nextWatchOrder = 1;  // guarded by m_lock
    // The pacers whose receives gave their holds back, until when they get no grace; guarded by
    // m_lock.
    std::map<uint64_t, VlMemberReceive::Clock::time_point> m_slowPacers;
    // Beats every quarter of the quiet limit while pulls are watched; replaced when a test sets
    // the limit.
    std::mutex m_sweepLock;
    std::unique_ptr<VlRetryTicker> m_sweep;  // guarded by m_sweepLock
};
