// Counting login, file and volume events delivered through the platform event manager.
#include "framework/metrics/vl_metric_event_aggregator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/auth/vl_auth_token.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/platform_event/vl_user_event.h"
#include "framework/task/vl_thread_task_manager.h"
#include "test_metric_support.h"

namespace {

using metric_test::dumpLines;
using Lines = std::vector<std::string>;

VlAuthToken tokenOf(const char16_t* agent) {
    VlAuthToken token;
    token.setAgentName(agent);
    return token;
}

// Events reach the aggregator while the thread task manager runs, so the fixture starts that
// singleton before each test and stops it afterwards. A test that reads counts has to wait for the
// deliveries first.
class MetricEventAggregatorTest : public ::testing::Test {
  protected:
    void SetUp() override { VlThreadTaskManager::instance().start(); }
    void TearDown() override { VlThreadTaskManager::instance().stop(); }

    // Takes ownership of the raw pointer at once, which lets the helpers below pass a bare new
    // expression. Callers must not delete or use the event afterwards.
    static void dispatch(VlPlatformEvent* event) {
        VlPlatformEventManager::instance().dispatch(std::unique_ptr<VlPlatformEvent>(event), 0);
    }
    static void file(uint16_t state, const char16_t* agent) {
        dispatch(new VlFileEvent(u"file", tokenOf(agent), state));
    }
    static void login(uint32_t result, const char16_t* agent) {
        dispatch(new VlLoginEvent(tokenOf(agent), u"someone@example.com", result));
    }
    static void volume(uint32_t volumeId, uint16_t operation, uint64_t ms, const char16_t* agent) {
        dispatch(new VlVolumeEvent(u"volume", tokenOf(agent), volumeId, operation, ms));
    }
};

TEST_F(MetricEventAggregatorTest, CountsLoginFileAndVolumeEventsByAgent) {
    VlMetricEventAggregator& aggregator = VlMetricEventAggregator::instance();
    // State 0 raises the incoming gauge and state 1 lowers it: two starts and one completion for A
    // leave 2 - 1 = 1. For B, states 2 and 3 do the same to the outgoing gauge, which ends at 0
    // and is still listed.
    file(0, u"A");  // receive_started
    file(0, u"A");
    file(1, u"A");  // received
    file(2, u"B");  // send_started
    file(3, u"B");  // sent
    // 250 ms lands in ms_log10 bucket 2, log10(250) being about 2.4. The one event raises the
    // count at each level of its path, from the bucket up to /volume/7.
    volume(7, 3, 250, u"A");
    login(4, u"A");
    login(7, u"A");  // a result without a name
    dispatch(new VlNetworkEvent(tokenOf(u"A"), 1000, true));
    // With neither a name nor a duration there are no deeper levels, so the agent hangs directly
    // under the volume as /volume/8/B.
    volume(8, 42, 0, u"B");  // an operation without a name, no duration
    file(9, u"A");           // a state without a word
    // Agent names from a peer that climb to the prefix or the root count nothing.
    login(1, u"..");
    login(4, u"../../..");
    // Counts may be read only after this returns, because a dispatched event need not have been
    // handled yet.
    aggregator.waitForDeliveries();

    // The whole dump is compared, order included, so an extra line fails as surely as a missing
    // one. That is how the network event and the two climbing agent names are shown to leave no
    // trace.
    EXPECT_EQ(dumpLines(), (Lines{
                               "gauge:/network/files/incoming/A=1",
                               "gauge:/network/files/incoming=1",
                               "/network/files/receive_started/A=2",
                               "/network/files/receive_started=2",
                               "/network/files/received/A=1",
                               "/network/files/received=1",
                               "gauge:/network/files/outgoing/B=0",
                               "gauge:/network/files/outgoing=0",
                               "/network/files/send_started/B=1",
                               "/network/files/send_started=1",
                               "/network/files/sent/B=1",
                               "/network/files/sent=1",
                               "/volume/7/save_object/ms_log10/2/A=1",
                               "/volume/7/save_object/ms_log10/2=1",
                               "/volume/7/save_object/ms_log10=1",
                               "/volume/7/save_object=1",
                               "/volume/7=1",
                               "/auth/success/A=1",
                               "/auth/success=1",
                               "/auth/7/A=1",
                               "/auth/7=1",
                               "/volume/8/B=1",
                               "/volume/8=1",
                               "/network/files/A=1",
                           }));
}

// Network events, raised for every read and write, would change nothing: they are not taken.
TEST_F(MetricEventAggregatorTest, AcceptsUserEventsButNetworkEvents) {
    VlMetricEventAggregator& aggregator = VlMetricEventAggregator::instance();
    EXPECT_FALSE(aggregator.accepts(VlNetworkEvent(tokenOf(u"A"), 1, false)));
    EXPECT_FALSE(aggregator.accepts(VlNetworkEvent(tokenOf(u"A"), 1, true)));
    EXPECT_TRUE(aggregator.accepts(VlLoginEvent(tokenOf(u"A"), u"u", 0)));
    // These two are built without an agent token and are refused too, so not being a network event
    // is not enough to be accepted.
    EXPECT_FALSE(aggregator.accepts(VlVolumeBootstrapEvent(3)));
    EXPECT_FALSE(aggregator.accepts(VlMessageChannelErrorEvent(2)));
}

TEST(VlMetricEventAggregatorVolumes, CountsOperationsInTheGivenAggregator) {
    VlVolumeMetricAggregator volumeMetrics;
    // The static handler writes into the aggregator it is given, so this test needs neither the
    // singleton nor a running task manager. Operations 0 and 42 share open_query, giving 2, and
    // operation 6 brings the volume to 3. No duration is passed, so no ms_log10 level appears.
    VlMetricEventAggregator::handleVolumeEvent(volumeMetrics, 9, 0, u"C");
    VlMetricEventAggregator::handleVolumeEvent(volumeMetrics, 9, 42, u"C");  // also open_query
    VlMetricEventAggregator::handleVolumeEvent(volumeMetrics, 9, 6, u"C");
    EXPECT_EQ(dumpLines(&volumeMetrics), (Lines{
                                             "/volume/9/open_query/C=2",
                                             "/volume/9/open_query=2",
                                             "/volume/9=3",
                                             "/volume/9/update_object/C=1",
                                             "/volume/9/update_object=1",
                                         }));
}

}  // namespace
