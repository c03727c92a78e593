#include "datastore/file/vl_member_receives.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/fs/vl_file_name.h"
#include "framework/task/vl_retry_ticker.h"

namespace {

VlMemberReceive::Clock::rep receiveClockTicks() {
    return VlMemberReceive::Clock::now().time_since_epoch().count();
}

// The first id of this run: random, so that a received file another run left behind under an
// id is not the name of a receive of this one.
uint64_t firstReceiveId() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}

}  // namespace

VlMemberReceive::VlMemberReceive(std::u16string member, uint64_t id)
    : m_member(std::move(member)), m_id(id), m_lastMoved(receiveClockTicks()) {}

void VlMemberReceive::moved() {
    m_lastMoved.store(receiveClockTicks());
}

void VlMemberReceive::movedAt(Clock::time_point when) {
    const Clock::rep ticks = when.time_since_epoch().count();
    Clock::rep last = m_lastMoved.load();
    while (ticks > last && !m_lastMoved.compare_exchange_weak(last, ticks)) {
    }
}

void VlMemberReceive::setReceivedFile(const std::u16string& path) {
    std::lock_guard<std::mutex> lock(m_fileLock);
    m_receivedFile = path;
}

void VlMemberReceive::keepHeld(std::shared_ptr<void> held) {
    std::lock_guard<std::mutex> lock(m_fileLock);
    // A take-over clears m_bCurrent before it drops what is kept: either it is seen here or the
    // drop comes after.
    if (m_bCurrent.load()) {
        m_kept.swap(held);
    }
}

void VlMemberReceive::dropHeld() {
    std::shared_ptr<void> kept;  // destroyed once the lock is released
    std::lock_guard<std::mutex> lock(m_fileLock);
    kept.swap(m_kept);
}

VlMemberReceives& VlMemberReceives::instance() {
    static VlMemberReceives* const s_receives = new VlMemberReceives;
    return *s_receives;
}

VlMemberReceives::VlMemberReceives()
    : m_nextId(firstReceiveId()),
      m_quietMillis(std::chrono::duration_cast<std::chrono::milliseconds>(kQuietLimit).count()) {
    setQuietLimit(kQuietLimit);
}

VlMemberReceives::~VlMemberReceives() = default;

std::shared_ptr<VlMemberReceive> VlMemberReceives::claim(const std::u16string& member,
                                                         bool* tookOver) {
    return take(member, /*settling=*/false, tookOver);
}

std::shared_ptr<VlMemberReceive> VlMemberReceives::hold(const std::u16string& member) {
    return take(member, /*settling=*/true, nullptr);
}

std::shared_ptr<VlMemberReceive> VlMemberReceives::take(const std::u16string& member, bool settling,
                                                        bool* tookOver) {
    std::shared_ptr<VlMemberReceive> quiet;
    std::function<void()> quietEnd;
    std::shared_ptr<VlMemberReceive> taken;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto held = m_held.find(member);
        if (held != m_held.end()) {
            const VlMemberReceive& holder = *held->second;
            if (settling || holder.m_bSettling || !isQuiet(holder)) {
                return nullptr;
            }
            quiet = held->second;
            // From here on nothing of the quiet receive is saved or put in place.
            quiet->m_bCurrent.store(false);
            quietEnd.swap(quiet->m_quietEnd);
            quiet->m_busyAt = nullptr;
        }
        taken = std::make_shared<VlMemberReceive>(member, m_nextId++);
        taken->m_bSettling = settling;
        m_held[member] = taken;
    }
    if (tookOver != nullptr) {
        *tookOver = quiet != nullptr;
    }
    if (quiet) {
        giveUp(*quiet, quietEnd);
    }
    return taken;
}

bool VlMemberReceives::isQuiet(const VlMemberReceive& receive) const {
    const auto quietFor = std::chrono::duration_cast<std::chrono::milliseconds>(
        VlMemberReceive::Clock::duration(receiveClockTicks() - receive.m_lastMoved.load()));
    return quietFor.count() >= m_quietMillis.load();
}

void VlMemberReceives::giveUp(VlMemberReceive& quiet, const std::function<void()>& quietEnd) {
    // Its receiver may still hold the file open; the bytes it writes go nowhere, and it
    // removes the name again if it makes the file only now.
    {
        std::lock_guard<std::mutex> lock(quiet.m_fileLock);
        if (!quiet.m_receivedFile.empty()) {
            int status = 0;
            VlFileName::unlink(status, quiet.m_receivedFile);
        }
    }
    // Nothing of it is stored now: what it held for its push (its quota) is given back, not
    // kept until its silent connection ends.
    quiet.dropHeld();
    if (quietEnd) {
        quietEnd();
    }
}

void VlMemberReceives::watch(VlMemberReceive& receive, std::function<void()> quietEnd,
                             std::function<VlMemberReceive::Clock::time_point()> busyAt) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto held = m_held.find(receive.member());
        if (held == m_held.end() || held->second.get() != &receive || receive.m_bSettling) {
            return;  // it ended already
        }
        receive.moved();
        receive.m_quietEnd = std::move(quietEnd);
        receive.m_busyAt = std::move(busyAt);
    }
    armSweep();
}

bool VlMemberReceives::sweep() {
    // Each watched pull is asked when its connection was last busy ahead of it, without the
    // lock (the asking reaches into its channel, which calls in here), at every beat: a pull
    // that waited behind other traffic until a moment ago has its whole quiet limit from then.
    using BusyAt = std::function<VlMemberReceive::Clock::time_point()>;
    std::vector<std::pair<std::shared_ptr<VlMemberReceive>, BusyAt>> watched;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [member, receive] : m_held) {
            if (!receive->m_bSettling && receive->m_quietEnd) {
                watched.emplace_back(receive, receive->m_busyAt);
            }
        }
    }
    for (const auto& [receive, busyAt] : watched) {
        if (busyAt) {
            receive->movedAt(busyAt());
        }
    }
    bool watching = false;
    std::vector<std::pair<std::shared_ptr<VlMemberReceive>, std::function<void()>>> ending;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& entry : watched) {
            const std::shared_ptr<VlMemberReceive>& receive = entry.first;
            // It may have settled, ended or been taken over meanwhile.
            const auto held = m_held.find(receive->member());
            if (held == m_held.end() || held->second != receive || receive->m_bSettling ||
                !receive->m_quietEnd) {
                continue;
            }
            if (!isQuiet(*receive)) {
                watching = true;
                continue;
            }
            receive->m_bCurrent.store(false);
            ending.emplace_back(receive, std::move(receive->m_quietEnd));
            receive->m_quietEnd = nullptr;
            receive->m_busyAt = nullptr;
            m_held.erase(held);
        }
    }
    for (const auto& entry : ending) {
        giveUp(*entry.first, entry.second);
    }
    return watching;
}

void VlMemberReceives::armSweep() {
    std::lock_guard<std::mutex> lock(m_sweepLock);
    m_sweep->arm();
}

bool VlMemberReceives::settle(VlMemberReceive& receive) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!receive.isCurrent()) {
        return false;
    }
    receive.m_bSettling = true;
    return true;
}

void VlMemberReceives::release(const VlMemberReceive& receive) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto held = m_held.find(receive.member());
    if (held != m_held.end() && held->second.get() == &receive) {
        m_held.erase(held);
    }
}

bool VlMemberReceives::isHeld(const std::u16string& member) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held.count(member) != 0;
}

void VlMemberReceives::setQuietLimitForTesting(std::chrono::milliseconds limit) {
    setQuietLimit(limit);
    armSweep();
}

void VlMemberReceives::setQuietLimit(std::chrono::milliseconds limit) {
    m_quietMillis.store(limit.count());
    auto beat = std::make_unique<VlRetryTicker>(std::max(limit / 4, std::chrono::milliseconds(1)),
                                                [this] { return this->sweep(); });
    {
        std::lock_guard<std::mutex> lock(m_sweepLock);
        m_sweep.swap(beat);
    }
    // The former beat (none at first) stops here, after a sweep it is running.
}
