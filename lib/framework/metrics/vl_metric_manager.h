// VlMetricManager: the process-wide list of metric providers.
#pragma once

#include <mutex>
#include <vector>

class VlMetricProvider;
class VlMetricVisitor;

// Created on first use and never destroyed. One recursive lock guards the list and a whole
// walk, so a provider cannot leave the list while a walk visits it.
class VlMetricManager {
  public:
    static VlMetricManager& instance();

    // Appends `provider` (not owned). Called by VlMetricProvider.
    void addProvider(VlMetricProvider* provider);
    // Removes the first entry of `provider`, if any; waits for a walk in progress.
    void removeProvider(VlMetricProvider* provider);

    // Hands every metric to `visitor`: the providers in registration order, each one's metrics
    // in its list order (VlMetricProvider::visitMetrics), all under the manager's lock.
    void visitMetrics(VlMetricVisitor& visitor);

  private:
    VlMetricManager() = default;

    std::recursive_mutex m_lock;
    std::vector<VlMetricProvider*> m_providers;  // registration order
};
