#!/usr/bin/python3
"""The thumbnail grid's and the content view's top bar pixels, drawn with Pillow from their
stated drawing rules, for comparison with a snapshot.

Usage (each writes EXPECTED, a PNG of the snapshot's size; the areas left out of the comparison
are copied from the snapshot, so that `compare -metric AE` counts only the drawn ones):

  topbar SHOT RES TOGGLE_LEFT EXPECTED [--skip X0 Y0 X1 Y1]...
      SHOT is the content view's client area. Rows 0 to 31 are drawn: white; bitmap 184 of the
      resource folder RES repeated across the width from y 5 at its own height; the separator
      bitmap 173 stretched to 2 x 30 at y 1 at x = W - 368, W - 468, W - 552 and TOGGLE_LEFT - 2;
      lines RGB(210,210,210) across the width at y 0 and y 31. Rows from 32 down and every --skip
      rectangle (the child controls; right and bottom open) are not compared.

  grid SHOT CASE EXPECTED
      SHOT is the grid's client area, CASE a JSON file: the layout oracle's case
      (thumbnail_layout.py) plus "states" (one header state per album, 0 to 4 in the order:
      selected photos, current and focused, current, not current with photos, not current and
      empty), "selected" ([album, index]...) and "focused" (the view has the focus; no picture is
      drawn in any tile). Drawn: a white client; for each album its 22-pixel header band with
      its fill and lines, then each tile of the paint plan's drawn list: the drop shadow, the
      tile's fill RGB(255,254,251) and its RGB(204,204,204) outline, and the selection frame
      RGB(84,184,234) focused or RGB(200,200,200). Not compared: each header's text band
      (15, top + 4) - (right - 15, top + 20), and what lies right of the client width.
"""

import json
import os
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thumbnail_layout  # noqa: E402
from ui_image_oracle import folder_bitmaps  # noqa: E402

HEADER_COLOURS = [  # fill, top line, line at bottom - 1, line at bottom
    ((98, 150, 189), (136, 173, 201), (87, 132, 167), (59, 99, 130)),
    ((113, 169, 214), (152, 204, 247), (104, 153, 192), (92, 132, 165)),
    ((173, 192, 212), (240, 240, 240), (160, 177, 195), (132, 142, 151)),
    ((233, 233, 233), (244, 244, 244), (226, 226, 226), (202, 202, 202)),
    ((255, 255, 255), (244, 244, 244), (226, 226, 226), (202, 202, 202)),
]
WHITE = (255, 255, 255)


def fill(draw, left, top, right, bottom, colour):
    """A GDI-style fill: right and bottom open."""
    if right > left and bottom > top:
        draw.rectangle([left, top, right - 1, bottom - 1], fill=colour)


def keep(expected, shot, rectangles):
    """Copies the snapshot's pixels of each rectangle into the expected picture."""
    for x0, y0, x1, y1 in rectangles:
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(shot.width, x1), min(shot.height, y1)
        if x1 > x0 and y1 > y0:
            expected.paste(shot.crop((x0, y0, x1, y1)), (x0, y0))


def cmd_topbar(shot_path, res, toggle_left, out, *options):
    shot = Image.open(shot_path).convert("RGB")
    width = shot.width
    skips = []
    rest = list(options)
    while rest:
        if rest[0] != "--skip" or len(rest) < 5:
            raise SystemExit("bad option %r" % rest[0])
        skips.append(tuple(int(v) for v in rest[1:5]))
        rest = rest[5:]
    bitmaps = folder_bitmaps(res)
    expected = Image.new("RGB", shot.size, WHITE)
    draw = ImageDraw.Draw(expected)
    fill(draw, 0, 0, width, 34, WHITE)
    band = Image.open(bitmaps[184]).convert("RGB")
    expected.paste(band.resize((width, band.height), Image.NEAREST), (0, 5))
    separator = Image.open(bitmaps[173]).convert("RGB").resize((2, 30), Image.NEAREST)
    for x in (width - 368, width - 468, width - 552, int(toggle_left) - 2):
        expected.paste(separator, (x, 1))
    for y in (0, 31):
        draw.line([(0, y), (width - 1, y)], fill=(210, 210, 210))
    keep(expected, shot, skips + [(0, 32, width, shot.height)])
    expected.save(out)
    return 0


def draw_tile(draw, x, y, w, h, margin, selected, focused, size):
    big_w, big_h = w + 2 * margin + 2, h + 2 * margin + 2
    for shift, grey in ((3, 229), (2, 208), (1, 182)):
        fill(draw, x + shift, y + shift, x + big_w + shift, y + big_h + shift, (grey,) * 3)
    fill(draw, x, y, x + big_w, y + big_h, (255, 254, 251))
    draw.rectangle([x, y, x + big_w - 1, y + big_h - 1], outline=(204, 204, 204))
    if selected:
        t = size // 130 + 4
        colour = (84, 184, 234) if focused else (200, 200, 200)
        d = margin + 1
        fill(draw, x + d - t, y + d - t, x + big_w - d + t, y + d, colour)
        fill(draw, x + big_w - d, y + d - t, x + big_w - d + t, y + big_h - d + t, colour)
        fill(draw, x + d - t, y + big_h - d, x + big_w - d + t, y + big_h - d + t, colour)
        fill(draw, x + d - t, y + d - t, x + d, y + big_h - d + t, colour)


def cmd_grid(shot_path, case_path, out):
    shot = Image.open(shot_path).convert("RGB")
    with open(case_path) as source:
        case = json.load(source)
    size = case["size"]
    scroll = case.get("scrollY", 0)
    c, _, albums = thumbnail_layout.layout(case)
    thumbnail_layout.content_height(albums, case["albums"], case["clientHeight"])
    drawn, _ = thumbnail_layout.paint_plan(albums, size, c, scroll, case["clientHeight"])
    selected = {tuple(pair) for pair in case.get("selected", [])}
    focused = case.get("focused", False)
    width = case["clientWidth"]

    expected = Image.new("RGB", shot.size, WHITE)
    draw = ImageDraw.Draw(expected)
    skips = []
    drawn_by_album = {}
    for a, i in drawn:
        drawn_by_album.setdefault(a, []).append(i)
    for a, album in enumerate(albums):
        if album["top"] + album["height"] < scroll - case["clientHeight"]:
            continue
        if album["top"] > scroll + 2 * case["clientHeight"]:
            break
        top = album["top"] - scroll
        colours = HEADER_COLOURS[case["states"][a]]
        fill(draw, 0, top, width, top + 22, colours[0])
        draw.line([(0, top), (width - 1, top)], fill=colours[1])
        draw.line([(0, top + 21), (width - 1, top + 21)], fill=colours[2])
        draw.line([(0, top + 22), (width - 1, top + 22)], fill=colours[3])
        skips.append((15, top + 4, width - 15, top + 20))
        for i in drawn_by_album.get(a, []):
            x, y = album["tiles"][i]
            w, h = thumbnail_layout.fitted(case["albums"][a][i], size)
            draw_tile(draw, x, y - scroll, w, h, c, (a, i) in selected, focused, size)
    # Right of the client: the scroll bar, not the grid's drawing.
    keep(expected, shot, skips + [(width, 0, shot.width, shot.height)])
    expected.save(out)
    return 0


def main(argv):
    commands = {"topbar": cmd_topbar, "grid": cmd_grid}
    if len(argv) < 2 or argv[1] not in commands:
        sys.stderr.write(__doc__)
        return 2
    return commands[argv[1]](*argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
