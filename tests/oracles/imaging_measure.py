#!/usr/bin/env python3
"""Measurements of pictures with numpy, for property checks of the tonal, colour and
straightening operations, and the straightened size formula.

  imaging_measure.py stats FILE...     luma (0.299 R + 0.587 G + 0.114 B) mean, standard deviation
                                       and percentiles 0.5, 1, 10, 90, 99, 99.5, and the mean of
                                       each channel, one "index name value" a line, index being
                                       the file's place among the arguments (from 0)
  imaging_measure.py psnr A B          peak signal-to-noise ratio of B against A in dB (inf when
                                       equal) over all samples
  imaging_measure.py bar FILE...       the angle in degrees (counter-clockwise positive, as
                                       displayed) of a dark horizontal bar on a light picture, a
                                       line for each file
  imaging_measure.py size W H TENTHS...  the straightened size "W' H'" of each triple, a line each:
                                       the largest rectangle of the picture's proportions inside it
                                       turned by TENTHS / 10 degrees

FILE, A and B are Netpbm files (PGM, PPM or PAM; a PAM's fourth channel is left out).
"""
import math
import sys

import numpy as np


def read_netpbm(path):
    """The pixels as a (height, width, channels) array of the colour channels."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:2]
    if magic == b"P7":
        header, _, body = data.partition(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in header.split(b"\n")[1:] if b" " in line)
        width, height, depth = (int(fields[k]) for k in (b"WIDTH", b"HEIGHT", b"DEPTH"))
        pixels = np.frombuffer(body[:width * height * depth], np.uint8)
        return pixels.reshape(height, width, depth)[..., :3]
    tokens, position = [], 2
    while len(tokens) < 3:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        tokens.append(int(data[start:position]))
    width, height, _ = tokens
    channels = 1 if magic == b"P5" else 3
    body = data[position + 1:position + 1 + width * height * channels]
    return np.frombuffer(body, np.uint8).reshape(height, width, channels)


def luma(pixels):
    values = pixels.astype(np.float64)
    if values.shape[2] == 1:
        return values[..., 0]
    return 0.299 * values[..., 0] + 0.587 * values[..., 1] + 0.114 * values[..., 2]


def stats(index, path):
    pixels = read_netpbm(path)
    y = luma(pixels)
    print(index, "mean", y.mean())
    print(index, "std", y.std())
    for q in (0.5, 1, 10, 90, 99, 99.5):
        print(index, "p%g" % q, np.percentile(y, q))
    for channel, name in enumerate("rgb" if pixels.shape[2] == 3 else "y"):
        print(index, "mean_" + name, pixels[..., channel].astype(np.float64).mean())


def psnr(path_a, path_b):
    a = read_netpbm(path_a).astype(np.float64)
    b = read_netpbm(path_b).astype(np.float64)
    mse = ((a - b) ** 2).mean()
    print("inf" if mse == 0 else 10 * math.log10(255.0 ** 2 / mse))


def bar(path):
    """Per column, the darkness-weighted centre of the pixels darker than 100; a straight line
    through the centres of the middle 60 % of the columns that hold the bar."""
    y = luma(read_netpbm(path))
    height, width = y.shape
    darkness = np.where(y < 100, 255 - y, 0)
    rows = np.arange(height, dtype=np.float64)
    xs, centres = [], []
    for x in range(int(width * 0.2), int(width * 0.8)):
        weight = darkness[:, x].sum()
        if weight > 0:
            xs.append(x)
            centres.append((darkness[:, x] * rows).sum() / weight)
    slope = np.polyfit(np.array(xs, dtype=np.float64), np.array(centres), 1)[0]
    # Rows run downward: a bar rising to the right has a negative slope.
    print(math.degrees(math.atan(-slope)))


def size(width, height, tenths):
    theta = math.radians(abs(tenths) / 10.0)
    scale = 1.0 / (math.cos(theta) + max(width / height, height / width) * math.sin(theta))
    print(max(1, math.floor(scale * width)), max(1, math.floor(scale * height)))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "stats":
        for index, path in enumerate(args):
            stats(index, path)
    elif command == "psnr":
        psnr(args[0], args[1])
    elif command == "bar":
        for path in args:
            bar(path)
    elif command == "size":
        numbers = list(map(int, args))
        for i in range(0, len(numbers), 3):
            size(*numbers[i:i + 3])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
