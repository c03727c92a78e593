#!/usr/bin/python3
"""The import pane's small thumbnails, compared with Pillow's picture of each file.

Usage: import_pane_fill.py SHOT.png EDGE X,Y,FILE ...
  SHOT is the pane drawn with the thumbnails; each X,Y,FILE names where a thumbnail of EDGE x
  EDGE pixels stands in SHOT and the picture it shows.

Rule: a thumbnail keeps its picture's aspect. The picture is scaled so that its shorter side is
the edge and the square is cut from it: across the middle of a landscape picture, from a third
of the overhang down in a portrait one (Pillow's ImageOps.fit with centering (0.5, 1/3)).

Prints "ok" when at most a tenth of each thumbnail's pixels differ from Pillow's by more than 60
in a channel (edges of colour bands are resampled differently), else one line per thumbnail
with its count of differing pixels.
"""

import sys

from PIL import Image, ImageOps


def main(argv):
    shot = Image.open(argv[1]).convert("RGB")
    edge = int(argv[2])
    bad = []
    for spec in argv[3:]:
        x, y, path = spec.split(",", 2)
        x, y = int(x), int(y)
        want = ImageOps.fit(Image.open(path).convert("RGB"), (edge, edge),
                            method=Image.Resampling.BOX, centering=(0.5, 1 / 3))
        got = shot.crop((x, y, x + edge, y + edge))
        differing = sum(
            1 for a, b in zip(got.getdata(), want.getdata())
            if max(abs(p - q) for p, q in zip(a, b)) > 60)
        if differing > edge * edge // 10:
            bad.append(f"{path}: {differing} of {edge * edge} pixels differ")
    print("\n".join(bad) if bad else "ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
