#!/usr/bin/python3
"""The image view of the windowed program on an X server of its own, against photos-server:

  windowed_image_e2e.py --server BIN --photos BIN --source DIR image

  image  a headless run imports a folder of two 4000 x 3000 JPEGs, each of four flat-colour
         quadrants of distinct colours ("import -r", "waitidle", "waituploads", "quit"); the
         program then starts windowed on the same folders under openbox, its window sized to
         1000 x 700 with xdotool. A double click on the first tile shows the image view: in
         "import -window" each quadrant's colour holds at the centre the preview oracle
         (tests/oracles/image_preview.py, fitted) gives for that quadrant (20 x 20 crops,
         "compare -metric AE -fuzz 3%" against the flat colour gives 0); "key Right" brings the
         second photo's colours to the same centres; "key Escape" after a click on a strip tile
         shows the grid again.

The pane's place in the window is found from its background colour RGB(234,239,242) below the
strip; the caption box's height (its text's font) is the one under which the oracle's fitted
rectangle is the one the photo covers. Uses windowed_e2e.py's display and program helpers.
"""

import json
import os
import subprocess
import sys

from PIL import Image

import login_e2e
import windowed_e2e

STRIP = 91
BACKGROUND = (234, 239, 242)
TOLERANCE = 8
# Quadrants top-left, top-right, bottom-left, bottom-right of each photo.
PHOTOS = [
    [(200, 30, 20), (30, 160, 40), (20, 40, 200), (220, 200, 30)],
    [(160, 30, 160), (30, 170, 170), (120, 70, 20), (250, 120, 180)],
]


def near(pixel, colour):
    return all(abs(p - c) <= TOLERANCE for p, c in zip(pixel[:3], colour))


def make_pictures(folder):
    os.makedirs(folder)
    for n, quads in enumerate(PHOTOS):
        tiles = [f"xc:rgb({r},{g},{b})" for r, g, b in quads]
        subprocess.run(["convert", "(", "-size", "2000x1500", tiles[0], tiles[1], "+append", ")",
                        "(", "-size", "2000x1500", tiles[2], tiles[3], "+append", ")", "-append",
                        "-quality", "95", os.path.join(folder, f"IMG_{n}.jpg")], check=True)


def shoot(display, window, path):
    display.run(["import", "-window", window, path])
    return Image.open(path).convert("RGB") if os.path.exists(path) else None


def rows_of(shot, colour, least):
    """{y: (min x, max x)} of the rows holding more than `least` pixels of the colour."""
    pixels = shot.load()
    out = {}
    for y in range(shot.height):
        xs = [x for x in range(0, shot.width) if near(pixels[x, y], colour)]
        if len(xs) > least:
            out[y] = (min(xs), max(xs))
    return out


def photo_rect(shot, quads):
    """The large photo's rectangle (exclusive right and bottom) from its first and last quadrant;
    the strip's small tiles hold too few pixels a row to count."""
    first = rows_of(shot, quads[0], 120)
    last = rows_of(shot, quads[3], 120)
    if not first or not last:
        return None
    top = min(first)
    bottom = max(last) + 1
    return first[top][0], top, last[max(last)][1] + 1, bottom


def pane_box(shot):
    """(left, top, W, H) of the preview pane: its background's rows (the photo area from the
    strip's bottom down) and, on the lowest of them, the longest run of it (the pane's width;
    the splitter beside it may share the colour)."""
    pixels = shot.load()
    rows = [y for y in range(shot.height)
            if sum(1 for x in range(shot.width) if pixels[x, y][:3] == BACKGROUND) >= 100]
    if not rows:
        return None
    bottom = max(rows)
    best, run, start = (0, 0), 0, 0
    for x in range(shot.width + 1):
        if x < shot.width and pixels[x, bottom][:3] == BACKGROUND:
            if run == 0:
                start = x
            run += 1
        else:
            if run > best[1] - best[0]:
                best = (start, start + run)
            run = 0
    left, right = best
    top = min(rows) - STRIP
    return left, top, right - left, bottom + 1 - top


def oracle_rects(source, W, H, captions):
    cases = [{"W": W, "H": H, "w": 4000, "h": 3000, "caption": c, "percent": 100}
             for c in captions]
    path = os.path.join("/tmp", f"image_e2e_cases_{os.getpid()}.json")
    with open(path, "w") as f:
        json.dump(cases, f)
    out = subprocess.run([sys.executable, os.path.join(source, "tests/oracles/image_preview.py"),
                          "geometry", path], capture_output=True, text=True, check=True).stdout
    os.unlink(path)
    rects = []
    for line in out.splitlines():
        words = line.split()
        at = words.index("rect")
        rects.append(tuple(int(v) for v in words[at + 1:at + 5]))
    return rects


def quadrant_centres(rect):
    left, top, right, bottom = rect
    mx, my = (left + right) // 2, (top + bottom) // 2
    return [((left + mx) // 2, (top + my) // 2), ((mx + right) // 2, (top + my) // 2),
            ((left + mx) // 2, (my + bottom) // 2), ((mx + right) // 2, (my + bottom) // 2)]


def crop_matches(d, h, shot_path, x, y, colour, name):
    """compare -metric AE -fuzz 3% of the 20 x 20 crop at (x, y) against the flat colour."""
    crop = os.path.join(h.dir, f"{name}.png")
    flat = os.path.join(h.dir, f"{name}_flat.png")
    subprocess.run(["convert", shot_path, "-crop", f"20x20+{x - 10}+{y - 10}", "+repage", crop],
                   check=True)
    r, g, b = colour
    subprocess.run(["convert", "-size", "20x20", f"xc:rgb({r},{g},{b})", flat], check=True)
    result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", crop, flat, "null:"],
                            capture_output=True, text=True)
    return result.stderr.strip().split(" ")[0] == "0"


def case_image(d, h):
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    pictures = os.path.join(h.dir, "pictures", "Trip")
    make_pictures(pictures)
    windowed_e2e.import_headlessly(d, h, folders, conf, pictures, fonts)

    display = windowed_e2e.Display(d, h)
    display.start_openbox()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    display.run(["xdotool", "windowsize", "--sync", window, "1000", "700"])
    shot_path = os.path.join(h.dir, "image.png")

    # The grid's first tile: the top-left-most picture of either photo (the album's order is
    # the import's, which the two parallel stores may have either way).
    def tile_tops(shot):
        tops = {}
        for n, quads in enumerate(PHOTOS):
            rows = rows_of(shot, quads[0], 10)
            if rows:
                top = min(rows)
                tops[n] = (top, rows[top][0])
        return tops

    def grid_shown():
        shot = shoot(display, window, shot_path)
        return shot is not None and len(tile_tops(shot)) == 2

    d.wait_until(grid_shown, "both tiles in the grid", d.WAIT * 2)
    tops = tile_tops(shoot(display, window, shot_path))
    # Rows first (tiles of one row share their top within a few pixels), then columns.
    order = sorted(tops, key=lambda n: (tops[n][0] // 40, tops[n][1]))
    first, second = PHOTOS[order[0]], PHOTOS[order[1]]
    y, x = tops[order[0]]
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x + 10), str(y + 10),
                 "click", "--repeat", "2", "--delay", "80", "1"])

    found = {}

    def preview_shown():
        shot = shoot(display, window, shot_path)
        if shot is None:
            return False
        rect = photo_rect(shot, first)
        box = pane_box(shot)
        if rect is None or box is None:
            return False
        found.update(rect=rect, box=box)
        return True

    d.wait_until(preview_shown, "the first photo in the image view", d.WAIT * 2)
    left, top, W, H = found["box"]
    measured = found["rect"]
    captions = [None] + list(range(1, 200))
    rects = oracle_rects(d.SOURCE, W, H, captions)
    placed = [(c, r) for c, r in zip(captions, rects)
              if (r[0] + left, r[1] + top, r[2] + left, r[3] + top) == measured]
    d.check(placed, f"no caption height puts the oracle's photo at {measured} in the pane "
                    f"{found['box']}")
    caption, rect = placed[0]
    print(f"pane at ({left}, {top}) {W} x {H}, caption {caption}, photo {rect}")
    centres = [(x + left, y + top) for x, y in quadrant_centres(rect)]
    for q, (x, y) in enumerate(centres):
        d.check(crop_matches(d, h, shot_path, x, y, first[q], f"first_{q}"),
                f"quadrant {q} of the first photo is not at {(x, y)}")

    # Right brings the second photo to the same place.
    windowed_e2e.focus(d, display, window)
    # The focusing click landed in the preview; the view keeps the photo.
    display.run(["xdotool", "key", "Right"])

    def second_shown():
        if shoot(display, window, shot_path) is None:
            return False
        return all(crop_matches(d, h, shot_path, x, y, second[q], f"second_{q}")
                   for q, (x, y) in enumerate(centres))

    d.wait_until(second_shown, "the second photo's quadrants at the oracle's centres", d.WAIT)

    # A click on the first photo's strip tile, then Escape: the grid again.
    shot = shoot(display, window, shot_path)
    pixels = shot.load()
    strip_hits = [(x, y) for y in range(top, top + STRIP) for x in range(left, left + W)
                  if near(pixels[x, y], first[0])]
    d.check(strip_hits, "no strip tile of the first photo")
    x, y = min(strip_hits, key=lambda p: (p[1], p[0]))
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x + 3), str(y + 3),
                 "click", "1"])
    display.run(["xdotool", "key", "Escape"])

    def grid_back():
        shot = shoot(display, window, shot_path)
        return shot is not None and pane_box(shot) is None

    d.wait_until(grid_back, "the grid after Escape", d.WAIT)
    display.run(["xdotool", "key", "ctrl+w"])
    windowed_e2e.check_ended(d, photos, folders, "Ctrl+W")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
