#!/usr/bin/env python3
"""Independent model of how a reference vector makes room for an insert.

A vector is a list of ranks in ascending order (unsigned 32-bit, strictly
between 0 and 2^32 - 1). Inserting before position `node` (0..len, len being
the end) needs `n` free ranks between the neighbours; when they are missing,
a range of members around the node is renumbered with evenly spaced ranks.
The range is the cheapest one (fewest members) whose gain, as measured by two
cost tables that walk left and right from the node, covers the shortfall.

A table's gain is the number of free ranks between the members it has passed
(each step adds the gap to the member just passed), and a walk goes on until
its gain exceeds the shortfall (pairing with the other side's first entry,
gain -1, needs one more).

Usage: rank_planner.py
Reads lines "<n> <node> <rank> <rank> ..." on stdin and writes, per line,
"<first> <end> <lower> <upper> <new rank> | <ranks after>": the renumbered
range [first, end) (0 0 when nothing was renumbered), the free interval
(exclusive bounds) before the node afterwards, the rank an insert of one
member takes there, and every member's rank after the renumbering.

Arithmetic: ranks and the renumbering step wrap as unsigned 32-bit numbers;
free counts, shortfalls and cost sums are signed 64-bit (they never come near
the limits, so Python integers model them).
"""
import sys

TOP = 0xFFFFFFFF  # the end position's rank
MASK = 0xFFFFFFFF
SPREAD = 1024  # the least shortfall that is worth a renumbering
HALF_GAP = 2048


def rank_at(ranks, position):
    """Rank of the member at `position`; the end counts as TOP."""
    return ranks[position] if position < len(ranks) else TOP


def rank_before(ranks, position):
    """Rank of the member before `position`; before the first counts as 0."""
    return ranks[position - 1] if position > 0 else 0


def left_costs(ranks, node, shortfall):
    base = rank_before(ranks, node)
    table = []
    p, count, total, best = node, 0, 0, None
    while True:
        rank = rank_before(ranks, p)
        total += abs(rank - base) - 1
        base = rank
        if best is None or total > best:
            table.append((total, count))
            best = total
        if p == 0:
            break
        p -= 1
        count += 1
        if total > shortfall:
            break
    return table


def right_costs(ranks, node, shortfall):
    base = rank_at(ranks, node)
    table = []
    p, count, total, best = node, 0, 0, None
    while True:
        rank = rank_at(ranks, p)
        total += abs(rank - base) - 1
        base = rank
        if best is None or total > best:
            table.append((total, count))
            best = total
        if p == len(ranks):
            break
        p += 1
        count += 1
        if total > shortfall:
            break
    return table


def plan(ranks, node, shortfall):
    """The (members left of node, positions right of node) to renumber."""
    right = right_costs(ranks, node, shortfall)
    chosen = None  # (cost, total, count_left, count_right)
    for gain_left, count_left in left_costs(ranks, node, shortfall):
        if gain_left >= shortfall:
            count_right, total = 0, gain_left
        else:
            match = next((entry for entry in right if entry[0] >= shortfall - gain_left), None)
            if match is None:
                continue
            count_right, total = match[1], gain_left + match[0]
        cost = count_left + count_right
        if chosen is None or cost < chosen[0] or (cost == chosen[0] and total > chosen[1]):
            chosen = (cost, total, count_left, count_right)
    if chosen is None:
        return 0, 0
    return chosen[2], chosen[3]


def renumber(ranks, first, end, n, node):
    """Spreads the ranks of [first, end) evenly, leaving at least n free before
    the member at `node`; answers the new ranks."""
    k = end - first
    lower = rank_before(ranks, first)
    upper = rank_at(ranks, end)
    step = ((upper - lower - 1 - n) & MASK) // k if k else 0
    out = list(ranks)
    r = lower
    for position in range(first, end):
        r = (r + step + (n if position == node else 0)) & MASK
        out[position] = r
    return out


def reserve(ranks, node, n):
    """Answers (first, end, ranks after, lower, upper)."""
    free = rank_at(ranks, node) - rank_before(ranks, node) - 1
    shortfall = n - min(n, free)
    if 0 < shortfall < SPREAD:
        shortfall = SPREAD
    first = end = 0
    if shortfall > 0:
        count_left, count_right = plan(ranks, node, shortfall)
        first, end = node - count_left, node + count_right
        ranks = renumber(ranks, first, end, n, node)
    return first, end, ranks, rank_before(ranks, node), rank_at(ranks, node)


def insert_rank(lower, upper):
    gap = (upper - lower) & MASK
    if gap > HALF_GAP:
        return (lower + SPREAD) & MASK
    return (lower + gap // 2) & MASK


def main():
    for line in sys.stdin:
        fields = [int(word) for word in line.split()]
        if not fields:
            continue
        n, node, ranks = fields[0], fields[1], fields[2:]
        first, end, after, lower, upper = reserve(ranks, node, n)
        head = [first, end, lower, upper, insert_rank(lower, upper)]
        print(" ".join(map(str, head)) + " |" + "".join(f" {rank}" for rank in after))


if __name__ == "__main__":
    main()
