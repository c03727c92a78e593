// VlListenForConnections: the lifecycle listener that opens the listening socket of the serving
// side when the managers start.
#pragma once

#include "framework/base/vl_mutex.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

// A singleton created on first use (by initManagers, after the connection manager) and never
// destroyed; the lifecycle listener "VlListenForConnections". It acts only when the
// configuration has <listen port="P"/> with P other than 0; the shipped configuration has none.
class VlListenForConnections : public VlLifecycleListener {
  public:
    static VlListenForConnections& instance();

    void initialize() override {}
    // VlConnectionManager::startListening under this listener's lock. Throws VlSysException
    // when the port cannot be bound (after the fatal event "network").
    void start() override;
    void stop() override {}
    void cleanup() override {}

  private:
    VlListenForConnections();

    // Held while the manager starts listening, so that two starts do not race.
    VlMutex m_lock;
};
