#include "datastore/serve/vl_store_turn_holds.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

VlStoreTurnHolds& VlStoreTurnHolds::instance() {
    static VlStoreTurnHolds* const s_holds = new VlStoreTurnHolds();
    return *s_holds;
}

VlStoreTurnHolds::VlStoreTurnHolds() {
    std::thread([this] { run(); }).detach();
}

void VlStoreTurnHolds::giveBackAfter(VlFlowTicket turn, Clock::duration cost) {
    if (cost < kFree || !turn) {
        turn.reset();
        return;
    }
    VlMutexLock lock(m_lock);
    m_held.emplace(Clock::now() + std::min(cost, kMaxHold), std::move(turn));
    m_changed.notifyAll();
}

size_t VlStoreTurnHolds::heldCount() {
    VlMutexLock lock(m_lock);
    return m_held.size();
}

void VlStoreTurnHolds::run() {
    VlMutexLock lock(m_lock);
    for (;;) {
        if (m_held.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const Clock::time_point due = m_held.begin()->first;
        if (Clock::now() < due) {
            m_changed.waitUntil(lock, due);
            continue;
        }
        std::vector<VlFlowTicket> paid;
        while (!m_held.empty() && m_held.begin()->first <= Clock::now()) {
            paid.push_back(std::move(m_held.begin()->second));
            m_held.erase(m_held.begin());
        }
        // Given back without the lock: a place given back wakes its user's waiting work.
        lock.unlock();
        paid.clear();
        lock.lock();
    }
}
