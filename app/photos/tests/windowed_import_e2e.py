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

  orientation
          the pictures folder holds one Pillow JPEG stored on its side with EXIF Orientation
          6 and, as a camera's, an EXIF thumbnail stored the same way (upright: red over blue). In import mode Select All checks its tile: the pane's
          small thumbnail of it, found right of the Import button's left edge, shows red over
          blue as Pillow's exif_transpose of the file does (the means of its top and bottom
          thirds within 40 levels of that picture's), not red beside blue.

  folder_and_files
          under openbox and trayer, the pictures folder holds one folder "Beach" of 32
          ImageMagick JPEGs (the first four in colours of their own). In import mode a
          click checks Beach's folder tile: the pane's "Photos Selected" line, once the folder
          is counted, is pictured. A double-click opens Beach; clicks check its first four tiles
          (the pane shows their four small thumbnails); the Go up button and Select All: the
          summary line shows that same picture again (32 photos, not 36). Import puts
          everything into the root album: a program of the same user on fresh folders sees
          exactly one album "Beach", with 32 photos: each file is imported once, into the one
          album of its folder.

Where to click comes from the program's own drawing: the buttons are found in the window by
their pictures from the resource folder, the album name field as the pane's first white field.
Uses windowed_e2e.py's display and program helpers.
"""

import collections
import hashlib
import os
import re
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


class ImportMode:
    """The windowed program on fresh folders whose pictures folder (XDG_PICTURES_DIR) is
    `pictures`, signed in, its first-album offer closed, on a screen of `size`."""

    def __init__(self, d, h, pictures, size=(1280, 800), openbox=False):
        d.SOURCE = h.real_source
        self.d = d
        self.res = os.path.join(d.SOURCE, "app/photos/res")
        self.server = login_e2e.start_server(h, "server")
        self.folders = os.path.join(h.dir, "photos")
        self.conf = os.path.join(h.dir, "photos.xml")
        d.photos_configuration(h, self.server.port, self.conf)
        config = os.path.join(self.folders, "config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_PICTURES_DIR="{pictures}"\n')
        self.display = windowed_e2e.Display(d, h, size=size)
        if openbox:
            self.display.start_openbox()
        self.display.start_trayer()
        self.photos = windowed_e2e.start_photos(d, h, self.display, self.folders, self.server)
        self.window = windowed_e2e.main_window(d, self.display, self.photos)
        windowed_e2e.dismiss_first_album_hint(d, self.display)
        self.shot_path = os.path.join(h.dir, "import.png")

    def shot(self):
        if os.path.exists(self.shot_path):
            os.remove(self.shot_path)
        self.display.run(["import", "-window", self.window, self.shot_path])
        return (Image.open(self.shot_path).convert("RGB") if os.path.exists(self.shot_path)
                else None)

    def click(self, x, y):
        self.display.run(["xdotool", "mousemove", "--sync", "--window", self.window, str(x),
                          str(y), "click", "1"])

    def click_picture(self, image, name, share=0.8):
        """Clicks the middle of the resource picture `name` where the window shows it; its
        place."""
        place = find_picture(image, os.path.join(self.res, name), share)
        self.d.check(place is not None, f"no {name} in the window")
        left, top, w, h_ = place
        self.click(left + w // 2, top + h_ // 2)
        return place

    def enter(self, colours):
        """Import Photos (the navigation bar's button, clicked again while the store is not
        ready: the command waits for it) until the view shows every one of `colours`."""

        def tiles_shown(image):
            found = set()
            for y in range(0, image.height, 4):
                for x in range(0, image.width, 4):
                    for i, colour in enumerate(colours):
                        if near(image.getpixel((x, y)), colour):
                            found.add(i)
            return len(found) == len(colours)

        def in_import_mode():
            image = self.shot()
            if image is None:
                return False
            if tiles_shown(image):
                return True
            if find_picture(image, os.path.join(self.res, "content_import_normal.png")):
                self.click_picture(image, "content_import_normal.png")
                time.sleep(1)
            return False

        self.d.wait_until(in_import_mode, f"the pictures folder's {len(colours)} colours in "
                          "import mode", self.d.WAIT * 3)
        # Select All in the content view's bar, shown in import mode, checks every tile.
        self.click_picture(self.shot(), "content_select_all_normal.png")

    def end(self, notices=()):
        windowed_e2e.close_with_ctrl_w(self.d, self.display, self.window, self.photos,
                                       self.folders, self.server, notices=notices)


def case_import(d, h):
    pictures = os.path.join(h.dir, "pictures")
    sources = make_pictures(pictures)
    mode = ImportMode(d, h, pictures)
    display, server, click, shot = mode.display, mode.server, mode.click, mode.shot
    mode.enter(COLOURS)

    # The pane's Import button, and the album name field: the first white field of the pane
    # above it, in the button's column.
    image = shot()
    importer = find_picture(image, os.path.join(mode.res, "import_import_normal.png"), share=0.6)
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
    watcher = d.start_photos(h, "watcher", os.path.join(h.dir, "watcher"), mode.conf)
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

    mode.end(notices=("Your Photos Have Been Uploaded!",))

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


# An upright picture of red over blue, stored turned a quarter to the left with EXIF
# Orientation 6 ("turn a quarter to the right to show").
UPRIGHT = [(200, 40, 40), (40, 60, 200)]
ORIENTATION_TAG = 0x0112


def make_turned_picture(folder):
    """The file as a camera writes it: stored on its side with Orientation 6 and an EXIF
    thumbnail stored the same way (exiftool puts it in); how Pillow shows it."""
    from PIL import ImageOps
    os.makedirs(folder)
    upright = Image.new("RGB", (160, 160), UPRIGHT[0])
    upright.paste(UPRIGHT[1], (0, 80, 160, 160))
    stored = upright.transpose(Image.Transpose.ROTATE_90)
    exif = Image.Exif()
    exif[ORIENTATION_TAG] = 6
    path = os.path.join(folder, "IMG_turned.jpg")
    stored.save(path, quality=95, exif=exif)
    thumbnail = os.path.join(os.path.dirname(folder), "thumbnail.jpg")
    stored.resize((80, 80)).save(thumbnail, quality=90)
    subprocess.run(["exiftool", "-q", "-overwrite_original", f"-ThumbnailImage<={thumbnail}",
                    path], check=True, timeout=60)
    return ImageOps.exif_transpose(Image.open(path)).convert("RGB")


def thirds(picture):
    """The mean colours of the top and the bottom third of a picture."""
    import numpy as np
    pixels = np.asarray(picture, dtype=float)
    third = pixels.shape[0] // 3
    return (pixels[:third].reshape(-1, 3).mean(axis=0),
            pixels[-third:].reshape(-1, 3).mean(axis=0))


def case_orientation(d, h):
    import numpy as np
    pictures = os.path.join(h.dir, "pictures")
    shown = make_turned_picture(pictures)
    d.check(thirds(shown)[0][0] > 150 and thirds(shown)[1][2] > 150,
            "Pillow does not show the file red over blue")
    # A screen whose window leaves the pane room for its thumbnails (a 500-pixel one has none).
    mode = ImportMode(d, h, pictures, size=(1920, 1080))
    mode.enter(UPRIGHT)
    seen = {}

    def thumbnail_upright():
        image = mode.shot()
        importer = find_picture(image, os.path.join(mode.res, "import_import_normal.png"),
                                share=0.6)
        if importer is None:
            seen["box"] = "no Import button"
            return False
        # The pane's thumbnail: the picture's colours right of the button's left edge (the
        # pane's margin is 15 pixels), where the view's tile does not reach, inside the frame's
        # client area.
        pixels = np.asarray(image, dtype=int)
        pane = pixels[windowed_e2e.CLIENT_TOP:-windowed_e2e.CLIENT_BOTTOM_GAP,
                      importer[0] - 15:-windowed_e2e.CLIENT_LEFT]
        coloured = np.zeros(pane.shape[:2], bool)
        for colour in UPRIGHT:
            coloured |= np.all(np.abs(pane - colour) <= 40, axis=2)
        ys, xs = np.nonzero(coloured)
        if len(ys) < 100:
            seen["box"] = f"{len(ys)} pixels of its colours in the pane"
            return False
        box = pane[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
        want = thirds(shown.resize((box.shape[1], box.shape[0]), Image.Resampling.BOX))
        got = thirds(box)
        seen["box"] = (f"{box.shape[1]} x {box.shape[0]}: top {got[0].round()}, bottom "
                       f"{got[1].round()}; Pillow: top {want[0].round()}, bottom "
                       f"{want[1].round()}")
        return all(np.abs(g - w).max() <= 40 for g, w in zip(got, want))

    d.wait_until(thumbnail_upright, "the pane's thumbnail upright", d.WAIT,
                 seen=lambda: seen.get("box"))
    print(f"the pane's thumbnail: {seen['box']}")
    mode.end()


BEACH_FILES = 32


def make_beach(folder):
    """32 JPEGs in `folder`, named in their listing order: the first four in COLOURS' first
    four colours, the others in greys none of those is near."""
    os.makedirs(folder)
    for i in range(BEACH_FILES):
        colour = COLOURS[i] if i < 4 else (100 + 4 * i,) * 3
        subprocess.run(["convert", "-size", "200x150", "xc:rgb({},{},{})".format(*colour),
                        "-quality", "95", os.path.join(folder, f"IMG_{i:02}.jpg")], check=True)


def colour_places(image, colours, left=0):
    """{index: (x, y)} of a point amid each of `colours`' pixels in the image's columns from
    `left` on (their median, which a few pixels of the colour elsewhere, as the status strip's
    green light, do not move); a colour with fewer than 100 such pixels is not found."""
    import numpy as np
    pixels = np.asarray(image, dtype=int)[:, left:]
    found = {}
    for i, colour in enumerate(colours):
        ys, xs = np.nonzero(np.all(np.abs(pixels - colour) <= TOLERANCE, axis=2))
        if len(ys) >= 100:
            found[i] = (int(np.median(xs)) + left, int(np.median(ys)))
    return found


def albums_named(lines, name):
    """The photo counts of the tree's album lines called `name`, in their order."""
    counts = []
    for line in lines:
        if mirror_e2e.is_tile(line):
            continue
        parts = line.split(" | ")
        count = re.fullmatch(r"photos (\d+)", parts[-1])
        if len(parts) >= 3 and count and parts[0].strip() == name:
            counts.append(int(count.group(1)))
    return counts


def case_folder_and_files(d, h):
    pictures = os.path.join(h.dir, "pictures")
    make_beach(os.path.join(pictures, "Beach"))
    mode = ImportMode(d, h, pictures, size=(1920, 1080), openbox=True)
    shot, click = mode.shot, mode.click
    folder_tile = os.path.join(mode.res, "import_folder_tile.png")

    def folder_shown():
        image = shot()
        if image is None:
            return False
        if find_picture(image, folder_tile) is not None:
            return True
        if find_picture(image, os.path.join(mode.res, "content_import_normal.png")):
            mode.click_picture(image, "content_import_normal.png")
            time.sleep(1)
        return False

    d.wait_until(folder_shown, "Beach's folder tile in import mode", d.WAIT * 3)
    left, top, w, h_ = find_picture(shot(), folder_tile)

    importer = {}

    def importer_shown():
        image = shot()
        importer["place"] = find_picture(
            image, os.path.join(mode.res, "import_import_normal.png"),
            share=0.6) if image is not None else None
        return importer["place"] is not None

    d.wait_until(importer_shown, "the pane's Import button", d.WAIT)

    def summary_line():
        # "Photos Selected" lies 80 pixels above the Import button, 5 right of it.
        x, y = importer["place"][0] + 5, importer["place"][1] - 80
        image = shot()
        return image.crop((x, y, x + 160, y + 16)).tobytes() if image is not None else None

    # Beach checked alone: its summary line, once its scan has counted it (the line no longer
    # says 0 and holds still), is the picture of "Photos Selected: 32" the end must show again.
    nothing = summary_line()
    click(left + w // 2, top + h_ // 2)
    reference = {}

    def summary_settled():
        lines = [summary_line()]
        for _ in range(2):
            time.sleep(1)
            lines.append(summary_line())
        reference["line"] = lines[-1]
        return lines[-1] != nothing and lines.count(lines[-1]) == len(lines)

    d.wait_until(summary_settled, "the summary of Beach alone", d.WAIT)
    mode.display.run(["xdotool", "mousemove", "--sync", "--window", mode.window,
                      str(left + w // 2), str(top + h_ // 2), "click", "--repeat", "2",
                      "--delay", "80", "1"])
    four = COLOURS[:4]
    places = {}

    def tiles_shown():
        image = shot()
        places.clear()
        if image is not None:
            places.update(colour_places(image, four))
        return len(places) == 4

    d.wait_until(tiles_shown, "Beach's first four tiles", d.WAIT)
    # One click each, apart by more than the double-click time: a tile's check mark follows.
    for i in range(4):
        click(*places[i])
        time.sleep(1)

    def pane_thumbnails():
        image = shot()
        # The pane's small thumbnails lie right of the Import button's left edge.
        return image is not None and len(
            colour_places(image, four, left=importer["place"][0] - 15)) == 4

    d.wait_until(pane_thumbnails, "the four checked pictures' thumbnails in the pane", d.WAIT)
    mode.click_picture(shot(), "content_up_folder_normal.png")
    d.wait_until(lambda: find_picture(shot(), folder_tile) is not None,
                 "Beach's folder tile again", d.WAIT)
    mode.click_picture(shot(), "content_select_all_normal.png")
    # The four pictures checked on their own as well count once: the summary says 32 again.
    d.wait_until(lambda: summary_line() == reference["line"],
                 f"the summary counting {BEACH_FILES} photos for the checked pictures and Beach",
                 d.WAIT)
    ix, iy, iw, ih = importer["place"]
    click(ix + iw // 2, iy + ih // 2)

    # Another program of the user sees one album Beach holding each file once.
    watcher = d.start_photos(h, "watcher", os.path.join(h.dir, "watcher"), mode.conf)
    mirror_e2e.wait_ready(d, watcher)
    seen = {}

    def imported():
        lines = mirror_e2e.tree(d, watcher)
        seen["beach"] = albums_named(lines, "Beach")
        tiles = main_road_e2e.tree_tiles(lines).get("Beach", (0, []))
        seen["tiles"] = len(tiles[1])
        return seen["beach"] == [BEACH_FILES] and seen["tiles"] == BEACH_FILES

    d.wait_until(imported, f"one album Beach with {BEACH_FILES} photos", d.WAIT * 4,
                 seen=lambda: f"albums Beach with {seen.get('beach')} photos")
    # Nothing else came of the import: no second album, no photo more.
    time.sleep(2)
    lines = mirror_e2e.tree(d, watcher)
    d.check(albums_named(lines, "Beach") == [BEACH_FILES],
            "the tree after the import:\n" + "\n".join(lines))
    login_e2e.quit_photos(d, watcher)
    print(f"one album Beach with {BEACH_FILES} photos")
    mode.end(notices=("Your Photos Have Been Uploaded!",))


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
