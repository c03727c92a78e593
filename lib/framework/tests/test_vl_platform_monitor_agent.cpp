// Dependency gauges and fatal-event counters of the platform monitor agent.
#include "framework/metrics/vl_platform_monitor_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "framework/text/vl_text_encoding.h"
#include "test_metric_support.h"

namespace {

using metric_test::dumpLines;
using metric_test::LogCapture;

// Takes a fresh dump on each call and compares whole lines, so "/fatal/network=1" is not met by a
// line ending in "=10".
bool agentShows(const std::string& line) {
    const auto lines = dumpLines(&VlPlatformMonitorAgent::instance());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(VlPlatformMonitorAgent, RemoteVolumeGaugeIsOneWhileDisconnected) {
    LogCapture log(u"datastore.platform_monitor", kLogInfo);
    VlPlatformMonitorAgent& agent = VlPlatformMonitorAgent::instance();
    // The gauge counts outages, so connected=false gives 1. Name and number are joined by a colon
    // in the path: "srv" and 3 become "srv:3".
    agent.reportRemoteVolumeStatus(u"srv", 3, false);
    EXPECT_TRUE(agentShows("/dependency/remote_volume/srv:3=1"));
    agent.reportRemoteVolumeStatus(u"srv", 3, true);
    EXPECT_TRUE(agentShows("/dependency/remote_volume/srv:3=0"));
    EXPECT_EQ(log.matching(u"remote vol status: srv:3 - connected=0").size(), 1u);
    EXPECT_EQ(log.matching(u"remote vol status: srv:3 - connected=1").size(), 1u);
}

TEST(VlPlatformMonitorAgent, FatalEventsAreLoggedAndCounted) {
    LogCapture log(u"datastore.platform_monitor", kLogError);
    VlPlatformMonitorAgent& agent = VlPlatformMonitorAgent::instance();
    agent.notifyFatalEvent(u"network", u"listen failed");
    EXPECT_TRUE(agentShows("/fatal/network=1"));
    // The same event again must add to the counter under its first argument. The agent is one
    // instance for the process, so the 1 above holds as long as nothing earlier reported
    // "network".
    agent.notifyFatalEvent(u"network", u"listen failed");
    EXPECT_TRUE(agentShows("/fatal/network=2"));

    const auto lines = log.matching(u"fatal platform event");
    ASSERT_EQ(lines.size(), 2u);
    // The source line number is matched as any digits, so edits to the agent's source do not break
    // the test. The closing "\\]$" pins the end of the message.
    const std::regex expected(
        "\\[error\\] .*\\[vl_platform_monitor_agent\\.cpp:[0-9]+ fatal platform event: network "
        "- listen failed\\]$");
    EXPECT_TRUE(std::regex_search(wideToOsUtf8(lines[0]), expected)) << wideToOsUtf8(lines[0]);
}

TEST(VlPlatformMonitorAgent, DatabaseDependencyGaugeRisesWhilePending) {
    LogCapture log(u"datastore.platform_monitor", kLogInfo);
    // The underflow is logged under the metric's own logger, not the agent's, so it needs a second
    // capture.
    LogCapture underflow(u"framework.metric", kLogError);
    VlPlatformMonitorAgent& agent = VlPlatformMonitorAgent::instance();
    agent.notifyDependency(false);
    EXPECT_TRUE(agentShows("/dependency/database=1"));
    agent.notifyDependency(true);
    EXPECT_TRUE(agentShows("/dependency/database=0"));
    EXPECT_EQ(log.matching(u"notify dependency pending: database").size(), 1u);
    EXPECT_EQ(log.matching(u"notify dependency satisfied: database").size(), 1u);

    // Satisfied once too often: the gauge stays 0 and the underflow is logged.
    agent.notifyDependency(true);
    EXPECT_TRUE(agentShows("/dependency/database=0"));
    EXPECT_EQ(underflow.matching(u"path=/dependency/database val=0").size(), 1u);
}

}  // namespace
