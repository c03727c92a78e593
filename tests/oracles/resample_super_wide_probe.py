#!/usr/bin/python3
"""Checks area-averaging reductions of 16-bit and float samples against numpy.

Usage: resample_super_wide_probe.py PROBE

A numpy re-implementation of the reduction of packed 16-bit and float
samples in one, four or several channels (three of 3 or 4 samples averaged),
on every level, compared byte for byte with the library through the probe's
'super' command. Arithmetic:

  generic   double-precision products and sums, each stored value rounded
            once to float32; float column sums of whole ratios row by row
            in float32.
  vector    every product rounded to float32 before a float32 addition,
            horizontal sums in float32, one-channel runs of 11 or more whole
            columns in four lanes joined (L0+L2)+(L1+L3) on the SSE and SSE2
            levels and (L0+L1)+(L2+L3) on the SSE3 level. Float samples in one
            or four channels: a pass of n >= 11 values over a row whose
            address is a multiple of 4 takes the block form from the row's
            first 16-byte boundary in whole blocks of 8 values; there a
            weighted row adds fl(s * fl(w)) and an output is fl(e * fl(scale))
            instead of fl(s * w) and fl(e * scale) with double products. The
            buffer starts on a 16-byte boundary; the output pass follows the
            destination row's own address. On the SSE2 and SSE3 levels the
            one-channel float column sums of whole ratios add the columns
            after the last block of 16 in double down all rows.

Integer whole ratios use exact sums on every level; integer outputs are
trunc(v + 0.5) saturated to 0..65535. Reads beyond the clipped rectangle
repeat its last column or row.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

from resample_super_probe import (F32, F64, TOL, fractional_columns, gather_rows,
                                  generic_sum, run_sum, scaled_size)


def block_mask(address, n, index):
    """True where value `index` of a pass of n values stored at `address`
    takes the block form."""
    if n < 11 or address % 4 != 0:
        return np.zeros(index.shape, bool)
    lead = 0 if address % 16 == 0 else (16 - address % 16) // 4
    end = lead + (n - lead) // 8 * 8
    return (index >= lead) & (index < end)


def reduce(region, layout, level, req_w, req_h, xf, yf):
    """region: (height, width, stride) uint16 or float32, already clipped.
    Returns (H, W, averaged) results and the float forms flag, or a status."""
    height, width, stride = region.shape
    avg = 3 if layout == 3 else layout
    is_float = region.dtype == np.float32
    W = scaled_size(width, xf, req_w)
    if W == 0:
        return -201, None
    H = scaled_size(height, yf, req_h)
    if H == 0:
        return -201, None
    xr, yr, scale = 1.0 / xf, 1.0 / yf, xf * yf
    cols_n = min(math.trunc((W + 1) * xr) + 1, width)
    mode = (0 if yr - math.trunc(yr) == 0.0 else 1) | (0 if xr - math.trunc(xr) == 0.0 else 2)
    nx, ny = math.floor(xr), math.floor(yr)
    fx, fy = xr - nx, yr - ny
    src = region[:, :cols_n, :avg]
    row = lambda r: src[min(r, height - 1)]
    vector = level > 0
    join = ("adjacent" if level == 3 else "evenodd") if vector and layout == 1 else None
    forms = vector and is_float and layout != 3
    buf_index = np.arange(cols_n)[:, None] * avg + np.arange(avg)[None, :]
    buf_block = block_mask(0, cols_n * avg, buf_index) if forms else None

    if mode == 0 and not is_float:
        out = np.zeros((H, W, avg), np.float64)
        r = 0
        for j in range(H):
            sums = np.zeros((cols_n, avg), np.int64)
            for i in range(ny):
                sums += row(r + i)
            r += ny
            idx = np.minimum(np.arange(W)[:, None] * nx + np.arange(nx)[None, :], cols_n - 1)
            out[j] = sums[idx].sum(axis=1).astype(F64)
        return out * scale, forms

    buf = np.zeros((H, cols_n, avg), F32)
    if mode == 0:
        r = 0
        for j in range(H):
            available = max(0, min(height - r, ny))
            b = np.zeros((cols_n, avg), F32)
            for i in range(available):
                b = (b + row(r + i)).astype(F32)
            if level >= 2 and layout == 1:
                tail = cols_n // 16 * 16
                acc = np.zeros((cols_n - tail, avg), F64)
                for i in range(available):
                    acc = acc + row(r + i)[tail:].astype(F64)
                b[tail:] = acc.astype(F32)
            for _ in range(ny - available):
                b = (b + row(height - 1)).astype(F32)
            r += ny
            buf[j] = b
    else:
        def weighted(b, r, w):
            s = row(r).astype(F64)
            if not vector:
                return (b.astype(F64) + s * w).astype(F32)
            scalar = (b + (s * w).astype(F32)).astype(F32)
            if not forms:
                return scalar
            block = (b + (row(r).astype(F32) * F32(w)).astype(F32)).astype(F32)
            return np.where(buf_block, block, scalar)

        whole = lambda b, r: (b + row(r).astype(F32)).astype(F32)
        gather_rows(buf, ny, yr, fy, mode, whole, weighted)

    col = lambda c: buf[:, min(c, cols_n - 1), :]
    zero32 = np.zeros((H, avg), F32)
    zero64 = np.zeros((H, avg), F64)

    sums = np.zeros((H, W, avg), F32)
    if not (mode & 2):
        for k in range(W):
            if vector:
                sums[:, k] = run_sum(zero32, col, k * nx, nx, join)
            else:
                sums[:, k] = generic_sum(zero64, col, k * nx, nx).astype(F32)
    else:
        for k, s in enumerate(fractional_columns(W, nx, fx, xr, col, vector, join,
                                                 zero32, zero64)):
            sums[:, k] = s
    if not is_float:
        return sums.astype(F64) * scale, forms
    return sums, forms


def expected_bytes(values, forms, scale, is_float, stride, dst_offset, dst_step, out_bytes):
    """The destination span the probe writes: outputs placed by row, pixel
    and sample, zeros elsewhere."""
    H, W, avg = values.shape
    dtype = np.dtype("<f4") if is_float else np.dtype("<u2")
    out = np.zeros(out_bytes, np.uint8)
    index = np.arange(W)[:, None] * avg + np.arange(avg)[None, :]
    for j in range(H):
        if is_float:
            v = (values[j].astype(F64) * scale).astype(F32)
            if forms:
                block = block_mask(dst_offset + j * dst_step, W * avg, index)
                v = np.where(block, (values[j] * F32(scale)).astype(F32), v)
        else:
            v = np.clip(np.floor(values[j] + 0.5), 0, 65535).astype(np.uint16)
        data = v.astype(dtype).view(np.uint8).reshape(W, avg, dtype.itemsize)
        for k in range(W):
            start = j * dst_step + k * stride * dtype.itemsize
            out[start:start + avg * dtype.itemsize] = data[k].reshape(-1)
    return out


def run_probe(probe, tmp, image, layout, level, src_step, rect, dst_step, dst_offset, req_w,
              req_h, xf, yf):
    h, w, stride = image.shape
    item = image.dtype.itemsize
    data = np.zeros(h * src_step, np.uint8)
    rows = image.reshape(h, w * stride).view(np.uint8).reshape(h, w * stride * item)
    data.reshape(h, src_step)[:, :w * stride * item] = rows
    src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    data.tofile(src)
    sample = 2 if image.dtype == np.float32 else 1
    args = [probe, "super", str(sample), str(layout), str(stride), str(level), str(w), str(h),
            str(src_step)] + [str(v) for v in rect] + [
                str(dst_step), str(dst_offset), str(req_w), str(req_h), repr(xf), repr(yf), src, dst]
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    return int(result.stdout.split()[1]), np.fromfile(dst, np.uint8)


def check(probe, tmp, image, layout, rect, req_w, req_h, xf, yf, dst_offset, label):
    h, w, stride = image.shape
    item = image.dtype.itemsize
    is_float = image.dtype == np.float32
    x, y, rw, rh = rect
    region = image[y:y + rh, x:x + rw, :]
    # Row steps that are a multiple of the sample size but not of 16 bytes, so
    # successive destination rows start at different offsets from a boundary.
    dst_step = req_w * stride * item + (4 if is_float else 6)
    src_step = w * stride * item + 2 * item
    out_bytes = (req_h - 1) * dst_step + req_w * stride * item
    failures = 0
    for level in range(4):
        values, forms = reduce(region, layout, level, req_w, req_h, xf, yf)
        status, got = run_probe(probe, tmp, image, layout, level, src_step, rect, dst_step,
                                dst_offset, req_w, req_h, xf, yf)
        if isinstance(values, int):
            ok = status == values and not got.any()
            detail = "status %d, expected %d" % (status, values)
        else:
            want = expected_bytes(values, forms, xf * yf, is_float, stride, dst_offset, dst_step,
                                  out_bytes)
            ok = status == 0 and np.array_equal(got, want)
            detail = "status %d" % status
            if status == 0 and not ok:
                bad = int(np.argwhere(got != want)[0][0])
                detail = "first difference at byte %d of %d (%d bytes differ)" % (
                    bad, out_bytes, int((got != want).sum()))
        if not ok:
            failures += 1
            print("FAIL %s level %d: %s" % (label, level, detail))
    return failures


def float_image(rng, shape):
    """Floats of widely mixed magnitudes, so single and double precision and
    the order of additions all show in the last bits."""
    mantissa = rng.uniform(0, 1, shape)
    exponent = rng.integers(-8, 25, shape)
    values = mantissa * np.exp2(exponent)
    values[rng.uniform(0, 1, shape) < 0.2] = 1.0
    return values.astype(F32)


def main():
    probe = sys.argv[1]
    rng = np.random.default_rng(4321)
    failures = cases = 0
    with tempfile.TemporaryDirectory() as tmp:
        def run(image, layout, rect, req_w, req_h, xf, yf, offset, label):
            nonlocal failures, cases
            cases += 1
            failures += check(probe, tmp, image, layout, rect, req_w, req_h, xf, yf, offset,
                              label)

        # Destination rows starting 0, 4, 8 and 12 bytes past a 16-byte
        # boundary, on one- and four-channel float rows long enough for blocks.
        for offset in (0, 4, 8, 12):
            for layout, w, xf, yf in ((1, 90, 0.4, 0.7), (1, 96, 1 / 3, 0.5), (4, 40, 0.6, 1.0),
                                      (4, 48, 0.25, 0.5), (1, 200, 1 / 16, 1.0)):
                h = 9
                image = float_image(rng, (h, w, layout))
                run(image, layout, (0, 0, w, h), w, h, xf, yf, offset,
                    "aligned+%d layout %d %dx%d" % (offset, layout, w, h))
        for i in range(100):
            is_float = i % 2 == 0
            layout = int(rng.choice([1, 3, 4]))
            stride = int(rng.choice([3, 4])) if layout == 3 else layout
            w, h = int(rng.integers(1, 60)), int(rng.integers(1, 30))
            x, y = int(rng.integers(0, w)), int(rng.integers(0, h))
            rect = (x, y, int(rng.integers(1, w + 5)), int(rng.integers(1, h + 5)))
            pick = lambda: float(rng.choice([rng.uniform(0.03, 1.0), 1.0 / rng.integers(1, 13)]))
            xf, yf = pick(), pick()
            rw, rh = int(rng.integers(1, 70)), int(rng.integers(1, 40))
            if is_float:
                image = float_image(rng, (h, w, stride))
                offset = int(rng.choice([0, 4, 8, 12]))
            else:
                image = rng.integers(0, 65536, (h, w, stride), dtype=np.uint16)
                if i % 6 == 1:
                    image[:] = 65535
                offset = int(rng.choice([0, 2, 6, 10]))
            run(image, layout, rect, rw, rh, xf, yf, offset, "random %d" % i)
    print("%d cases on 4 levels, %d failures" % (cases, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
