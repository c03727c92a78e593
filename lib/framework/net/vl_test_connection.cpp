/*
 * Answers a connectivity test once: open reports true, close reports false, and whichever comes
 * first sets the flag that silences the other.
 */
#include "framework/net/vl_test_connection.h"

#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_net_log.h"

using vl_net_log::connectionManagerLog;

int VlTestConnection::open(void*) {
    report(true);
    // Fails on purpose: the connector closes (and so deletes) the handler.
    return -1;
}

int VlTestConnection::close(u_long flags) {
    // Comes before the base close, which ends in the handler's deletion.
    report(false);
    return ACE_Svc_Handler::close(flags);
}

void VlTestConnection::report(bool reachable) {
    if (m_bReported || m_pCallback == nullptr) {
        return;
    }
    // Set before the call, so a close reached from within the callback reports nothing more.
    m_bReported = true;
    runGuarded(connectionManagerLog(), kLogError, [&] { (*m_pCallback)(reachable); });
}
