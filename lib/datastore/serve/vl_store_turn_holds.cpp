/*
 * Puts off the return of a user's ticket after costly store work while other users are about.
 * Visits maintain m_present, the record of who is at the store or has just left, and VlStoreTurn
 * passes a finished request's ticket and cost to giveBackAfter, which frees the ticket at once or
 * parks it in m_held. The background thread in run, or a call to settle, uses takeDue to pick out
 * parked tickets whose time is up. One mutex covers both containers; tickets are moved out under
 * it and destroyed after its release.
 */
#include "datastore/serve/vl_store_turn_holds.h"

#include <time.h>

#include <algorithm>
#include <thread>
#include <utility>

// ---- VlStoreTurnHolds --------------------------------------------------------------------------

VlStoreTurnHolds& VlStoreTurnHolds::instance() {
    // Allocated and never deleted, because the detached thread goes on using the object until the
    // process exits.
    static VlStoreTurnHolds* const s_holds =
        new VlStoreTurnHolds([] { return Clock::now(); }, true);
    return *s_holds;
}

VlStoreTurnHolds::VlStoreTurnHolds(Now now, bool ownThread) : m_now(std::move(now)) {
    if (ownThread) {
        std::thread([this] { run(); }).detach();
    }
}

VlStoreTurnHolds::Visit::Visit(VlStoreTurnHolds& holds, int64_t user)
    : m_holds(holds), m_user(user) {
    m_holds.enter(m_user);
}

VlStoreTurnHolds::Visit::~Visit() {
    m_holds.leave(m_user);
}

void VlStoreTurnHolds::enter(int64_t user) {
    VlMutexLock lock(m_lock);
    // No notify is needed: a new visitor can only push a release later, and a thread that wakes
    // too early just computes again.
    ++m_present[user].steps;
}

void VlStoreTurnHolds::leave(int64_t user) {
    VlMutexLock lock(m_lock);
    const auto found = m_present.find(user);
    if (found == m_present.end()) {
        return;
    }
    if (--found->second.steps == 0) {
        const Clock::time_point now = m_now();
        found->second.left = now;
        prune(now);
        // A held turn may now wait for no one.
        if (!m_held.empty()) {
            m_changed.notifyAll();
        }
    }
}

void VlStoreTurnHolds::prune(Clock::time_point now) {
    std::erase_if(m_present, [now](const auto& entry) {
        return entry.second.steps == 0 && entry.second.left + kBetween <= now;
    });
}

VlStoreTurnHolds::Clock::time_point VlStoreTurnHolds::othersWaitUntil(int64_t user,
                                                                      Clock::time_point now) {
    prune(now);
    Clock::time_point until = now;
    for (const auto& [other, presence] : m_present) {
        if (other != user) {
            // A user still inside has no known end, so max() stands for it and survives the later
            // std::max calls. Asked at 40 ms about users gone at 10 ms and 30 ms, this yields 80
            // ms.
            until = presence.steps > 0 ? Clock::time_point::max()
                                       : std::max(until, presence.left + kBetween);
        }
    }
    return until;
}

void VlStoreTurnHolds::giveBackAfter(VlFlowTicket turn, int64_t user, Clock::duration cost) {
    if (cost < kFree || !turn) {
        turn.reset();
        return;
    }
    VlMutexLock lock(m_lock);
    const Clock::time_point now = m_now();
    if (othersWaitUntil(user, now) <= now) {
        // Nobody else wants the store: holding the turn would only slow its user.
        lock.unlock();
        turn.reset();
        return;
    }
    m_held.push_back(Held{std::move(turn), user, now + std::min(cost, kMaxHold)});
    // The thread may be asleep with a later deadline or with none, so it has to compute again.
    m_changed.notifyAll();
}

size_t VlStoreTurnHolds::heldCount() {
    VlMutexLock lock(m_lock);
    return m_held.size();
}

VlStoreTurnHolds::Clock::time_point VlStoreTurnHolds::takeDue(Clock::time_point now,
                                                              std::vector<VlFlowTicket>& paid) {
    Clock::time_point next = Clock::time_point::max();
    for (auto it = m_held.begin(); it != m_held.end();) {
        // The hold ends when the work is paid for or the others are gone, whichever is first: due
        // at 200 ms, with the only other user gone at 30 ms, it ends at 80 ms.
        const Clock::time_point end = std::min(it->due, othersWaitUntil(it->user, now));
        if (end <= now) {
            paid.push_back(std::move(it->turn));
            it = m_held.erase(it);
            continue;
        }
        next = std::min(next, end);
        ++it;
    }
    return next;
}

void VlStoreTurnHolds::settle() {
    std::vector<VlFlowTicket> paid;
    {
        VlMutexLock lock(m_lock);
        takeDue(m_now(), paid);
    }
}

void VlStoreTurnHolds::run() {
    VlMutexLock lock(m_lock);
    for (;;) {
        std::vector<VlFlowTicket> paid;
        const Clock::time_point next = takeDue(m_now(), paid);
        if (!paid.empty()) {
            // Given back without the lock: a place given back wakes its user's waiting work.
            lock.unlock();
            paid.clear();
            lock.lock();
            // m_held may have changed while the lock was open, so `next` is stale and must be
            // computed again before sleeping.
            continue;
        }
        if (next == Clock::time_point::max()) {
            m_changed.wait(lock);
        } else {
            m_changed.waitUntil(lock, next);
        }
    }
}

// ---- VlStoreTurn -------------------------------------------------------------------------------

VlStoreTurn::VlStoreTurn(VlFlowTicket turn, int64_t user, VlStoreTurnHolds& holds)
    : m_holds(holds), m_user(user), m_turn(std::move(turn)) {}

VlStoreTurnHolds::Clock::duration VlStoreTurn::threadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<VlStoreTurnHolds::Clock::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

// The clock counts the calling thread only, so a meter must be destroyed on the thread that made
// it.
VlStoreTurn::Meter::Meter(VlStoreTurn& turn) : m_turn(turn), m_start(threadTime()) {}

VlStoreTurn::Meter::~Meter() {
    m_turn.callEnded(threadTime() - m_start);
}

void VlStoreTurn::callEnded(VlStoreTurnHolds::Clock::duration cost) {
    {
        VlMutexLock lock(m_lock);
        m_bCallEnded = true;
        m_cost = cost;
    }
    giveIfDone();
}

void VlStoreTurn::answered() {
    {
        VlMutexLock lock(m_lock);
        m_bAnswered = true;
    }
    giveIfDone();
}

void VlStoreTurn::dropped() {
    VlFlowTicket turn;
    {
        VlMutexLock lock(m_lock);
        turn = std::move(m_turn);
    }
}

void VlStoreTurn::giveIfDone() {
    VlFlowTicket turn;
    VlStoreTurnHolds::Clock::duration cost{};
    {
        VlMutexLock lock(m_lock);
        // Whichever of callEnded and answered comes second gets past this. If both flags are set
        // before either call checks, both get past, and the later one hands on a moved-from
        // ticket, which must test false in giveBackAfter so that nothing is held twice.
        if (!m_bCallEnded || !m_bAnswered) {
            return;
        }
        turn = std::move(m_turn);
        cost = m_cost;
    }
    m_holds.giveBackAfter(std::move(turn), m_user, cost);
}
