#!/usr/bin/python3
"""The thumbnail grid of the windowed program on an X server of its own, against photos-server:

  windowed_grid_e2e.py --server BIN --photos BIN --source DIR grid

  grid   one installation imports a folder with two sub-folders of 12 flat-colour square JPEGs
         of distinct colours with its headless host ("import -r", "waitidle", "quit"), then
         starts windowed on the same folders. In "import -window" of the main window, the centre
         and corners of every tile the layout oracle (tests/oracles/thumbnail_layout.py, size
         158) places in view have the colour of one of its album's JPEGs within 8 levels
         (Pillow), each colour once, and the header bands (their share badges) lie at the
         oracle's album tops; after an xdotool click on a tile its selection frame is
         RGB(84,184,234).

The grid's place in the window and its client width are what the program chose (the navigation
pane's width, the bar): they are found as the only placement under which the oracle's tiles
fall on the pictures' colours. Uses windowed_e2e.py's display and program helpers.
"""

import os
import subprocess
import sys

from PIL import Image

import login_e2e
import windowed_e2e

SIZE = 158
PER_ALBUM = 12
TOLERANCE = 8
FOCUSED_FRAME = (84, 184, 234)


def colours():
    """24 flat colours far apart from one another and from the window's greys and blues."""
    out = []
    for r in (40, 200):
        for g in (30, 110, 190):
            for b in (20, 90, 160, 230):
                out.append((r, g, b))
    return out


def make_pictures(root):
    """Two sub-folders of 12 squares each; {album folder name: [colours]}."""
    albums = {}
    palette = colours()
    for a, name in enumerate(("Alps", "Coast")):
        folder = os.path.join(root, name)
        os.makedirs(folder)
        albums[name] = palette[a * PER_ALBUM:(a + 1) * PER_ALBUM]
        for i, (r, g, b) in enumerate(albums[name]):
            subprocess.run(["convert", "-size", "300x300", f"xc:rgb({r},{g},{b})", "-quality",
                            "95", os.path.join(folder, f"IMG_{i:02}.jpg")], check=True)
    return albums


def near(pixel, colour):
    return all(abs(p - c) <= TOLERANCE for p, c in zip(pixel[:3], colour))


def oracle_layout(source, width):
    sys.path.insert(0, os.path.join(source, "tests/oracles"))
    import thumbnail_layout
    # The import's folder is an album of its own, empty, above its two sub-folders' albums.
    case = {"size": SIZE, "clientWidth": width,
            "albums": [[], [[300, 300]] * PER_ALBUM, [[300, 300]] * PER_ALBUM]}
    c, _, albums = thumbnail_layout.layout(case)
    return c, albums


def fit_grid(source, shot, albums):
    """The (origin x, origin y, client width, size class, layout) under which every tile the
    oracle puts inside the shot shows one of its album's colours, each once; None when no
    placement does (a shot taken while thumbnails are still being painted)."""
    pixels = shot.load()
    palette = [c for name in sorted(albums) for c in albums[name]]
    first = albums[sorted(albums)[0]][0:PER_ALBUM]
    # The first tile's picture: the top-left-most pixel of any of the first album's colours.
    hits = [(y, x) for y in range(shot.height) for x in range(0, shot.width, 2)
            if any(near(pixels[x, y], c) for c in first)]
    if not hits:
        return None
    top, left = min(hits)
    while left > 0 and any(near(pixels[left - 1, top], c) for c in first):
        left -= 1
    # The widest placement first: a narrower one with fewer columns would leave pictures
    # unchecked right of its last column.
    for width in range(shot.width, 300, -1):
        c, laid = oracle_layout(source, width)
        tile_x, tile_y = laid[1]["tiles"][0]
        ox, oy = left - (tile_x + c + 1), top - (tile_y + c + 1)
        checked, ok = 0, True
        for a, name in enumerate(sorted(albums)):
            seen = set()
            for (x, y) in laid[a + 1]["tiles"]:
                cx = ox + x + c + 1 + SIZE // 2
                cy = oy + y + c + 1 + SIZE // 2
                # Rows below the window are out of view; a column beyond it is a misfit.
                if not oy <= cy < shot.height - 40:
                    continue
                if not 0 <= cx < min(shot.width, ox + width):
                    ok = False
                    break
                match = [col for col in albums[name] if near(pixels[cx, cy], col)]
                if len(match) != 1 or match[0] in seen:
                    ok = False
                    break
                # The picture's corner pixels carry the same colour: a grid placed a pixel off
                # puts one of them onto the tile's frame.
                px, py = ox + x + c + 1, oy + y + c + 1
                corners = [(px, py), (px + SIZE - 1, py), (px, py + SIZE - 1),
                           (px + SIZE - 1, py + SIZE - 1)]
                if any(0 <= qx < shot.width and qy < shot.height - 40 and
                       not near(pixels[qx, qy], match[0]) for qx, qy in corners):
                    ok = False
                    break
                seen.add(match[0])
                checked += 1
            if not ok:
                break
        if ok and checked >= 6:
            return ox, oy, width, c, laid, checked
    return None


def case_grid(d, h):
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    pictures = os.path.join(h.dir, "pictures", "Trip")
    albums = make_pictures(pictures)

    windowed_e2e.import_headlessly(d, h, folders, conf, pictures, fonts)

    display = windowed_e2e.Display(d, h)
    display.start_trayer()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    shot_path = os.path.join(h.dir, "grid.png")

    # Thumbnails are decoded in the background and painted as each arrives: a shot taken
    # between two of them shows placeholders, so the shots go on until one is whole.
    fitted = []

    def painted():
        display.run(["import", "-window", window, shot_path])
        if not os.path.exists(shot_path):
            return False
        shot = Image.open(shot_path).convert("RGB")
        fit = fit_grid(d.SOURCE, shot, albums)
        if fit is not None:
            fitted[:] = [shot, fit]
        return fit is not None

    d.wait_until(painted, "client width placing the oracle's tiles on the pictures", d.WAIT * 2)
    shot, (ox, oy, width, c, laid, checked) = fitted
    print(f"grid at ({ox}, {oy}), client width {width}: {checked} tiles checked")

    # Each album's header band lies at the oracle's top: its share badge, blue on the band's
    # left, at the band's middle.
    pixels = shot.load()
    for album in laid:
        middle = oy + album["top"] + 11
        if middle < shot.height - 40:
            r, g, b = pixels[ox + 18, middle]
            d.check(b > r + 40, f"no header band at the oracle's top {album['top']}: "
                                f"{(r, g, b)}")
            r, g, b = pixels[ox + 18, oy + album["top"] - 2]
            d.check(not b > r + 40, f"a band above the oracle's top {album['top']}")

    # A click on the second tile of the first album frames it in the focused colour.
    x, y = laid[1]["tiles"][1]
    cx, cy = ox + x + c + 1 + SIZE // 2, oy + y + c + 1 + SIZE // 2
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(cx), str(cy),
                 "click", "1"])

    def framed():
        display.run(["import", "-window", window, shot_path])
        return near(Image.open(shot_path).convert("RGB").getpixel((ox + x + c - 1, cy)),
                    FOCUSED_FRAME)

    d.wait_until(framed, "the clicked tile's focused frame", d.WAIT)
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
