#!/usr/bin/python3
"""Reference rotation of 8-bit images, written from the stated formulas.

Usage: resample_rotate_oracle.py CASE.json SRC.bin DST.bin OUT.bin MASK.bin

CASE.json holds channels (1, 3 or 4), srcWidth, srcHeight, srcStep, srcRect
[x, y, w, h], dstWidth, dstHeight, dstStep, dstRect, angle, xShift, yShift and
interpolation (1, 2, 4). SRC.bin and DST.bin are the raw images; OUT.bin
receives the expected destination, MASK.bin one byte per destination pixel: 1
where the pixel centre lies inside the mapped source region and the destination
region by an independent half-plane test, 0 outside, 2 where the centre lies
within 1e-9 of a border (either answer is right). Prints the expected status.

Quarter and half turns with whole shifts are built from np.rot90 and
np.flip; every other angle reproduces the general path: quadrangle,
inverse coefficients, clipping and scan conversion, then double-precision
nearest, linear or cubic sampling with positions carried by repeated addition.
"""
import json
import math
import sys

import numpy as np


def reduce_angle(angle):
    n = math.trunc(angle / 360)
    a = angle - 360 * n
    if a < 0:
        a += 360
    return a


def quarter_turn(c, src, dst):
    a = reduce_angle(c["angle"])
    q = int(a + 0.1)
    sx, sy, sw, sh = c["srcRect"]
    if sx >= c["srcWidth"] or sy >= c["srcHeight"]:
        return 29
    sx2 = sx + min(c["srcWidth"] - sx, sw) - 1
    sy2 = sy + min(c["srcHeight"] - sy, sh) - 1
    xs, ys = int(c["xShift"]), int(c["yShift"])
    region = src[sy:sy2 + 1, sx:sx2 + 1]
    if q == 90:
        turned, left, top = np.rot90(region, 1), sy + xs, ys - sx2
    elif q == 180:
        turned, left, top = np.flip(region, (0, 1)), xs - sx2, ys - sy2
    else:
        turned, left, top = np.rot90(region, -1), xs - sy2, sx + ys
    dx, dy, dw, dh = c["dstRect"]
    x0, y0 = max(left, dx), max(top, dy)
    x1 = min(left + turned.shape[1] - 1, dx + dw - 1)
    y1 = min(top + turned.shape[0] - 1, dy + dh - 1)
    if x1 < x0 or y1 < y0:
        return 29
    dst[y0:y1 + 1, x0:x1 + 1] = turned[y0 - top:y1 - top + 1, x0 - left:x1 - left + 1]
    return 0


def clip(poly, left, top, right, bottom):
    xs = [p[0] for p in poly]
    ys = [p[1] for p in poly]
    if max(ys) < top or min(ys) > bottom or max(xs) < left or min(xs) > right:
        return []
    if min(ys) >= top and max(ys) <= bottom and min(xs) >= left and max(xs) <= right:
        return poly

    def one_pass(pts, side, cross):
        out = []
        closed = pts + pts[:1]
        for q, r in zip(closed[:-1], closed[1:]):
            qi, ri = side(q), side(r)
            if qi and ri:
                out.append(r)
            elif qi:
                out.append(cross(q, r))
            elif ri == 2:
                out.append(cross(q, r))
                out.append(r)
            elif ri == 1:
                out.append(r)
        return out

    def at_least(v, t):
        return 2 if v > t else (1 if v == t else 0)

    def at_most(v, t):
        return 2 if v < t else (1 if v == t else 0)

    def hcross(t):
        return lambda q, r: (q[0] + (t - q[1]) * (r[0] - q[0]) / (r[1] - q[1]), t)

    def vcross(t):
        return lambda q, r: (t, q[1] + (t - q[0]) * (r[1] - q[1]) / (r[0] - q[0]))

    pts = poly
    if top > min(ys):
        pts = one_pass(pts, lambda p: at_least(p[1], top), hcross(top))
    if bottom < max(ys):
        pts = one_pass(pts, lambda p: at_most(p[1], bottom), hcross(bottom))
    if left > min(xs):
        pts = one_pass(pts, lambda p: at_least(p[0], left), vcross(left))
    if right < max(xs):
        pts = one_pass(pts, lambda p: at_most(p[0], right), vcross(right))
    kept = []
    for p in pts:
        if kept and p == kept[-1]:
            continue
        kept.append(p)
    return kept


def scan(poly, orientation, rows):
    n = len(poly)
    spans = [(0, -1)] * rows
    top = min(range(n), key=lambda i: (poly[i][1], i))
    r0 = math.ceil(poly[top][1])
    if n == 1:
        spans[0] = (math.floor(poly[0][0]), math.floor(poly[0][0]))
        return spans
    spans[0] = (math.ceil(min(poly[0][0], poly[1][0])), math.floor(max(poly[0][0], poly[1][0])))
    used = [0]

    def advance(chain, step):
        cur = chain["end"]
        while used[0] < n:
            nxt = (cur + step) % n
            used[0] += 1
            dy = poly[nxt][1] - poly[cur][1]
            if dy != 0:
                chain.update(start=poly[cur], end=nxt, slope=(poly[nxt][0] - poly[cur][0]) / dy)
                return True
            cur = nxt
        return False

    back = {"end": top}
    fwd = {"end": top}
    row = r0
    started = False
    while True:
        more = True
        back_end, fwd_end = poly[back["end"]][1], poly[fwd["end"]][1]
        if back_end <= fwd_end:
            more = advance(back, -1)
        if more and fwd_end <= back_end:
            more = advance(fwd, 1)
        if not started:
            if not more:
                break
            started = True
        last = math.floor(min(poly[back["end"]][1], poly[fwd["end"]][1]))
        while row <= last:
            xb = (row - back["start"][1]) * back["slope"] + back["start"][0]
            xf = (row - fwd["start"][1]) * fwd["slope"] + fwd["start"][0]
            sx, ex = (xb, xf) if orientation else (xf, xb)
            first = math.ceil(sx)
            if (sx + 1) - first < 1e-14:
                first -= 1
            end = math.floor(ex)
            if end + (1 - ex) < 1e-14:
                end += 1
            if 0 <= row - r0 < rows:
                spans[row - r0] = (first, end)
            row += 1
        if not more:
            break
    return spans


def cubic_weights(t32):
    t = float(t32)
    h = t * 0.5
    s = t * (1.0 / 6.0)
    return ((t * h + t * (t * (t * (-1.0 / 6.0)))) - t * (1.0 / 3.0),
            ((t * (t * h) + 1) - t * t) - h,
            t + (t * h + t * (t * (t * (-0.5)))),
            t * (t * s) - s)


def sample(method, img, W, H, sx, sy, ch):
    if method == 1:
        ix, iy = math.trunc(sx + 0.5), math.trunc(sy + 0.5)
        return [int(img[iy, ix, k]) for k in range(ch)]
    if method == 2:
        def axis(s, hi):
            i = math.trunc(s + 1e-7)
            return (i, s - i) if i < hi else (hi - 1, 1.0)
        ix, fx = axis(sx, W)
        iy, fy = axis(sy, H)
        out = []
        for k in range(ch):
            p00, p10 = float(img[iy, ix, k]), float(img[iy, ix + 1, k])
            p01, p11 = float(img[iy + 1, ix, k]), float(img[iy + 1, ix + 1, k])
            top = p00 + fx * (p10 - p00)
            bottom = p01 + fx * (p11 - p01)
            out.append(math.trunc(top + 0.5 + fy * (bottom - top)))
        return out

    def window(s, hi):
        n = math.trunc(s + 1e-7)
        first = hi - 3 if n >= hi - 1 else (0 if n < 1 else n - 1)
        return first, np.float32(s - 1 - first)
    ox, tx = window(sx, W)
    oy, ty = window(sy, H)
    wx, wy = cubic_weights(tx), cubic_weights(ty)
    out = []
    for k in range(ch):
        value = 0.0
        for r in range(4):
            p = [float(img[oy + r, ox + m, k]) for m in range(4)]
            rk = ((wx[0] * p[0] + wx[1] * p[1]) + wx[2] * p[2]) + wx[3] * p[3]
            value = wy[0] * rk if r == 0 else value + wy[r] * rk
        out.append(255 if value > 255 else (0 if value < 0 else math.trunc(value + 0.5)))
    return out


def general(c, src, dst, mask):
    a = reduce_angle(c["angle"])
    exact = {90: (0.0, 1.0), 180: (-1.0, 0.0), 270: (0.0, -1.0)}
    cs, sn = exact.get(a, (None, None))
    if cs is None:
        rad = a / 180 * 3.141592653589793
        cs, sn = math.cos(rad), math.sin(rad)
    co = (cs, sn, c["xShift"], -sn, cs, c["yShift"])
    method = c["interpolation"]
    W, H = c["srcWidth"] - 1, c["srcHeight"] - 1
    if c["srcWidth"] == 1 or c["srcHeight"] == 1:
        method = 1
    elif method == 4 and (c["srcWidth"] < 4 or c["srcHeight"] < 4):
        method = 2
    x, y, w, h = c["srcRect"]
    if x >= c["srcWidth"] or y >= c["srcHeight"]:
        return 29
    w, h = min(c["srcWidth"] - x, w), min(c["srcHeight"] - y, h)
    if w < 2 or h < 2:
        return -57
    x1, y1 = x + w - 1, y + h - 1
    quad = [(co[0] * px + co[1] * py + co[2], co[3] * px + co[4] * py + co[5])
            for px, py in ((x, y), (x1, y), (x1, y1), (x, y1))]
    (X0, Y0), (X1, Y1), (X2, Y2) = quad[:3]
    L, D, K, G = X1 - X0, X2 - X1, Y1 - Y0, Y2 - Y1
    m = L * G - D * K
    ia, ib = G * (x1 - x) / m, -D * (x1 - x) / m
    ic = x - ib * Y0 - ia * X0
    idd, ie = -K * (y1 - y) / m, L * (y1 - y) / m
    iff = y - idd * X0 - ie * Y0
    orientation = 1 if m > 0 else 0

    dx, dy, dw, dh = c["dstRect"]
    mark_inside(quad, (dx, dy, dx + dw - 1, dy + dh - 1), mask)
    poly = clip(list(quad), dx, dy, dx + dw - 1, dy + dh - 1)
    if not poly:
        return 30
    pxs = [p[0] for p in poly]
    pys = [p[1] for p in poly]
    first_row, last_row = math.ceil(min(pys)), math.floor(max(pys))
    if last_row - first_row + 1 <= 0 or math.floor(max(pxs)) < math.ceil(min(pxs)):
        return 30
    spans = scan(poly, orientation, last_row - first_row + 1)
    ch = dst.shape[2]
    bx, by = ib * first_row + ic, ie * first_row + iff
    for k, (s0, s1) in enumerate(spans):
        if s0 <= s1:
            sx, sy = bx + ia * s0, by + idd * s0
            for col in range(s0, s1 + 1):
                dst[first_row + k, col, :ch] = sample(method, src, W, H, sx, sy, ch)
                sx += ia
                sy += idd
        bx += ib
        by += ie
    return 0


def mark_inside(quad, bounds, mask):
    """Independent inside test: every pixel centre against the four edges."""
    left, top, right, bottom = bounds
    area = sum(quad[i][0] * quad[(i + 1) % 4][1] - quad[(i + 1) % 4][0] * quad[i][1]
               for i in range(4))
    sign = 1.0 if area > 0 else -1.0
    ys, xs = np.mgrid[0:mask.shape[0], 0:mask.shape[1]].astype(np.float64)
    inside = np.ones(mask.shape, bool)
    near = np.zeros(mask.shape, bool)
    for i in range(4):
        (ax, ay), (bx, by) = quad[i], quad[(i + 1) % 4]
        length = math.hypot(bx - ax, by - ay)
        dist = sign * ((bx - ax) * (ys - ay) - (by - ay) * (xs - ax)) / length
        inside &= dist >= -1e-9
        near |= np.abs(dist) < 1e-9
    region = (xs >= left) & (xs <= right) & (ys >= top) & (ys <= bottom)
    mask[...] = np.where(inside & region, 1, 0)
    mask[near & region] = 2


def main():
    case_path, src_path, dst_path, out_path, mask_path = sys.argv[1:6]
    with open(case_path) as f:
        c = json.load(f)
    ch = c["channels"]
    src_raw = np.fromfile(src_path, np.uint8).reshape(c["srcHeight"], c["srcStep"])
    src = src_raw[:, :c["srcWidth"] * ch].reshape(c["srcHeight"], c["srcWidth"], ch)
    dst_raw = np.fromfile(dst_path, np.uint8).reshape(c["dstHeight"], c["dstStep"]).copy()
    dst = dst_raw[:, :c["dstWidth"] * ch].reshape(c["dstHeight"], c["dstWidth"], ch)
    mask = np.zeros((c["dstHeight"], c["dstWidth"]), np.uint8)
    a = reduce_angle(c["angle"])
    whole = c["xShift"] == math.floor(c["xShift"]) and c["yShift"] == math.floor(c["yShift"])
    if a in (90, 180, 270) and whole:
        status = quarter_turn(c, src, dst)
    else:
        status = general(c, src, dst, mask)
    dst_raw.tofile(out_path)
    mask.tofile(mask_path)
    print(status)


if __name__ == "__main__":
    main()
