#!/usr/bin/python3
"""The right-hand pane of the windowed program on an X server of its own, against photos-server:

  windowed_pane_e2e.py --server BIN --photos BIN --source DIR comment

  comment  one installation imports a flat-colour JPEG with its headless host ("import -r",
           "waitidle", "waituploads", "quit"), then starts windowed on the same folders; xdotool
           clicks the photo's tile and the Comments toggle, types "hello" and Return. In
           "import -window" the pane's background RGB(234,239,242) and its header's fill
           RGB(248,248,248) inside a white border lie at their places (Pillow); once synced,
           the server's store (decoded with tests/oracles/record_format.py) holds one comment,
           "hello", by the signed-in user on that photo in its album.

Uses windowed_e2e.py's display and program helpers.
"""

import os
import subprocess
import sys

from PIL import Image

import login_e2e
import mirror_e2e
import windowed_e2e

PICTURE = (200, 30, 160)
BACKGROUND = (234, 239, 242)
HEADER = (248, 248, 248)
WHITE = (255, 255, 255)
PANE_WIDTH = 210
TOLERANCE = 8


def near(pixel, colour, tolerance=TOLERANCE):
    return all(abs(p - c) <= tolerance for p, c in zip(pixel[:3], colour))


def is_blue(pixel):
    r, _, b = pixel[:3]
    return b > r + 60


def picture_box(shot):
    """The bounding box of the picture's colour in the shot, or None."""
    pixels = shot.load()
    hits = [(x, y) for y in range(0, shot.height, 2) for x in range(0, shot.width, 2)
            if near(pixels[x, y], PICTURE)]
    if not hits:
        return None
    xs, ys = [x for x, _ in hits], [y for _, y in hits]
    return min(xs), min(ys), max(xs), max(ys)


def case_comment(d, h):
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    pictures = os.path.join(h.dir, "pictures", "Trip")
    os.makedirs(pictures)
    r, g, b = PICTURE
    subprocess.run(["convert", "-size", "300x300", f"xc:rgb({r},{g},{b})", "-quality", "95",
                    os.path.join(pictures, "IMG_00.jpg")], check=True)

    windowed_e2e.import_headlessly(d, h, folders, conf, pictures, fonts)

    display = windowed_e2e.Display(d, h)
    display.start_trayer()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    shot_path = os.path.join(h.dir, "pane.png")

    def shot():
        display.run(["import", "-window", window, shot_path])
        return Image.open(shot_path).convert("RGB") if os.path.exists(shot_path) else None

    boxes = []

    def painted():
        image = shot()
        boxes[:] = [picture_box(image)] if image is not None else []
        return boxes and boxes[0] is not None

    d.wait_until(painted, "the picture's tile in the window", d.WAIT * 2)
    left, top, right, bottom = boxes[0]
    display.run(["xdotool", "mousemove", "--sync", "--window", window,
                 str((left + right) // 2), str((top + bottom) // 2), "click", "1"])
    # The Comments toggle: the blue button whose middle lies 173 pixels left of the window's
    # right edge in the content's tool band.
    width, _ = windowed_e2e.geometry(display, window)
    image = shot()
    column = [y for y in range(0, 120) if is_blue(image.getpixel((width - 173, y)))]
    d.check(column, "no Comments toggle in the tool band")
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(width - 173),
                 str((column[0] + column[-1]) // 2), "click", "1"])
    d.wait_until(lambda: near(shot().getpixel((width - 100, 400)), BACKGROUND, 1),
                 "the pane's background", d.WAIT)

    # The pane's origin: 3 and 8 pixels before the top-left corner of the header's border, the
    # first white pixel in the pane's column with the header's fill inside it.
    image = shot()
    corner = next(((x, y) for y in range(40, 200) for x in range(width - PANE_WIDTH - 20, width)
                   if image.getpixel((x, y)) == WHITE and
                   near(image.getpixel((x + 1, y + 1)), HEADER, 1) and
                   near(image.getpixel((x - 1, y)), BACKGROUND, 1)), None)
    d.check(corner is not None, "no pane header in the window")
    left, top = corner[0] - 3, corner[1] - 8
    # The header (4, 9)-(184, 59), right and bottom excluded: its fill inside a white border,
    # the background around it.
    places = [((2, 30), BACKGROUND), ((3, 30), WHITE), ((4, 30), HEADER), ((183, 57), HEADER),
              ((184, 30), WHITE), ((185, 30), BACKGROUND), ((100, 7), BACKGROUND),
              ((100, 8), WHITE), ((100, 9), HEADER), ((100, 58), HEADER), ((100, 59), WHITE),
              ((100, 60), BACKGROUND), ((100, 70), BACKGROUND)]
    for (x, y), colour in places:
        pixel = image.getpixel((left + x, top + y))
        d.check(near(pixel, colour, 1), f"pane ({x}, {y}) at ({left}, {top}) is {pixel}, "
                                        f"not {colour}")
    d.check(width - left > PANE_WIDTH - 10, f"the pane starts at {left} of {width}")

    # The comment entry: the first white below the header down the pane's middle.
    entry = next((y for y in range(top + 70, 470) if image.getpixel((left + 100, y)) == WHITE),
                 None)
    d.check(entry is not None, "no comment entry in the pane")
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(left + 100),
                 str(entry + 10), "click", "1"])
    display.run(["xdotool", "type", "--delay", "50", "hello"])
    display.run(["xdotool", "key", "Return"])

    # A program of the same user on fresh folders sees the comment come down from the server.
    watcher = d.start_photos(h, "watcher", os.path.join(h.dir, "watcher"), conf, fonts)
    mirror_e2e.wait_ready(d, watcher)
    album = []

    def trip():
        album[:] = [line.split(" | ")[2] for line in mirror_e2e.tree(d, watcher)
                    if line.strip().startswith("Trip | ")]
        return album
    d.wait_until(trip, "the Trip album on the second program", d.WAIT * 2)
    album = album[0]
    seen = []

    def arrived():
        seen[:] = mirror_e2e.listing(d, watcher, f"comments {album}", "end of comments",
                                     ("post ", "status "))
        return seen
    d.wait_until(arrived, "the comment on the second program", d.WAIT * 2)
    login_e2e.quit_photos(d, watcher)

    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    photos_in = {p for p, r in served.items() if p.startswith("/vl/10000/") and r.otype and
                 r.otype.startswith(b"VlPhoto") and not d.value(r, "d")}
    comments = [r for p, r in served.items() if p.startswith("/vl/10000/") and r.otype and
                r.otype.startswith(b"VlComment.") and not d.value(r, "d")]
    d.check(len(comments) == 1, f"the server's comments: {len(comments)} ({seen})")
    record = comments[0]
    d.check(d.value(record, "comment") == b"hello",
            f"the served comment is {d.value(record, 'comment')!r}")
    d.check(d.value(record, "commentedObjPath") in {p.encode() for p in photos_in} and
            d.value(record, "containerPath") == album.encode(),
            f"the served comment is on {d.value(record, 'commentedObjPath')!r} in "
            f"{d.value(record, 'containerPath')!r}; photos {sorted(photos_in)}")
    # Written by the signed-in user: alice, whose bucket holds the photos.
    d.check(d.value(record, "authorId") == 10000 and d.value(record, "authorName"),
            f"the served comment's author is {d.value(record, 'authorId')!r} "
            f"{d.value(record, 'authorName')!r}")


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
