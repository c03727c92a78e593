// VlMetricEventAggregator: counts logins, file transfers and volume operations from the
// platform events.
#pragma once

#include <cstdint>
#include <string>

#include "framework/metrics/vl_metric_aggregator.h"
#include "framework/platform_event/vl_platform_event_listener.h"

class VlFileEvent;
class VlLoginEvent;
class VlVolumeEvent;

// One process-wide instance, created on first use and never destroyed. It listens to every
// user event (login, network, file, volume) on the default worker pool and keeps its counts in
// its own aggregator, a metric provider entered with VlMetricManager. A is the agent name of
// the event's token; each name below is one path element (a name holding "/" or ".." is taken
// as a path, and the aggregator walk keeps it from climbing past the root).
//
//   login:  counter /auth/<result>/A, prefix "/auth"; results 0 "failed_unknown_user",
//           1 "failed_password", 2 "failed_disabled_user", 3 "failed_error", 4 "success",
//           5 "failed_too_many_failures", 6 "failed_capabilities", any other its decimal code.
//   file:   by transfer state 0 "receive_started", 1 "received", 2 "send_started", 3 "sent":
//           gauge /network/files/incoming/A raised (0) or lowered (1), gauge
//           /network/files/outgoing/A raised (2) or lowered (3); then the counter
//           /network/files/<word>/A (/network/files/A for another state); prefix
//           "/network/files" throughout.
//   volume: counter /volume/<volume id>/<operation>[/ms_log10/<durationBucket>]/A, prefix
//           "/volume"; the duration part only when the event's milliseconds are not 0.
//           Operations 0 "open_query", 1 "close_query", 2 "execute_query", 3 "save_object",
//           4 "remove_object", 5 "create_object", 6 "update_object", 7 "match_query"; another
//           code adds no element.
//   network events change nothing and are not taken.
class VlMetricEventAggregator final : public VlPlatformEventListener {
  public:
    static VlMetricEventAggregator& instance();

    // True for every VlUserEvent but network events, which would change nothing.
    bool accepts(const VlPlatformEvent& event) override;
    // Counts one event (see above). Runs on the listener's own group, one event at a time.
    void handleEvent(VlPlatformEvent& event) override;

    // Counts one volume operation in `aggregator`: the counter /volume/<volume id>/<operation
    // name>/<name>, prefix "/volume", where operation code 0 and every code without a name
    // count as "open_query". Volumes call it with their own aggregator; thread-safe.
    static void handleVolumeEvent(VlMetricAggregator& aggregator, uint32_t volumeId,
                                  uint16_t operation, const std::u16string& name);

  private:
    VlMetricEventAggregator();
    ~VlMetricEventAggregator() override;

    void handleLoginEvent(const VlLoginEvent& event);
    void handleFileEvent(const VlFileEvent& event);
    void handleVolumeOperationEvent(const VlVolumeEvent& event);

    VlMetricAggregator m_aggregator;
};
