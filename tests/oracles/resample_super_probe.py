#!/usr/bin/python3
"""Checks area-averaging reductions of the resampling library against numpy.

Usage: resample_super_probe.py PROBE [--quick]

A numpy re-implementation of the reduction: destination size, ratios and mode
from the factors; rows gathered into a per-column buffer (whole rows, and
boundary rows weighted by the share they lie inside); columns folded into
pixels the same way; the mean rounded half up. Two arithmetics:

  generic   double-precision products and sums, each stored value rounded
            once to float32;
  vector    every product rounded to float32 before a float32 addition, the
            horizontal sums in float32, and one-channel runs of 11 or more
            whole columns added in four lanes joined (L0+L2)+(L1+L3) on the
            SSE and SSE2 levels and (L0+L1)+(L2+L3) on the SSE3 level.

Whole ratios in both directions use exact integer sums on every level. Reads
beyond the clipped rectangle repeat its last column or row. Every level of the
probe must match its arithmetic byte for byte, on random cases and (with
(unless --quick) on a 3000x2000 photo-like image reduced to 1600x1067 and 400x266.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

TOL = 1e-7
F32 = np.float32
F64 = np.float64


def scaled_size(length, factor, requested):
    s = length * factor + TOL
    n = math.trunc(s)
    if n >= requested:
        return requested
    if n > 0:
        return n
    return 1 if s >= 0.5 else 0




def fractional_columns(W, nx, fx, xr, col, vector, join, zero32, zero64):
    """Yields, for each destination column, the float32 sum of the buffer
    columns it covers at a fractional ratio: whole columns summed by the level's
    rule (`run_sum` on the vector levels, `generic_sum` in double otherwise),
    the shares at both ends weighted by their fractions."""
    if vector:
        s = run_sum(zero32, col, 0, nx, join)
        yield (s + (col(nx).astype(F64) * fx).astype(F32)).astype(F32)
    else:
        yield (generic_sum(zero64, col, 0, nx) + col(nx).astype(F64) * fx).astype(F32)
    P, q = nx, fx
    for _ in range(1, W):
        R = 1 - q
        m = math.floor(xr - R + TOL)
        nq = xr - R - m
        if vector:
            s = (col(P).astype(F64) * R).astype(F32) if R > TOL else zero32
            s = run_sum(s, col, P + 1, m, join)
            if nq > TOL:
                s = (s + (col(P + m + 1).astype(F64) * nq).astype(F32)).astype(F32)
        else:
            acc = col(P).astype(F64) * R if R > TOL else zero64
            acc = generic_sum(acc, col, P + 1, m)
            if nq > TOL:
                acc = acc + col(P + m + 1).astype(F64) * nq
            s = acc.astype(F32)
        yield s
        P, q = P + m + 1, nq

def gather_rows(buf, ny, yr, fy, mode, whole, weighted):
    """Fills buf[j] for each destination row j with the sum of the source rows it
    covers: `whole(b, r)` adds row r, `weighted(b, r, w)` adds row r times w.
    Whole ratios (mode bit 0 clear) add ny rows each; fractional ones walk the
    rows with the shares left over from the previous destination row."""
    r, f = 0, 0.0
    for j in range(buf.shape[0]):
        b = np.zeros(buf.shape[1:], F32)
        if mode & 1:
            if j == 0:
                for _ in range(ny):
                    b = whole(b, r)
                    r += 1
                b = weighted(b, r, fy)
                f = fy
            else:
                rest = 1 - f
                n = math.floor(yr - rest + TOL)
                nf = yr - rest - n
                if rest > TOL:
                    b = weighted(b, r, rest)
                r += 1
                for _ in range(n):
                    b = whole(b, r)
                    r += 1
                if nf > TOL:
                    b = weighted(b, r, nf)
                f = nf
        else:
            for _ in range(ny):
                b = whole(b, r)
                r += 1
        buf[j] = b

def lane_run(start, values):
    """Adds the columns `values` (list of float32 arrays) in single precision."""
    return start  # replaced below per join



def generic_sum(start, cols, first, n):
    """The generic level's sum of n buffer columns from `first`, in double."""
    acc = start
    for c in range(first, first + n):
        acc = acc + cols(c).astype(F64)
    return acc

def run_sum(start, cols, first, n, join):
    """start + cols[first .. first+n-1] in float32, with the lane rule."""
    if join is None or n < 11:
        s = start
        for c in range(first, first + n):
            s = (s + cols(c)).astype(F32)
        return s
    end = first + n
    c = first
    lead = (4 - first % 4) % 4
    s = start
    for c in range(first, first + lead):
        s = (s + cols(c)).astype(F32)
    c = first + lead
    lanes = [s, np.zeros_like(s), np.zeros_like(s), np.zeros_like(s)]
    while c + 8 <= end:
        for j in range(4):
            lanes[j] = (lanes[j] + cols(c + j)).astype(F32)
        for j in range(4):
            lanes[j] = (lanes[j] + cols(c + 4 + j)).astype(F32)
        c += 8
    if join == "adjacent":
        s = ((lanes[0] + lanes[1]).astype(F32) + (lanes[2] + lanes[3]).astype(F32)).astype(F32)
    else:
        s = ((lanes[0] + lanes[2]).astype(F32) + (lanes[1] + lanes[3]).astype(F32)).astype(F32)
    while c < end:
        s = (s + cols(c)).astype(F32)
        c += 1
    return s


def to_bytes(values, scale):
    v = np.floor(values.astype(F64) * scale + 0.5)
    return np.clip(v, 0, 255).astype(np.uint8)


def reduce(region, req_w, req_h, xf, yf, level):
    """region: (height, width, channels) uint8, already clipped. Returns the
    (H, W, channels) result or an int status."""
    height, width, ch = region.shape
    W = scaled_size(width, xf, req_w)
    if W == 0:
        return -201
    H = scaled_size(height, yf, req_h)
    if H == 0:
        return -201
    xr, yr, scale = 1.0 / xf, 1.0 / yf, xf * yf
    cols_n = min(math.trunc((W + 1) * xr) + 1, width)
    mode = (0 if yr - math.trunc(yr) == 0.0 else 1) | (0 if xr - math.trunc(xr) == 0.0 else 2)
    nx, ny = math.floor(xr), math.floor(yr)
    fx, fy = xr - nx, yr - ny
    src = region[:, :cols_n, :]
    row = lambda r: src[min(r, height - 1)]

    if mode == 0:
        out = np.zeros((H, W, ch), np.uint8)
        r = 0
        for j in range(H):
            sums = np.zeros((cols_n, ch), np.int64)
            for i in range(ny):
                sums += row(r + i)
            r += ny
            idx = np.minimum(np.arange(W)[:, None] * nx + np.arange(nx)[None, :], cols_n - 1)
            groups = sums[idx].sum(axis=1)  # (W, ch)
            out[j] = to_bytes(groups.astype(F64), scale)
        return out

    vector = level > 0
    join = None if not vector else ("adjacent" if level == 3 else "evenodd")
    if ch != 1:
        join = None
    buf = np.zeros((H, cols_n, ch), F32)

    def whole(b, r):
        return (b + row(r).astype(F32)).astype(F32)

    def weighted(b, r, w):
        s = row(r).astype(F64)
        if vector:
            return (b + (s * w).astype(F32)).astype(F32)
        return (b.astype(F64) + s * w).astype(F32)

    gather_rows(buf, ny, yr, fy, mode, whole, weighted)

    col = lambda c: buf[:, min(c, cols_n - 1), :]  # (H, ch) float32
    out = np.zeros((H, W, ch), np.uint8)

    zero32 = np.zeros((H, ch), F32)
    zero64 = np.zeros((H, ch), F64)
    if not (mode & 2):
        for k in range(W):
            if vector:
                s = run_sum(zero32, col, k * nx, nx, join)
            else:
                s = generic_sum(zero64, col, k * nx, nx).astype(F32)
            out[:, k, :] = to_bytes(s, scale)
        return out

    # Fractional columns.
    for k, s in enumerate(fractional_columns(W, nx, fx, xr, col, vector, join,
                                             zero32, zero64)):
        out[:, k, :] = to_bytes(s, scale)
    return out


def run_probe(probe, tmp, image, step, rect, req_w, req_h, xf, yf, level):
    h, w, ch = image.shape
    data = np.zeros((h, step), np.uint8)
    data[:, :w * ch] = image.reshape(h, w * ch)
    src = os.path.join(tmp, "in.raw")
    dst = os.path.join(tmp, "out.raw")
    data.tofile(src)
    dst_step = req_w * ch + 5
    args = [probe, "resize", str(ch), str(level), str(w), str(h), str(step)] + \
        [str(v) for v in rect] + [str(dst_step), str(req_w), str(req_h), repr(xf), repr(yf),
                                   "8", src, dst]
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    status = int(result.stdout.split()[1])
    out = np.fromfile(dst, np.uint8)
    return status, out, dst_step


def check(probe, tmp, image, rect, req_w, req_h, xf, yf, label):
    h, w, ch = image.shape
    x, y, rw, rh = rect
    region = image[y:y + rh, x:x + rw, :]
    failures = 0
    for level in range(4):
        expected = reduce(region, req_w, req_h, xf, yf, level)
        status, out, dst_step = run_probe(probe, tmp, image, w * ch + 3, rect, req_w, req_h, xf,
                                          yf, level)
        if isinstance(expected, int):
            ok = status == expected and not out.any()
            detail = "status %d, expected %d" % (status, expected)
        else:
            H, W, _ = expected.shape
            grid = out[:(req_h - 1) * dst_step + req_w * ch]
            full = np.zeros(req_h * dst_step, np.uint8)
            full[:grid.size] = grid
            full = full.reshape(req_h, dst_step)
            got = full[:H, :W * ch].reshape(H, W, ch)
            rest = full.copy()
            rest[:H, :W * ch] = 0
            ok = status == 0 and np.array_equal(got, expected) and not rest.any()
            if status != 0:
                detail = "status %d" % status
            elif not np.array_equal(got, expected):
                bad = np.argwhere(got != expected)[0]
                detail = "first difference at %s: %d, expected %d (%d samples differ)" % (
                    tuple(bad), got[tuple(bad)], expected[tuple(bad)],
                    int((got != expected).sum()))
            else:
                detail = "wrote outside the scaled size"
        if not ok:
            failures += 1
            print("FAIL %s level %d: %s" % (label, level, detail))
    return failures


def photo(width, height, rng):
    """A smooth scene with edges, texture and noise, like a photograph."""
    y, x = np.mgrid[0:height, 0:width].astype(F64)
    r = 128 + 90 * np.sin(x / 170.0) * np.cos(y / 230.0)
    g = 128 + 80 * np.cos((x + y) / 300.0)
    b = 100 + 60 * np.sin(np.hypot(x - width / 2, y - height / 3) / 40.0)
    img = np.stack([r, g, b], axis=-1)
    img[(x // 97 + y // 61) % 7 == 0] *= 0.4  # hard-edged patches
    img += rng.normal(0, 12, img.shape)
    return np.clip(img, 0, 255).astype(np.uint8)


def main():
    probe = sys.argv[1]
    rng = np.random.default_rng(1234)
    failures = cases = 0
    with tempfile.TemporaryDirectory() as tmp:
        fixed = [
            # (w, h, ch, rect, req_w, req_h, xf, yf)
            (10, 1, 1, (0, 0, 10, 1), 4, 1, 0.4, 1.0),
            (1, 10, 1, (0, 0, 1, 10), 1, 4, 1.0, 0.4),
            (2, 2, 1, (0, 0, 2, 2), 1, 1, 0.5, 0.5),
            (1, 1, 3, (0, 0, 1, 1), 5, 5, 0.6, 0.6),  # half-pixel rule: reads clamp
            (1, 1, 3, (0, 0, 1, 1), 5, 5, 0.4, 0.6),  # -201
            (100, 3, 1, (0, 0, 100, 3), 40, 3, 0.29, 1.0),
            (196, 5, 1, (0, 0, 196, 5), 4, 5, 4 / 196, 1.0),
            (200, 200, 1, (0, 0, 200, 200), 3, 3, 1 / 93, 1 / 93),
            (50, 40, 4, (3, 2, 80, 80), 100, 100, 0.5, 0.25),  # clipped, whole ratios
            (60, 30, 3, (0, 0, 60, 30), 45, 10, 0.75, 1 / 3),
            (64, 48, 1, (0, 0, 64, 48), 64, 48, 1.0, 1.0),
        ]
        for i, (w, h, ch, rect, rw, rh, xf, yf) in enumerate(fixed):
            image = rng.integers(0, 256, (h, w, ch), dtype=np.uint8)
            cases += 1
            failures += check(probe, tmp, image, rect, rw, rh, xf, yf, "fixed %d" % i)
        for i in range(120):
            ch = int(rng.choice([1, 3, 4]))
            w, h = int(rng.integers(1, 70)), int(rng.integers(1, 50))
            x, y = int(rng.integers(0, w)), int(rng.integers(0, h))
            rect = (x, y, int(rng.integers(1, w + 5)), int(rng.integers(1, h + 5)))
            pick = lambda: float(rng.choice([rng.uniform(0.03, 1.0), 1.0 / rng.integers(1, 9)]))
            xf, yf = pick(), pick()
            rw, rh = int(rng.integers(1, 80)), int(rng.integers(1, 60))
            # Uniform, dark, bright and random images.
            kind = i % 4
            if kind == 0:
                image = np.full((h, w, ch), int(rng.integers(0, 256)), np.uint8)
            else:
                image = rng.integers(0, 256, (h, w, ch), dtype=np.uint8)
            cases += 1
            failures += check(probe, tmp, image, rect, rw, rh, xf, yf, "random %d" % i)
        if "--quick" not in sys.argv:
            image = photo(3000, 2000, rng)
            for ch in (3, 4):
                img = image if ch == 3 else np.concatenate(
                    [image, rng.integers(0, 256, (2000, 3000, 1), dtype=np.uint8)], axis=2)
                for (tw, th) in ((1600, 1067), (400, 266)):
                    cases += 1
                    failures += check(probe, tmp, img, (0, 0, 3000, 2000), tw, th, tw / 3000,
                                      th / 2000, "photo %dch %dx%d" % (ch, tw, th))
    print("%d cases on 4 levels, %d failures" % (cases, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
