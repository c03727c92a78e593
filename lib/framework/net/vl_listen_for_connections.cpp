/*
 * Opens the listening socket through the connection manager when the lifecycle starts, under a
 * lock that makes concurrent starts take turns.
 */
#include "framework/net/vl_listen_for_connections.h"

#include "framework/net/vl_connection_manager.h"

VlListenForConnections& VlListenForConnections::instance() {
    static VlListenForConnections* s_instance = new VlListenForConnections();
    return *s_instance;
}

VlListenForConnections::VlListenForConnections() : VlLifecycleListener(u"VlListenForConnections") {}

void VlListenForConnections::start() {
    VlMutexLock lock(m_lock);
    VlConnectionManager::instance().startListening();
}
