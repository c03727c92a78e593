// VlConnectionManager: how connections that gave way, refusals and peers' faults are told. The
// first connection of an address (of a user, of everyone) that gave way or was refused, and the
// first connection of an address ended for what its peer sent or did, are told in full; those
// that follow are counted and told in one line a period, so that a peer connecting or failing in
// a loop cannot fill the disk with the log.
#include "framework/auth/vl_sign_in_throttle.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_net_log.h"

using vl_net_log::connectionManagerLog;

const char16_t VlConnectionManager::kTotalRefusals[] =
    u"new connections (too many are not signed in)";

const char16_t VlConnectionManager::kTotalGivingWay[] =
    u"connections not signed in (the oldest of the address holding the most, each giving way "
    u"to a new one)";

// Who the addresses beyond those followed one by one are, in a line that counts them.
const char16_t VlConnectionManager::kOtherAddresses[] = u"other addresses";

std::u16string VlConnectionManager::hostGivingWay(const std::u16string& host) {
    return u"connections of " + host + u" not signed in (the oldest, each giving way to a new one)";
}

std::u16string VlConnectionManager::holderGivingWay(const std::u16string& holder) {
    return u"connections of " + holder +
           u" (signed in on too many: an idle one, each giving way to a new one)";
}

std::u16string VlConnectionManager::holderRefused(const std::u16string& holder) {
    return u"sign-ins of " + holder + u" (signed in on too many devices, none of them idle)";
}

std::u16string VlConnectionManager::peerFaults(const std::u16string& host) {
    return u"connections of " + host + u" for what their peers sent or did (lines at debug level)";
}

std::u16string VlConnectionManager::goneBeforeOpen(const std::u16string& host) {
    return u"connections of " + host + u" reset by their peers before they were opened";
}

void VlConnectionManager::tellCounted(int64_t count, const char16_t* verb,
                                      const std::u16string& what) {
    if (count > 0) {
        VL_LOG(connectionManagerLog(), kLogWarning, verb << u' ' << count << u" more " << what);
    }
}

void VlConnectionManager::sweepRefusals() {
    m_hostsGivingWay.sweep(
        [](const std::u16string& host, int64_t count) {
            tellCounted(count, u"Ended", hostGivingWay(host));
        },
        [](int64_t count) { tellCounted(count, u"Ended", hostGivingWay(kOtherAddresses)); });
    m_totalBound.sweep(
        [](int key, int64_t count) {
            if (key == kTotalGaveWay) {
                tellCounted(count, u"Ended", kTotalGivingWay);
            } else {
                tellCounted(count, u"Refused", kTotalRefusals);
            }
        },
        [](int64_t) {});
    m_holdersGivingWay.sweep(
        [](const std::u16string& holder, int64_t count) {
            tellCounted(count, u"Ended", holderGivingWay(holder));
        },
        [](int64_t count) {
            tellCounted(count, u"Ended", holderGivingWay(u"other users and addresses"));
        });
    m_holdersRefused.sweep(
        [](const std::u16string& holder, int64_t count) {
            tellCounted(count, u"Refused", holderRefused(holder));
        },
        [](int64_t count) {
            tellCounted(count, u"Refused", holderRefused(u"other users and addresses"));
        });
    m_peerFaults.sweep(
        [](const std::u16string& host, int64_t count) {
            tellCounted(count, u"Ended", peerFaults(host));
        },
        [](int64_t count) { tellCounted(count, u"Ended", peerFaults(kOtherAddresses)); });
    m_goneBeforeOpen.sweep(
        [](const std::u16string& host, int64_t count) {
            tellCounted(count, u"Closed", goneBeforeOpen(host));
        },
        [](int64_t count) { tellCounted(count, u"Closed", goneBeforeOpen(kOtherAddresses)); });
}

void VlConnectionManager::tellGoneBeforeOpen(const std::u16string& host) {
    const std::u16string key = host.empty() ? std::u16string(u"(peer address unknown)")
                                            : VlSignInThrottle::addressKey(host);
    VlMutexLock lock(m_boundsLock);
    sweepRefusals();
    const auto told = m_goneBeforeOpen.refuse(key);
    if (told.first) {
        VL_LOG(connectionManagerLog(), kLogInfo,
               u"A connection of " << key
                                   << u" was reset by its peer before it was opened (those that "
                                      u"follow are counted)");
    }
    tellCounted(told.counted, u"Closed", goneBeforeOpen(key));
}

bool VlConnectionManager::tellPeerFault(const std::u16string& host) {
    const std::u16string key = VlSignInThrottle::addressKey(host);
    VlMutexLock lock(m_boundsLock);
    sweepRefusals();
    const auto told = m_peerFaults.refuse(key);
    tellCounted(told.counted, u"Ended", peerFaults(key));
    return told.first;
}
