// VlConnectionManager: the accepting side's bounds. Each accepted connection counts for its
// address until its peer signs in and for its user afterwards, so that no address or user holds
// more connections than the limits allow. When places are full the oldest holder gives way,
// never the newcomer: nobody shuts the others out by holding places idle.
#include <ace/ACE.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "framework/auth/vl_sign_in_throttle.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_serving_side.h"

using vl_net_log::connectionManagerLog;

namespace {

// A limit of <connection_limits>: the attribute when present (above 0), else `fallback`.
int32_t positiveLimit(const VlConfigElement& element, const char16_t* name, int32_t fallback) {
    const int32_t value = element.getIntAttribute(name, false, fallback);
    if (value < 1) {
        VL_THROW(connectionManagerLog(),
                 VlConfigElementException(element, std::u16string(name) + u" must be above 0"));
    }
    return value;
}

}  // namespace

VlConnectionLimits readConnectionLimits(const VlConfigElement& root) {
    VlConnectionLimits limits;
    const VlConfigElement* element = root.getChild(u"connection_limits", false);
    if (element == nullptr) {
        return limits;
    }
    limits.signInSeconds = positiveLimit(*element, u"sign_in_seconds", limits.signInSeconds);
    limits.notSignedInPerAddress =
        positiveLimit(*element, u"not_signed_in_per_address", limits.notSignedInPerAddress);
    limits.notSignedInTotal =
        positiveLimit(*element, u"not_signed_in_total", limits.notSignedInTotal);
    limits.connectionsPerUser =
        positiveLimit(*element, u"connections_per_user", limits.connectionsPerUser);
    limits.channelsPerConnection =
        positiveLimit(*element, u"channels_per_connection", limits.channelsPerConnection);
    limits.outputBytes = element->getUInt64Attribute(u"output_bytes", false, limits.outputBytes);
    if (limits.outputBytes == 0) {
        VL_THROW(connectionManagerLog(),
                 VlConfigElementException(*element, u"output_bytes must be above 0"));
    }
    readFlowLimits(*element, limits);
    return limits;
}

VlConnectionLimits VlConnectionManager::limits() const {
    VlMutexLock lock(m_boundsLock);
    return m_limits;
}

void VlConnectionManager::setLimits(const VlConnectionLimits& limits) {
    VlMutexLock lock(m_boundsLock);
    m_limits = limits;
}

int32_t VlConnectionManager::notSignedInTotalBound() const {
    // Connections that never sign in must leave handles for those that do.
    const int handles = ACE::max_handles();
    return handles > 1 ? std::min(m_limits.notSignedInTotal, handles / 2)
                       : m_limits.notSignedInTotal;
}

bool VlConnectionManager::admitAccepted(VlConnection* connection, const std::u16string& host,
                                        VlConnectionRef& givesWay, bool* faultsCounted) {
    const std::u16string key = VlSignInThrottle::addressKey(host);
    VlMutexLock lock(m_boundsLock);
    sweepRefusals();
    VlConnection* oldest = nullptr;
    const auto ofHost = m_notSignedInByHost.find(key);
    const size_t held = ofHost == m_notSignedInByHost.end() ? 0 : ofHost->second.size();
    if (held >= static_cast<size_t>(m_limits.notSignedInPerAddress)) {
        oldest = ofHost->second.begin()->second;
        const auto told = m_hostsGivingWay.refuse(key);
        if (told.first) {
            VL_LOG(connectionManagerLog(), kLogWarning,
                   u"Connections of " << key << u" not signed in reached " << held
                                      << u": the oldest of them gives way to each new one");
        }
        tellCounted(told.counted, u"Ended", hostGivingWay(key));
    } else if (m_notSignedIn >= notSignedInTotalBound()) {
        oldest = oldestOfBusiestAddress();
        if (oldest != nullptr) {
            const auto told = m_totalBound.refuse(kTotalGaveWay);
            if (told.first) {
                VL_LOG(connectionManagerLog(), kLogWarning,
                       u"Connections not signed in reached "
                           << m_notSignedIn
                           << u": the oldest of the address holding the most gives way to each "
                              u"new one");
            }
            tellCounted(told.counted, u"Ended", kTotalGivingWay);
        }
    }
    if (oldest != nullptr) {
        givesWay = VlConnectionRef(oldest);
        dropAdmission(oldest);
    } else if (m_notSignedIn >= notSignedInTotalBound()) {
        const auto told = m_totalBound.refuse(kTotalRefused);
        if (told.first) {
            VL_LOG(connectionManagerLog(), kLogWarning,
                   u"Refusing new connections: " << m_notSignedIn
                                                 << u" connections are not signed in");
        }
        tellCounted(told.counted, u"Refused", kTotalRefusals);
        return false;
    }
    const uint64_t order = ++m_admitted;
    m_notSignedInByHost[key].emplace(order, connection);
    ++m_notSignedIn;
    const auto deadline = m_signInDeadlines.emplace(
        std::chrono::steady_clock::now() + std::chrono::seconds(m_limits.signInSeconds),
        std::make_pair(connection, m_limits.signInSeconds));
    Admission& admission = m_admissions[connection];
    admission = Admission{};
    admission.host = key;
    admission.order = order;
    admission.deadline = deadline;
    if (faultsCounted != nullptr) {
        *faultsCounted = m_peerFaults.counting(key);
    }
    watchFrom(deadline == m_signInDeadlines.begin());
    return true;
}

void VlConnectionManager::watchFrom(bool earliest) {
    if (!std::exchange(m_bWatchingSignIns, true)) {
        std::thread([this] { watchSignInDeadlines(); }).detach();
    } else if (earliest) {
        m_signInDeadlineChanged.notifyOne();
    }
}

void VlConnectionManager::watchSignInDeadlines() {
    VlMutexLock lock(m_boundsLock);
    std::vector<std::pair<VlConnectionRef, int32_t>> due;
    std::vector<VlConnectionRef> turns;
    for (;;) {
        if (m_signInDeadlines.empty() && m_placeChecks.empty()) {
            m_signInDeadlineChanged.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        if (!m_signInDeadlines.empty()) {
            next = m_signInDeadlines.begin()->first;
        }
        if (!m_placeChecks.empty()) {
            next = std::min(next, m_placeChecks.begin()->first);
        }
        if (next > now) {
            m_signInDeadlineChanged.waitUntil(lock, next);
            continue;
        }
        while (!m_signInDeadlines.empty() && m_signInDeadlines.begin()->first <= now) {
            const auto [connection, seconds] = m_signInDeadlines.begin()->second;
            m_admissions[connection].deadline.reset();
            m_signInDeadlines.erase(m_signInDeadlines.begin());
            due.emplace_back(VlConnectionRef(connection), seconds);
        }
        while (!m_placeChecks.empty() && m_placeChecks.begin()->first <= now) {
            VlConnection* const connection = m_placeChecks.begin()->second;
            m_admissions[connection].placeCheck.reset();
            m_placeChecks.erase(m_placeChecks.begin());
            turns.emplace_back(connection);
        }
        // Told out of the lock: a close takes the connection's locks, and its teardown this one;
        // a sign-in's turn asks for its place here again. The references go out of it too: a
        // last one destroys its connection.
        lock.unlock();
        for (auto& ending : due) {
            if (VlConnectionRef& connection = ending.first) {
                const auto seconds = ending.second;
                runGuarded(connectionManagerLog(), kLogError,
                           [&] { connection->servingSide()->endForNoSignIn(seconds); });
            }
        }
        for (VlConnectionRef& connection : turns) {
            if (connection) {
                runGuarded(connectionManagerLog(), kLogError,
                           [&] { connection->servingSide()->signInPlaceTurn(); });
            }
        }
        due.clear();
        turns.clear();
        lock.lock();
    }
}

VlConnection* VlConnectionManager::oldestOfBusiestAddress() const {
    const std::map<uint64_t, VlConnection*>* busiest = nullptr;
    for (const auto& [host, waiting] : m_notSignedInByHost) {
        if (waiting.empty()) {
            continue;
        }
        if (busiest == nullptr || waiting.size() > busiest->size() ||
            (waiting.size() == busiest->size() &&
             waiting.begin()->first < busiest->begin()->first)) {
            busiest = &waiting;
        }
    }
    return busiest == nullptr ? nullptr : busiest->begin()->second;
}

VlSignInPlace VlConnectionManager::admitSignedIn(VlConnection* connection, int32_t userId,
                                                 const std::u16string& lane,
                                                 VlConnectionRef& givesWay) {
    VlMutexLock lock(m_boundsLock);
    sweepRefusals();
    auto admission = m_admissions.find(connection);
    if (admission == m_admissions.end()) {
        return VlSignInPlace::kGone;  // gave way or torn down meanwhile
    }
    const std::u16string holder = VlUserLedger::holderOf(userId, admission->second.host);
    if (admission->second.holder != nullptr && admission->second.holder->holder() == holder) {
        // Signed in again as the same user, or its device's secret was settled since.
        if (!lane.empty()) {
            admission->second.lane = lane;
        }
        return VlSignInPlace::kTaken;
    }
    std::shared_ptr<VlUserLedger> ledger = VlUserLedger::of(holder);
    admission->second.lane = lane;
    if (ledger->connectionCount() >= static_cast<size_t>(m_limits.connectionsPerUser)) {
        const auto now = std::chrono::steady_clock::now();
        if (ledger->isKeptOut(lane, now)) {
            // A device that gave way comes back while the places are still full: it waits
            // for a free one, and makes nobody give way to it.
            endPlaceWait(admission->second);
            ledger->keepOut(lane, now + std::chrono::seconds(vl_net::kKeptOutSeconds));
            const auto told = m_holdersRefused.refuse(ledger->holder());
            if (told.first) {
                VL_LOG(connectionManagerLog(), kLogWarning,
                       ledger->holder() << u" signed in on " << ledger->connectionCount()
                                        << u" connections: a device that gave way is refused "
                                           u"until a place is free");
            }
            tellCounted(told.counted, u"Refused", holderRefused(ledger->holder()));
            return VlSignInPlace::kRefused;
        }
        const VlSignInPlace place = placeOrWait(connection, admission->second, *ledger, givesWay);
        if (place != VlSignInPlace::kTaken) {
            return place;
        }
    }
    endPlaceWait(admission->second);
    const Admission before = m_admissions[connection];
    dropAdmission(connection);
    ledger->addConnection(connection);
    Admission& signedIn = m_admissions[connection];
    signedIn.host = before.host;
    signedIn.holder = std::move(ledger);
    signedIn.order = before.order;
    signedIn.lane = before.lane;
    return VlSignInPlace::kTaken;
}

VlSignInPlace VlConnectionManager::placeOrWait(VlConnection* connection, Admission& admission,
                                               VlUserLedger& held, VlConnectionRef& givesWay) {
    const auto now = std::chrono::steady_clock::now();
    const auto quiet = vl_net::kIdleHolderSeconds * VlConnection::quietSecond();
    const std::vector<VlConnection*> holding = held.connections();
    // Of the idle ones, the one quiet longest: most likely a device that left without a word.
    // A connection at work never gives way, however long its peer has been quiet: a request
    // being answered, an upload paused at its bound, a reply the peer is taking.
    // A connection of the newcomer's own device stays: ending it would gain the device nothing.
    VlConnection* idlest = nullptr;
    for (VlConnection* candidate : holding) {
        if (candidate->servingSide()->isIdleFor(quiet, now) &&
            (idlest == nullptr || candidate->lastInput() < idlest->lastInput()) &&
            (admission.lane.empty() || laneOf(candidate) != admission.lane)) {
            idlest = candidate;
        }
    }
    if (idlest != nullptr) {
        const auto told = m_holdersGivingWay.refuse(held.holder());
        if (told.first) {
            VL_LOG(connectionManagerLog(), kLogWarning,
                   held.holder() << u" signed in on " << holding.size()
                                 << u" connections: an idle one of them gives way to each new one");
        }
        tellCounted(told.counted, u"Ended", holderGivingWay(held.holder()));
        // Its device waits for a free place when it comes back (see admitSignedIn).
        held.keepOut(laneOf(idlest), now + std::chrono::seconds(vl_net::kKeptOutSeconds));
        givesWay = VlConnectionRef(idlest);
        dropAdmission(idlest);
        return VlSignInPlace::kTaken;
    }
    // None idle yet: one that went quiet just now is idle once the quiet time passed, so the
    // sign-in waits that long (a device that vanished gives way to its owner's next one), and
    // asks again meanwhile (one at work may be done).
    if (!admission.placeAwaitedUntil) {
        admission.placeAwaitedUntil = now + quiet;
    }
    if (now >= *admission.placeAwaitedUntil) {
        endPlaceWait(admission);
        const auto told = m_holdersRefused.refuse(held.holder());
        if (told.first) {
            VL_LOG(connectionManagerLog(), kLogWarning,
                   held.holder() << u" signed in on " << holding.size()
                                 << u" connections, none of them idle: a new sign-in is refused");
        }
        tellCounted(told.counted, u"Refused", holderRefused(held.holder()));
        return VlSignInPlace::kRefused;
    }
    auto check = std::min(*admission.placeAwaitedUntil,
                          now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    VlConnection::quietSecond()));
    // A connection not at work is idle once its quiet time passed; one at work may be done at
    // any time (asked again a second later).
    for (VlConnection* candidate : holding) {
        const auto idleAt = candidate->lastInput() + quiet;
        if (idleAt > now) {
            check = std::min(check, idleAt);
        }
    }
    if (admission.placeCheck) {
        m_placeChecks.erase(*admission.placeCheck);
    }
    admission.placeCheck = m_placeChecks.emplace(std::max(check, now), connection);
    watchFrom(*admission.placeCheck == m_placeChecks.begin());
    return VlSignInPlace::kAwaited;
}

std::u16string VlConnectionManager::laneOf(VlConnection* connection) const {
    const auto found = m_admissions.find(connection);
    return found == m_admissions.end() ? std::u16string() : found->second.lane;
}

void VlConnectionManager::endPlaceWait(Admission& admission) {
    if (admission.placeCheck) {
        m_placeChecks.erase(*admission.placeCheck);
        admission.placeCheck.reset();
    }
    admission.placeAwaitedUntil.reset();
}

void VlConnectionManager::releaseAdmission(VlConnection* connection) {
    VlMutexLock lock(m_boundsLock);
    sweepRefusals();
    dropAdmission(connection);
}

void VlConnectionManager::dropAdmission(VlConnection* connection) {
    auto admission = m_admissions.find(connection);
    if (admission == m_admissions.end()) {
        return;
    }
    const Admission counted = std::move(admission->second);
    m_admissions.erase(admission);
    if (counted.deadline) {
        m_signInDeadlines.erase(*counted.deadline);
    }
    if (counted.placeCheck) {
        m_placeChecks.erase(*counted.placeCheck);
    }
    if (counted.holder == nullptr) {
        const auto ofHost = m_notSignedInByHost.find(counted.host);
        if (ofHost != m_notSignedInByHost.end()) {
            ofHost->second.erase(counted.order);
            if (ofHost->second.empty()) {
                m_notSignedInByHost.erase(ofHost);
            }
        }
        --m_notSignedIn;
        return;
    }
    counted.holder->removeConnection(connection);
}

int32_t VlConnectionManager::notSignedInCount(const std::u16string& host) const {
    VlMutexLock lock(m_boundsLock);
    if (host.empty()) {
        return m_notSignedIn;
    }
    const auto found = m_notSignedInByHost.find(VlSignInThrottle::addressKey(host));
    return found == m_notSignedInByHost.end() ? 0 : static_cast<int32_t>(found->second.size());
}

int32_t VlConnectionManager::signedInCount(int32_t userId) const {
    VlMutexLock lock(m_boundsLock);
    return static_cast<int32_t>(
        VlUserLedger::of(VlUserLedger::holderOf(userId, u""))->connectionCount());
}
