#!/usr/bin/env python3
"""Pillow's own conversions, as outside references for the bitmap operations.

  imaging_pillow.py grey IN OUT        Image.convert('L')
  imaging_pillow.py color X IN OUT     ImageEnhance.Color(image).enhance(X)
  imaging_pillow.py reduce N IN OUT    Image.reduce(N)

IN and OUT are Netpbm files (PGM, PPM); the format of OUT follows its extension.
"""
import sys

from PIL import Image, ImageEnhance


def main():
    command, args = sys.argv[1], sys.argv[2:]
    image = Image.open(args[-2])
    if command == "grey":
        result = image.convert("L")
    elif command == "color":
        result = ImageEnhance.Color(image).enhance(float(args[0]))
    elif command == "reduce":
        result = image.reduce(int(args[0]))
    else:
        sys.exit("unknown command " + command)
    result.save(args[-1])


if __name__ == "__main__":
    main()
