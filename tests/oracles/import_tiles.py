#!/usr/bin/python3
"""The import view's tile overlay and album header, drawn by Pillow from their stated rules.

Usage: import_tiles.py BASE.png SHOT.png CASE.json RESDIR
  BASE is the view drawn with every tile unchecked and without overlays; SHOT the same view with
  the overlays on and some tiles checked. The overlays are drawn over BASE as the rules say and
  the result compared with SHOT by ImageMagick (`compare -metric AE -fuzz 2%`); the texts (the
  captions and the header's path) are not compared: their rectangles are taken from SHOT. Only
  what the rules draw is compared: the header band and each tile with its frame. Prints "ok"
  when at most 0.5 % of those pixels differ, else the count.

CASE: {"focused": bool, "header": top, "width": client width,
       "tiles": [{"x", "y", "w", "h", "margin", "size", "checked"}]}
  x, y: the tile's top-left corner; w, h: the thumbnail's size; margin: the size class.

Rules:
  header: a band 22 high at `header` across the client, filled with COLORREF 0xD6A971 (focused)
    or 0xD4C0AD; its top line 0xF7CC98 or 0xF0F0F0, the line one above its bottom 0xC09968 or
    0xC3B1A0, its bottom line 0xA5845C or 0x978E84; the path text from x 19, 5 below its top.
  tile (picture at px = x + margin + 1, py = y + margin + 1, bottom = py + h):
    checked: the selection frame, t = size // 130 + 4 thick, hugging the picture from outside,
      RGB(84, 184, 234) focused, RGB(200, 200, 200) otherwise;
    a black band from x + 1, w wide, over rows bottom - 15 .. bottom - 1, at alpha 125 of 255;
    the check picture (content_check_on.png checked, content_check_off.png not) at
      (x + 2, bottom - 13);
    the caption in (x + 15, bottom - 14)-(px + w, bottom).
"""

import json
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw


def colorref(value):
    return (value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF)


def main(base_path, shot_path, case_path, resdir):
    case = json.load(open(case_path))
    base = Image.open(base_path).convert("RGB")
    shot = Image.open(shot_path).convert("RGB")
    expected = base.copy()
    draw = ImageDraw.Draw(expected)
    focused = case["focused"]
    width = case["width"]
    masks = []

    top = case["header"]
    fill, first, inner, last = ((0xD6A971, 0xF7CC98, 0xC09968, 0xA5845C) if focused else
                                (0xD4C0AD, 0xF0F0F0, 0xC3B1A0, 0x978E84))
    draw.rectangle((0, top, width - 1, top + 21), fill=colorref(fill))
    draw.line((0, top, width - 1, top), fill=colorref(first))
    draw.line((0, top + 20, width - 1, top + 20), fill=colorref(inner))
    draw.line((0, top + 21, width - 1, top + 21), fill=colorref(last))
    masks.append((19, top + 5, width, top + 22))

    checked_on = Image.open(os.path.join(resdir, "content_check_on.png")).convert("RGB")
    checked_off = Image.open(os.path.join(resdir, "content_check_off.png")).convert("RGB")
    frame_colour = (84, 184, 234) if focused else (200, 200, 200)
    for tile in case["tiles"]:
        x, y, w, h, margin = tile["x"], tile["y"], tile["w"], tile["h"], tile["margin"]
        px, py = x + margin + 1, y + margin + 1
        bottom = py + h
        if tile["checked"]:
            t = tile["size"] // 130 + 4
            draw.rectangle((px - t, py - t, px + w + t - 1, bottom + t - 1), fill=frame_colour)
            expected.paste(base.crop((px, py, px + w, bottom)), (px, py))
        for yy in range(bottom - 15, bottom):
            for xx in range(x + 1, x + 1 + w):
                if 0 <= xx < expected.width and 0 <= yy < expected.height:
                    r, g, b = expected.getpixel((xx, yy))
                    expected.putpixel((xx, yy), tuple((c * 130 + 127) // 255 for c in (r, g, b)))
        expected.paste(checked_on if tile["checked"] else checked_off, (x + 2, bottom - 13))
        masks.append((x + 15, bottom - 14, px + w, bottom))

    for left, mtop, right, mbottom in masks:
        if right > left and mbottom > mtop:
            expected.paste(shot.crop((left, mtop, right, mbottom)), (left, mtop))

    regions = [(0, top, width, top + 22)]
    for tile in case["tiles"]:
        t = tile["size"] // 130 + 4
        right = tile["x"] + tile["w"] + 2 * tile["margin"] + 2
        lower = tile["y"] + tile["h"] + 2 * tile["margin"] + 2
        regions.append((tile["x"] - t, tile["y"] - t, right + t, lower + t))
    differing = 0
    total = 0
    with tempfile.TemporaryDirectory() as folder:
        for index, box in enumerate(regions):
            box = (max(0, box[0]), max(0, box[1]), min(shot.width, box[2]),
                   min(shot.height, box[3]))
            ours = os.path.join(folder, "expected%d.png" % index)
            theirs = os.path.join(folder, "shot%d.png" % index)
            expected.crop(box).save(ours)
            shot.crop(box).save(theirs)
            result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", ours, theirs,
                                     "null:"], capture_output=True, text=True)
            differing += int(float(result.stderr.split()[0]))
            total += (box[2] - box[0]) * (box[3] - box[1])
    if differing * 1000 <= total * 5:
        print("ok")
    else:
        print("%d of %d pixels differ" % (differing, total))
        sys.exit(1)


if __name__ == "__main__":
    main(*sys.argv[1:5])
