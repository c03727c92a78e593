#!/usr/bin/env python3
"""Outside check of a tile blended at a constant alpha: numpy computes what the drawing must
produce. Raw files as in ui_image_oracle.py.

Usage (prints "ok" and exits 0, or prints what differs and exits 1):
  blend BG.raw SRC.raw OUT.raw X Y ALPHA
      OUT = (s·ALPHA + d·(255 − ALPHA) + 127) // 255 where SRC lies at (X, Y) over BG, within 1
      per channel; every other pixel of OUT equals BG
"""
import sys

import numpy as np

from ui_image_oracle import difference, finish, read_raw


def cmd_blend(bg, src, out, x, y, alpha):
    x, y, alpha = int(x), int(y), int(alpha)
    expected = read_raw(bg).astype(int)[:, :, :3]
    s = read_raw(src).astype(int)[:, :, :3]
    h, w = s.shape[:2]
    d = expected[y:y + h, x:x + w]
    expected[y:y + h, x:x + w] = (s * alpha + d * (255 - alpha) + 127) // 255
    actual = read_raw(out)[:, :, :3]
    outside = np.ones(actual.shape[:2], dtype=bool)
    outside[y:y + h, x:x + w] = False
    changed = np.any(expected[outside] != actual[outside])
    return finish(["blend: a pixel outside the tile changed" if changed else None,
                   difference(expected, actual, "blend", tolerance=1)])


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] != "blend":
        print(__doc__)
        sys.exit(2)
    sys.exit(cmd_blend(*sys.argv[2:]))
