#!/usr/bin/python3
"""Compares area-averaging reductions with programs we did not write.

Usage: resample_outside_probe.py PROBE

A 3000x2000 photo-like image is reduced by the probe on the level this
machine selects and by ImageMagick's `convert -scale`, OpenCV's INTER_AREA and
(at whole ratios) Pillow's Image.reduce:
  - 1600x1067 (fractional ratios): every sample within 1 of both outside
    results, and under 0.1 % of samples off by one;
  - 1500x1000 and 750x500 (ratios 2 and 4): byte-identical to ImageMagick and
    Pillow (OpenCV rounds exact halves of these sums to even, so it is left
    out here).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from resample_super_probe import photo  # noqa: E402


def write_ppm(path, image):
    h, w, _ = image.shape
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(image.tobytes())


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(fields[4], np.uint8)[:w * h * 3].reshape(h, w, 3)


def ours(probe, tmp, image, tw, th):
    h, w, _ = image.shape
    src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    image.tofile(src)
    args = [probe, "resize", "3", "auto", str(w), str(h), str(w * 3), "0", "0", str(w), str(h),
            str(tw * 3), str(tw), str(th), repr(tw / w), repr(th / h), "8", src, dst]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    assert out.strip() == "status 0", out
    return np.fromfile(dst, np.uint8).reshape(th, tw, 3)


def magick(tmp, image, tw, th):
    src, dst = os.path.join(tmp, "in.ppm"), os.path.join(tmp, "out.ppm")
    write_ppm(src, image)
    subprocess.run(["convert", src, "-scale", "%dx%d!" % (tw, th), dst], check=True)
    return read_ppm(dst)


def opencv(image, tw, th):
    import cv2
    cv2.setNumThreads(1)
    return cv2.resize(image, (tw, th), interpolation=cv2.INTER_AREA)


def pillow(image, n):
    from PIL import Image
    return np.asarray(Image.fromarray(image).reduce(n))


def compare(label, got, expected, exact):
    diff = np.abs(got.astype(int) - expected.astype(int))
    off = int((diff > 0).sum())
    share = off / diff.size
    print("%-28s max difference %d, %d samples differ (%.4f %%)" %
          (label, diff.max(), off, 100 * share))
    if exact:
        return off == 0
    return diff.max() <= 1 and share < 0.001


def main():
    probe = sys.argv[1]
    image = photo(3000, 2000, np.random.default_rng(99))
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        got = ours(probe, tmp, image, 1600, 1067)
        ok &= compare("1600x1067 vs convert", got, magick(tmp, image, 1600, 1067), False)
        ok &= compare("1600x1067 vs OpenCV", got, opencv(image, 1600, 1067), False)
        for n in (2, 4):
            tw, th = 3000 // n, 2000 // n
            got = ours(probe, tmp, image, tw, th)
            ok &= compare("1/%d vs convert" % n, got, magick(tmp, image, tw, th), True)
            ok &= compare("1/%d vs Pillow reduce" % n, got, pillow(image, n), True)
    print("agree" if ok else "DISAGREE")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
