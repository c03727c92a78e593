// Metrics, providers and the aggregator walk.
#include "framework/metrics/vl_metric_aggregator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/metrics/vl_connection_metrics.h"
#include "framework/metrics/vl_uptime_metric_provider.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "test_metric_support.h"

namespace {

using metric_test::dumpLines;
using metric_test::dumpText;
using metric_test::LogCapture;
using Lines = std::vector<std::string>;

// A climb raises the given path first, then its parent, and stops on meeting the prefix. Both
// counter calls pass through "/network/files/sent", so it ends at 2, and its line stands between A
// and B because the first call's climb created it. Callers pass gauge paths bare; the "gauge:" in
// front appears in the dump.
TEST(VlMetricAggregator, RaisesThePathAndEachAncestorDownToThePrefix) {
    VlMetricAggregator aggregator;
    aggregator.incrementCounter(u"/network/files/sent/A", u"/network/files");
    aggregator.incrementCounter(u"/network/files/sent/B", u"/network/files");
    aggregator.incrementGauge(u"/volume/7/open", u"/volume");
    // Creation order; the prefix itself is never raised.
    EXPECT_EQ(dumpLines(&aggregator), (Lines{
                                          "/network/files/sent/A=1",
                                          "/network/files/sent=2",
                                          "/network/files/sent/B=1",
                                          "gauge:/volume/7/open=1",
                                          "gauge:/volume/7=1",
                                      }));
}

TEST(VlMetricAggregator, PathOutsideItsPrefixStopsAtTheRoot) {
    struct Case {
        const char16_t* path;
        const char16_t* prefix;
        Lines lines;
    };
    // What counts is the path after ".." is resolved: "/network/files/sent/.." is the prefix
    // itself and raises nothing, while "/network/files/sent/../.." is "/network", already above
    // the prefix, so it is raised once before the root ends the climb.
    const Case cases[] = {
        // Never meets the prefix: counted up to the level below the root, the root not at all.
        {u"/other/x", u"/network/files", {"/other/x=1", "/other=1"}},
        // Agent names holding ".." from a peer climb to the prefix or out of it.
        {u"/network/files/sent/..", u"/network/files", {}},
        {u"/network/files/sent/../..", u"/network/files", {"/network=1"}},
        {u"/network/files/../../etc", u"/network/files", {"/etc=1"}},
        // Relative paths climb through ".." forever unless stopped.
        {u"a/b", u"/p", {"a/b=1", "a=1"}},
        {u"../x", u"/p", {"../x=1", "..=1"}},
        {u"", u"/p", {}},
        {u"/", u"/p", {}},
    };
    for (const Case& c : cases) {
        // A fresh aggregator per case, since counters left by an earlier path would show up in the
        // next dump.
        VlMetricAggregator aggregator;
        aggregator.incrementCounter(c.path, c.prefix);
        EXPECT_EQ(dumpLines(&aggregator), c.lines) << wideToOsUtf8(c.path);
    }
}

// A gauge that does not exist yet is created at 0 and held there, as its value is unsigned and
// would wrap. The climb covers d, c and b but not the prefix "/a", hence three lines.
TEST(VlMetricAggregator, DecrementOfANewGaugeLogsOneUnderflowPerLevel) {
    LogCapture log(u"framework.metric", kLogError);
    VlMetricAggregator aggregator;
    aggregator.decrementGauge(u"/a/b/c/d", u"/a");
    EXPECT_EQ(dumpLines(&aggregator),
              (Lines{"gauge:/a/b/c/d=0", "gauge:/a/b/c=0", "gauge:/a/b=0"}));

    const auto lines = log.matching(u"underflow");
    ASSERT_EQ(lines.size(), 3u);
    const char* paths[] = {"gauge:/a/b/c/d", "gauge:/a/b/c", "gauge:/a/b"};
    for (std::size_t i = 0; i < 3; ++i) {
        // The source line number is left open, so edits to vl_metric.cpp do not break the match.
        // The " val=0" right after the path keeps "/a/b/c" from matching the line of "/a/b/c/d",
        // which pins the order as deepest level first.
        const std::regex expected(std::string("\\[vl_metric\\.cpp:[0-9]+ VlGaugeMetric::decr - "
                                              "underflow detected for metric path=") +
                                  paths[i] + " val=0\\]$");
        EXPECT_TRUE(std::regex_search(wideToOsUtf8(lines[i]), expected)) << wideToOsUtf8(lines[i]);
    }

    // Up and down again: no further underflow.
    aggregator.incrementGauge(u"/a/b/c/d", u"/a");
    // The increment took the three levels to 1, so this brings them back to 0 without passing
    // below it. The capture is cumulative, so the count stays at 3.
    aggregator.decrementGauge(u"/a/b/c/d", u"/a");
    EXPECT_EQ(log.matching(u"underflow").size(), 3u);
}

// The bucket is the number of decimal digits less one: 999 has three digits and gives "2", 1000
// gives "3", and UINT64_MAX with its 20 digits gives "19". The pairs sit on both sides of the
// powers of ten, where an off-by-one would show.
TEST(VlMetricAggregator, DurationBucketCountsDecimalDigits) {
    const std::pair<uint64_t, const char16_t*> cases[] = {
        {1, u"0"},    {5, u"0"},     {9, u"0"},           {10, u"1"},   {50, u"1"},
        {99, u"1"},   {100, u"2"},   {999, u"2"},         {1000, u"3"}, {5000, u"3"},
        {9999, u"3"}, {10000, u"4"}, {UINT64_MAX, u"19"},
    };
    for (const auto& [milliseconds, bucket] : cases) {
        EXPECT_EQ(VlMetricAggregator::durationBucket(milliseconds), bucket) << milliseconds;
    }
}

TEST(VlMetricAggregator, ConcurrentRaisesAndDumpsLoseNothing) {
    VlMetricAggregator aggregator;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&aggregator, t] {
            // One leaf per thread under a shared parent: t = 2 counts on "/c/x/c", which must
            // reach 2000, while the four threads together take "/c/x" to 4 * 2000 = 8000.
            const std::u16string agent = u"/c/x/" + std::u16string(1, char16_t(u'a' + t));
            for (int i = 0; i < kRounds; ++i) {
                aggregator.incrementCounter(agent, u"/c");
                aggregator.incrementGauge(u"/g/x", u"/g");
                // Each thread decrements only after its own increment, so the shared gauge cannot
                // drop below zero however the threads interleave.
                aggregator.decrementGauge(u"/g/x", u"/g");
            }
        });
    }
    // Walks meanwhile see whole lists.
    for (int i = 0; i < 50; ++i) {
        for (const std::string& line : dumpLines(&aggregator)) {
            // Values are still moving here, so just the shape of a line is checked. A fatal
            // assertion would return with the threads unjoined, and destroying a joinable
            // std::thread terminates the program.
            EXPECT_NE(line.find('='), std::string::npos);
        }
    }
    for (std::thread& thread : threads) {
        // The exact totals below hold only once the workers have finished.
        thread.join();
    }
    const Lines lines = dumpLines(&aggregator);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/c/x=8000"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "/c/x/c=2000"), lines.end());
    EXPECT_EQ(lines.size(), 6u);  // four agents, /c/x and the gauge
}

TEST(VlMetricProviders, ListedWhileTheyExistInRegistrationOrder) {
    // Providers registered earlier in this process come first in the dump, so their text is taken
    // as the expected beginning instead of assuming there are none.
    const std::string before = dumpText();
    VlConnectionMetrics connection;
    auto aggregator = std::make_unique<VlMetricAggregator>();
    aggregator->incrementCounter(u"/provider/test/A", u"/provider/test");
    EXPECT_EQ(dumpText(), before +
                              "/connection/opened=0\n/connection/closed=0\n"
                              "gauge:/connection/open=0\n/provider/test/A=1\n");
    // Destroying the aggregator takes its line out of the dump, while the connection metrics
    // registered before it keep theirs.
    aggregator.reset();
    EXPECT_EQ(dumpText(), before +
                              "/connection/opened=0\n/connection/closed=0\n"
                              "gauge:/connection/open=0\n");
}

TEST(VlUptimeMetricProvider, CountsWholeSecondsOnItsClock) {
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(5));
    // The clock captures `now` by reference, so changing the variable moves the provider's time
    // without sleeping; `now` has to outlive the provider.
    VlUptimeMetricProvider uptime([&now] { return now; });
    EXPECT_EQ(dumpLines(&uptime), Lines{"gauge:/uptime=0"});
    // 90.999 seconds gives 90: the fraction is cut off, not rounded.
    now += std::chrono::milliseconds(90999);
    EXPECT_EQ(dumpLines(&uptime), Lines{"gauge:/uptime=90"});
    // A clock that goes back never gives a wrapped value.
    now -= std::chrono::minutes(10);
    // The clock now stands about 509 seconds before the starting point, and the result is held at
    // 0.
    EXPECT_EQ(dumpLines(&uptime), Lines{"gauge:/uptime=0"});
}

// The output bytes follow Windows-1252: U+00E9 becomes E9, U+20AC becomes 80, and U+4E2D, which
// has no place there, becomes "?". The value is the largest uint64_t, which a signed conversion
// would print as -1.
TEST(VlSockStreamPropertyMetricWriter, WritesPathEqualsValueInTheAnsiCodePage) {
    VlCounterMetric counter(u"/agent/caf\u00e9/\u20ac/\u4e2d");
    counter.setValue(18446744073709551615ull);
    std::string text;
    VlSockStreamPropertyMetricWriter writer(text);
    writer.visit(counter);
    EXPECT_EQ(text, "/agent/caf\xe9/\x80/?=18446744073709551615\n");
}

TEST(VlMetric, ExchangesPathAndValueThroughItsRecord) {
    VlGaugeMetric gauge(u"gauge:/dependency/x");
    gauge.setValue(7);
    VlRecord record;
    gauge.save(record);
    EXPECT_EQ(gauge.getObjectType().getText(), u"VlGaugeMetric.VlMetric");

    // The object is created by its class name alone, without the base that the type text lists
    // after the dot. It starts separate from `gauge`, so the path and value checked below can only
    // have come through the record.
    auto loaded = VlObjectManager::instance().createObject(u"VlGaugeMetric");
    auto* metric = dynamic_cast<VlGaugeMetric*>(loaded.get());
    ASSERT_NE(metric, nullptr);
    metric->load(record);
    EXPECT_EQ(metric->getPath().getText(), u"gauge:/dependency/x");
    EXPECT_EQ(metric->getValue(), 7u);
}

}  // namespace
