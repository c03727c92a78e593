// How often refusals are told: the first of a key in full, the rest counted and told once a
// period, keys independent, nothing kept of a key whose period is over, and the keys beyond
// those followed counted together.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/net/vl_refusal_tally.h"

namespace {

using Tally = VlRefusalTally<std::string>;
using Clock = Tally::Clock;

Clock::time_point at(double seconds) {
    return Clock::time_point{} + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

TEST(VlRefusalTally, TheFirstIsToldAndTheRestCountedOncePerPeriod) {
    struct Step {
        const char* key;
        double second;
        bool first;
        int64_t counted;
    };
    // The period is 10 s.
    const Step steps[] = {
        {"a", 0, true, 0},      // the first of a
        {"a", 0.1, false, 0},   // counted
        {"b", 0.2, true, 0},    // b is told on its own
        {"a", 9.9, false, 0},   // still within a's period
        {"a", 10.0, false, 2},  // a's period is over: the two counted are told
        {"a", 12, false, 0},    // counted in the new period (with the one at 10 s)
        {"a", 20.5, false, 2},  // told again
        {"b", 30, true, 0},     // b's period went by without another refusal: told in full
    };
    Tally tally;
    for (const Step& step : steps) {
        const Tally::Told told = tally.refuse(step.key, at(step.second));
        EXPECT_EQ(told.first, step.first) << step.key << " at " << step.second;
        EXPECT_EQ(told.counted, step.counted) << step.key << " at " << step.second;
        EXPECT_TRUE(tally.counting(step.key, at(step.second)));
    }
    EXPECT_FALSE(tally.counting("c", at(30)));
    EXPECT_FALSE(tally.counting("a", at(30.5)));  // its last line was told at 20.5
}

TEST(VlRefusalTally, ASweepTellsTheEndedPeriodsAndForgetsTheirKeys) {
    Tally tally;
    std::vector<std::pair<std::string, int64_t>> told;
    const auto tell = [&](const std::string& key, int64_t count) { told.emplace_back(key, count); };
    const auto others = [](int64_t) { FAIL() << "every key is followed"; };
    for (int i = 0; i < 5; ++i) {
        tally.refuse("busy", at(i * 0.1));  // the first, then 4 counted
    }
    tally.refuse("once", at(1));
    tally.refuse("late", at(8));
    tally.refuse("late", at(8.5));

    tally.sweep(tell, others, at(9));
    EXPECT_TRUE(told.empty());  // no period is over yet
    tally.sweep(tell, others, at(12));
    EXPECT_EQ(told, (std::vector<std::pair<std::string, int64_t>>{{"busy", 4}}));
    // "once" went a period without another refusal: forgotten without a line. "busy" begins
    // its next period, "late" is within its first.
    EXPECT_EQ(tally.size(), 2u);
    EXPECT_FALSE(tally.counting("once", at(12)));
    EXPECT_TRUE(tally.counting("busy", at(12)));
    // Still refused after its line: counted, not told in full again.
    EXPECT_FALSE(tally.refuse("busy", at(12.5)).first);

    told.clear();
    tally.sweep(tell, others, at(19));
    EXPECT_EQ(told, (std::vector<std::pair<std::string, int64_t>>{{"late", 1}}));
    tally.sweep(tell, others, at(30));
    EXPECT_EQ(told, (std::vector<std::pair<std::string, int64_t>>{{"late", 1}, {"busy", 1}}));
    EXPECT_EQ(tally.size(), 1u);  // "late" went its second period without a refusal
    tally.sweep(tell, others, at(41));
    EXPECT_EQ(tally.size(), 0u);
    // Forgotten: the next refusal is told in full.
    EXPECT_TRUE(tally.refuse("busy", at(42)).first);
}

TEST(VlRefusalTally, KeysBeyondThoseFollowedAreCountedTogether) {
    // A peer that takes a new address for each connection.
    Tally tally;
    int told = 0;
    for (size_t i = 0; i < Tally::kMaxKeys + 100; ++i) {
        const std::string key = "10.0." + std::to_string(i);
        EXPECT_EQ(tally.counting(key, at(1)), i >= Tally::kMaxKeys) << key;
        told += tally.refuse(key, at(1)).first ? 1 : 0;
    }
    EXPECT_EQ(told, static_cast<int>(Tally::kMaxKeys));
    EXPECT_EQ(tally.size(), Tally::kMaxKeys);
    // A key followed is still told apart.
    EXPECT_EQ(tally.refuse("10.0.0", at(2)).counted, 0);

    std::vector<int64_t> others;
    const auto tellOthers = [&](int64_t count) { others.push_back(count); };
    std::vector<std::string> keys;
    const auto tell = [&](const std::string& key, int64_t) { keys.push_back(key); };
    tally.sweep(tell, tellOthers, at(5));
    EXPECT_TRUE(others.empty());  // within the period of the first of them
    tally.sweep(tell, tellOthers, at(11));
    EXPECT_EQ(others, std::vector<int64_t>{100});
    EXPECT_EQ(keys, std::vector<std::string>{"10.0.0"});  // its one refusal after the first
    EXPECT_EQ(tally.size(), 1u);                          // the others were refused once
    // Room again: a new address is told in full.
    EXPECT_TRUE(tally.refuse("10.0.999", at(12)).first);
}

}  // namespace
