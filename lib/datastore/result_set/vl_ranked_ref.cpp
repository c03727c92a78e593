#include "datastore/result_set/vl_ranked_ref.h"

bool rankedRefEquals(const VlRankedRef& a, const VlRankedRef& b) {
    return a.rank == b.rank && a.path == b.path;
}

bool lessByRankThenPath(const VlRankedRef& a, const VlRankedRef& b) {
    if (a.rank != b.rank) {
        return a.rank < b.rank;
    }
    return a.path < b.path;
}
