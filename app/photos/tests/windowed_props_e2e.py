#!/usr/bin/python3
"""The properties pane in the windowed program on an X server of its own, against
photos-server:

  windowed_props_e2e.py --server BIN --photos BIN --source DIR album

  album  a headless run imports a folder "Trip" holding one flat-colour JPEG ("import -r",
         "waitidle", "waituploads", "quit"): the album "Trip" with that photo. The program then
         starts windowed on the same folders under openbox, its window sized to 1000 x 700
         with xdotool. A click on Trip's row of the album tree and one on the Properties toggle
         show the album pane: in "import -window" its cover area (110 x 110) holds the photo's
         colour. A click into the name edit (placed from the cover as the pane lays it out),
         End, BackSpaces, "Trip2" and Tab rename the album: the server's store, copied and
         decoded with tests/oracles/record_format.py until a deadline, names it "Trip2".

Uses windowed_e2e.py's display and program helpers and windowed_edit_e2e.py's picture finder.
"""

import os
import shutil
import subprocess
import sys
import time

import numpy

import login_e2e
import windowed_e2e
import windowed_edit_e2e
import windowed_image_e2e

COLOUR = (40, 140, 210)
USER_BUCKET = "/vl/10000/"
# The cover photo's box and the name edit in the album pane, relative to the header's bottom.
COVER_LEFT, COVER_TOP, COVER_SIZE = 28, 99, 110
EDIT_LEFT, EDIT_TOP, EDIT_RIGHT, EDIT_BOTTOM = 10, 35, 180, 55
# The right pane lies right of this in a 1000-pixel-wide window.
RIGHT_PANE_FROM = 700


def make_picture(folder):
    os.makedirs(folder)
    r, g, b = COLOUR
    subprocess.run(["convert", "-size", "800x600", f"xc:rgb({r},{g},{b})", "-quality", "95",
                    os.path.join(folder, "IMG_0.jpg")], check=True)


def cover_box(shot, tolerance=12):
    """(left, top, width, height) of the block of the photo's colour in the right pane, or
    None."""
    screen = numpy.asarray(shot, dtype=numpy.int16)[:, RIGHT_PANE_FROM:]
    near = numpy.all(numpy.abs(screen - numpy.array(COLOUR)) <= tolerance, axis=2)
    ys, xs = numpy.nonzero(near)
    if len(ys) == 0:
        return None
    return (int(xs.min()) + RIGHT_PANE_FROM, int(ys.min()), int(xs.max() - xs.min() + 1),
            int(ys.max() - ys.min() + 1))


def store_albums(d, h, server, label):
    """The user's live album records in a copy of the running server's store, or {} while the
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
            r.otype.startswith(b"VlAlbum") and not d.value(r, "d")}


def case_album(d, h):
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    make_picture(os.path.join(h.dir, "pictures", "Trip"))
    windowed_e2e.import_headlessly(d, h, folders, conf, os.path.join(h.dir, "pictures", "Trip"),
                                   fonts)

    display = windowed_e2e.Display(d, h)
    display.start_openbox()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    display.run(["xdotool", "windowsize", "--sync", window, "1000", "700"])
    shot_path = os.path.join(h.dir, "props.png")

    def shoot():
        return windowed_image_e2e.shoot(display, window, shot_path)

    def click(x, y):
        display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x), str(y),
                     "click", "1"])

    def click_trip():
        """Trip's row: the second row of the tree, below the root album's."""
        click(windowed_e2e.TREE_LEFT + 80, windowed_e2e.TREE_TOP + 20 + 10)
    click_trip()

    # The Properties toggle, by its picture: normal (then it is clicked) or pressed (the pane
    # shows already, as the stored preferences may ask).
    normal_path = windowed_edit_e2e.picture_file(d.SOURCE, 32909)
    pressed_path = windowed_edit_e2e.picture_file(d.SOURCE, 32908)
    found = []

    def toggle_shown():
        shot = shoot()
        if shot is None:
            return False
        found[:] = [("normal", p) for p in windowed_edit_e2e.find_picture(shot, normal_path)] + \
            [("pressed", p) for p in windowed_edit_e2e.find_picture(shot, pressed_path)]
        return len(found) == 1
    d.wait_until(toggle_shown, "the Properties toggle", d.WAIT * 2)
    state, (x, y) = found[0]
    if state == "normal":
        click(x + 10, y + 10)
    display.run(["xdotool", "mousemove", "--sync", "--window", window, "2", "690"])

    box = []
    tries = [time.monotonic()]

    def cover_shown():
        shot = shoot()
        got = cover_box(shot) if shot is not None else None
        box[:] = [got] if got else []
        if bool(got) and abs(got[2] - COVER_SIZE) <= 2 and abs(got[3] - COVER_SIZE) <= 2:
            return True
        # On a loaded machine the first click may come before the tree lists Trip: the row is
        # clicked again now and then until its pane shows.
        if time.monotonic() - tries[-1] > 5:
            click_trip()
            display.run(["xdotool", "mousemove", "--sync", "--window", window, "2", "690"])
            tries.append(time.monotonic())
        return False
    d.wait_until(cover_shown, "the album's cover in the properties pane", d.WAIT * 2,
                 seen=lambda: f"the photo's colour in the right pane: {box}")
    left, top = box[0][0], box[0][1]
    print(f"the cover at {left},{top}")

    # The name edit lies above the cover at the pane's fixed offsets.
    edit_x = left - COVER_LEFT + (EDIT_LEFT + EDIT_RIGHT) // 2
    edit_y = top - COVER_TOP + (EDIT_TOP + EDIT_BOTTOM) // 2
    click(edit_x, edit_y)
    display.run(["xdotool", "key", "--delay", "50", "End"] + ["BackSpace"] * 8)
    display.run(["xdotool", "type", "--delay", "50", "Trip2"])
    display.run(["xdotool", "key", "Tab"])

    names = []

    def renamed():
        albums = store_albums(d, h, server, len(names))
        names[:] = [windowed_edit_e2e.text_of(d.value(r, "dn")) for r in albums.values()]
        return "Trip2" in names
    d.wait_until(renamed, "the album named Trip2 in the server's store", d.WAIT * 3,
                 seen=lambda: f"the server's album names: {names}")
    print(f"the server's album names: {names}")

    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
