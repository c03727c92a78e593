#!/usr/bin/env python3
"""Rectangles of the photo edit tools, written out from their stated formulas.

Usage: edit_tool_rects.py CASES.json
Each case is {"photo": [l, t, r, b], "screen": [l, t, r, b], "scale": S, "rotation": q,
"source": [w, h], "crop": [l, t, r, b] or null}; one line is printed per case:
"display L T R B source L T R B" (the screen rectangle in S units of the shown photo, then in
source pixels of the photo).
"""
import json
import math
import sys


def screen_to_display(photo, screen, s):
    pl, pt, pr, pb = photo
    l, t, r, b = screen
    l, r = min(l, r), max(l, r)
    t, b = min(t, b), max(t, b)
    clamp = lambda v, lo, hi: max(lo, min(v, max(lo, hi)))
    l, r = clamp(l, pl, pr) - pl, clamp(r, pl, pr) - pl
    t, b = clamp(t, pt, pb) - pt, clamp(b, pt, pb) - pt
    w, h = pr - pl, pb - pt
    # Integer truncation of s * v / extent (all values are non-negative here).
    mx = lambda v: 0 if w <= 0 else (s * v) // w
    my = lambda v: 0 if h <= 0 else (s * v) // h
    return [mx(l), my(t), mx(r), my(b)]


def display_to_source(rect, s, rotation, source, crop):
    L, T, R, B = rect
    if rotation == 1:
        L, T, R, B = T, s - R, B, s - L
    elif rotation == 2:
        L, T, R, B = s - R, s - B, s - L, s - T
    elif rotation == 3:
        L, T, R, B = s - B, L, s - T, R
    if crop:
        ox, oy, ew, eh = crop[0], crop[1], crop[2] - crop[0], crop[3] - crop[1]
    else:
        ox, oy, ew, eh = 0, 0, source[0], source[1]
    fx = (ew - 1) / s  # double precision, as stated
    fy = (eh - 1) / s
    return [ox + math.trunc(fx * L), oy + math.trunc(fy * T),
            ox + math.trunc(fx * R), oy + math.trunc(fy * B)]


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    for c in cases:
        d = screen_to_display(c["photo"], c["screen"], c["scale"])
        src = display_to_source(d, c["scale"], c["rotation"], c["source"], c.get("crop"))
        print("display %d %d %d %d source %d %d %d %d" % tuple(d + src))


if __name__ == "__main__":
    main()
