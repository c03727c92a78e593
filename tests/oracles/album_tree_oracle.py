#!/usr/bin/env python3
"""Outside check of the album tree's rows: Pillow draws the rows from the program's PNGs and the
row rules, and ImageMagick compares the drawing with a snapshot of the tree control outside the
row texts.

Usage (prints "ok" and exits 0, or prints what differs and exits 1):
  rows SHOT.png RES ROWS.json [--expected FILE]
      SHOT is the tree control's client area. RES is the program's resource folder (every
      *.rc.txt is read for its bitmap lines). ROWS.json holds
        {"width": W, "height": H, "rows": [ROW, ...], "buttons": [[ROW_INDEX, BITMAP], ...]}
      and each ROW
        {"top": T, "height": RH, "depth": D, "children": bool, "expanded": bool,
         "image": I (-1 none), "shift": S, "fill": [R, G, B], "text": TW}
      The tree is white. A row taller than 20 pixels keeps only its bottom 20: that band is
      filled with the row's colour. x starts at 15 x D; the glyph (image 12 collapsed, 13
      expanded of bitmap 145's 17 images) is drawn when the row has children and x advances by
      an image's width in any case; S moves x (-14 for a group album, 9 for someone else's);
      the item image I is drawn and x advances by its width; then 5 pixels of gap: the text
      starts there, TW pixels wide (+2 for the ink's overhang), and is left out of the
      comparison. Images are centred vertically in the band and composited with their alpha.
      Each button is the 18 x 18 bitmap, its right edge 9 pixels left of the row's right edge,
      centred in the row's band.
      The comparison is `compare -metric AE -fuzz 1%` over the compared pixels.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

from ui_image_oracle import folder_bitmaps

ROW_BAND = 20
INDENT = 15
GAP = 5
IMAGE_COUNT = 17
BUTTON = 18
BUTTON_MARGIN = 9


def draw_rows(layout, bitmaps):
    width, height = layout["width"], layout["height"]
    canvas = Image.new("RGBA", (width, height), (255, 255, 255, 255))
    strip = Image.open(bitmaps[145]).convert("RGBA")
    size = strip.width // IMAGE_COUNT
    images = [strip.crop((i * size, 0, (i + 1) * size, strip.height)) for i in range(IMAGE_COUNT)]
    mask = np.zeros((height, width), dtype=bool)
    bands = []
    for row in layout["rows"]:
        top = row["top"] + max(0, row["height"] - ROW_BAND)
        bottom = row["top"] + row["height"]
        bands.append((top, bottom))
        canvas.paste(tuple(row["fill"]) + (255,), (0, top, width, bottom))
        image_y = top + (bottom - top - strip.height) // 2
        x = INDENT * row["depth"]
        if row["children"]:
            glyph = images[13 if row["expanded"] else 12]
            canvas.alpha_composite(glyph, (x, image_y))
        x += size
        x += row["shift"]
        if row["image"] >= 0:
            canvas.alpha_composite(images[row["image"]], (x, image_y))
            x += size
        x += GAP
        mask[top:bottom, max(0, x):min(width, x + row["text"] + 2)] = True
    for index, bitmap in layout.get("buttons", []):
        top, bottom = bands[index]
        picture = Image.open(bitmaps[bitmap]).convert("RGBA")
        right = width - BUTTON_MARGIN
        canvas.alpha_composite(picture, (right - BUTTON, top + (bottom - top - BUTTON) // 2))
    return canvas.convert("RGB"), mask


def compare(shot_path, expected, mask):
    shot = np.array(Image.open(shot_path).convert("RGB"))
    drawn = np.array(expected)
    if shot.shape != drawn.shape:
        return "size differs: snapshot %s, drawing %s" % (shot.shape[:2], drawn.shape[:2])
    shot[mask] = drawn[mask]
    with tempfile.TemporaryDirectory() as tmp:
        a = os.path.join(tmp, "shot.png")
        b = os.path.join(tmp, "drawn.png")
        Image.fromarray(shot).save(a)
        Image.fromarray(drawn).save(b)
        result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "1%", a, b,
                                 os.path.join(tmp, "diff.png")],
                                capture_output=True, text=True)
        count = result.stderr.strip().split()[0] if result.stderr.strip() else "?"
        if count != "0":
            ys, xs = np.nonzero(np.any(np.abs(shot.astype(int) - drawn.astype(int)) > 2, axis=2))
            where = list(zip(xs[:5].tolist(), ys[:5].tolist()))
            return "%s pixels differ, first at %s" % (count, where)
    return None


def main(argv):
    if len(argv) < 5 or argv[1] != "rows":
        print(__doc__)
        return 2
    shot, res, rows_path = argv[2], argv[3], argv[4]
    with open(rows_path, encoding="utf-8") as f:
        layout = json.load(f)
    expected, mask = draw_rows(layout, folder_bitmaps(res))
    if "--expected" in argv:
        expected.save(argv[argv.index("--expected") + 1])
    problem = compare(shot, expected, mask)
    if problem:
        print(problem)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
