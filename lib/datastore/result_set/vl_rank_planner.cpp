/*
 * Does the arithmetic for placing members in a numeric rank space: how many ranks are lacking,
 * where to insert, how far apart to renumber, and how far to widen a range. The functions keep no
 * state. findRange weighs left and right extensions by count, and planRange turns its empty answer
 * into a default plan.
 */
#include "datastore/result_set/vl_rank_planner.h"

#include <algorithm>

namespace vl_rank {

int64_t shortfall(uint32_t count, int64_t free) {
    const int64_t wanted = count;
    // A count of 10 with 4 free lacks 6; with 15 free it lacks 0 and is not raised to the minimum.
    const int64_t lack = wanted - std::min(wanted, free);
    return lack > 0 && lack < kMinShortfall ? kMinShortfall : lack;
}

uint32_t insertRank(uint32_t lower, uint32_t upper) {
    const uint32_t width = upper - lower;
    if (width > kWideGap) {
        return lower + kInsertDistance;
    }
    // Between 10 and 15 this gives 12. A width of 1 gives lower itself.
    return lower + width / 2;
}

uint32_t renumberStep(uint32_t lower, uint32_t upper, uint32_t count, uint64_t members) {
    if (members == 0) {
        return 0;
    }
    // Invariant (planned ranges): the range holds at least `count` free ranks more than it has
    // members, so the subtraction does not wrap and the step is at least 1.
    return (upper - lower - 1 - count) / static_cast<uint32_t>(members);
}

RangePlan planRange(const CostTable& left, const CostTable& right, int64_t shortfall) {
    return findRange(left, right, shortfall).value_or(RangePlan{});
}

std::optional<RangePlan> findRange(const CostTable& left, const CostTable& right,
                                   int64_t shortfall) {
    bool found = false;
    uint64_t bestCost = 0;
    int64_t bestTotal = 0;
    RangePlan plan;
    for (const CostEntry& entry : left) {
        uint64_t countRight = 0;
        int64_t total = entry.gain;
        if (entry.gain < shortfall) {
            const int64_t needed = shortfall - entry.gain;
            // Takes the first sufficient entry, which is the cheapest if right is sorted by rising
            // count.
            auto match = std::find_if(right.begin(), right.end(),
                                      [needed](const CostEntry& r) { return r.gain >= needed; });
            if (match == right.end()) {
                continue;
            }
            countRight = match->count;
            total += match->gain;
        }
        const uint64_t cost = entry.count + countRight;
        if (!found || cost < bestCost || (cost == bestCost && total > bestTotal)) {
            found = true;
            bestCost = cost;
            bestTotal = total;
            plan = {entry.count, countRight};
        }
    }
    if (!found) {
        return std::nullopt;
    }
    return plan;
}

}  // namespace vl_rank
