// VlConnectionManager: the accepting side's bounds. Each accepted connection counts for its
// address until its peer signs in and for its user afterwards, so that no address or user holds
// more connections than the limits allow and none shuts out the others.
#include <ace/ACE.h>

#include <algorithm>

#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_net_log.h"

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
    return limits;
}

VlConnectionLimits VlConnectionManager::limits() const {
    std::lock_guard<std::mutex> lock(m_boundsLock);
    return m_limits;
}

void VlConnectionManager::setLimits(const VlConnectionLimits& limits) {
    std::lock_guard<std::mutex> lock(m_boundsLock);
    m_limits = limits;
}

int32_t VlConnectionManager::notSignedInTotalBound() const {
    // Connections that never sign in must leave handles for those that do.
    const int handles = ACE::max_handles();
    return handles > 1 ? std::min(m_limits.notSignedInTotal, handles / 2)
                       : m_limits.notSignedInTotal;
}

bool VlConnectionManager::admitAccepted(VlConnection* connection, const std::u16string& host) {
    std::lock_guard<std::mutex> lock(m_boundsLock);
    int32_t& ofHost = m_notSignedInByHost[host];
    const int32_t total = notSignedInTotalBound();
    if (ofHost >= m_limits.notSignedInPerAddress) {
        if (m_refusedHosts[host]++ == 0) {
            VL_LOG(connectionManagerLog(), kLogWarning,
                   u"Refusing connections of " << host << u": " << ofHost
                                               << u" of its connections are not signed in");
        }
        return false;
    }
    if (m_notSignedIn >= total) {
        if (ofHost == 0) {
            m_notSignedInByHost.erase(host);
        }
        if (m_refusedForTotal++ == 0) {
            VL_LOG(connectionManagerLog(), kLogWarning,
                   u"Refusing new connections: " << m_notSignedIn
                                                 << u" connections are not signed in");
        }
        return false;
    }
    ++ofHost;
    ++m_notSignedIn;
    m_admissions[connection] = Admission{host, -1};
    return true;
}

bool VlConnectionManager::admitSignedIn(VlConnection* connection, int32_t userId) {
    std::lock_guard<std::mutex> lock(m_boundsLock);
    auto admission = m_admissions.find(connection);
    if (admission == m_admissions.end()) {
        return false;  // refused or torn down meanwhile
    }
    if (admission->second.userId == userId) {
        return true;  // signed in again as the same user
    }
    int32_t& ofUser = m_signedInByUser[userId];
    if (ofUser >= m_limits.connectionsPerUser) {
        if (m_refusedUsers[userId]++ == 0) {
            VL_LOG(connectionManagerLog(), kLogWarning,
                   u"UserId:" << userId << u" signed in on " << ofUser
                              << u" connections; refusing more of them");
        }
        return false;
    }
    ++ofUser;
    Admission& counted = admission->second;
    if (counted.userId == -1) {
        if (--m_notSignedInByHost[counted.host] <= 0) {
            m_notSignedInByHost.erase(counted.host);
            m_refusedHosts.erase(counted.host);
        }
        --m_notSignedIn;
        m_refusedForTotal = 0;
    } else if (--m_signedInByUser[counted.userId] <= 0) {
        m_signedInByUser.erase(counted.userId);
        m_refusedUsers.erase(counted.userId);
    }
    counted.userId = userId;
    return true;
}

void VlConnectionManager::releaseAdmission(VlConnection* connection) {
    std::lock_guard<std::mutex> lock(m_boundsLock);
    auto admission = m_admissions.find(connection);
    if (admission == m_admissions.end()) {
        return;
    }
    const Admission counted = admission->second;
    m_admissions.erase(admission);
    if (counted.userId == -1) {
        if (--m_notSignedInByHost[counted.host] <= 0) {
            m_notSignedInByHost.erase(counted.host);
        }
        // A refusal of this address (or of all) after this one is logged again.
        m_refusedHosts.erase(counted.host);
        --m_notSignedIn;
        m_refusedForTotal = 0;
        return;
    }
    if (--m_signedInByUser[counted.userId] <= 0) {
        m_signedInByUser.erase(counted.userId);
    }
    m_refusedUsers.erase(counted.userId);
}

int32_t VlConnectionManager::notSignedInCount(const std::u16string& host) const {
    std::lock_guard<std::mutex> lock(m_boundsLock);
    if (host.empty()) {
        return m_notSignedIn;
    }
    const auto found = m_notSignedInByHost.find(host);
    return found == m_notSignedInByHost.end() ? 0 : found->second;
}

int32_t VlConnectionManager::signedInCount(int32_t userId) const {
    std::lock_guard<std::mutex> lock(m_boundsLock);
    const auto found = m_signedInByUser.find(userId);
    return found == m_signedInByUser.end() ? 0 : found->second;
}
