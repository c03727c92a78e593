#!/usr/bin/python3
"""The drawing command of the desktop program against photos-server, as separate processes on
loopback:

  draw_e2e.py --server BIN --client BIN --photos BIN --text BIN --source DIR CASE

  album   four 4:3 pictures (Pillow gradients of four hues) are imported into the album
          "Garden"; once the import and the uploads ended, "drawalbum" draws Garden at size 160
          until the bitmap loader has filled every tile (with a deadline). Pillow then reads
          the PNG: the header bar is the grey of an album that is not current and holds photos,
          RGB(233,233,233); its status text "4 Photos | Private" is pixel for pixel the drawing
          layer's own rendering of that text (photos-text-render, fonts pinned for both
          programs), right-aligned 19 pixels from the edge; each of the four picture areas
          differs from the "loading" placeholder, and its mean colour is within 8 levels of
          Pillow's reduction to 160 x 120 of the thumbnail record the program stored for that
          photo (db5.3_dump of the thumbnail store, a JPEG after an 8-byte signature block). The
          tiles follow the album's order, which another computer of alice reads from the server.

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and mirror_e2e.py (every wait
has a deadline; no process or port is left behind).
"""

import io
import os
import subprocess
import sys
import time

import numpy
from PIL import Image

import clipboard_e2e
import login_e2e
import main_road_e2e
import mirror_e2e
import windowed_e2e

# (width, height, left colour, right colour): four hues no tile can be mistaken for another.
PICTURES = [(800, 600, (200, 40, 40), (240, 130, 90)),
            (1024, 768, (30, 150, 60), (100, 220, 130)),
            (640, 480, (40, 60, 200), (110, 150, 250)),
            (1200, 900, (220, 200, 40), (150, 110, 20))]
SIZE = 160
# The drawing command's grid: cells of size + 2 * margin + 2 + gap from (gap, bar + 1 + gap).
GAP, MARGIN, BAR = 10, 7, 22
CELL = SIZE + 2 * MARGIN + 2 + GAP
SURFACE_WIDTH = 800
# The picture of a 4:3 photo at size 160, from the tile's corner; 3 pixels of its edge are left
# out of the means, where a resize blends in the neighbours.
PICTURE = (8, 8, SIZE, SIZE * 3 // 4)
INSET = 3
NOT_CURRENT_WITH_PHOTOS = (233, 233, 233)
GREY_TEXT = "85,85,85"
STATUS = "4 Photos | Private"


def make_picture(path, width, height, left, right):
    ramp = numpy.linspace(0.0, 1.0, width)[None, :, None]
    pixels = numpy.array(left) * (1 - ramp) + numpy.array(right) * ramp
    pixels = numpy.repeat(pixels, height, axis=0).round().astype(numpy.uint8)
    Image.fromarray(pixels, "RGB").save(path, quality=92)


def picture_box(index):
    left = GAP + index * CELL + PICTURE[0]
    top = BAR + 1 + GAP + PICTURE[1]
    return left, top, left + PICTURE[2], top + PICTURE[3]


def inner_mean(pixels):
    return pixels[INSET:-INSET, INSET:-INSET].reshape(-1, 3).mean(axis=0)


def thumbnail_records(d, env):
    """The thumbnail store's records: {key bytes: value bytes}."""
    bdb_dump, _ = d.oracles(d.SOURCE)
    subprocess.run(["db5.3_recover", "-h", env], check=True, timeout=d.WAIT)
    subprocess.run(["db5.3_verify", "-h", env, "default_db.bdb"], check=True, timeout=d.WAIT,
                   capture_output=True)
    dump = os.path.join(env, "..", "thumbnails.txt")
    subprocess.run(["db5.3_dump", "-p", "-h", env, "-f", dump, "default_db.bdb"], check=True,
                   timeout=d.WAIT)
    return dict(bdb_dump.read_dump(dump)[1])


def reduced_thumbnail(d, record):
    """Pillow's reduction of a thumbnail record (a JPEG after an 8-byte signature block) to the
    picture's size, as an array."""
    d.check(record[8:10] == b"\xff\xd8", f"the record holds no JPEG: {record[:16].hex()}")
    image = Image.open(io.BytesIO(record[8:])).convert("RGB")
    return numpy.asarray(image.resize(PICTURE[2:], Image.Resampling.BOX), dtype=float)


def draw(d, proc, album, path):
    answer = main_road_e2e.answer_of(d, proc, f"drawalbum {album} {SIZE} {path}",
                                     ["drew .*", "not drawn .*", "no album .*"], d.WAIT)
    d.check(answer == f"drew {album} 4", f"drawalbum: {answer}")
    return numpy.asarray(Image.open(path).convert("RGB"), dtype=int)


def case_album(d, h):
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    photos = d.start_photos(h, "photos1", folders, conf, fonts)
    photos.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, photos)

    folder = os.path.join(h.dir, "pictures", "Garden")
    os.makedirs(folder)
    for i, (width, height, left, right) in enumerate(PICTURES):
        make_picture(os.path.join(folder, f"IMG_{i}.jpg"), width, height, left, right)
    answer = main_road_e2e.answer_of(d, photos, f"import - {folder}",
                                     ["importing .*", "import refused.*"], d.WAIT)
    d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")
    album = answer[len("importing "):]
    for command, done in ((f"waitidle {d.WAIT * 3}", "idle"),
                          (f"waituploads {d.WAIT * 3}", "uploads done")):
        got = main_road_e2e.answer_of(d, photos, command, ["idle", "not idle", "uploads done",
                                                           "uploads pending"], d.WAIT * 3)
        d.check(got == done, f"{command}: {got}")

    # The import leaves no album current: Garden's bar has the grey of an album with photos.
    lines = mirror_e2e.tree(d, photos)
    d.check(clipboard_e2e.status_of(lines, album) == STATUS, "Garden:\n" + "\n".join(lines))

    # The tiles' order is the album's: another computer reads it from the server.
    other = h.start_client("other", server.port, "alice")
    other.wait_out("ready ")
    d.ask(other, "sync", "sync started")
    line = d.ask(other, f"showalbum {album.rsplit('/', 1)[1]} 4 0 0 {d.WAIT}", "", d.WAIT + 5)
    d.check(line.startswith("album ") and " files " in line, f"showalbum: {line}")
    ranked = sorted((float(rank), path) for path, rank in
                    (entry.rsplit(":", 1) for entry in line.split(" files ", 1)[1].split(",")))
    order = [path for _, path in ranked]
    other.send("exit")
    d.check(other.wait_exit() == 0, f"the other computer ended with {other.popen.returncode}")

    # The loader fills the tiles in the background: draw until no picture area holds the
    # placeholder's "loading" picture any more.
    loading = numpy.asarray(Image.open(os.path.join(d.SOURCE, "app/photos/res/loading.png"))
                            .convert("RGB"), dtype=int)
    picture_file = os.path.join(h.dir, "garden.png")

    def placeholders(pixels):
        found = []
        for i in range(len(PICTURES)):
            left, top, _, _ = picture_box(i)
            block = pixels[top + 5:top + 5 + loading.shape[0], left + 5:left + 5 + loading.shape[1]]
            if numpy.array_equal(block, loading):
                found.append(i)
        return found

    deadline = time.monotonic() + d.WAIT
    while True:
        pixels = draw(d, photos, album, picture_file)
        waiting = placeholders(pixels)
        if not waiting or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    d.check(not waiting, f"tiles {waiting} still show the placeholder")
    d.check(pixels.shape[1] == SURFACE_WIDTH, f"the picture is {pixels.shape[1]} wide")
    login_e2e.quit_photos(d, photos)

    # The header bar: the grey fill, and the status text as the drawing layer renders it.
    for x in (5, 400, SURFACE_WIDTH - 5):
        d.check(tuple(pixels[11, x]) == NOT_CURRENT_WITH_PHOTOS,
                f"the bar at ({x}, 11) is {tuple(pixels[11, x])}")
    rendered = os.path.join(h.dir, "status.png")
    text = subprocess.run([h.args.text, GREY_TEXT, ",".join(map(str, NOT_CURRENT_WITH_PHOTOS)),
                           rendered, STATUS], capture_output=True, text=True, timeout=d.WAIT,
                          env=dict(os.environ, **fonts))
    d.check(text.returncode == 0 and text.stdout.startswith("extent "),
            f"photos-text-render: {text.stdout} {text.stderr}")
    width, height = (int(v) for v in text.stdout.split()[1:3])
    expected = numpy.asarray(Image.open(rendered).convert("RGB"), dtype=int)
    right = SURFACE_WIDTH - 19
    drawn = pixels[5:5 + height, right - width:right]
    d.check(drawn.shape == expected.shape and numpy.array_equal(drawn, expected),
            f"the status text differs from the layer's rendering of {STATUS!r} "
            f"({width} x {height}) in {int((drawn != expected).any(axis=2).sum())} pixels")
    d.check((expected != NOT_CURRENT_WITH_PHOTOS).any(), "the rendered text is empty")

    # The pictures against the stored thumbnails, in the album's order.
    d.check(server.stop() == 0, "server did not stop cleanly")
    data = os.path.join(folders, "data", "Velmorant Photos")
    thumbnails = thumbnail_records(d, os.path.join(data, "vl_tn_070227.vol"))
    keys = {key.rstrip(b"\0").decode(errors="replace"): value for key, value in thumbnails.items()}
    for i, path in enumerate(order):
        left, top, right, bottom = picture_box(i)
        area = pixels[top:bottom, left:right]
        d.check(not numpy.array_equal(area[5:5 + loading.shape[0], 5:5 + loading.shape[1]],
                                      loading), f"tile {i} shows the placeholder")
        record = [value for key, value in keys.items() if path in key]
        d.check(len(record) == 1, f"{len(record)} thumbnail records for {path}: {sorted(keys)}")
        want = inner_mean(reduced_thumbnail(d, record[0]))
        got = inner_mean(area)
        d.check(numpy.abs(got - want).max() <= 8,
                f"tile {i} ({path}) has the mean colour {got.round(1)}, its thumbnail "
                f"{want.round(1)}")
        print(f"tile {i} {path}: mean {got.round(1)}, thumbnail {want.round(1)}")


def main(argv):
    return login_e2e.run_cases(argv, globals(), extra_arguments=("--text",))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
