#!/usr/bin/env python3
"""Pillow's reading of a PNG file: its size, then the colour at each point asked.

Usage: png_pixels.py FILE X,Y...
Prints "W H" on the first line, then "R,G,B" for each point, one a line.
"""
import sys

from PIL import Image


def main(argv):
    image = Image.open(argv[1]).convert("RGB")
    print(f"{image.width} {image.height}")
    for point in argv[2:]:
        x, y = (int(v) for v in point.split(","))
        print(",".join(str(c) for c in image.getpixel((x, y))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
