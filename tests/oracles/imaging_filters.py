#!/usr/bin/env python3
"""A numpy transcription of the bitmap filters, for byte-exact comparison with the C++ ones.

Pixels arrive on standard input as packed buffer rows (row 0 first, no row padding), C bytes a
pixel; every command but "kernel" prints its result the same way, as lower-case hexadecimal.
Of a 4-byte pixel the filters change the first three bytes and copy the fourth.

  kernel N SIGMA                  the Gaussian kernel's weights, one repr() a line
  blur N SIGMA W H C              separable blur with gaussianKernel(N, SIGMA)
  blend X,... W H C               general blend of a (W x H x C) with a grey b (W x H x 1),
                                  one result line for each factor X
  blendrows X,... W H C           byte-wise blend of a and b (both W x H x C), a line each X
  sharpen W H C                   2 * source - blurred source, clamped
"""
import sys

import numpy as np


def gaussian_kernel(n, sigma):
    """Weights 2.718281828459 ** (-d*d / (2 sigma^2)) for d = -n//2 ... n//2, over their sum."""
    half = n // 2
    weights = [0.0] * n
    for d in range(-half, 1):
        weight = 2.718281828459 ** (-(float(d) * d) / (2.0 * sigma * sigma))
        weights[half + d] = weight
        weights[half - d] = weight
    total = 0.0
    for weight in weights:
        total += weight
    return [weight / total for weight in weights]


def clamp_truncate(sums):
    """Clamp to 0 ... 255 and truncate toward zero."""
    return np.trunc(np.clip(sums, 0.0, 255.0)).astype(np.uint8)


def colour_bytes(channels):
    return 1 if channels == 1 else 3


def blur_pass(image, kernel, axis):
    """One pass along rows (axis 0: vertical) or columns (axis 1): each byte sums kernel[j] times
    the byte at offset j - n//2, taps outside the picture dropped, in tap order."""
    size = image.shape[axis]
    half = len(kernel) // 2
    values = image.astype(np.float64)
    sums = np.zeros(image.shape)
    for j, weight in enumerate(kernel):
        offset = j - half
        lo, hi = max(0, -offset), min(size, size - offset)
        if lo >= hi:
            continue
        target = [slice(None)] * 3
        source = [slice(None)] * 3
        target[axis] = slice(lo, hi)
        source[axis] = slice(lo + offset, hi + offset)
        sums[tuple(target)] += weight * values[tuple(source)]
    out = image.copy()
    colour = colour_bytes(image.shape[2])
    out[..., :colour] = clamp_truncate(sums[..., :colour])
    return out


def blur(image, kernel):
    return blur_pass(blur_pass(image, kernel, 0), kernel, 1)


def blend(a, b, x):
    """x * a + (1 - x) * b on the colour bytes (b broadcast when it is grey); a's fourth byte."""
    out = a.copy()
    colour = colour_bytes(a.shape[2])
    b_values = b[..., :colour] if b.shape[2] > 1 else b[..., :1]
    out[..., :colour] = clamp_truncate(x * a[..., :colour].astype(np.float64) +
                                       (1 - x) * b_values.astype(np.float64))
    return out


def sharpen(image):
    """The general blend for grey pictures and the byte-wise one for colour pictures compute the
    same bytes here: 2 * source - blurred."""
    return blend(image, blur(image, gaussian_kernel(3, 2.0)), 2.0)


def read_pixels(data, width, height, channels, offset=0):
    count = width * height * channels
    return np.frombuffer(data[offset:offset + count], dtype=np.uint8).reshape(
        height, width, channels)


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "kernel":
        for weight in gaussian_kernel(int(args[0]), float(args[1])):
            print(repr(weight))
        return
    data = sys.stdin.buffer.read()
    if command == "blur":
        n, sigma = int(args[0]), float(args[1])
        width, height, channels = map(int, args[2:5])
        result = blur(read_pixels(data, width, height, channels), gaussian_kernel(n, sigma))
    elif command in ("blend", "blendrows"):
        width, height, channels = map(int, args[1:4])
        a = read_pixels(data, width, height, channels)
        b_channels = 1 if command == "blend" else channels
        b = read_pixels(data, width, height, b_channels, a.size)
        for x in args[0].split(","):
            print(blend(a, b, float(x)).tobytes().hex())
        return
    elif command == "sharpen":
        width, height, channels = map(int, args[0:3])
        result = sharpen(read_pixels(data, width, height, channels))
    else:
        sys.exit("unknown command " + command)
    print(result.tobytes().hex())


if __name__ == "__main__":
    main()
