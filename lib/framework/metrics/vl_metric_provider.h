// VlMetricProvider: a group of metrics that the metrics listener walks, and VlMetricVisitor,
// what a walk hands each metric to.
#pragma once

#include <vector>

class VlMetric;

// Receives the metrics of a walk, one at a time. A walk holds the manager's lock and the
// provider's, so visit must not block and must not register or unregister providers.
class VlMetricVisitor {
  public:
    virtual ~VlMetricVisitor() = default;
    virtual void visit(const VlMetric& metric) = 0;
};

// Every provider is entered in VlMetricManager's list while it exists. The most-derived
// constructor enters it as its last step (registerProvider) and the most-derived destructor
// withdraws it as its first step (unregisterProvider), so a walk on another thread never meets a
// provider that is half built or half destroyed; the base destructor withdraws a provider that
// is still entered. The concrete providers are final for that reason.
class VlMetricProvider {
  public:
    VlMetricProvider(const VlMetricProvider&) = delete;
    VlMetricProvider& operator=(const VlMetricProvider&) = delete;
    virtual ~VlMetricProvider();

    // The provider's metrics in list order. The metrics belong to the provider and live as long
    // as it does; a provider never removes one.
    virtual std::vector<VlMetric*> getMetrics() = 0;
    // Hands each metric of getMetrics to `visitor`, in list order. A provider whose list can
    // grow overrides it to hold its lock for the whole walk, so a walk sees one consistent list.
    virtual void visitMetrics(VlMetricVisitor& visitor);

  protected:
    VlMetricProvider() = default;

    // Appends the provider to the manager's list (idempotent).
    void registerProvider();
    // Removes the provider's entry from the manager's list (idempotent). Once it returns, no
    // walk uses the provider.
    void unregisterProvider();

  private:
    bool m_bRegistered = false;  // changed only by the constructing or destroying thread
};
