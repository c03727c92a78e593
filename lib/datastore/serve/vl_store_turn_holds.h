// VlStoreTurnHolds: a request whose own store work was long keeps its user's turn as long again
// once it is answered, while another user's work waits for the store, so that one user's large
// rewrites and reads leave the store to the others at least half of the time, and a user alone
// on the store is never slowed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "framework/base/vl_mutex.h"
#include "framework/net/vl_flow_ticket.h"

// The turn is the producer's place a request's work holds (VlServingSide::tryProduce): one at a
// time for each user, so that while it is held none of her other store work starts. A request
// whose store work cost less than kFree gives it back at once (a program's saves never wait);
// a longer one holds it for as long as the work cost, at most kMaxHold, and only while another
// user is at the store (a Visit) or left it less than kBetween ago: a user alone gets her turn
// back at once, and so does the held one once the others are done.
//
// Users are told apart by a key of the caller's (a signed-in user's id; an anonymous peer's
// connection its own negative key). m_lock guards the held turns and the visits; turns are
// given back (which wakes their users' waiting work) without it.
class VlStoreTurnHolds {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    static constexpr Clock::duration kFree = std::chrono::milliseconds(50);
    static constexpr Clock::duration kMaxHold = std::chrono::seconds(10);
    // A user whose step ended this recently is still taken as waiting: between one request of
    // hers and the next lie its answer, her turn given back and the next step's start, and a
    // held turn given back in that gap would take the store from her again at once.
    static constexpr Clock::duration kBetween = std::chrono::milliseconds(50);

    // The process's holds, on the steady clock with a thread of their own, made on first use
    // and living until exit.
    static VlStoreTurnHolds& instance();
    // Holds on `now`'s clock. With `ownThread` a thread gives back what is due (it must then
    // live until exit); without one (tests) settle() does.
    VlStoreTurnHolds(Now now, bool ownThread);
    VlStoreTurnHolds(const VlStoreTurnHolds&) = delete;
    VlStoreTurnHolds& operator=(const VlStoreTurnHolds&) = delete;

    // A user at the store for a step of her work (waiting for its locks, or in it): held turns
    // of other users stay held while she is. Any thread; never blocks for long.
    class Visit {
      public:
        Visit(VlStoreTurnHolds& holds, int64_t user);
        ~Visit();
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;

      private:
        VlStoreTurnHolds& m_holds;
        const int64_t m_user;
    };

    // Gives `turn` of `user` back once the store work that cost `cost` was paid for. Any
    // thread; never blocks for long.
    void giveBackAfter(VlFlowTicket turn, int64_t user, Clock::duration cost) VL_EXCLUDES(m_lock);
    // Turns held now (tests).
    size_t heldCount() VL_EXCLUDES(m_lock);
    // Gives back the turns that are due (the thread does this by itself).
    void settle() VL_EXCLUDES(m_lock);

  private:
    struct Held {
        VlFlowTicket turn;
        int64_t user;
        Clock::time_point due;
    };
    // Users at the store now (a count of their steps), and those who left it within kBetween
    // (count 0, with when).
    struct Presence {
        int steps = 0;
        Clock::time_point left;
    };

    void enter(int64_t user) VL_EXCLUDES(m_lock);
    void leave(int64_t user) VL_EXCLUDES(m_lock);
    // Forgets the users who left the store more than kBetween ago.
    void prune(Clock::time_point now) VL_REQUIRES(m_lock);
    // When someone other than `user` ceases to count as waiting (`now` if none does).
    Clock::time_point othersWaitUntil(int64_t user, Clock::time_point now) VL_REQUIRES(m_lock);
    // Takes out the turns due at `now`; answers when the next may be due (max() for none).
    Clock::time_point takeDue(Clock::time_point now, std::vector<VlFlowTicket>& paid)
        VL_REQUIRES(m_lock);
    void run() VL_EXCLUDES(m_lock);

    const Now m_now;
    VlMutex m_lock;
    VlCondition m_changed;
    std::vector<Held> m_held VL_GUARDED_BY(m_lock);
    std::map<int64_t, Presence> m_present VL_GUARDED_BY(m_lock);
};

// The turn of one single-record request, given to the holds once both its store call ended
// (what it cost known) and its answer was sent: the turn is also the user's place for making a
// reply, which is made on another thread and may come first. Shared by the request's task and
// its listener; a turn neither gives on goes back when the last of them lets it go.
class VlStoreTurn {
  public:
    VlStoreTurn(VlFlowTicket turn, int64_t user, VlStoreTurnHolds& holds);

    // The store call's cost: the processor time of the thread that makes the call, from the
    // meter's making to its end (held on the stack around the call). Waits are not in it: for
    // the store's locks behind another user's work, for a processor, or for the disk.
    class Meter {
      public:
        explicit Meter(VlStoreTurn& turn);
        ~Meter();
        Meter(const Meter&) = delete;
        Meter& operator=(const Meter&) = delete;

      private:
        VlStoreTurn& m_turn;
        const VlStoreTurnHolds::Clock::duration m_start;
    };

    // The answer was sent.
    void answered() VL_EXCLUDES(m_lock);
    // No answer follows (the channel closes): the turn goes back at once.
    void dropped() VL_EXCLUDES(m_lock);

    // The calling thread's processor time so far.
    static VlStoreTurnHolds::Clock::duration threadTime();

  private:
    void callEnded(VlStoreTurnHolds::Clock::duration cost) VL_EXCLUDES(m_lock);
    // Gives the turn to the holds once both are known (called with neither lock held).
    void giveIfDone() VL_EXCLUDES(m_lock);

    VlStoreTurnHolds& m_holds;
    const int64_t m_user;
    VlMutex m_lock;
    VlFlowTicket m_turn VL_GUARDED_BY(m_lock);
    bool m_bCallEnded VL_GUARDED_BY(m_lock) = false;
    bool m_bAnswered VL_GUARDED_BY(m_lock) = false;
    VlStoreTurnHolds::Clock::duration m_cost VL_GUARDED_BY(m_lock){};
};
