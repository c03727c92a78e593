// VlRankedRef: the rank key of one member of a reference vector.
#pragma once

#include <cstdint>

#include "framework/path/vl_path.h"

// A member's place in its vector: its rank and, to order members of equal rank, its path.
// Views keep keys to remember where a member stood. A value type.
struct VlRankedRef {
    uint32_t rank = 0;
    VlPath path;
};

// Equal ranks and equal path texts.
bool rankedRefEquals(const VlRankedRef& a, const VlRankedRef& b);
// By rank as unsigned numbers, then by path text.
bool lessByRankThenPath(uint32_t rankA, const VlPath& pathA, uint32_t rankB, const VlPath& pathB);
inline bool lessByRankThenPath(const VlRankedRef& a, const VlRankedRef& b) {
    return lessByRankThenPath(a.rank, a.path, b.rank, b.path);
}

inline bool operator==(const VlRankedRef& a, const VlRankedRef& b) {
    return rankedRefEquals(a, b);
}

// The order of a vector's member map.
struct VlRankedRefLess {
    bool operator()(const VlRankedRef& a, const VlRankedRef& b) const {
        return lessByRankThenPath(a, b);
    }
};
