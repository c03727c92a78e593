#!/usr/bin/python3
"""Checks the resampling library's region copies against numpy slicing.

Usage: resample_copy_probe.py PROBE
Runs the probe's copy command on every level for 1, 3 and 4 bytes per pixel
with contiguous, padded and bottom-up (negative) steps, and compares the
destination file with the slice numpy takes of the source.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np


def layout(rows, step, row_bytes, data):
    """Bytes of a file holding `rows` rows of `row_bytes`, `step` apart.

    A negative step means the first row lies last in the file. Padding is zero.
    """
    pitch = abs(step)
    out = np.zeros((rows - 1) * pitch + row_bytes, dtype=np.uint8)
    for y in range(rows):
        at = (y if step > 0 else rows - 1 - y) * pitch
        out[at:at + row_bytes] = data[y]
    return out


def run_case(probe, tmp, rng, ch, level, width, height, src_step, dst_step):
    row_bytes = width * ch
    # The source file: random everywhere, padding included.
    src_file = rng.integers(0, 256, (height - 1) * abs(src_step) + row_bytes, dtype=np.uint8)
    pitch = abs(src_step)
    rows = [src_file[(y if src_step > 0 else height - 1 - y) * pitch:][:row_bytes]
            for y in range(height)]
    expected = layout(height, dst_step, row_bytes, np.stack(rows))
    src_path, dst_path = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    src_file.tofile(src_path)
    args = [probe, "copy", str(ch), str(level), str(width), str(height), str(src_step),
            str(dst_step), src_path, dst_path]
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0 or result.stdout.strip() != "status 0":
        return "probe failed: %s %s" % (result.stdout.strip(), result.stderr.strip())
    got = np.fromfile(dst_path, dtype=np.uint8)
    if got.shape != expected.shape or not np.array_equal(got, expected):
        bad = np.nonzero(got != expected)[0] if got.shape == expected.shape else []
        return "output differs (first bad byte %s)" % (bad[0] if len(bad) else "size")
    return None


def main():
    probe = sys.argv[1]
    rng = np.random.default_rng(20240611)
    failures = 0
    cases = 0
    with tempfile.TemporaryDirectory() as tmp:
        for level in range(4):
            for ch in (1, 3, 4):
                # Widths that give 63- and 64-byte rows where the channel count allows.
                widths = {1: (63, 64, 5), 3: (21, 22, 5), 4: (16, 15, 5)}[ch]
                shapes = []
                for w in widths:
                    rb = w * ch
                    shapes += [(w, 7, rb, rb), (w, 7, rb + 13, rb + 3), (w, 7, -rb, rb),
                               (w, 7, -(rb + 5), -(rb + 1))]
                big = 50000 // ch  # about 150 kB per row pair: above 131072 in total
                shapes += [(big, 3, big * ch, big * ch), (big, 3, big * ch + 1, -(big * ch + 7))]
                for width, height, src_step, dst_step in shapes:
                    cases += 1
                    error = run_case(probe, tmp, rng, ch, level, width, height, src_step,
                                     dst_step)
                    if error:
                        failures += 1
                        print("level %d ch %d %dx%d steps %d/%d: %s" %
                              (level, ch, width, height, src_step, dst_step, error))
    print("%d cases, %d failures" % (cases, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
