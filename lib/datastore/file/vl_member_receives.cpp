#include "datastore/file/vl_member_receives.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/fs/vl_file_name.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/task/vl_retry_ticker.h"

namespace {

VlLogger* receivesLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.file.channel");
    return s_log;
}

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

void VlMemberReceive::moved(int64_t bytes) {
    m_arrived.fetch_add(bytes);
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

void VlMemberReceive::holdNothing() {
    m_bLostPace.store(true);
    dropHeld();
}

std::shared_ptr<void> VlMemberReceive::kept() {
    std::lock_guard<std::mutex> lock(m_fileLock);
    return m_kept;
}

bool VlMemberReceive::holds() {
    std::lock_guard<std::mutex> lock(m_fileLock);
    return m_kept != nullptr;
}

VlMemberReceives& VlMemberReceives::instance() {
    static VlMemberReceives* const s_receives = new VlMemberReceives;
    return *s_receives;
}

VlMemberReceives::VlMemberReceives()
    : m_nextId(firstReceiveId()),
      m_quietMillis(std::chrono::duration_cast<std::chrono::milliseconds>(kQuietLimit).count()),
      m_pauseMillis(std::chrono::duration_cast<std::chrono::milliseconds>(kPauseLimit).count()),
      m_graceMillis(std::chrono::duration_cast<std::chrono::milliseconds>(kPaceGrace).count()),
      m_floorBytesPerSecond(kFloorBytesPerSecond) {
    setQuietLimits(kQuietLimit, kPauseLimit);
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
    std::function<void(VlReceiveEnd)> quietEnd;
    std::shared_ptr<VlMemberReceive> taken;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto held = m_held.find(member);
        if (held != m_held.end()) {
            const VlMemberReceive& holder = *held->second;
            if (settling || holder.m_bSettling || !isQuiet(holder, m_quietMillis.load())) {
                return nullptr;
            }
            quiet = held->second;
            // From here on nothing of the quiet receive is saved or put in place.
            quiet->m_bCurrent.store(false);
            quietEnd.swap(quiet->m_watch.end);
            quiet->m_watch = VlReceiveWatch{};
        }
        taken = std::make_shared<VlMemberReceive>(member, m_nextId++);
        taken->m_bSettling = settling;
        m_held[member] = taken;
    }
    if (tookOver != nullptr) {
        *tookOver = quiet != nullptr;
    }
    if (quiet) {
        giveUp(*quiet, quietEnd, VlReceiveEnd::kQuiet);
    }
    return taken;
}

bool VlMemberReceives::isQuiet(const VlMemberReceive& receive, int64_t limitMillis) {
    const auto quietFor = std::chrono::duration_cast<std::chrono::milliseconds>(
        VlMemberReceive::Clock::duration(receiveClockTicks() - receive.m_lastMoved.load()));
    return quietFor.count() >= limitMillis;
}

void VlMemberReceives::giveUp(VlMemberReceive& ended, const std::function<void(VlReceiveEnd)>& end,
                              VlReceiveEnd why) {
    // Its receiver may still hold the file open; the bytes it writes go nowhere, and it
    // removes the name again if it makes the file only now.
    {
        std::lock_guard<std::mutex> lock(ended.m_fileLock);
        if (!ended.m_receivedFile.empty()) {
            int status = 0;
            VlFileName::unlink(status, ended.m_receivedFile);
        }
    }
    // Nothing of it is stored now: what it held for its push (its quota) is given back, not
    // kept until its connection ends.
    ended.dropHeld();
    if (end) {
        end(why);
    }
}

void VlMemberReceives::watch(VlMemberReceive& receive, VlReceiveWatch watch) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto held = m_held.find(receive.member());
        if (held == m_held.end() || held->second.get() != &receive || receive.m_bSettling) {
            return;  // it ended already
        }
        receive.moved();
        receive.m_watch = std::move(watch);
        receive.m_watchOrder = m_nextWatchOrder++;
        receive.m_paced = VlMemberReceive::Clock::duration::zero();
        receive.m_arrivedAtBeat = receive.m_arrived.load();
        receive.m_beatAt = VlMemberReceive::Clock::now();
    }
    armSweep();
}

bool VlMemberReceives::holdsForPace(uint64_t pacer) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto slow = m_slowPacers.find(pacer);
    if (pacer == 0 || slow == m_slowPacers.end()) {
        return true;
    }
    if (slow->second <= VlMemberReceive::Clock::now()) {
        m_slowPacers.erase(slow);
        return true;
    }
    return false;
}

void VlMemberReceives::end(VlMemberReceive& receive, VlReceiveEnd why) {
    std::function<void(VlReceiveEnd)> end;
    std::shared_ptr<VlMemberReceive> ending;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto held = m_held.find(receive.member());
        if (held == m_held.end() || held->second.get() != &receive || receive.m_bSettling ||
            !receive.m_watch.end) {
            return;  // it settles, ended, or was taken over: its save decides
        }
        ending = held->second;
        receive.m_bCurrent.store(false);
        end.swap(receive.m_watch.end);
        receive.m_watch = VlReceiveWatch{};
        m_held.erase(held);
    }
    giveUp(*ending, end, why);
}

void VlMemberReceives::recordChanged(const std::u16string& groupPath) {
    recheckWhere([&groupPath](const std::u16string& member) {
        const size_t slash = member.rfind(u'/');
        return slash == groupPath.size() && member.compare(0, slash, groupPath) == 0;
    });
}

void VlMemberReceives::rightsChanged(int64_t bucket) {
    recheckWhere(
        [bucket](const std::u16string& member) { return VlPath(member).getBucketId() == bucket; });
}

void VlMemberReceives::recheckWhere(const std::function<bool(const std::u16string&)>& matches) {
    std::vector<std::function<void()>> rechecks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [member, receive] : m_held) {
            if (!receive->m_bSettling && receive->m_watch.end && receive->m_watch.recheck &&
                matches(member)) {
                rechecks.push_back(receive->m_watch.recheck);
            }
        }
    }
    for (const auto& recheck : rechecks) {
        recheck();
    }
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
            if (!receive->m_bSettling && receive->m_watch.end) {
                watched.emplace_back(receive, receive->m_watch.busyAt);
            }
        }
    }
    for (const auto& [receive, busyAt] : watched) {
        if (busyAt) {
            receive->movedAt(busyAt());
        }
    }
    bool watching = false;
    std::vector<std::pair<std::shared_ptr<VlMemberReceive>, std::function<void(VlReceiveEnd)>>>
        ending;
    std::vector<std::shared_ptr<VlMemberReceive>> slow;
    // Given back once the lock is released.
    std::vector<std::shared_ptr<void>> givenBack;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::shared_ptr<VlMemberReceive>> still;
        for (const auto& entry : watched) {
            const std::shared_ptr<VlMemberReceive>& receive = entry.first;
            // It may have settled, ended or been taken over meanwhile.
            const auto held = m_held.find(receive->member());
            if (held == m_held.end() || held->second != receive || receive->m_bSettling ||
                !receive->m_watch.end) {
                continue;
            }
            if (!isQuiet(*receive, m_pauseMillis.load())) {
                watching = true;
                still.push_back(receive);
                continue;
            }
            receive->m_bCurrent.store(false);
            ending.emplace_back(receive, std::move(receive->m_watch.end));
            receive->m_watch = VlReceiveWatch{};
            m_held.erase(held);
        }
        // Taken under the lock, so that a receive settling now (which measures its bytes
        // again when it lost its hold) sees either its hold or that it lost it.
        const auto now = VlMemberReceive::Clock::now();
        for (const auto& receive : paceBeat(still)) {
            std::lock_guard<std::mutex> file(receive->m_fileLock);
            if (receive->m_kept) {
                receive->m_bLostPace.store(true);
                givenBack.push_back(std::move(receive->m_kept));
                receive->m_kept = nullptr;
                slow.push_back(receive);
                if (receive->m_watch.pacer != 0) {
                    m_slowPacers[receive->m_watch.pacer] = now + kSlowPause;
                }
            }
        }
        for (auto it = m_slowPacers.begin(); it != m_slowPacers.end();) {
            it = it->second <= now ? m_slowPacers.erase(it) : std::next(it);
        }
    }
    givenBack.clear();
    for (const auto& receive : slow) {
        // A peer that trickles pushes can cause it: one line each at a debug level only.
        VL_LOG(receivesLog(), kLogDebug2,
               u"the receive of " << receive->member() << u" got " << receive->m_arrived.load()
                                  << u" bytes, below the floor rate: what it held against the "
                                  << u"quota is given back");
    }
    for (const auto& entry : ending) {
        giveUp(*entry.first, entry.second, VlReceiveEnd::kQuiet);
    }
    return watching;
}

std::vector<std::shared_ptr<VlMemberReceive>> VlMemberReceives::paceBeat(
    const std::vector<std::shared_ptr<VlMemberReceive>>& watched) {
    using Clock = VlMemberReceive::Clock;
    const Clock::time_point now = Clock::now();
    const auto grace = std::chrono::milliseconds(m_graceMillis.load());
    const int64_t floor = m_floorBytesPerSecond.load();
    // What each received in this beat, and how long the beat was for it.
    std::vector<int64_t> beatBytes;
    std::vector<Clock::duration> beatTime;
    for (const auto& receive : watched) {
        const int64_t arrived = receive->m_arrived.load();
        beatBytes.push_back(arrived - receive->m_arrivedAtBeat);
        beatTime.push_back(now - receive->m_beatAt);
        receive->m_arrivedAtBeat = arrived;
        receive->m_beatAt = now;
    }
    const auto floorBytes = [floor](Clock::duration time) {
        return floor * std::chrono::duration_cast<std::chrono::milliseconds>(time).count() / 1000;
    };
    std::vector<std::shared_ptr<VlMemberReceive>> slow;
    for (size_t i = 0; i < watched.size(); ++i) {
        VlMemberReceive& receive = *watched[i];
        if (receive.m_bLostPace.load()) {
            continue;
        }
        int64_t older = 0;
        for (size_t j = 0; j < watched.size(); ++j) {
            const VlMemberReceive& other = *watched[j];
            if (receive.m_watch.connection != 0 &&
                other.m_watch.connection == receive.m_watch.connection &&
                other.m_watchOrder < receive.m_watchOrder) {
                older += beatBytes[j];
            }
        }
        // Waiting while the older pulls of its connection move at the floor rate is no time
        // of its own.
        if (older == 0 || older < floorBytes(beatTime[i])) {
            receive.m_paced += beatTime[i];
        }
        if (receive.m_paced > grace &&
            receive.m_arrived.load() < floorBytes(receive.m_paced - grace)) {
            slow.push_back(watched[i]);
        }
    }
    return slow;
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
    setQuietLimitsForTesting(limit, limit);
}

void VlMemberReceives::setQuietLimitsForTesting(std::chrono::milliseconds quiet,
                                                std::chrono::milliseconds pause) {
    setQuietLimits(quiet, pause);
    armSweep();
}

void VlMemberReceives::setPaceForTesting(std::chrono::milliseconds grace,
                                         int64_t floorBytesPerSecond) {
    m_graceMillis.store(grace.count());
    m_floorBytesPerSecond.store(floorBytesPerSecond);
    std::lock_guard<std::mutex> lock(m_lock);
    m_slowPacers.clear();
}

void VlMemberReceives::setQuietLimits(std::chrono::milliseconds quiet,
                                      std::chrono::milliseconds pause) {
    m_quietMillis.store(quiet.count());
    m_pauseMillis.store(pause.count());
    auto beat = std::make_unique<VlRetryTicker>(std::max(quiet / 4, std::chrono::milliseconds(1)),
                                                [this] { return this->sweep(); });
    {
        std::lock_guard<std::mutex> lock(m_sweepLock);
        m_sweep.swap(beat);
    }
    // The former beat (none at first) stops here, after a sweep it is running.
}
