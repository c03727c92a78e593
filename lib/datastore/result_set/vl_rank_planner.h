// Rank arithmetic of reference vectors: where an insert goes, and which neighbours to renumber
// when there is no free rank.
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

// A vector's members sit on unsigned 32-bit ranks strictly between 0 and kTopRank: the position
// before the first member counts as rank 0, the end position as kTopRank. Inserting before a
// position takes a rank between its neighbours; when they leave too few free ranks, a range of
// members around the position is renumbered with evenly spaced ranks. The range is the cheapest
// one (fewest members) that gains enough free ranks, read from two cost tables that walk left
// and right from the position.
//
// Counts of free ranks, shortfalls and gains are signed 64-bit; the renumbering step is unsigned
// 32-bit.
//
// Two points differ from a plain reading of the walk, because that reading corrupts the order:
// - A table's gain is the free ranks between the members it has passed: each step adds the gap
//   to the member just passed. (Measuring every step from the fixed first neighbour counts the
//   same gaps again at every step, so a crowded stretch looks roomy; the range then holds fewer
//   free ranks than members, the step becomes 0 and members get equal, out-of-order ranks.)
// - A walk goes on until its gain exceeds the shortfall. Pairing with the other table's first
//   entry (gain -1) needs one rank more than the shortfall; a walk that stopped on exactly the
//   shortfall left no usable range, and the insert then took rank 0 or a neighbour's rank.
// With both, a planned range always holds at least the requested count of free ranks more than
// its members, so every renumbered rank is distinct and the order is kept.
namespace vl_rank {

inline constexpr uint32_t kTopRank = std::numeric_limits<uint32_t>::max();
// A shortfall smaller than this is raised to it, so that one renumbering serves many inserts.
inline constexpr int64_t kMinShortfall = 1024;
// An insert into a gap wider than kWideGap lands this far above the lower neighbour.
inline constexpr uint32_t kInsertDistance = 1024;
inline constexpr uint32_t kWideGap = 2048;

// One entry of a cost table: renumbering `count` members on that side gains `gain` free ranks.
struct CostEntry {
    int64_t gain;
    uint64_t count;
    bool operator==(const CostEntry&) const = default;
};
using CostTable = std::vector<CostEntry>;

// How many members left of the position, and how many positions right of it (the position
// itself first), to renumber. Both 0: nothing.
struct RangePlan {
    uint64_t countLeft = 0;
    uint64_t countRight = 0;
    bool operator==(const RangePlan&) const = default;
};

// Free ranks strictly between two neighbours (-1 when they are equal).
inline int64_t freeRanks(uint32_t lower, uint32_t upper) {
    return static_cast<int64_t>(upper) - static_cast<int64_t>(lower) - 1;
}

// What `count` ranks lack in `free`; a lack of 1 to kMinShortfall - 1 is raised to
// kMinShortfall. 0 when there is room.
int64_t shortfall(uint32_t count, int64_t free);

// The rank an insert takes between two neighbours that leave at least one free rank.
uint32_t insertRank(uint32_t lower, uint32_t upper);

// The spacing of `members` renumbered members between `lower` and `upper` that leaves `count`
// extra free ranks before the insertion point (0 for no members).
uint32_t renumberStep(uint32_t lower, uint32_t upper, uint32_t count, uint64_t members);

// The cheapest range whose gain covers `shortfall`: the fewest members, then the larger gain,
// then the first found walking the left table. No candidate gives the empty plan.
RangePlan planRange(const CostTable& left, const CostTable& right, int64_t shortfall);
// As planRange; nothing when no range covers the shortfall.
std::optional<RangePlan> findRange(const CostTable& left, const CostTable& right,
                                   int64_t shortfall);

namespace detail {
inline int64_t gap(int64_t rank, int64_t base) {
    return (rank > base ? rank - base : base - rank) - 1;
}
inline void addEntry(CostTable& table, int64_t sum, uint64_t count, int64_t& best) {
    if (sum > best) {
        table.push_back({sum, count});
        best = sum;
    }
}
}  // namespace detail

// Every member may be renumbered.
struct AnyMember {
    template <class T>
    bool operator()(const T&) const {
        return true;
    }
};

// The left table: walks from `node` towards `first`. `rankOf` maps an element to its rank. The
// walk stops before a member `movable` refuses: a range never holds one.
template <class It, class RankOf, class Movable = AnyMember>
CostTable leftCosts(It first, It node, RankOf rankOf, int64_t shortfall, Movable movable = {}) {
    auto rankBefore = [&](It p) -> int64_t { return p == first ? 0 : rankOf(*std::prev(p)); };
    CostTable table;
    int64_t base = rankBefore(node);
    int64_t sum = 0;
    int64_t best = std::numeric_limits<int64_t>::min();
    uint64_t count = 0;
    for (It p = node;; --p, ++count) {
        // The entry for `count` members renumbers the one at `p` as well.
        if (count > 0 && !movable(*p)) {
            break;
        }
        const int64_t rank = rankBefore(p);
        sum += detail::gap(rank, base);
        base = rank;
        detail::addEntry(table, sum, count, best);
        if (p == first || sum > shortfall) {
            break;
        }
    }
    return table;
}

// The right table: walks from `node` towards `last` (the end position), stopping before a
// member `movable` refuses.
template <class It, class RankOf, class Movable = AnyMember>
CostTable rightCosts(It node, It last, RankOf rankOf, int64_t shortfall, Movable movable = {}) {
    auto rankAt = [&](It p) -> int64_t { return p == last ? kTopRank : rankOf(*p); };
    CostTable table;
    int64_t base = rankAt(node);
    int64_t sum = 0;
    int64_t best = std::numeric_limits<int64_t>::min();
    uint64_t count = 0;
    for (It p = node;; ++p, ++count) {
        // The entry for `count` members renumbers the one before `p` as well.
        if (count > 0 && !movable(*std::prev(p))) {
            break;
        }
        const int64_t rank = rankAt(p);
        sum += detail::gap(rank, base);
        base = rank;
        detail::addEntry(table, sum, count, best);
        if (p == last || sum > shortfall) {
            break;
        }
    }
    return table;
}

}  // namespace vl_rank
