/*
 * Compares rank keys: equality needs equal rank and path, while ordering reads the paths only for
 * equal ranks.
 */
#include "datastore/result_set/vl_ranked_ref.h"

bool rankedRefEquals(const VlRankedRef& a, const VlRankedRef& b) {
    return a.rank == b.rank && a.path == b.path;
}

bool lessByRankThenPath(uint32_t rankA, const VlPath& pathA, uint32_t rankB, const VlPath& pathB) {
    if (rankA != rankB) {
        return rankA < rankB;
    }
    return pathA < pathB;
}
