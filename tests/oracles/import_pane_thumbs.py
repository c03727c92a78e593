#!/usr/bin/python3
"""The import pane's small thumbnails, written from their stated formulas alone.

Each argument is one case "edge,count,height,save" (save 1 when the save-to-computer section
shows). For each case one line is printed: "edge visible x0,y0 x1,y1 ..." with the chosen edge,
how many thumbnails fit and the positions of the first min(count, visible) thumbnails.

With s the edge and n the count: r(s) = 202 // (s + 1) per row, capacity
c(s) = ((height + (0 if save else 138) - 492) // (s + 1)) * r(s). When n < c(s) and s < 40 the
edge becomes 39, is lowered while c(s) <= n, and s + 1 is kept when c(s + 1) >= n. Otherwise,
when c(s) > 0, n > c(s) and s > 25, it becomes 26, is raised while c(s) >= n, then lowered by
one. Item i stands at x = (i % r) * (s + 1) + 4, y = s * (i // r) + 358, less 148 without the
save section.
"""

import sys


def floor_div(a, b):
    # The pane divides in C++: towards zero.
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def layout(edge, count, height, save):
    room = height + (0 if save else 138) - 492

    def per_row(s):
        return 202 // (s + 1)

    def capacity(s):
        return floor_div(room, s + 1) * per_row(s)

    s = edge
    if count < capacity(s) and s < 40:
        s = 39
        while s > 1 and capacity(s) <= count:
            s -= 1
        if capacity(s + 1) >= count:
            s += 1
    elif capacity(s) > 0 and count > capacity(s) and s > 25:
        s = 26
        while s < 201 and capacity(s) >= count:
            s += 1
        s -= 1
    visible = max(0, capacity(s))
    r = max(1, per_row(s))
    points = []
    for i in range(min(count, visible)):
        points.append("%d,%d" % ((i % r) * (s + 1) + 4, s * (i // r) + 358 - (0 if save else 148)))
    return s, visible, points


def main():
    for case in sys.argv[1:]:
        edge, count, height, save = (int(v) for v in case.split(","))
        s, visible, points = layout(edge, count, height, save == 1)
        print(" ".join([str(s), str(visible)] + points))


if __name__ == "__main__":
    main()
