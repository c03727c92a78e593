#!/usr/bin/env python3
"""Draws what an open owner-drawn pop-up and the menu bar's titles look like, from their
geometry alone, for comparison with a screen snapshot.

    menu_pixels.py draw case.json

case.json: {"background": png of the screen before the menu opened, "ours": png of the screen
with the menu open, "expected": png to write, "masked": png to write (ours with everything the
oracle does not draw blacked out), "alpha": the pop-up's constant alpha,
"items": [{"rect": [l, t, r, b], "separator": bool, "selected": bool, "checked": bool}],
"titles": [{"rect": [l, t, r, b], "selected": bool}], "masks": [[l, t, r, b], ...]}
(screen coordinates; rectangles exclude right and bottom).

The rules: pop-up rows are white; the row under the pointer is RGB(150,150,150) from its left
edge; a separator row is white with a one-pixel line of the 3D shadow colour RGB(172,168,153)
just above its vertical middle and a white one below; a ticked row shows a 7 x 7 black tick at
(left + 5, top + o + 6), o = (height - 4) // 2 (centred in the row when it would not fit), whose column k is lit on rows k+2..k+4 for k <= 2
and 6-k..8-k for k >= 3. The pop-up is blended over what lay below with the constant alpha.
Bar titles: the one whose pop-up is open is RGB(180,180,180), idle ones are filled and framed
RGB(158,158,158); a title never starts left of x = 6. Texts are masked.
"""
import json
import sys

from PIL import Image, ImageDraw

WHITE = (255, 255, 255)
HOT_ROW = (150, 150, 150)
TITLE_OPEN = (180, 180, 180)
TITLE_IDLE = (158, 158, 158)
SHADOW = (172, 168, 153)
BLACK = (0, 0, 0)


def tick_pixels(left, top):
    for k in range(7):
        first = k + 2 if k <= 2 else 8 - k - 2
        for row in range(first, first + 3):
            yield left + k, top + row


def draw_row(item):
    l, t, r, b = item["rect"]
    row = Image.new("RGB", (r - l, b - t), WHITE)
    d = ImageDraw.Draw(row)
    h = b - t
    if item["separator"]:
        # Separators are the platform's own: the etched line sits one row above the middle
        # and one pixel in from either end.
        mid = h // 2 - 1
        d.line([(1, mid), (r - l - 2, mid)], fill=SHADOW)
        return row
    if item["selected"]:
        d.rectangle([0, 0, r - l - 1, h - 1], fill=HOT_ROW)
    if item["checked"]:
        o = max(0, (h - 4) // 2)
        top = o + 6 if o + 6 + 7 <= h else (h - 7) // 2
        for x, y in tick_pixels(5, top):
            row.putpixel((x, y), BLACK)
    return row


def main():
    case = json.load(open(sys.argv[2]))
    background = Image.open(case["background"]).convert("RGB")
    ours = Image.open(case["ours"]).convert("RGB")
    expected = background.copy()
    keep = Image.new("L", background.size, 0)
    keep_draw = ImageDraw.Draw(keep)
    alpha = case["alpha"] / 255.0
    for item in case["items"]:
        l, t, r, b = item["rect"]
        row = draw_row(item)
        under = background.crop((l, t, r, b))
        expected.paste(Image.blend(under, row, alpha), (l, t))
        keep_draw.rectangle([l, t, r - 1, b - 1], fill=255)
    for title in case["titles"]:
        l, t, r, b = title["rect"]
        l = max(l, 6)
        d = ImageDraw.Draw(expected)
        d.rectangle([l, t, r - 1, b - 1], fill=TITLE_OPEN if title["selected"] else TITLE_IDLE)
        keep_draw.rectangle([l, t, r - 1, b - 1], fill=255)
    for l, t, r, b in case["masks"]:
        keep_draw.rectangle([l, t, r - 1, b - 1], fill=0)
    black = Image.new("RGB", background.size, BLACK)
    Image.composite(expected, black, keep).save(case["expected"])
    Image.composite(ours, black, keep).save(case["masked"])


if __name__ == "__main__":
    main()
