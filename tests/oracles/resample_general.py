#!/usr/bin/python3
"""Reference model of the general resize (nearest, linear, cubic, Lanczos).

Writes seeded random resize cases together with the bytes the resize must
produce, so the C++ test can compare every level byte for byte. The model
follows the stated arithmetic literally, in numpy: positions by repeated
double addition, trunc(p + 1e-7), edge adjustments, fixed-point weights in
1/16384, IEEE double passes rounded to float, and the three Lanczos weight
routines (double; single in tap order; single summed 0, 1, 3, 2, 4, 5).

Usage: resample_general.py --seed N --count N --out FILE
File (little-endian): b"RSG1", int32 count, then per case
  int32 srcWidth srcHeight srcStep rectX rectY rectW rectH dstStep dstWidth
        dstHeight channels layout sampleType planar interpolation factorMode
        status outputs
  float64 xFactor yFactor xShift yShift
  source planes   (planes x srcHeight rows x |srcStep| bytes, top row first)
  destination     (planes x dstHeight rows x |dstStep| bytes, before the call)
  expected        (outputs x the destination; outputs 4 = one per level)
"""
import argparse
import math
import struct

import numpy as np

EPS = 1e-7
ONE = 16384
BIAS = 0.5000001
DTYPES = {0: np.dtype("<u1"), 1: np.dtype("<u2"), 2: np.dtype("<f4")}
NEAREST, LINEAR, CUBIC, LANCZOS = 1, 2, 4, 16


def lanczos(x):
    if x == 0:
        return 1.0
    px = math.pi * x
    return (math.sin(px) / px) * (math.sin(px / 3) / (px / 3))


TABLE = np.array([lanczos(i / 100) for i in range(301)] + [0.0], dtype=np.float32)
TABLE[100] = np.float32(-0.0)
TABLE[200] = TABLE[300] = TABLE[301] = np.float32(0.0)


def weights_generic(f):
    x = -2.0 - float(f)
    taps, total = [], 0.0
    for _ in range(6):
        u = 0.0
        if abs(x) < 3.0:
            a = abs(x) * 100.0
            k = int(a)
            lo, hi = float(TABLE[k]), float(TABLE[k + 1])
            u = lo + (a - k) * (hi - lo)
        taps.append(np.float32(u))
        total += u
        x += 1.0
    return [np.float32(float(t) / total) for t in taps]


def tap_single(x):
    a = np.float32(abs(x)) * np.float32(100)
    k = int(a)
    return (a - np.float32(k)) * (TABLE[k + 1] - TABLE[k]) + TABLE[k]


def weights_sse(f):
    x = np.float32(-f) - np.float32(2)
    taps, total = [], np.float32(0)
    for _ in range(6):
        u = tap_single(x) if abs(x) < np.float32(3) else np.float32(0)
        taps.append(u)
        total = total + u
        x = x + np.float32(1)
    return [t / total for t in taps]


def weights_sse2(f):
    x0 = np.float32(-f) - np.float32(2)
    u = [tap_single(min(abs(x0 + np.float32(j)), np.float32(3))) for j in range(6)]
    total = ((((u[0] + u[1]) + u[3]) + u[2]) + u[4]) + u[5]
    return [t / total for t in u]


WEIGHTS_BY_LEVEL = [weights_generic, weights_sse, weights_sse2, weights_sse2]


def lower(interp, sw, sh):
    small = min(sw, sh)
    if small < 8 and interp == LANCZOS:
        interp = CUBIC
    if small < 4 and interp == CUBIC:
        interp = LINEAR
    if small < 2:
        interp = NEAREST
    return interp


def map_axis(extent, requested, factor, shift, mode, nearest):
    """Returns (count, start, step) or None for an empty result."""
    w = float(extent)
    if mode == 1:
        scaled = w * factor
        whole = math.trunc(scaled + EPS)
        if requested <= whole:
            count = requested
        elif whole > 0:
            count = whole
        elif scaled + EPS >= 0.5:
            count = 1
        else:
            return None
        if nearest:
            step = 1.0 / factor
        else:
            step = (w - 1.0) / (scaled - 1.0) if scaled > 1.0 else 0.0
    else:
        n = math.trunc((w if nearest else w - 1.0) / factor + EPS)
        if n < requested - 1:
            count = max(n, 1) if nearest else n + 1
        else:
            count = requested
        step = factor
    start = step / 2.0 + shift if nearest else shift
    return count, start, step


def axis_tables(mapping, origin, image, interp):
    """Absolute base pixels, fixed weights of the far neighbour and fractions."""
    count, p, step = mapping
    last = image - 1 - origin
    bases, fixed, fractions = [], [], []
    for _ in range(count):
        q = p
        if not q >= 0.0:
            q = 0.0
        if math.trunc(q + EPS) > last:
            q = float(last)
        j = math.trunc(q + EPS)
        a = origin + j
        f, t = 0, np.float32(0)
        if interp == LINEAR:
            if a == image - 1:
                j -= 1
                f, t = ONE, np.float32(1.0)
            else:
                f, t = math.trunc((q - j) * ONE + EPS), np.float32(q - j)
        elif interp == CUBIC:
            if a == image - 1:
                j -= 2
                t = np.float32(2.0)
            else:
                if a == 0:
                    j += 1
                elif a == image - 2:
                    j -= 1
                t = np.float32(q - j)
        elif interp == LANCZOS:
            t = np.float32(q - j)
        bases.append(origin + j)
        fixed.append(f)
        fractions.append(t)
        p += step
    return np.array(bases), np.array(fixed, dtype=np.int64), np.array(fractions, dtype=np.float32)


def to_samples(value, stype):
    """Rounds half up with the bias, clamps; float results are stored as float."""
    if stype == 2:
        return value.astype(np.float32)
    top = 255 if stype == 0 else 65535
    biased = value + BIAS
    out = np.where(biased >= top, top, np.trunc(np.where(biased > 0, biased, 0)))
    return out.astype(np.int64)


def resize_plane(img, case, interp, cols, rows, nvals, level):
    """img: (height, width, samples) of one plane; returns (H, W, nvals)."""
    stype = case["sampleType"]
    cb, cfix, cfrac = cols
    rb, rfix, rfrac = rows
    if interp == NEAREST:
        return img[rb][:, cb, :nvals]
    src = img[:, :, :nvals]
    if interp == LINEAR:
        a, b = src[:, cb], src[:, cb + 1]
        if stype == 2:
            t = cfrac.astype(np.float64)[None, :, None]
            a64 = a.astype(np.float64)
            h = (a64 + (b.astype(np.float64) - a64) * t).astype(np.float32)
            t = rfrac.astype(np.float64)[:, None, None]
            up, lo = h[rb].astype(np.float64), h[rb + 1].astype(np.float64)
            return (lo * t + up * (1.0 - t)).astype(np.float32)
        a, b = a.astype(np.int64), b.astype(np.int64)
        w1 = cfix[None, :, None]
        shift_h, round_h = (8, 128) if stype == 0 else (14, 8192)
        h = (a * (ONE - w1) + b * w1 + round_h) >> shift_h
        f = rfix[:, None, None]
        shift_v, round_v = (20, 0x80000) if stype == 0 else (14, 8192)
        return (h[rb] * (ONE - f) + h[rb + 1] * f + round_v) >> shift_v
    if interp == CUBIC:
        t = cfrac.astype(np.float64)[None, :, None]
        c1 = t + 1.0
        c2 = (t * c1) * 0.5
        c3 = ((t - 1.0) * c2) / 3.0
        y0, y1, y2, y3 = (src[:, cb + d].astype(np.float64) for d in (-1, 0, 1, 2))
        d1 = y1 - y0
        d2 = (y2 - y1) - d1
        d3 = (((y1 - y2) - y2) + y3) - d2
        h = (((y0 + c3 * d3) + c2 * d2) + c1 * d1).astype(np.float32)
        t = rfrac.astype(np.float64)[:, None, None]
        c1 = t + 1.0
        c2 = (t * c1) * 0.5
        c3 = (((t - 1.0) * c2) / 3.0).astype(np.float32).astype(np.float64)
        if stype == 2 and case["layout"] == 3 and case["channels"] == 4 and not case["planar"]:
            y0, y1, y2, y3 = (h[rb + d] for d in (-1, 0, 1, 2))
            c1, c2, c3 = (c.astype(np.float32) for c in (c1, c2, c3))
            d1 = y1 - y0
            d2 = (y2 - d1) - y1
            d3 = (((y3 - d2) - y2) - y2) + y1
            return ((c3 * d3 + c2 * d2) + c1 * d1) + y0
        y0, y1, y2, y3 = (h[rb + d].astype(np.float64) for d in (-1, 0, 1, 2))
        d1 = y1 - y0
        d2 = (y2 - y1) - d1
        d3 = (((y3 - y2) - y2) + y1) - d2
        return to_samples(((y0 + c3 * d3) + c2 * d2) + c1 * d1, stype)
    # Lanczos: six taps each way, clamped to the image.
    weigh = WEIGHTS_BY_LEVEL[level]
    cw = np.array([weigh(f) for f in cfrac], dtype=np.float32).astype(np.float64)
    rw = np.array([weigh(f) for f in rfrac], dtype=np.float32).astype(np.float64)
    height, width = img.shape[0], img.shape[1]
    h = None
    for t in range(6):
        taps = src[:, np.clip(cb + t - 2, 0, width - 1)].astype(np.float64)
        term = cw[None, :, t, None] * taps
        h = term if h is None else h + term
    h = h.astype(np.float32).astype(np.float64)
    s = None
    for t in range(6):
        term = h[np.clip(rb + t - 2, 0, height - 1)] * rw[:, t, None, None]
        s = term if s is None else s + term
    return to_samples(s, stype)


def expected_outputs(case, planes, dst_planes):
    """Returns (status, list of destinations per level or one for all)."""
    sw, sh = case["srcWidth"], case["srcHeight"]
    x, y, rw, rh = case["rect"]
    interp = lower(case["interpolation"], sw, sh)
    nearest = interp == NEAREST
    w, h = min(rw, sw - x), min(rh, sh - y)
    cmap = map_axis(w, case["dstWidth"], case["xFactor"], case["xShift"], case["factorMode"], nearest)
    if cmap is None:
        return -201, [dst_planes]
    rmap = map_axis(h, case["dstHeight"], case["yFactor"], case["yShift"], case["factorMode"], nearest)
    if rmap is None:
        return -201, [dst_planes]
    cols = axis_tables(cmap, x, sw, interp)
    rows = axis_tables(rmap, y, sh, interp)
    planar, layout, channels = case["planar"], case["layout"], case["channels"]
    nvals = 1 if planar or layout == 1 else min(layout, channels)
    levels = range(4) if interp == LANCZOS else range(1)
    results = []
    for level in levels:
        out = [d.copy() for d in dst_planes]
        for p, img in enumerate(planes):
            block = resize_plane(img, case, interp, cols, rows, nvals, level)
            H, W = block.shape[0], block.shape[1]
            out[p][:H, :W, :nvals] = block
        results.append(out)
    return 0, results


def random_case(rng):
    stype = int(rng.integers(0, 3))
    planar = int(rng.random() < 0.2)
    if planar:
        layout, channels = [(1, 1), (3, 3), (4, 4)][int(rng.integers(0, 3))]
    else:
        layout, channels = [(1, 1), (3, 3), (3, 4), (4, 4)][int(rng.integers(0, 4))]
    sw, sh = int(rng.integers(1, 65)), int(rng.integers(1, 65))
    if rng.random() < 0.5:  # most cases large enough for every interpolation
        sw, sh = max(sw, 8), max(sh, 8)
    x, y = int(rng.integers(0, sw)), int(rng.integers(0, sh))
    rw = int(rng.integers(1, sw - x + 4))  # may reach past the image's edge
    rh = int(rng.integers(1, sh - y + 4))
    mode = 1 if rng.random() < 0.85 else 0

    def factor():
        if rng.random() < 0.2:
            return float(rng.choice([0.5, 1.0, 2.0, 1.5, 0.25, 3.0]))
        return float(math.exp(rng.uniform(math.log(0.1), math.log(8.0))))

    shift = rng.random() < 0.1
    e = DTYPES[stype].itemsize
    spp = 1 if planar else channels
    sstep = (sw * spp + int(rng.integers(0, 4))) * e * (1 if rng.random() < 0.7 else -1)
    dw, dh = int(rng.integers(1, 97)), int(rng.integers(1, 97))
    dstep = (dw * spp + int(rng.integers(0, 4))) * e * (1 if rng.random() < 0.7 else -1)
    return {
        "srcWidth": sw, "srcHeight": sh, "srcStep": sstep, "rect": (x, y, rw, rh),
        "dstStep": dstep, "dstWidth": dw, "dstHeight": dh, "channels": channels,
        "layout": layout, "sampleType": stype, "planar": planar,
        "interpolation": int(rng.choice([1, 2, 4, 16])), "factorMode": mode,
        "xFactor": factor(), "yFactor": factor(),
        "xShift": float(rng.uniform(-2, 2)) if shift else 0.0,
        "yShift": float(rng.uniform(-2, 2)) if shift else 0.0,
    }


def random_rows(rng, dtype, rows, step_bytes):
    n = rows * abs(step_bytes) // dtype.itemsize
    if dtype.kind == "f":
        return rng.uniform(-40.0, 300.0, n).astype(dtype).reshape(rows, -1)
    return rng.integers(0, np.iinfo(dtype).max + 1, n).astype(dtype).reshape(rows, -1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)
    with open(args.out, "wb") as f:
        f.write(b"RSG1" + struct.pack("<i", args.count))
        for _ in range(args.count):
            c = random_case(rng)
            dtype = DTYPES[c["sampleType"]]
            nplanes = (3 if c["layout"] == 3 else 4) if c["planar"] else 1
            spp = 1 if c["planar"] else c["channels"]
            src_rows = [random_rows(rng, dtype, c["srcHeight"], c["srcStep"]) for _ in range(nplanes)]
            dst_rows = [random_rows(rng, dtype, c["dstHeight"], c["dstStep"]) for _ in range(nplanes)]
            # Pixel views of the rows (the padding at each row's end is not a pixel).
            planes = [r[:, : c["srcWidth"] * spp].reshape(c["srcHeight"], c["srcWidth"], spp)
                      for r in src_rows]
            dst_pixels = [r[:, : c["dstWidth"] * spp].reshape(c["dstHeight"], c["dstWidth"], spp)
                          for r in dst_rows]
            status, outputs = expected_outputs(c, planes, dst_pixels)
            x, y, rw, rh = c["rect"]
            f.write(struct.pack("<18i", c["srcWidth"], c["srcHeight"], c["srcStep"], x, y, rw, rh,
                                c["dstStep"], c["dstWidth"], c["dstHeight"], c["channels"],
                                c["layout"], c["sampleType"], c["planar"], c["interpolation"],
                                c["factorMode"], status, len(outputs)))
            f.write(struct.pack("<4d", c["xFactor"], c["yFactor"], c["xShift"], c["yShift"]))
            for r in src_rows:
                f.write(r.tobytes())
            for r in dst_rows:
                f.write(r.tobytes())
            for out in outputs:
                for p, r in enumerate(dst_rows):
                    full = r.copy()
                    full[:, : c["dstWidth"] * spp] = out[p].astype(dtype).reshape(c["dstHeight"], -1)
                    f.write(full.tobytes())


if __name__ == "__main__":
    main()
