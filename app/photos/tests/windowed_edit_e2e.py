#!/usr/bin/python3
"""Editing a photo in the windowed program on an X server of its own, against photos-server:

  windowed_edit_e2e.py --server BIN --photos BIN --source DIR grey

  grey  a headless run imports one 4000 x 3000 JPEG of four flat-colour quadrants ("import -r",
        "waitidle", "waituploads", "quit"); the program then starts windowed on the same
        folders under openbox, its window sized to 1000 x 700 with xdotool. A double click on
        the tile shows the image view; a click on the Edit toggle opens the main edit pane and
        a click on Black and White turns the photo grey: in "import -window" R, G and B lie
        within 2 of each other at the four quadrant centres. After a click on Apply the
        server's store, copied and decoded with tests/oracles/record_format.py until a
        deadline, holds the photo with an "editToGrayscale" record and the "masterEditHash"
        that tests/oracles/photo_edit_hash.py gives for black and white alone.

The buttons are found where the program draws them: by their own pictures (app/photos/res,
each inside the button kit's one-pixel frame, white transparent) in the window's shot; the
edit pane's buttons must then lie where its layout puts them, Black and White 7 x 34 pixels
below Crop. Uses windowed_e2e.py's display and program helpers.
"""

import os
import shutil
import subprocess
import sys

import numpy
from PIL import Image

import login_e2e
import windowed_e2e
import windowed_image_e2e

QUADS = windowed_image_e2e.PHOTOS[0]
USER_BUCKET = "/vl/10000/"
WHITE = (255, 255, 255)


def make_picture(folder):
    os.makedirs(folder)
    tiles = [f"xc:rgb({r},{g},{b})" for r, g, b in QUADS]
    subprocess.run(["convert", "(", "-size", "2000x1500", tiles[0], tiles[1], "+append", ")",
                    "(", "-size", "2000x1500", tiles[2], tiles[3], "+append", ")", "-append",
                    "-quality", "95", os.path.join(folder, "IMG_0.jpg")], check=True)


def picture_file(source, bitmap_id):
    res = os.path.join(source, "app/photos/res")
    for name in os.listdir(res):
        if name.endswith(".rc.txt"):
            with open(os.path.join(res, name), encoding="utf-8") as rc:
                for line in rc:
                    words = line.split()
                    if words[:2] == ["bitmap", str(bitmap_id)]:
                        return os.path.join(res, words[2])
    raise KeyError(bitmap_id)


def find_picture(shot, path, tolerance=2):
    """Top-left corners of the places where the picture is drawn: every pixel inside its outer
    ring (which the kit's frame may cover) that is not white (transparent) within `tolerance`."""
    screen = numpy.asarray(shot, dtype=numpy.int16)
    picture = numpy.asarray(Image.open(path).convert("RGB"), dtype=numpy.int16)[1:-1, 1:-1]
    kept = numpy.any(picture != 255, axis=2)
    ys, xs = numpy.nonzero(kept)
    if len(ys) == 0:
        return []
    ay, ax = ys[0], xs[0]
    h, w = picture.shape[:2]
    anchor = numpy.all(numpy.abs(screen - picture[ay, ax]) <= tolerance, axis=2)
    found = []
    for y, x in zip(*numpy.nonzero(anchor)):
        top, left = y - ay, x - ax
        if top < 0 or left < 0 or top + h > screen.shape[0] or left + w > screen.shape[1]:
            continue
        region = screen[top:top + h, left:left + w]
        if numpy.all(numpy.abs(region - picture)[kept] <= tolerance):
            found.append((int(left) - 1, int(top) - 1))
    return found


def store_photos(d, h, server, label):
    """The user's live photo records in a copy of the running server's store, or {} while the
    copy cannot be read whole."""
    copy = os.path.join(h.dir, f"copy_{label}", "store")
    try:
        shutil.copytree(os.path.join(server.data, "store"), copy)
        records = d.store_records(h.real_source, copy)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError, ValueError):
        return {}
    finally:
        shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
    return {p: r for p, r in records.items() if p.startswith(USER_BUCKET) and r.otype and
            r.otype.startswith(b"VlPhoto") and not d.value(r, "d")}


def text_of(payload):
    if payload is None:
        return None
    if isinstance(payload, (bytes, bytearray)):
        return payload.decode("utf-8", "replace")
    return payload


def oracle_hash(source):
    out = subprocess.run([sys.executable, os.path.join(source, "tests/oracles/photo_edit_hash.py")],
                         input="toGrayscale\n", capture_output=True, text=True, check=True).stdout
    return out.split()[-1]


def case_grey(d, h):
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    pictures = os.path.join(h.dir, "pictures", "Trip")
    make_picture(pictures)
    windowed_e2e.import_headlessly(d, h, folders, conf, pictures, fonts)

    display = windowed_e2e.Display(d, h)
    display.start_openbox()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    display.run(["xdotool", "windowsize", "--sync", window, "1000", "700"])
    shot_path = os.path.join(h.dir, "edit.png")

    def shoot():
        return windowed_image_e2e.shoot(display, window, shot_path)

    def click(x, y, repeat=1):
        display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x), str(y),
                     "click", "--repeat", str(repeat), "--delay", "80", "1"])
        # Away again, so that no button shows its hover picture in the next shot.
        display.run(["xdotool", "mousemove", "--sync", "--window", window, "2", "690"])

    def wait_picture(bitmap_id, what):
        path = picture_file(d.SOURCE, bitmap_id)
        found = []

        def shown():
            shot = shoot()
            found[:] = find_picture(shot, path) if shot is not None else []
            return len(found) == 1
        d.wait_until(shown, what, d.WAIT * 2)
        picture = Image.open(path)
        return found[0], picture.size

    def centre_of(place):
        (x, y), (w, h) = place
        return x + w // 2, y + h // 2

    # The tile in the grid, then the image view.
    tile = []

    def tile_shown():
        shot = shoot()
        rows = windowed_image_e2e.rows_of(shot, QUADS[0], 10) if shot is not None else {}
        tile[:] = [(rows[min(rows)][0], min(rows))] if rows else []
        return tile
    d.wait_until(tile_shown, "the tile in the grid", d.WAIT * 2)
    x, y = tile[0]
    click(x + 10, y + 10, repeat=2)
    d.wait_until(lambda: windowed_image_e2e.pane_box(shoot()) is not None,
                 "the image view", d.WAIT * 2)

    # The Edit toggle (its normal picture 32906), then the main edit pane's buttons.
    click(*centre_of(wait_picture(32906, "the Edit toggle")))
    crop = wait_picture(489, "the Crop button of the edit pane")
    grey = wait_picture(510, "the Black and White button of the edit pane")
    d.check(grey[0][0] == crop[0][0] and grey[0][1] - crop[0][1] == 7 * 34,
            f"Black and White at {grey[0]}, Crop at {crop[0]}")

    # The photo as the image view now fits it beside the pane, in its own colours.
    rect = []

    def photo_shown():
        shot = shoot()
        found = windowed_image_e2e.photo_rect(shot, QUADS) if shot is not None else None
        rect[:] = [found] if found else []
        return rect
    d.wait_until(photo_shown, "the photo beside the edit pane", d.WAIT)
    centres = windowed_image_e2e.quadrant_centres(rect[0])

    click(*centre_of(grey))
    seen = []

    def grey_shown():
        shot = shoot()
        if shot is None:
            return False
        seen[:] = [shot.getpixel(c)[:3] for c in centres]
        return all(max(p) - min(p) <= 2 for p in seen) and \
            all(not windowed_image_e2e.near(p, q) for p, q in zip(seen, QUADS))
    d.wait_until(grey_shown, "a grey photo", d.WAIT,
                 seen=lambda: f"quadrant centres {centres}: {seen}")

    print(f"grey at the quadrant centres {centres}: {seen}")

    # Apply: the session ends, the photo is stored and goes up to the server.
    click(*centre_of(wait_picture(638, "the Apply button")))
    wanted = oracle_hash(d.SOURCE)
    served = []

    def stored():
        photos_in = store_photos(d, h, server, len(served))
        served[:] = [(p, text_of(d.value(r, "masterEditHash")),
                      d.field(r, "editToGrayscale") is not None) for p, r in photos_in.items()]
        return any(grey and master == wanted for _, master, grey in served)
    d.wait_until(stored, "the grey photo in the server's store", d.WAIT * 3,
                 seen=lambda: f"the server's photos: {served}; the oracle's hash {wanted}")
    print(f"the server's photos: {served}")

    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
