// VlMemberReceives: which receive of the serving side holds each member file, so that a member
// is received by one push at a time across the process and a receive that stopped moving holds
// it, and what it holds for its push, no longer than the quiet limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class VlRetryTicker;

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
    // Bytes arrived: the receive is moving.
    void moved();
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

  private:
    friend class VlMemberReceives;

    const std::u16string m_member;
    const uint64_t m_id;
    std::atomic<Clock::rep> m_lastMoved;
    std::atomic<bool> m_bCurrent{true};
    // Guarded by the registry's lock.
    bool m_bSettling = false;
    std::function<void()> m_quietEnd;
    std::function<Clock::time_point()> m_busyAt;
    std::mutex m_fileLock;
    std::u16string m_receivedFile;  // guarded by m_fileLock
    std::shared_ptr<void> m_kept;   // guarded by m_fileLock
};

// One per process. A member is held by at most one receive at a time. A receive that is still
// pulling and has not moved for the quiet limit is given up: by the next push of its member,
// which takes it over, or else by the registry's sweep, which runs while pulls are watched and
// ends each quiet one within a quarter of the limit past it (the member is then free). Either
// way it stops being current (its receiver fails at its next step, answering nothing but a
// failure), its received file is removed, what it held for its push is given back, and its
// owner's quiet end is called, which fails its pull as any failed pull ends: a peer whose
// connection stays up while it never answers the pull holds neither the quota nor a push place.
// A pull that moves, however slowly, is never given up, nor one that waits behind other traffic
// of its connection that moves (see watch). A receive that settles (saves its record and puts
// its file in place) is never taken over, so the file in place and the record saved always come
// from the same push. Log lines go to "datastore.file.channel".
class VlMemberReceives {
  public:
    // Longer than a working connection ever pauses mid-file, short enough that a program whose
    // connection dropped gets its member back while its user waits.
    static constexpr std::chrono::seconds kQuietLimit{20};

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
    // `quietEnd` is called once (without the registry's lock, on the sweep's thread or that of
    // the push taking it over) when it is given up as quiet. Only watched receives are swept.
    // `busyAt`, when given, tells the sweep (at each beat, without the registry's lock) when the
    // pull last waited for something other than its peer, or now while it still does: the
    // service stopped reading the peer at its bounds, or the pull's connection was busy with
    // other file traffic ahead of it (a peer sends one file part at a time, and so does the
    // service). The pull counts as moving then, so that a peer working on something ahead of
    // the pull is not ended, and one that stopped is ended a quiet limit after its connection
    // went quiet.
    void watch(VlMemberReceive& receive, std::function<void()> quietEnd,
               std::function<VlMemberReceive::Clock::time_point()> busyAt = {});
    // Gives the member up, when `receive` still holds it.
    void release(const VlMemberReceive& receive);
    bool isHeld(const std::u16string& member);

    // Tests: the quiet limit (kQuietLimit when not set).
    void setQuietLimitForTesting(std::chrono::milliseconds limit);

  private:
    VlMemberReceives();
    ~VlMemberReceives();

    std::shared_ptr<VlMemberReceive> take(const std::u16string& member, bool settling,
                                          bool* tookOver);
    bool isQuiet(const VlMemberReceive& receive) const;
    // A quiet receive no longer current and out of the table: its file and its hold go, then
    // `quietEnd` is called.
    static void giveUp(VlMemberReceive& quiet, const std::function<void()>& quietEnd);
    // Gives up the watched receives that went quiet (their connections' business asked first);
    // true while watched ones remain.
    bool sweep();
    void armSweep();
    // The limit, and a sweep beat of a quarter of it.
    void setQuietLimit(std::chrono::milliseconds limit);

    std::mutex m_lock;
    std::map<std::u16string, std::shared_ptr<VlMemberReceive>> m_held;
    uint64_t m_nextId;
    std::atomic<int64_t> m_quietMillis;
    // Beats every quarter of the quiet limit while pulls are watched; replaced when a test sets
    // the limit.
    std::mutex m_sweepLock;
    std::unique_ptr<VlRetryTicker> m_sweep;  // guarded by m_sweepLock
};
