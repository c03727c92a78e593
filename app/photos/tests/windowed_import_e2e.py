#!/usr/bin/python3
"""Import mode of the windowed program on an X server of its own, against photos-server:

  windowed_import_e2e.py --server BIN --photos BIN --source DIR import

  import  five flat-colour ImageMagick JPEGs lie in the user's pictures folder
          (XDG_PICTURES_DIR of user-dirs.dirs). xdotool clicks Import Photos; the import view
          shows the pictures folder's five tiles (their colours in "import -window"); then
          Select All, the pane's New Album field, types "Trip" and clicks Import. A program of
          the same user on fresh folders sees album "Trip" come down with five photos; once the
          uploads settle, the server's store (decoded with tests/oracles/record_format.py) holds
          that album and those five photos, and the server's files hold each source byte for
          byte (sha256).

Where to click comes from the program's own drawing: the buttons are found in the window by
their pictures from the resource folder, the album name field as the pane's first white field.
Uses windowed_e2e.py's display and program helpers.
"""

import collections
import hashlib
import os
import subprocess
import sys
import time

from PIL import Image

import login_e2e
import main_road_e2e
import mirror_e2e
import windowed_e2e

COLOURS = [(200, 40, 40), (40, 160, 60), (50, 70, 200), (210, 180, 30), (150, 50, 170)]
TOLERANCE = 10
WHITE = (255, 255, 255)


def near(pixel, colour, tolerance=TOLERANCE):
    return all(abs(p - c) <= tolerance for p, c in zip(pixel[:3], colour))


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def find_picture(shot, path, share=0.8):
    """Where the picture of the resource file `path` is drawn in `shot` (its white pixels are
    transparent, texts may lie over it): the top-left corner at which at least `share` of its
    other pixels show their own colour; None when nowhere."""
    picture = Image.open(path).convert("RGB")
    wanted = [(x, y, picture.getpixel((x, y))) for y in range(picture.height)
              for x in range(picture.width) if picture.getpixel((x, y)) != WHITE]
    if not wanted:
        return None
    # The anchor is a pixel of the picture's main colour (a button's fill) near its middle,
    # never an edge that a neighbour may overlap or a label's antialiased rim.
    main = collections.Counter(colour for _, _, colour in wanted).most_common(1)[0][0]
    filled = [pixel for pixel in wanted if pixel[2] == main]
    ax, ay, anchor = filled[len(filled) // 2]
    pixels = shot.load()
    for y in range(ay, shot.height - (picture.height - ay) + 1):
        for x in range(ax, shot.width - (picture.width - ax) + 1):
            if pixels[x, y] != anchor:
                continue
            left, top = x - ax, y - ay
            same = sum(1 for px, py, colour in wanted if pixels[left + px, top + py] == colour)
            if same >= share * len(wanted):
                return left, top, picture.width, picture.height
    return None


def make_pictures(folder):
    os.makedirs(folder)
    paths = []
    for i, (r, g, b) in enumerate(COLOURS):
        path = os.path.join(folder, f"IMG_{i:02}.jpg")
        subprocess.run(["convert", "-size", "200x150", f"xc:rgb({r},{g},{b})", "-quality", "95",
                        path], check=True)
        paths.append(path)
    return paths


def case_import(d, h):
    d.SOURCE = h.real_source
    res = os.path.join(d.SOURCE, "app/photos/res")
    server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    pictures = os.path.join(h.dir, "pictures")
    sources = make_pictures(pictures)
    config = os.path.join(folders, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_PICTURES_DIR="{pictures}"\n')

    display = windowed_e2e.Display(d, h)
    display.start_trayer()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    windowed_e2e.dismiss_first_album_hint(d, display)
    shot_path = os.path.join(h.dir, "import.png")

    def shot():
        if os.path.exists(shot_path):
            os.remove(shot_path)
        display.run(["import", "-window", window, shot_path])
        return Image.open(shot_path).convert("RGB") if os.path.exists(shot_path) else None

    def click(x, y):
        display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x), str(y),
                     "click", "1"])

    def tiles_shown(image):
        found = set()
        for y in range(0, image.height, 4):
            for x in range(0, image.width, 4):
                for i, colour in enumerate(COLOURS):
                    if near(image.getpixel((x, y)), colour):
                        found.add(i)
        return len(found) == len(COLOURS)

    # Import Photos: the navigation bar's button, clicked again while the store is not ready
    # (the command waits for it).
    places = {}

    def in_import_mode():
        image = shot()
        if image is None:
            return False
        if tiles_shown(image):
            return True
        button = find_picture(image, os.path.join(res, "content_import_normal.png"))
        if button is not None:
            places["import photos"] = button
            left, top, w, h_ = button
            click(left + w // 2, top + h_ // 2)
            time.sleep(1)
        return False

    d.wait_until(in_import_mode, "the pictures folder's five tiles in import mode", d.WAIT * 3)
    image = shot()

    # Select All in the content view's bar, shown in import mode.
    select_all = find_picture(image, os.path.join(res, "content_select_all_normal.png"))
    d.check(select_all is not None, "no Select All button in the window")
    left, top, w, h_ = select_all
    click(left + w // 2, top + h_ // 2)

    # The pane's Import button, and the album name field: the first white field of the pane
    # above it, in the button's column.
    image = shot()
    importer = find_picture(image, os.path.join(res, "import_import_normal.png"), share=0.6)
    d.check(importer is not None, "no Import button in the pane")
    ix, iy, iw, ih = importer
    # A white box at least 8 rows high under a dark border line.
    x = ix + 60
    field = next(((x, y) for y in range(1, iy - 8)
                  if max(image.getpixel((x, y - 1))) < 100 and
                  all(image.getpixel((x + k, y + j)) == WHITE for k in range(0, 100)
                      for j in range(8))), None)
    d.check(field is not None, "no album name field in the pane")
    click(field[0] + 20, field[1] + 4)
    display.run(["xdotool", "type", "--delay", "50", "Trip"])
    click(ix + iw // 2, iy + ih // 2)

    # A program of the same user on fresh folders sees the album come down with five photos.
    watcher = d.start_photos(h, "watcher", os.path.join(h.dir, "watcher"), conf)
    mirror_e2e.wait_ready(d, watcher)
    trip = {}

    def arrived():
        tiles = main_road_e2e.tree_tiles(mirror_e2e.tree(d, watcher))
        count, paths = tiles.get("Trip", (-1, []))
        trip["paths"] = paths
        return count == len(COLOURS) and len(paths) == len(COLOURS)

    d.wait_until(arrived, "album Trip with five photos on the second program", d.WAIT * 4)
    trip_line = [line for line in mirror_e2e.tree(d, watcher)
                 if line.strip().startswith("Trip | ")]
    trip_path = trip_line[0].split(" | ")[2].strip() if trip_line else ""
    login_e2e.quit_photos(d, watcher)

    # The originals reach the server byte for byte.
    wanted = sorted(sha256_of(p) for p in sources)

    def uploaded():
        held = {sha256_of(p) for p in main_road_e2e.files_under(os.path.join(server.data,
                                                                               "files"))}
        return all(s in held for s in wanted)

    d.wait_until(uploaded, "the five originals on the server", d.WAIT * 4)

    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server,
                                   notices=("Your Photos Have Been Uploaded!",))

    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    album = served.get(trip_path)
    d.check(album is not None and album.otype.startswith(b"VlAlbum."),
            f"the server's store holds no album at {trip_path!r}")
    served_photos = main_road_e2e.photo_records(served)
    d.check(sorted(trip["paths"]) == sorted(p for p in served_photos if not d.value(served_photos[p], "d")),
            f"Trip's photos {sorted(trip['paths'])} are not the server's {sorted(served_photos)}")
    for path in trip["paths"]:
        info = d.member(served[path], "orig")
        d.check(info is not None and d.value(info, "PresentOnServer"),
                f"{path}'s original is not PresentOnServer on the server")
    print(f"album {trip_path}: {len(trip['paths'])} photos, originals on the server")


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
