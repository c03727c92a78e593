/*
 * Turns the configured port into a listening socket on the shared reactor and closes it again on
 * stop. Configure only stores the port, so a changed one needs a stop and a start: a start while
 * listening keeps the old socket. One lock covers port, acceptor and flag, and the flag is set
 * only after a successful open, so a failed start can be tried again.
 */
#include "framework/metrics/vl_metric_connection_manager.h"

#include <ace/INET_Addr.h>
#include <ace/Reactor.h>

#include <cerrno>
#include <cstring>

#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"

namespace {
VlLogger* s_metricManagerLog = VlLogManager::instance().getLogger(u"framework.metric.manager");

constexpr int32_t kHighestPort = 65535;
}  // namespace

VlMetricConnectionManager& VlMetricConnectionManager::instance() {
    static VlMetricConnectionManager* s_instance = new VlMetricConnectionManager();
    return *s_instance;
}

VlMetricConnectionManager::VlMetricConnectionManager()
    : VlLifecycleListener(u"VlMetricConnectionManager"),
      VlConfigListener(u"VlMetricConnectionManager") {}

void VlMetricConnectionManager::Configure(const VlConfigElement& root) {
    // A configuration without the element resets an earlier port to 0, so the next start opens
    // nothing.
    int32_t port = 0;
    if (const VlConfigElement* element = root.getChild(u"metrics", false)) {
        port = element->getIntAttribute(u"port", false, 0);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_iPort = port;
}

void VlMetricConnectionManager::initialize() {
    VL_LOG(s_metricManagerLog, kLogInfo, u"initialize()");
}

void VlMetricConnectionManager::start() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_iPort < 1) {
        VL_LOG(s_metricManagerLog, kLogInfo, u"start(): no listening port configured");
        return;
    }
    VL_LOG(s_metricManagerLog, kLogInfo, u"start(): listening on port " << m_iPort);
    if (m_bListening) {
        return;
    }
    int error = EINVAL;  // a port past the 16-bit range never reaches the socket
    // The cast to 16 bits would turn 65537 into port 1, so a larger value skips the open and is
    // logged with EINVAL.
    if (m_iPort <= kHighestPort) {
        const ACE_INET_Addr address(static_cast<u_short>(m_iPort));
        if (m_acceptor.open(address, ACE_Reactor::instance(), ACE_NONBLOCK, /*use_select=*/1,
                            /*reuse_addr=*/1) == 0) {
            m_bListening = true;
            return;
        }
        // Saved at once, since later calls may overwrite errno before the message is formed.
        error = errno;
    }
    VL_LOG_AT(s_metricManagerLog, kLogError,
              u"VlMetricConnectionManager - could not open acceptor : " << std::strerror(error)
                                                                        << u" - exiting");
}

void VlMetricConnectionManager::stop() {
    VL_LOG(s_metricManagerLog, kLogInfo, u"stop()");
    std::lock_guard<std::mutex> lock(m_lock);
    // A repeated stop, or one after a failed start, only logs.
    if (m_bListening) {
        m_acceptor.close();
        m_bListening = false;
    }
}

void VlMetricConnectionManager::cleanup() {
    VL_LOG(s_metricManagerLog, kLogInfo, u"cleanup()");
}

bool VlMetricConnectionManager::isListening() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bListening;
}
