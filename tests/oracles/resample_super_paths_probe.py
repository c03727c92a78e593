#!/usr/bin/python3
"""Checks the 8-bit area-averaging cases that take the faster forms of the SSE2 and SSE3
levels against the numpy reduction of resample_super_probe.py, on every level.

Usage: resample_super_paths_probe.py PROBE

- Halving in both directions (the scale exactly 1/4, byte averages) for three- and four-sample
  pixels, at every destination width from 1 to 12 (each tail count of the three- and
  four-pixel steps) and a few wider ones, with odd source widths and heights.
- Whole ratios whose sums fit 16 bits (up to 16 x 16 source pixels) and just beyond, with a
  power-of-two scale and with others, in one, three and four samples.
- Fractional ratios whose shares are floats (1.25, 1.5, 1.875, 2.5, 3.75) in one or both
  directions, where products are taken in single precision, beside ratios whose shares are not.
- Three averaged samples of four-sample pixels through the 'super' command: the fourth byte of
  every destination pixel stays untouched.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

from resample_super_probe import check, photo, reduce


def check_stride_four(probe, tmp, image, req_w, req_h, xf, yf, label):
    """Layout 3 with four samples a pixel: three averaged, the fourth never written."""
    h, w, _ = image.shape
    src_step = w * 4 + 3
    data = np.zeros((h, src_step), np.uint8)
    data[:, :w * 4] = image.reshape(h, w * 4)
    src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    data.tofile(src)
    dst_step = req_w * 4 + 6
    failures = 0
    for level in range(4):
        expected = reduce(image[:, :, :3], req_w, req_h, xf, yf, level)
        args = [probe, "super", "0", "3", "4", str(level), str(w), str(h), str(src_step), "0",
                "0", str(w), str(h), str(dst_step), "0", str(req_w), str(req_h), repr(xf),
                repr(yf), src, dst]
        result = subprocess.run(args, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        status = int(result.stdout.split()[1])
        got = np.fromfile(dst, np.uint8)
        full = np.zeros(req_h * dst_step, np.uint8)
        full[:got.size] = got
        full = full.reshape(req_h, dst_step)
        H, W, _ = expected.shape
        pixels = full[:H, :W * 4].reshape(H, W, 4)
        untouched = full.copy()
        untouched[:H, :W * 4] = 0
        ok = (status == 0 and np.array_equal(pixels[:, :, :3], expected) and
              not pixels[:, :, 3].any() and not untouched.any())
        if not ok:
            failures += 1
            print("FAIL %s level %d: status %d" % (label, level, status))
    return failures


def main():
    probe = sys.argv[1]
    rng = np.random.default_rng(2024)
    failures = cases = 0
    with tempfile.TemporaryDirectory() as tmp:

        def run(image, req_w, req_h, xf, yf, label, rect=None):
            nonlocal failures, cases
            h, w, _ = image.shape
            cases += 1
            failures += check(probe, tmp, image, rect or (0, 0, w, h), req_w, req_h, xf, yf,
                              label)

        # Halving: every tail count of the vector steps, odd sizes dropping their last column/row.
        for ch in (3, 4):
            for dw in list(range(1, 13)) + [17, 23, 40]:
                w = 2 * dw + int(rng.integers(0, 2))
                h = int(rng.integers(2, 8))
                image = rng.integers(0, 256, (h, w, ch), dtype=np.uint8)
                run(image, dw, h // 2, 0.5, 0.5, "halving %dch to width %d" % (ch, dw))
        # Whole ratios within and beyond 16-bit sums; power-of-two scales and others.
        for nx, ny in ((2, 4), (4, 4), (3, 3), (10, 10), (16, 16), (17, 16), (5, 1), (1, 6)):
            for ch in (1, 3, 4):
                dw, dh = int(rng.integers(1, 12)), int(rng.integers(1, 4))
                w, h = dw * nx + int(rng.integers(0, 3)), dh * ny
                image = rng.integers(0, 256, (h, w, ch), dtype=np.uint8)
                run(image, dw, dh, 1 / nx, 1 / ny, "whole %dx%d %dch" % (nx, ny, ch))
        # A white image: every sum at its largest.
        run(np.full((32, 48, 3), 255, np.uint8), 3, 2, 1 / 16, 1 / 16, "whole 16x16 white")
        # Fractional ratios with float shares, alone and beside shares that are not floats.
        for rx, ry in ((1.25, 1.25), (1.5, 2.5), (1.875, 1.874), (2.5, 2.5), (3.75, 7.52),
                       (1.333, 3.75)):
            for ch in (3, 4):
                # Widths and heights in multiples of 8 make the float ratios exact.
                dw, dh = 8 * int(rng.integers(3, 8)), 8 * int(rng.integers(1, 3))
                w, h = int(round(dw * rx)), int(round(dh * ry))
                image = rng.integers(0, 256, (h, w, ch), dtype=np.uint8)
                run(image, dw, dh, dw / w, dh / h, "fraction %gx%g %dch" % (rx, ry, ch))
        # The import's ratios on a photo-like picture.
        picture = photo(400, 300, rng)
        run(picture, 160, 120, 0.4, 0.4, "photo 400x300 to 160x120")
        run(picture, 106, 80, 106 / 400, 80 / 300, "photo 400x300 to 106x80")
        # Layout 3 over four samples.
        for (w, h, dw, dh) in ((30, 20, 15, 10), (50, 21, 20, 8), (64, 32, 4, 2), (37, 9, 18, 4)):
            image = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
            cases += 1
            failures += check_stride_four(probe, tmp, image, dw, dh, dw / w, dh / h,
                                          "stride 4 %dx%d to %dx%d" % (w, h, dw, dh))
    print("%d cases on 4 levels, %d failures" % (cases, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
